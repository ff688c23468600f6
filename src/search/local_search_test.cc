#include "search/local_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "console/console.h"
#include "search/search_pass.h"
#include "support/board_lines.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

using namespace std::string_literals;
using support::ReadFile;
using support::TempDir;
using support::WriteFile;

// What a search left behind: the result file's bytes and what the console got.
struct Outcome {
  std::string result;
  std::string text;        // what a pipe gets
  std::string transcript;  // with the controls, progress marks left out
  bool found = false;
};

std::string WithoutProgress(const std::string& transcript) {
  static const std::regex progress(R"(\{progress [^}]*\})");
  return std::regex_replace(transcript, progress, "");
}

// The search as a pass over the whole list for each exchange, written from the rules alone:
// the shapes as texts found with FindText, and the line number checked after the first
// occurrence of the exchange.
struct ReferenceGroup {
  bool open = true;
  bool found = false;
};

void ReferenceReportExchangeHit(Console& console, TextWriter& result, ReferenceGroup& group,
                                std::string_view exchange, std::string_view line) {
  if (!IsNumeric(CopyText(line, FindText(exchange, line) + 4, 4))) return;
  console.ClearToLineEnd();
  if (group.open) result.WriteLine("");
  result.WriteLine(line);
  if (group.open) console.EndLine();
  console.WriteLine(line);
  group.open = false;
  group.found = true;
}

bool ReferenceScan(TextReader& list, Console& console, TextWriter& result,
                   const std::vector<ShortText>& exchanges, const ShortText& area_code,
                   bool any_area_code) {
  bool found = false;
  for (const ShortText& x : exchanges) {
    list.Rewind();
    ReferenceGroup group;
    auto shape = [&](std::string_view before, std::string_view after) {
      return std::string(before).append(x.View()).append(after);
    };
    std::vector<std::string> shapes = {shape("-", "-"), shape(" ", "-"), shape(" ", " "),
                                       shape(")", "-")};
    if (any_area_code) {
      shapes.push_back(shape("", "-"));
      shapes.push_back(shape("", " "));
    }
    while (!list.AtEnd()) {
      const ShortText line = list.ReadTextLine(255);
      if ((!any_area_code && FindText(area_code, line) == 0) || FindText(x, line) == 0) continue;
      for (const std::string& shape : shapes) {
        if (FindText(shape, line) != 0) {
          ReferenceReportExchangeHit(console, result, group, x, line);
          break;
        }
      }
    }
    found = found || group.found;
  }
  return found;
}

// The search under test, through its sink, as the program runs it.
Outcome RunFast(const std::string& list_path, const std::string& result_path,
                const std::vector<ShortText>& exchanges, const ShortText& area_code,
                bool any_area_code, bool shows_progress = true) {
  RecordingConsole console(shows_progress);
  TextReader list;
  EXPECT_TRUE(list.Open(list_path));
  SearchOutcome outcome;
  {
    HitSink sink(console, list, result_path, kLocalPeriod);
    ScanForExchanges(
        list, sink, exchanges, area_code.View(),
        any_area_code ? ExchangeRule::WithAnyAreaCode() : ExchangeRule::WithHomeAreaCode());
    outcome = sink.Finish(/*wipe_mark=*/true);
  }
  return {ReadFile(result_path), console.Text(), WithoutProgress(console.Transcript()),
          outcome.found};
}

// The reference, ending as the sink does.
Outcome RunReference(const std::string& list_path, const std::string& result_path,
                     const std::vector<ShortText>& exchanges, const ShortText& area_code,
                     bool any_area_code) {
  RecordingConsole console;
  TextReader list;
  EXPECT_TRUE(list.Open(list_path));
  TextWriter result;
  EXPECT_EQ(result.Create(result_path), TextWriter::Created::kOk);
  result.SetLineEnd(list.LineEnding());  // a result ends its lines as the list does
  const bool found = ReferenceScan(list, console, result, exchanges, area_code, any_area_code);
  result.Close();
  if (found) {
    console.ClearToLineEnd();
    console.EndLine();
    console.WriteLine("Saved List to " + result_path);
  }
  return {ReadFile(result_path), console.Text(), WithoutProgress(console.Transcript()), found};
}

// Both searches on one list; the results must agree byte for byte.
Outcome ExpectSameAsReference(const TempDir& dir, const std::string& list,
                              const std::vector<ShortText>& exchanges, const ShortText& area_code,
                              bool any_area_code, const std::string& label) {
  WriteFile(dir / "list.txt", list);
  const Outcome fast =
      RunFast(dir / "list.txt", dir / "out.LOC", exchanges, area_code, any_area_code);
  const Outcome reference =
      RunReference(dir / "list.txt", dir / "out.LOC", exchanges, area_code, any_area_code);
  EXPECT_EQ(fast.result, reference.result) << label;
  EXPECT_EQ(fast.text, reference.text) << label;
  EXPECT_EQ(fast.transcript, reference.transcript) << label;
  EXPECT_EQ(fast.found, reference.found) << label;
  // Where no progress is shown the list is walked block by block, to the same end.
  const Outcome blocks =
      RunFast(dir / "list.txt", dir / "out.LOC", exchanges, area_code, any_area_code, false);
  EXPECT_EQ(blocks.result, reference.result) << label;
  EXPECT_EQ(blocks.text, reference.text) << label;
  EXPECT_EQ(blocks.transcript, reference.transcript) << label;
  return reference;
}

TEST(LocalSearch, HandMadeListsGroupAsThePassPerExchangeSearch) {
  TempDir dir;
  const std::string list =
      "BOARD A (908) 525-1111\r\n"
      "BOARD B 525-2222 NO AREA CODE\r\n"
      "BOARD E 908-525-3333 AND 908-526-3333\r\n"  // in two groups
      "525-4444 AT THE START (908)\r\n"            // only "NA" finds it
      "NODE 5251 (908) 525-5555\r\n"               // first 525 inside a longer number
      "NODE 52512345 (908) 525-6666\r\n"
      "BOARD D 908-525-12X4\r\n"
      "\r\n"
      "BOARD F (908)526-7777\r\n"
      "BOARD G 201-231-8888\r\n";
  const std::vector<ShortText> exchanges = {"231", "525", "525", "526"};  // sorted, one repeated
  ExpectSameAsReference(dir, list, exchanges, "908", false, "with area code");
  ExpectSameAsReference(dir, list, exchanges, "908", true, "NA");

  // A result that cannot be read back (here a device) gets its groups through a temporary
  // file: the console shows the same.
  const Outcome to_device = RunFast(dir / "list.txt", "/dev/null", exchanges, "908", false, false);
  const Outcome reference = RunReference(dir / "list.txt", "/dev/null", exchanges, "908", false);
  EXPECT_EQ(to_device.text, reference.text);

  // The grouping spelled out once, so the reference itself is pinned down.
  WriteFile(dir / "list.txt", list);
  const Outcome fast = RunFast(dir / "list.txt", dir / "out.LOC", exchanges, "908", false);
  const std::string group525 =
      "\r\nBOARD A (908) 525-1111\r\nBOARD E 908-525-3333 AND 908-526-3333\r\n"
      "NODE 52512345 (908) 525-6666\r\n";
  EXPECT_EQ(fast.result,
            group525 + group525 +
                "\r\nBOARD E 908-525-3333 AND 908-526-3333\r\nBOARD F (908)526-7777\r\n");
  EXPECT_EQ(fast.text,
            "\nBOARD A (908) 525-1111\nBOARD E 908-525-3333 AND 908-526-3333\n"
            "NODE 52512345 (908) 525-6666\n"
            "\nBOARD A (908) 525-1111\nBOARD E 908-525-3333 AND 908-526-3333\n"
            "NODE 52512345 (908) 525-6666\n"
            "\nBOARD E 908-525-3333 AND 908-526-3333\nBOARD F (908)526-7777\n"
            "\nSaved List to " +
                dir / "out.LOC" + "\n");
  // Every hit wipes the progress mark first, a group's first one before its empty line.
  EXPECT_TRUE(fast.transcript.starts_with("{clear}\nBOARD A (908) 525-1111\n{clear}BOARD E"))
      << fast.transcript;
  std::size_t clears = 0;
  for (std::size_t at = fast.transcript.find("{clear}"); at != std::string::npos;
       at = fast.transcript.find("{clear}", at + 1)) {
    ++clears;
  }
  EXPECT_EQ(clears, 9u);  // and the summary at the end
}

TEST(LocalSearch, ReadsTheListOnceWithAProgressStepPerLine) {
  TempDir dir;
  std::string bytes;
  for (int i = 0; i < 450; ++i) bytes += "BOARD (908) 525-" + std::to_string(1000 + i) + "\r\n";
  WriteFile(dir / "list.txt", bytes);
  RecordingConsole console;
  TextReader list;
  ASSERT_TRUE(list.Open(dir / "list.txt"));
  {
    HitSink sink(console, list, dir / "list.LOC", kLocalPeriod);
    ScanForExchanges(list, sink, {"231", "525", "526"}, "908", ExchangeRule::WithHomeAreaCode());
    sink.Finish(/*wipe_mark=*/true);
  }
  const std::string& t = console.Transcript();
  auto count = [&](const std::string& token) {
    std::size_t n = 0;
    for (std::size_t at = t.find(token); at != std::string::npos; at = t.find(token, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("{progress "), 450u);
  EXPECT_EQ(count("{progress \\}"), 200u);
  EXPECT_EQ(count("{progress |}"), 200u);
  EXPECT_EQ(count("{progress /}"), 50u);
  // All marks come while the list is read, before the first hit is shown.
  EXPECT_LT(t.rfind("{progress "), t.find("BOARD"));
}

// A list of random board lines with mixed line ends.
std::string RandomList(std::mt19937& rng, int lines, const std::vector<std::string>& codes) {
  const std::string ends[] = {"\r\n", "\r\n", "\r\n", "\n", "\r"};
  std::string list;
  for (int i = 0; i < lines; ++i) list += support::RandomBoardLine(rng, codes) + ends[rng() % 5];
  return list;
}

TEST(LocalSearch, RandomListsGiveTheSameResultAsThePassPerExchangeSearch) {
  TempDir dir;
  std::mt19937 rng(1994);
  const std::vector<std::string> codes = {"231", "525", "526", "908", "000", "+12", "$1F", "-12"};
  for (int round = 0; round < 12; ++round) {
    // Large enough in some rounds to cross the reader's buffer and the re-read window.
    const int lines = round % 4 == 0 ? 12000 : 300;
    std::string list = RandomList(rng, lines, codes);
    if (round == 5) list.insert(list.size() / 2, "\x1A");           // Ctrl-Z ends the list there
    if (round == 6) list.erase(list.find_last_not_of("\r\n") + 1);  // no end on the last line
    std::vector<ShortText> exchanges;
    const int count = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < count; ++i) exchanges.emplace_back(codes[rng() % codes.size()]);
    std::stable_sort(exchanges.begin(), exchanges.end());
    for (const bool any : {false, true}) {
      const Outcome reference = ExpectSameAsReference(
          dir, list, exchanges, "908", any, "round " + std::to_string(round) + (any ? " NA" : ""));
      // A round without hits would prove nothing.
      EXPECT_TRUE(reference.found) << round;
    }
  }
}

TEST(LocalSearch, NoHitWritesNothing) {
  TempDir dir;
  WriteFile(dir / "list.txt", "BOARD (908) 555-1234\r\nBOARD 525-1234\r\n");
  const Outcome fast = RunFast(dir / "list.txt", dir / "out.LOC", {"525"}, "908", false);
  EXPECT_EQ(fast.result, "");
  EXPECT_EQ(fast.transcript, "");
  EXPECT_FALSE(fast.found);
}

}  // namespace
}  // namespace dialsift
