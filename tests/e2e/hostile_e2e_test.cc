// Hostile input through the built binary: lists and exchange files of binary bytes, huge
// lines, NUL bytes, Ctrl-Z alone, masses of empty lines or exchanges. Every run ends with a
// message and status 0, never by a signal; results are exact where they can be stated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/test_support.h"

namespace dialsift {
namespace {

using namespace std::string_literals;
using support::Crlf;
using support::FileExists;
using support::kHead;
using support::Lf;
using support::ReadFile;
using support::RunDialsift;
using support::TempDir;
using support::WriteFile;

// The lines a reader gives for `bytes`: the file ends at its first Ctrl-Z; a line ends at
// CR LF, CR or LF and keeps its first 255 bytes.
std::vector<std::string> ListLines(std::string bytes) {
  if (const std::size_t z = bytes.find('\x1a'); z != std::string::npos) bytes.resize(z);
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", i);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(i, std::min<std::size_t>(end - i, 255)));
    i = end;
    if (i < bytes.size()) i += bytes.compare(i, 2, "\r\n") == 0 ? 2 : 1;
  }
  return lines;
}

// `bytes` split at CR LF; the writer ends every line so.
// The line end results of `list` are written with: LF when its first line end is a LF alone.
std::string ResultLineEnd(const std::string& list) {
  const std::size_t z = list.find('\x1a');
  const std::size_t e = list.find_first_of("\r\n");
  return e != std::string::npos && e < z && list[e] == '\n' ? "\n" : "\r\n";
}

// Result lines, each ended by `end`.
std::vector<std::string> SplitLines(const std::string& bytes, const std::string& end_bytes) {
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t end = bytes.find(end_bytes, i);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(i) + "<no line end>");
      break;
    }
    lines.push_back(bytes.substr(i, end - i));
    i = end + end_bytes.size();
  }
  return lines;
}

// Whether every line of `part` stands in `whole`, in the same order.
bool IsSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  auto at = whole.begin();
  for (const std::string& line : part) {
    at = std::find(at, whole.end(), line);
    if (at == whole.end()) return false;
    ++at;
  }
  return true;
}

std::string RandomBytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string AllByteValues() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kBigLineStart = "(908) 525-1234 SOUTH BOARD ";

struct HostileList {
  const char* name;
  std::string bytes;
};

std::vector<HostileList> HostileLists() {
  std::string no_ctrl_z = AllByteValues();
  no_ctrl_z.erase(26, 1);
  std::string nul_lines;
  for (int i = 0; i < 50; ++i) nul_lines += "\0\0(908) 525-1234\0SOUTH\0\r\nNO\0HIT\0\r\n"s;
  return {
      {"all 256 byte values", AllByteValues()},
      {"every byte value but Ctrl-Z, four times", no_ctrl_z + no_ctrl_z + no_ctrl_z + no_ctrl_z},
      {"1 MiB of random bytes", RandomBytes(1 << 20, 1)},
      {"random bytes without Ctrl-Z",
       [] {
         std::string b = RandomBytes(1 << 20, 2);
         std::replace(b.begin(), b.end(), '\x1a', 'Z');
         return b;
       }()},
      {"a 10 MB line with no line end", kBigLineStart + std::string(10 << 20, 'x')},
      {"10 MB of NUL bytes", std::string(10 << 20, '\0')},
      {"lines with NUL bytes", nul_lines},
      {"only Ctrl-Z", "\x1a"},
      {"Ctrl-Z before the lines", "\x1a" + Crlf({"(908) 525-1234 SOUTH"})},
      {"100,000 empty CR LF lines", Repeat("\r\n", 100000)},
      {"100,000 empty LF lines", std::string(100000, '\n')},
      {"100,000 empty CR lines", std::string(100000, '\r')},
  };
}

struct Search {
  std::vector<std::string> args;
  std::string result;
  std::string not_found;
};

const Search kSearches[] = {
    {{"nj.txt"}, "nj.LOC", "No Local BBS Found"},
    {{"nj.txt", "na"}, "nj.LOC", "No Local BBS Found"},
    {{"nj.txt", "908"}, "nj.908", "No 908 Areacode Found"},
    {{"nj.txt", "\"south"}, "nj.STR", "String SOUTH Not found"},
    {{"nj.txt", "\"south\""}, "nj.STR", "String SOUTH\" Not found"},
    {{"nj.txt", "\""}, "nj.STR", "String  Not found"},
};

// Every search on every hostile list: the console shows exactly what the result file holds,
// then the summary, or says nothing was found and leaves no result; the hits are lines of
// the list in list order; the list and the exchange file's content stay.
TEST(HostileE2eTest, ListsOfAnyBytesEndWithASummary) {
  for (const HostileList& list : HostileLists()) {
    const std::vector<std::string> lines = ListLines(list.bytes);
    for (const Search& s : kSearches) {
      TempDir dir;
      WriteFile(dir / "nj.txt", list.bytes);
      WriteFile(dir / "dialsift.xch", "908\r\n525\r\n");
      const auto r = RunDialsift(s.args, dir.Path());
      const std::string label =
          std::string(list.name) + ", " + s.result + " " + (s.args.size() > 1 ? s.args[1] : "");
      ASSERT_EQ(r.signal, 0) << label;
      EXPECT_EQ(r.status, FileExists(dir / s.result) ? 0 : 1) << label;
      EXPECT_EQ(ReadFile(dir / "nj.txt"), list.bytes) << label;
      EXPECT_EQ(ReadFile(dir / "dialsift.xch"), "908\r\n525\r\n") << label;
      if (!FileExists(dir / s.result)) {
        EXPECT_EQ(r.out, kHead + "\n" + s.not_found + "\n") << label;
        continue;
      }
      const std::vector<std::string> hits =
          SplitLines(ReadFile(dir / s.result), ResultLineEnd(list.bytes));
      EXPECT_EQ(r.out, kHead + Lf(hits) + "\nSaved List to " + s.result + "\n") << label;
      std::vector<std::string> found;
      std::copy_if(hits.begin(), hits.end(), std::back_inserter(found),
                   [&](const std::string& h) { return !(s.result == "nj.LOC" && h.empty()); });
      EXPECT_TRUE(IsSubsequence(found, lines)) << label;
      // An empty search text is in every line.
      if (s.args.size() > 1 && s.args[1] == "\"") {
        EXPECT_EQ(hits, lines) << label;
      }
    }
  }
}

// Where the result can be told in advance: the hits of a 10 MB line are its first 255 bytes,
// and a list that is all NULs or empty lines has none but for the empty text.
TEST(HostileE2eTest, HugeLineIsCutAt255InEverySearch) {
  TempDir dir;
  const std::string big = kBigLineStart + std::string(10 << 20, 'x');
  const std::string cut = big.substr(0, 255);
  WriteFile(dir / "dialsift.xch", "908\n525\n");
  WriteFile(dir / "nj.txt", big);
  const struct {
    std::vector<std::string> args;
    std::string result;
    std::vector<std::string> hits;
  } cases[] = {
      {{"nj.txt"}, "nj.LOC", {"", cut}},
      {{"nj.txt", "908"}, "nj.908", {cut}},
      {{"nj.txt", "\"south\""}, "nj.STR", {cut}},
  };
  for (const auto& c : cases) {
    const auto r = RunDialsift(c.args, dir.Path());
    EXPECT_EQ(r.out, kHead + Lf(c.hits) + "\nSaved List to " + c.result + "\n") << c.result;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(dir / c.result), Crlf(c.hits)) << c.result;
  }
  // Past the 255th byte nothing is seen.
  WriteFile(dir / "nj.txt", std::string(300, 'x') + kBigLineStart + std::string(1 << 20, 'x'));
  EXPECT_EQ(RunDialsift({"nj.txt", "908"}, dir.Path()).out, kHead + "\nNo 908 Areacode Found\n");
  EXPECT_FALSE(FileExists(dir / "nj.908"));
}

std::string BadLine(const std::string& text, long line) {
  return "*** ERROR *** Invalid Number " + text + " At Line Number " + std::to_string(line) +
         " In DIALSIFT.XCH\n";
}

// Exchange files of binary bytes, huge lines and masses of lines: the local search and the
// exchange check alike end with the exact message and status 2, the file untouched and no
// result made.
TEST(HostileE2eTest, BadExchangeFilesStopWithTheirLine) {
  std::string many;
  for (int i = 0; i < 100000; ++i) many += std::to_string(100 + i % 900) + "\n";
  const struct {
    const char* name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"all 256 byte values", AllByteValues(), BadLine("\0\x01\x02"s, 1)},
      {"10 MB of NUL bytes", std::string(10 << 20, '\0'), BadLine("", 2)},
      {"only Ctrl-Z", "\x1a", BadLine("", 1)},
      {"Ctrl-Z before the code",
       "\x1a"
       "908\n525\n",
       BadLine("", 1)},
      {"100,000 empty lines", std::string(100000, '\n'), BadLine("", 100000)},
      {"a 10 MB exchange line", "908\n" + std::string(10 << 20, '5') + "\n525\n",
       BadLine(std::string(255, '5'), 2)},
      {"100,000 exchanges, then a bad one", "908\n" + many + "\n52X\n525\n",
       BadLine("52X", 100003)},
      {"100,000 exchanges after the code, NUL in the last", "908\n" + many + "5\0"s + "2\n",
       BadLine("5\0"s + "2", 100002)},
      {"only blanks after the code", "908\n" + Repeat("   \n", 50000) + std::string(1 << 20, ' '),
       "*** ERROR ***  DIALSIFT.XCH not setup properly\n\nFor help, read DIALSIFT.DOC\n"},
      {"10 MB of empty lines after the code", "525" + std::string(10 << 20, '\n'),
       "*** ERROR ***  DIALSIFT.XCH not setup properly\n\nFor help, read DIALSIFT.DOC\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "nj.txt", Crlf({"(908) 525-1234 BOARD"}));
    WriteFile(dir / "dialsift.xch", c.bytes);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"nj.txt"}, {"-525"}}) {
      const auto r = RunDialsift(args, dir.Path());
      EXPECT_EQ(r.out, kHead + c.message) << c.name << ", " << args[0];
      EXPECT_EQ(r.status, 2) << c.name << ", " << args[0];
      EXPECT_TRUE(ReadFile(dir / "dialsift.xch") == c.bytes) << c.name << ", " << args[0];
      EXPECT_FALSE(FileExists(dir / "nj.LOC")) << c.name << ", " << args[0];
    }
  }
}

// Random bytes as the exchange file: a bad line or the set-up message, never a search, and
// the same stop for the exchange check.
TEST(HostileE2eTest, RandomExchangeFilesAreRefused) {
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    TempDir dir;
    const std::string bytes = RandomBytes(std::size_t{4096} << seed, seed);
    WriteFile(dir / "nj.txt", Crlf({"(908) 525-1234 BOARD"}));
    WriteFile(dir / "dialsift.xch", bytes);
    const auto r = RunDialsift({"nj.txt", "na"}, dir.Path());
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 2);
    const auto check = RunDialsift({"-525"}, dir.Path());
    EXPECT_EQ(check.out, r.out) << seed;
    EXPECT_EQ(check.status, 2) << seed;
    const bool bad_line = r.out.starts_with(kHead + "*** ERROR *** Invalid Number ") &&
                          r.out.find(" At Line Number ") != std::string::npos &&
                          r.out.ends_with(" In DIALSIFT.XCH\n");
    const bool not_set_up = r.out == kHead +
                                         "*** ERROR ***  DIALSIFT.XCH not setup properly\n\n"
                                         "For help, read DIALSIFT.DOC\n";
    EXPECT_TRUE(bad_line || not_set_up) << seed << ": " << r.out.substr(0, 200);
    EXPECT_EQ(ReadFile(dir / "dialsift.xch"), bytes);
    EXPECT_FALSE(FileExists(dir / "nj.LOC"));
  }
}

// Exchange files that are huge but good: every exchange is kept, sorted and searched, once
// for each time it stands in the file.
TEST(HostileE2eTest, HugeGoodExchangeFilesAreSortedAndSearched) {
  std::mt19937_64 random(7);
  std::vector<int> exchanges;
  for (int i = 0; i < 100000; ++i) exchanges.push_back(100 + static_cast<int>(random() % 900));
  exchanges.push_back(525);
  const std::string head = "908" + std::string(1 << 20, 'x');  // only 3 bytes of it count
  std::string file = head + "\n";
  for (const int e : exchanges) file += std::to_string(e) + (e % 7 == 0 ? " \r\n\r\n" : "\n");
  file += std::string(10 << 20, ' ') + "\n";  // a huge blank line is skipped
  std::vector<int> sorted = exchanges;
  std::sort(sorted.begin(), sorted.end());
  // The head line stays whole; lines end as the file's first does.
  std::string rewritten = head + "\n";
  for (const int e : sorted) rewritten += std::to_string(e) + "\n";

  const std::vector<std::string> list = {"(908) 525-1234 BOARD A", "(908) 100-1234 BOARD B",
                                         "(201) 525-1234 BOARD C", "(908) 999-1234 BOARD D"};
  std::vector<std::string> groups;
  for (const int e : sorted) {
    bool first = true;
    for (const std::string& line : list) {
      if (line.starts_with("(908) " + std::to_string(e))) {
        if (first) groups.push_back("");
        first = false;
        groups.push_back(line);
      }
    }
  }
  TempDir dir;
  WriteFile(dir / "nj.txt", Crlf(list));
  WriteFile(dir / "dialsift.xch", file);
  // The exchange check reads the file by the same rules, before the rewrite and after it,
  // and changes nothing.
  const auto check = [&](const std::string& expected_file) {
    for (const auto& [argument, answer, status] :
         {std::tuple<std::string, std::string, int>{"-525", "The Exchnage Is A Local Number", 0},
          {"-908", "908 Is your Area Code Number", 0},
          {"-+99", "The Exchange Is Not A Local Number", 1}}) {
      const auto r = RunDialsift({argument}, dir.Path());
      EXPECT_EQ(r.out, kHead + answer + "\n") << argument;
      EXPECT_EQ(r.status, status) << argument;
      EXPECT_TRUE(ReadFile(dir / "dialsift.xch") == expected_file);
    }
  };
  check(file);
  const auto r = RunDialsift({"nj.txt"}, dir.Path());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == kHead + Lf(groups) + "\nSaved List to nj.LOC\n") << r.out.substr(0, 300);
  EXPECT_TRUE(ReadFile(dir / "nj.LOC") == Crlf(groups));
  EXPECT_TRUE(ReadFile(dir / "dialsift.xch") == rewritten);
  check(rewritten);
}

// The exchange check on huge exchange files that the loading accepts: the answer and its
// status, the file unchanged. (Those it refuses stop the check as they stop the search, above.)
TEST(HostileE2eTest, ExchangeCheckOnHostileFilesAnswers) {
  std::string many_but_525;
  for (int i = 0; i < 100000; ++i) {
    if (100 + i % 900 != 525) many_but_525 += std::to_string(100 + i % 900) + "\r\n";
  }
  const std::string local = "The Exchnage Is A Local Number";
  const struct {
    const char* name;
    std::string bytes;
    std::string answer;
    int status;
  } cases[] = {
      {"code after 10 MB of empty lines", std::string(10 << 20, '\n') + "525\n908\n",
       "525 Is your Area Code Number", 0},
      {"a 10 MB code line", "908" + std::string(10 << 20, '\0') + "\r\n525", local, 0},
      {"exchange after a 10 MB blank line", "908\n" + std::string(10 << 20, ' ') + "\n525\n", local,
       0},
      // Only the first 255 bytes of a line are read: the blanks after them are never seen.
      {"exchange spread over a 10 MB line", "908\n5 2 5" + std::string(10 << 20, ' ') + "x\n",
       local, 0},
      {"100,000 exchanges, none 525", "908\r\n" + many_but_525,
       "The Exchange Is Not A Local Number", 1},
      {"100,000 exchanges, then 525", "908\r\n" + many_but_525 + "\r\n\r\n 525", local, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "dialsift.xch", c.bytes);
    const auto r = RunDialsift({"-525"}, dir.Path());
    EXPECT_EQ(r.out, kHead + c.answer + "\n") << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_TRUE(ReadFile(dir / "dialsift.xch") == c.bytes) << c.name;
  }
}

}  // namespace
}  // namespace dialsift
