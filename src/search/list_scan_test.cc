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

bool Before(const Seen& a, const Seen& b) {
  return std::tie(a.offset, a.line) < std::tie(b.offset, b.line);
}

void PrintTo(const Seen& s, std::ostream* os) {
  *os << s.offset << ":" << ::testing::PrintToString(s.line);
}

// The lines ScanList visits in `bytes`, on a console that shows progress (line by line) or
// not (block by block).
std::vector<Seen> Visited(const std::string& bytes, const CandidateFinder& finder,
                          bool shows_progress) {
  support::TempDir dir;
  support::WriteFile(dir / "list", bytes);
  RecordingConsole console(shows_progress);
  RunState state(console);
  EXPECT_TRUE(state.ListFile.Open(dir / "list"));
  std::vector<Seen> seen;
  ScanList(state, 200, finder, [&](std::string_view line, std::uint64_t offset) {
    seen.push_back({std::string(line), offset});
  });
  return seen;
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
    EXPECT_EQ(Visited(list, CandidateFinder(), false), all);
    // Block by block every line whose first 255 bytes hold the key is visited, and besides
    // them at most lines that hold it further on.
    auto cut = [](auto keep) {
      return [keep](const std::string& l) { return keep(l.substr(0, 255)); };
    };
    auto check = [&](const CandidateFinder& finder, auto keep) {
      const std::vector<Seen> visited = Visited(list, finder, false);
      const std::vector<Seen> must = Expected(list, cut(keep));
      const std::vector<Seen> may = Expected(list, keep);
      EXPECT_TRUE(std::includes(may.begin(), may.end(), visited.begin(), visited.end(), Before))
          << ::testing::PrintToString(visited);
      EXPECT_TRUE(std::includes(visited.begin(), visited.end(), must.begin(), must.end(), Before))
          << ::testing::PrintToString(visited);
    };
    check(CandidateFinder::Exact("908"), contains("908"));
    check(CandidateFinder::ForText(" SOUTH "), upper_contains);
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

}  // namespace
}  // namespace dialsift
