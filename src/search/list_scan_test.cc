#include "search/list_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "console/console.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

struct Seen {
  std::string line;
  std::uint64_t offset;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
  *os << s.offset << ":" << ::testing::PrintToString(s.line);
}

// The lines ScanList visits in `bytes`, on a console that shows progress (lines counted) or
// not; each with its offset in the list, found from the view into the reader's block, and
// where the finder saw the key in it (into `key_ats`, when given).
std::vector<Seen> Visited(const std::string& bytes, const CandidateFinder& finder,
                          bool shows_progress, std::vector<std::size_t>* key_ats = nullptr) {
  support::TempDir dir;
  support::WriteFile(dir / "list", bytes);
  RecordingConsole console(shows_progress);
  TextReader list;
  EXPECT_TRUE(list.Open(dir / "list"));
  HitSink sink(console, list, dir / "out", 200);
  std::vector<Seen> seen;
  ScanList(list, finder, sink, [&](std::string_view line, std::size_t key_at) {
    seen.push_back({std::string(line), list.OffsetOf(line.data())});
    if (key_ats != nullptr) key_ats->push_back(key_at);
  });
  return seen;
}

bool Before(const Seen& a, const Seen& b) {
  return std::tie(a.offset, a.line) < std::tie(b.offset, b.line);
}

// Lines with their offsets as a plain reading of the rules gives them, kept when `keep` says
// so of the whole line, before it is cut at 255 bytes.
template <typename Keep>
std::vector<Seen> Expected(std::string bytes, Keep keep) {
  if (const std::size_t z = bytes.find('\x1a'); z != std::string::npos) bytes.resize(z);
  std::vector<Seen> lines;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t end = std::min(bytes.find_first_of("\r\n", i), bytes.size());
    if (keep(bytes.substr(i, end - i)))
      lines.push_back({bytes.substr(i, std::min<std::size_t>(end - i, 255)), i});
    i = end;
    if (i < bytes.size()) i += bytes.compare(i, 2, "\r\n") == 0 ? 2 : 1;
  }
  return lines;
}

// Lists that put line ends, long lines and keys across the reader's block boundary.
std::vector<std::string> Lists() {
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

TEST(ScanListTest, BlockWalkVisitsWhatLineByLineReadingFinds) {
  auto contains = [](std::string_view key) {
    return [key](const std::string& line) { return line.find(key) != std::string::npos; };
  };
  auto upper_contains = [](const std::string& line) {
    std::string u = line;
    for (char& c : u) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return u.find("SOUTH") != std::string::npos;
  };
  for (const std::string& list : Lists()) {
    const auto all = Expected(list, [](const std::string&) { return true; });
    EXPECT_EQ(Visited(list, CandidateFinder(), true), all);
    std::vector<std::size_t> key_ats;
    EXPECT_EQ(Visited(list, CandidateFinder(), false, &key_ats), all);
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
      const std::vector<Seen> visited = Visited(list, finder, false, &key_ats);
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
    check(CandidateFinder::Exact("908"), contains("908"), "908", false);
    check(CandidateFinder::ForText(" SOUTH "), upper_contains, "SOUTH", true);
  }
}

TEST(ScanListTest, ACtrlZBeforeTheFirstLineEndLeavesTheLineEndingUnknown) {
  // The first read holds no line end; the Ctrl-Z the scan finds comes before the first.
  const std::string bytes = std::string(TextReader::kBufferSize + 100, 'y') + "\x1a\n908\n";
  for (const CandidateFinder& finder : {CandidateFinder(), CandidateFinder::Exact("908")}) {
    support::TempDir dir;
    support::WriteFile(dir / "list", bytes);
    RecordingConsole console(false);
    TextReader list;
    ASSERT_TRUE(list.Open(dir / "list"));
    HitSink sink(console, list, dir / "out", 200);
    std::vector<std::string> seen;
    ScanList(list, finder, sink,
             [&](std::string_view line, std::size_t) { seen.emplace_back(line); });
    EXPECT_EQ(list.LineEnding(), LineEnd::kCrLf);
    EXPECT_EQ(seen, finder.Filters() ? std::vector<std::string>{}
                                     : std::vector<std::string>{std::string(255, 'y')});
  }
}

TEST(ScanListTest, ProgressStandsAsIfEveryLineHadBeenReadInTurn) {
  // 10,000 lines over several reads of the list; every 997th holds the key.
  std::string bytes;
  for (int n = 1; n <= 10000; ++n) {
    bytes += (n % 997 == 0 ? "key " : "line ") + std::to_string(n) + std::string(40, '.') + "\r\n";
  }
  support::TempDir dir;
  support::WriteFile(dir / "list", bytes);
  RecordingConsole console(true);
  TextReader list;
  ASSERT_TRUE(list.Open(dir / "list"));
  HitSink sink(console, list, dir / "out", 200);
  auto last_mark = [&] {
    const std::string& t = console.Transcript();
    const std::size_t at = t.rfind("{progress ");
    return at == std::string::npos ? '?' : t[at + 10];
  };
  int visits = 0;
  ScanList(list, CandidateFinder::Exact("key"), sink, [&](std::string_view line, std::size_t) {
    const int number = std::stoi(std::string(line.substr(4)));
    EXPECT_EQ(last_mark(), SpinnerShapeBefore(static_cast<std::uint64_t>(number), 200)) << number;
    ++visits;
  });
  EXPECT_EQ(visits, 10);
  EXPECT_EQ(last_mark(), SpinnerShapeBefore(10000, 200));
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
