#include "search/list_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace dialsift {
namespace {

// A list in memory, handed out as a reader hands out blocks: runs of whole lines, here cut
// at the line starts `cuts` (offsets; a CR LF is never split).
class MemoryList {
 public:
  MemoryList(std::string bytes, std::vector<std::size_t> cuts) : bytes_(std::move(bytes)) {
    cuts.push_back(bytes_.size());
    std::sort(cuts.begin(), cuts.end());
    cuts_ = std::move(cuts);
  }
  bool NextBlock(LineBlock& block) {
    while (next_ < cuts_.size() && cuts_[next_] <= at_) ++next_;
    if (next_ == cuts_.size()) return false;
    block.begin = bytes_.data() + at_;
    at_ = cuts_[next_];
    block.end = bytes_.data() + at_;
    return true;
  }
  std::size_t OffsetOf(const char* p) const { return static_cast<std::size_t>(p - bytes_.data()); }

 private:
  std::string bytes_;
  std::vector<std::size_t> cuts_;
  std::size_t at_ = 0;
  std::size_t next_ = 0;
};

// What a sink hears, in order: "P n" for progress, "P n read" at a block's end.
class RecordingSink final : public Sink {
 public:
  explicit RecordingSink(bool every_line = true) : every_line_(every_line) {}
  void Begin(const TextReader&) override { ADD_FAILURE() << "the walk begins no list"; }
  bool Matched(std::string_view, std::uint64_t, std::size_t) override {
    ADD_FAILURE() << "the walk reports no hit itself";
    return true;
  }
  void Progress(std::uint64_t line_number, bool read_next) override {
    heard.push_back("P " + std::to_string(line_number) + (read_next ? " read" : ""));
  }
  bool ProgressEveryLine() const override { return every_line_; }
  void Finish(const TextReader&) override { ADD_FAILURE() << "the walk finishes no list"; }

  std::vector<std::string> heard;

 private:
  bool every_line_;
};

struct Seen {
  std::string line;
  std::uint64_t number;
  std::size_t offset;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
  *os << s.number << "@" << s.offset << ":" << ::testing::PrintToString(s.line);
}

// The line starts of `bytes`, with each line and its number.
std::vector<Seen> AllLines(const std::string& bytes) {
  std::vector<Seen> lines;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t end = std::min(bytes.find_first_of("\r\n", i), bytes.size());
    lines.push_back({bytes.substr(i, end - i), lines.size() + 1, i});
    i = end;
    if (i < bytes.size()) i += bytes.compare(i, 2, "\r\n") == 0 ? 2 : 1;
  }
  return lines;
}

// The lines ScanList visits, with the numbers it gives them and their offsets; the numbers of
// every line, or of every other visited line only (asked for twice), as the sink hears of
// every line or not.
std::vector<Seen> Visited(MemoryList list, const CandidateFinder& finder) {
  std::vector<Seen> seen[2];
  for (const bool every_line : {true, false}) {
    MemoryList walked = list;
    RecordingSink sink(every_line);
    std::size_t visits = 0;
    ScanList(walked, finder, sink, [&](std::string_view line, std::size_t, auto number) {
      if (every_line || ++visits % 2 == 0) {
        EXPECT_EQ(number(), number());
        seen[every_line].push_back({std::string(line), number(), walked.OffsetOf(line.data())});
      }
      return true;
    });
  }
  for (std::size_t k = 0; k < seen[1].size(); ++k) {
    if (k % 2 == 1) {
      EXPECT_EQ(seen[0][k / 2], seen[1][k]);
    }
  }
  EXPECT_EQ(seen[0].size(), seen[1].size() / 2);
  return seen[1];
}

bool Before(const Seen& a, const Seen& b) { return a.offset < b.offset; }

// Lists with every kind of line end, empty lines, a last line without an end, and lines past
// 255 bytes with the key before and after their 255th.
std::vector<std::string> Lists() {
  std::vector<std::string> lists = {
      "",
      "(908) 555-1234",
      "a\r\n\r\nb\n\rc\rd 908\r\n",
      "x 908\r\n\r\ny 908\n",
      std::string(300, 'x') + "908\r\n908" + std::string(300, 'y') + "\r\nSouth 908",
      std::string(100, 'd') + " 908 " + std::string(400, 'e') + " 908 south\r\nlast 908\r\n"};
  std::mt19937 rng(7);
  const std::vector<std::string> pieces = {"908",   " ", "\r\n", "\n", "\r",
                                           "sOuTh", "9", "08",   "x",  std::string(260, 'z')};
  for (int n = 0; n < 30; ++n) {
    std::string s;
    while (s.size() < std::size_t{4000} * (n % 3 + 1)) s += pieces[rng() % pieces.size()];
    lists.push_back(s);
  }
  return lists;
}

// Whether a whole line holds the key of the finders the tests try: 908 as it stands, or
// SOUTH in any case.
auto Contains(std::string_view key) {
  return [key](const std::string& line) { return line.find(key) != std::string::npos; };
}
bool UpperContains(const std::string& line) {
  std::string u = line;
  for (char& c : u) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return u.find("SOUTH") != std::string::npos;
}

TEST(ScanListTest, VisitsWhatLineByLineReadingFindsWithTheLinesNumbers) {
  std::mt19937 rng(1981);
  for (const std::string& bytes : Lists()) {
    const std::vector<Seen> lines = AllLines(bytes);
    // One block; a block per line; blocks cut at random line starts.
    std::vector<std::size_t> every;
    std::vector<std::size_t> some;
    for (const Seen& line : lines) {
      every.push_back(line.offset);
      if (rng() % 5 == 0) some.push_back(line.offset);
    }
    for (const auto& cuts : {std::vector<std::size_t>{}, every, some}) {
      auto cut = [](const std::vector<Seen>& all) {
        std::vector<Seen> out = all;
        for (Seen& s : out) s.line.resize(std::min<std::size_t>(s.line.size(), 255));
        return out;
      };
      EXPECT_EQ(Visited(MemoryList(bytes, cuts), CandidateFinder()), cut(lines));
      // Every line whose first 255 bytes hold the key is visited, and besides them at most
      // lines that hold it further on.
      auto check = [&](const CandidateFinder& finder, auto keep) {
        std::vector<Seen> must;
        std::vector<Seen> may;
        for (const Seen& s : cut(lines)) {
          if (keep(s.line)) must.push_back(s);
        }
        for (std::size_t k = 0; k < lines.size(); ++k) {
          if (keep(lines[k].line)) may.push_back(cut(lines)[k]);
        }
        const std::vector<Seen> visited = Visited(MemoryList(bytes, cuts), finder);
        EXPECT_TRUE(std::includes(may.begin(), may.end(), visited.begin(), visited.end(), Before))
            << ::testing::PrintToString(visited);
        EXPECT_TRUE(std::includes(visited.begin(), visited.end(), must.begin(), must.end(), Before))
            << ::testing::PrintToString(visited);
        for (const Seen& s : visited) EXPECT_EQ(s, cut(lines)[s.number - 1]);
      };
      check(CandidateFinder::Exact("908"), Contains("908"));
      check(CandidateFinder::ForText(" SOUTH "), UpperContains);
    }
  }
}

TEST(ScanListTest, SinkHearsOfEachBlocksEndAndIfItAsksOfEachLineBeforeItsVisit) {
  // 10,000 lines in blocks of 1,000 (the last of 1); every 997th holds the key.
  std::string bytes;
  std::vector<std::size_t> cuts;
  for (int n = 1; n <= 10001; ++n) {
    if (n % 1000 == 1) cuts.push_back(bytes.size());
    bytes += (n % 997 == 0 ? "key " : "line ") + std::to_string(n) + "\r\n";
  }
  for (const bool every_line : {true, false}) {
    std::vector<std::string> expected;
    for (int n = 1; n <= 10001; ++n) {
      if (n % 997 == 0 && every_line) expected.push_back("P " + std::to_string(n));
      if (n % 997 == 0) expected.push_back("visit " + std::to_string(n));
      if (n % 1000 == 0 || n == 10001) expected.push_back("P " + std::to_string(n) + " read");
    }
    MemoryList list(bytes, cuts);
    RecordingSink sink(every_line);
    ScanList(list, CandidateFinder::Exact("key"), sink,
             [&](std::string_view line, std::size_t, auto number) {
               EXPECT_EQ(line, "key " + std::to_string(number()));
               sink.heard.push_back("visit " + std::to_string(number()));
               return true;
             });
    EXPECT_EQ(sink.heard, expected) << every_line;
  }
}

TEST(ScanListTest, AVisitThatSaysStopEndsTheWalk) {
  MemoryList list("a 1\r\nb\r\na 3\r\na 4\r\n", {0, 5, 13});
  RecordingSink sink;
  std::vector<std::uint64_t> visited;
  ScanList(list, CandidateFinder::Exact("a"), sink,
           [&](std::string_view, std::size_t, auto number) {
             visited.push_back(number());
             return number() < 3;
           });
  EXPECT_EQ(visited, (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(sink.heard, (std::vector<std::string>{"P 1", "P 1 read", "P 3"}));
}

// The lines ScanList visits in `bytes` read from a file, each with its number and its offset
// in the list, found from the view into the reader's block, and where the finder saw the key
// in it (into `key_ats`, when given).
std::vector<Seen> ReaderVisited(const std::string& bytes, const CandidateFinder& finder,
                                std::vector<std::size_t>* key_ats = nullptr) {
  support::TempDir dir;
  support::WriteFile(dir / "list", bytes);
  TextReader list;
  EXPECT_TRUE(list.Open(dir / "list"));
  RecordingSink sink(false);
  std::vector<Seen> seen;
  ScanList(list, finder, sink, [&](std::string_view line, std::size_t key_at, auto number) {
    seen.push_back({std::string(line), number(), list.OffsetOf(line.data())});
    if (key_ats != nullptr) key_ats->push_back(key_at);
    return true;
  });
  return seen;
}

// Lines with their numbers and offsets as a plain reading of the rules gives them, up to a
// Ctrl-Z, kept when `keep` says so of the whole line, before it is cut at 255 bytes.
template <typename Keep>
std::vector<Seen> Expected(std::string bytes, Keep keep) {
  if (const std::size_t z = bytes.find('\x1a'); z != std::string::npos) bytes.resize(z);
  std::vector<Seen> lines;
  std::size_t i = 0;
  std::uint64_t number = 0;
  while (i < bytes.size()) {
    const std::size_t end = std::min(bytes.find_first_of("\r\n", i), bytes.size());
    ++number;
    if (keep(bytes.substr(i, end - i)))
      lines.push_back({bytes.substr(i, std::min<std::size_t>(end - i, 255)), number, i});
    i = end;
    if (i < bytes.size()) i += bytes.compare(i, 2, "\r\n") == 0 ? 2 : 1;
  }
  return lines;
}

// Lists that put line ends, long lines, keys and Ctrl-Zs across the reader's block boundary.
std::vector<std::string> ReaderLists() {
  const std::size_t block = TextReader::kBufferSize;
  std::vector<std::string> lists = {
      "", "(908) 555-1234", "a\r\n\r\nb\n\rc\rd 908\r\n", "x 908\r\ny\x1a 908\r\n",
      std::string(300, 'x') + "908\r\n908" + std::string(300, 'y') + "\r\nSouth 908"};
  for (const std::size_t at : {block - 3, block - 2, block - 1, block, block + 1}) {
    std::string s(at, 'a');
    s += "\r\n(908) SOUTH\r\n";
    lists.push_back(s);
    lists.push_back("head\r\n" + std::string(at - 6, 'b') + "908 south\r\ntail 908");
    // A line over 255 bytes cut off by the block end, with the key before and after 255.
    lists.push_back(std::string(at - 200, 'c') + "\r\n" + std::string(100, 'd') + " 908 " +
                    std::string(400, 'e') + " 908 south\r\nlast 908\r\n");
  }
  // A Ctrl-Z after the first read, where the scan finds it itself: in the last bytes of a
  // block, inside a line after the key, in the part of a long line past 255 bytes that the
  // reader drops, and in the rest of a line cut at 255 that it skips.
  const std::string filler = [&] {
    std::string f;
    while (f.size() < 2 * block + 100) f += "filler line\r\n";
    return f;
  }();
  lists.push_back(filler.substr(0, block + 100) + "x 908\x1a");
  lists.push_back(filler +
                  "x 90\x1a"
                  "8\r\n908\r\n");
  lists.push_back(filler + "908 south \x1a 908\r\nsouth 908\r\n");
  lists.push_back(filler + std::string(600, 'l') + "\x1a\r\n908\r\n");
  lists.push_back(filler.substr(0, block - 100) + std::string(600, 'l') + "\x1a 908\r\n908\r\n");
  lists.push_back(filler.substr(0, 2 * block - 1000) + std::string(500, 'l') + "\x1a 908" +
                  std::string(600, 'm') + "\r\n908\r\n");
  lists.push_back(filler.substr(0, block - 100) + std::string(block, 'c') + "\x1a 908" +
                  std::string(block, 'c') + "\r\n908\n");
  lists.push_back(filler + std::string(300, 'l') + " 908\r\n\x1a");
  std::mt19937 rng(7);
  const std::vector<std::string> pieces = {
      "908", " ", "\r\n", "\n", "\r", "sOuTh", "9", "08", "x", std::string(260, 'z'), "\x1a"};
  for (int n = 0; n < 20; ++n) {
    std::string s;
    while (s.size() < 3 * block / (n % 3 + 1))
      s += pieces[rng() % (n % 4 == 0 ? pieces.size() : pieces.size() - 1)];
    lists.push_back(s);
  }
  return lists;
}

TEST(ScanListTest, OverAReaderTheWalkEndsAtTheCtrlZAndSaysWhereTheKeyStands) {
  for (const std::string& list : ReaderLists()) {
    const auto all = Expected(list, [](const std::string&) { return true; });
    std::vector<std::size_t> key_ats;
    EXPECT_EQ(ReaderVisited(list, CandidateFinder(), &key_ats), all);
    EXPECT_EQ(std::count(key_ats.begin(), key_ats.end(), std::string_view::npos),
              static_cast<std::ptrdiff_t>(all.size()));
    // Block by block every line whose first 255 bytes hold the key is visited, and besides
    // them at most lines that hold it further on.
    auto cut = [](auto keep) {
      return [keep](const std::string& l) { return keep(l.substr(0, 255)); };
    };
    // The first place of `key` in the whole line at `offset`, upper-cased when `fold`.
    auto first_key = [&](std::size_t offset, std::string key, bool fold) {
      std::string line = list.substr(offset, list.find_first_of("\r\n\x1a", offset) - offset);
      for (char& c : line) c = fold && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
      return line.find(key);
    };
    auto check = [&](const CandidateFinder& finder, auto keep, const std::string& key, bool fold) {
      std::vector<std::size_t> key_ats;
      const std::vector<Seen> visited = ReaderVisited(list, finder, &key_ats);
      // Within the cut the place is the key's first; past it the block may join a long
      // line's first bytes to later ones, so only "past the cut" is known there.
      for (std::size_t i = 0; i < visited.size(); ++i) {
        const std::size_t first = first_key(visited[i].offset, key, fold);
        if (key_ats[i] + key.size() <= kShortTextMax) {
          EXPECT_EQ(key_ats[i], first) << ::testing::PrintToString(visited[i]);
        } else {
          EXPECT_GT(first + key.size(), kShortTextMax) << ::testing::PrintToString(visited[i]);
        }
      }
      const std::vector<Seen> must = Expected(list, cut(keep));
      const std::vector<Seen> may = Expected(list, keep);
      EXPECT_TRUE(std::includes(may.begin(), may.end(), visited.begin(), visited.end(), Before))
          << ::testing::PrintToString(visited);
      EXPECT_TRUE(std::includes(visited.begin(), visited.end(), must.begin(), must.end(), Before))
          << ::testing::PrintToString(visited);
    };
    check(CandidateFinder::Exact("908"), Contains("908"), "908", false);
    check(CandidateFinder::ForText(" SOUTH "), UpperContains, "SOUTH", true);
  }
}

TEST(ScanListTest, ACtrlZBeforeTheFirstLineEndLeavesTheLineEndingUnknown) {
  // The first read holds no line end; the Ctrl-Z the scan finds comes before the first.
  const std::string bytes = std::string(TextReader::kBufferSize + 100, 'y') + "\x1a\n908\n";
  for (const CandidateFinder& finder : {CandidateFinder(), CandidateFinder::Exact("908")}) {
    support::TempDir dir;
    support::WriteFile(dir / "list", bytes);
    TextReader list;
    ASSERT_TRUE(list.Open(dir / "list"));
    RecordingSink sink(false);
    std::vector<std::string> seen;
    ScanList(list, finder, sink, [&](std::string_view line, std::size_t, auto) {
      seen.emplace_back(line);
      return true;
    });
    EXPECT_EQ(list.LineEnding(), LineEnd::kCrLf);
    EXPECT_EQ(seen, finder.Filters() ? std::vector<std::string>{}
                                     : std::vector<std::string>{std::string(255, 'y')});
  }
}

// A Ctrl-Z as the first byte the walk reads (no first read before it) ends a list of no
// lines: nothing is visited and the sink hears of no line, never of a line 0.
TEST(ScanListTest, ACtrlZFirstEndsAListOfNoLines) {
  for (const CandidateFinder& finder : {CandidateFinder(), CandidateFinder::Exact("F")}) {
    support::TempDir dir;
    support::WriteFile(dir / "list",
                       "\x1a"
                       "F\r\nT");
    TextReader list;
    ASSERT_TRUE(list.Open(dir / "list"));
    RecordingSink sink(true);
    int visits = 0;
    ScanList(list, finder, sink, [&](std::string_view, std::size_t, auto) {
      ++visits;
      return true;
    });
    EXPECT_EQ(visits, 0);
    EXPECT_TRUE(sink.heard.empty()) << ::testing::PrintToString(sink.heard);
  }
}

TEST(CandidateFinderTest, FindsTheKeyAsTheSearchComparesIt) {
  const std::string text = "(201) 908-1234 south  SoUtH 90 8";
  auto find = [&](const CandidateFinder& f) {
    const char* at = f.Find(text.data(), text.data() + text.size());
    return at - text.data();
  };
  EXPECT_EQ(find(CandidateFinder::Exact("908")), 6);
  EXPECT_EQ(find(CandidateFinder::Exact("SOUTH")), static_cast<std::ptrdiff_t>(text.size()));
  EXPECT_EQ(find(CandidateFinder::ForText("SOUTH")), 15);
  EXPECT_EQ(find(CandidateFinder::ForText(" SOUTH  SOUTH ")), 15);
  EXPECT_EQ(find(CandidateFinder::Exact("8")), 8);
  EXPECT_FALSE(CandidateFinder::ForText("   ").Filters());
  EXPECT_FALSE(CandidateFinder::ForText("").Filters());
  EXPECT_TRUE(CandidateFinder::ForText("\"").Filters());
}

TEST(CandidateFinderTest, EveryPathFindsEachPlaceOfTheKey) {
  // Runs of every length over a few bytes, so that keys fall across every sieve's edges.
  std::mt19937 rng(7);
  const char bytes[] = {'9', '0', '8', 's', 'S', 'o', '\n', ' '};
  const std::string keys[] = {"9", "908", "0908", "SOS", "S9 08S", "SOO"};
  for (int n = 0; n < 2000; ++n) {
    std::string run(rng() % (n < 1500 ? 100 : 3000), ' ');
    for (char& c : run) c = bytes[rng() % 8];
    for (const std::string& key : keys) {
      const bool fold = n % 2 == 1;
      std::string searched = run;
      if (fold) {
        for (char& c : searched) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
      }
      const CandidateFinder finder =
          fold ? CandidateFinder::ForText(key) : CandidateFinder::Exact(key);
      const std::size_t from = rng() % (run.size() + 1);
      const std::size_t at = std::min(searched.find(key, from), run.size());
      const char* const end = run.data() + run.size();
      for (const SieveWidth width : {SieveWidth::kSse2, kMachineSieveWidth}) {
        ASSERT_EQ(finder.WithWidth(width).Find(run.data() + from, end) - run.data(),
                  static_cast<std::ptrdiff_t>(at))
            << "key " << key << " fold " << fold << " from " << from << " width "
            << static_cast<int>(width) << " in " << ::testing::PrintToString(run.substr(0, 80));
      }
    }
  }
}

}  // namespace
}  // namespace dialsift
