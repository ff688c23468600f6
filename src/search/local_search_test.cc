#include "search/local_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "console/console.h"
#include "pool/worker_pool.h"
#include "search/classic_printer.h"
#include "search/exchange_groups.h"
#include "search/hit_rules.h"
#include "search/search.h"
#include "support/board_lines.h"
#include "support/exchange_reference.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

// The exchanges of a table, in the order given.
std::vector<ShortText> Texts(std::initializer_list<std::string_view> codes) {
  std::vector<ShortText> texts;
  for (const std::string_view code : codes) texts.emplace_back(code);
  return texts;
}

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

// The lines of a list as the search reads them: ended at CR LF, CR or LF, the list ended at
// a Ctrl-Z, each cut at 255 bytes.
std::vector<std::string> ListLines(std::string bytes) {
  if (const std::size_t z = bytes.find('\x1a'); z != std::string::npos) bytes.resize(z);
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t end = std::min(bytes.find_first_of("\r\n", i), bytes.size());
    lines.push_back(bytes.substr(i, std::min<std::size_t>(end - i, 255)));
    i = end;
    if (i < bytes.size()) i += bytes.compare(i, 2, "\r\n") == 0 ? 2 : 1;
  }
  return lines;
}

// The search as a pass over the whole list for each exchange in turn, a group of hits
// opening with an empty line; the result's lines end as the list's first line does.
Outcome Reference(const std::string& bytes, const std::string& result_path,
                  const std::vector<ShortText>& exchanges, std::string_view area_code,
                  bool any_area_code) {
  const std::size_t first_end = bytes.substr(0, bytes.find('\x1a')).find_first_of("\r\n");
  const std::string end =
      first_end != std::string::npos && bytes[first_end] == '\n' ? "\n" : "\r\n";
  Outcome out;
  for (const ShortText& x : exchanges) {
    bool open = true;
    for (const std::string& line : ListLines(bytes)) {
      if (!IsExchangeHit(line, x.View(), area_code, support::RuleOf(any_area_code))) continue;
      if (open) {
        out.result += end;
        out.text += "\n";
        out.transcript += "{clear}\n";
      } else {
        out.transcript += "{clear}";
      }
      open = false;
      out.result += line + end;
      out.text += line + "\n";
      out.transcript += line + "\n";
      out.found = true;
    }
  }
  if (out.found) {
    out.text += "\nSaved List to " + result_path + "\n";
    out.transcript += "{clear}\nSaved List to " + result_path + "\n{clear}";
  } else {
    out.text += "\nNo Local BBS Found\n";
    out.transcript += "{clear}\nNo Local BBS Found\n";
  }
  return out;
}

// The search under test, through the classic printer, as the program runs it; hit lines past
// `held_bytes` wait in a temporary file.
Outcome RunFast(const std::string& list_path, const std::string& result_path,
                const std::vector<ShortText>& exchanges, std::string_view area_code,
                bool any_area_code, bool shows_progress = true,
                std::size_t held_bytes = ExchangeGroups::kHeldBytes) {
  RecordingConsole console(shows_progress);
  TextReader list;
  EXPECT_TRUE(list.Open(list_path));
  bool found = false;
  {
    ClassicPrinter printer(console, PrintSettingsFor(LocalJob{any_area_code}, result_path));
    printer.Begin(list);
    ScanForExchanges(
        list, printer, exchanges, area_code,
        any_area_code ? ExchangeRule::WithAnyAreaCode() : ExchangeRule::WithHomeAreaCode(),
        held_bytes);
    printer.Finish(list);
    found = printer.Found();
  }
  return {support::FileExists(result_path) ? ReadFile(result_path) : "", console.Text(),
          WithoutProgress(console.Transcript()), found};
}

// The search on one list, shown or not, its hits held or spilled, against the reference.
Outcome ExpectSameAsReference(const TempDir& dir, const std::string& list,
                              const std::vector<ShortText>& exchanges, std::string_view area_code,
                              bool any_area_code, const std::string& label) {
  WriteFile(dir / "list.txt", list);
  const Outcome reference = Reference(list, dir / "out.LOC", exchanges, area_code, any_area_code);
  // A bound of one byte sends every hit line after the first to the temporary file.
  for (const std::size_t held : {ExchangeGroups::kHeldBytes, std::size_t{1}}) {
    for (const bool shows_progress : {true, false}) {
      const Outcome fast = RunFast(dir / "list.txt", dir / "out.LOC", exchanges, area_code,
                                   any_area_code, shows_progress, held);
      const std::string how =
          label + (shows_progress ? "" : ", no progress") + (held == 1 ? ", spilled" : "");
      EXPECT_EQ(fast.result, reference.result) << how;
      EXPECT_EQ(fast.text, reference.text) << how;
      EXPECT_EQ(fast.transcript, reference.transcript) << how;
      EXPECT_EQ(fast.found, reference.found) << how;
    }
  }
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
  const std::vector<ShortText> exchanges =
      Texts({"231", "525", "525", "526"});  // sorted, one repeated
  ExpectSameAsReference(dir, list, exchanges, "908", false, "with area code");
  ExpectSameAsReference(dir, list, exchanges, "908", true, "NA");
  // Lines that end with LF alone: so do the result's.
  std::string lf = list;
  for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.replace(at, 2, "\n");
  ExpectSameAsReference(dir, lf, exchanges, "908", false, "LF");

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
  EXPECT_EQ(clears, 10u);  // and the summary at the end, before it and after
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
    ClassicPrinter printer(console, PrintSettingsFor(LocalJob{}, dir / "list.LOC"));
    printer.Begin(list);
    ScanForExchanges(list, printer, Texts({"231", "525", "526"}), "908",
                     ExchangeRule::WithHomeAreaCode());
    printer.Finish(list);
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
  const Outcome fast = RunFast(dir / "list.txt", dir / "out.LOC", Texts({"525"}), "908", false);
  EXPECT_FALSE(support::FileExists(dir / "out.LOC"));
  EXPECT_EQ(fast.transcript, "{clear}\nNo Local BBS Found\n");
  EXPECT_FALSE(fast.found);
}

// However many cores the process may use, the local search holds the pieces of a few threads
// in flight: its hits are taken on one thread, which more threads would not make faster.
TEST(LocalSearch, SearchesALongListOnAFewThreadsWhateverTheCores) {
  TempDir dir;
  std::mt19937 rng(1981);
  const std::string list = RandomList(rng, 12000, {"231", "525", "908"});
  WriteFile(dir / "list.txt", list);
  const std::vector<ShortText> exchanges = Texts({"231", "525"});
  // In a child, whose pool starts afresh, one that may run many more threads than that.
  const std::string started = support::InChild([&] {
    WorkerPool::OfProcess().LimitThreads(4 * kLocalSearchThreads);
    RecordingConsole console(false);
    TextReader reader;
    if (!reader.Open(dir / "list.txt")) return std::string("not opened");
    SearchLocalExchanges(console, reader, dir / "out.LOC", "908", exchanges, LocalJob{},
                         {.piece_size = 4096, .threshold = 0});
    return std::to_string(WorkerPool::OfProcess().Started());
  });
  EXPECT_EQ(ReadFile(dir / "out.LOC"),
            Reference(list, dir / "out.LOC", exchanges, "908", false).result);
  // A thread for each piece searched, and for the two more that wait to be handed on.
  int threads = -1;
  std::from_chars(started.data(), started.data() + started.size(), threads);
  EXPECT_GE(threads, 1) << started;
  EXPECT_LE(threads, static_cast<int>(kLocalSearchThreads) + 2) << started;
}

// Takes every hit with its number and group, and stops after `stop_after` of them.
class RecordingSink final : public Sink {
 public:
  explicit RecordingSink(std::size_t stop_after = SIZE_MAX) : stop_after_(stop_after) {}
  void Begin(const TextReader&) override {}
  bool Matched(std::string_view line, std::uint64_t line_number, std::size_t group) override {
    hits.push_back(std::to_string(line_number) + ":" + std::string(line));
    groups_seen += group == kNoGroup ? "" : "group ";
    return hits.size() < stop_after_;
  }
  void Progress(std::uint64_t, bool) override {}
  bool ProgressEveryLine() const override { return false; }
  void Finish(const TextReader&) override {}

  std::vector<std::string> hits;
  std::string groups_seen;

 private:
  std::size_t stop_after_;
};

// The filter form's local lines: each line that hits any exchange, once, in list order, with
// its number, in no group; the search ends when the sink says so.
TEST(LocalSearch, LocalLinesOnceInListOrderAsThePassPerLine) {
  TempDir dir;
  std::mt19937 rng(1982);
  const std::vector<std::string> codes = {"231", "525", "526", "908", "+12"};
  for (int round = 0; round < 6; ++round) {
    const std::string list = RandomList(rng, round % 2 == 0 ? 12000 : 300, codes);
    WriteFile(dir / "list.txt", list);
    const std::vector<ShortText> exchanges = Texts({"525", "231", "525", "+12"});
    for (const bool any : {false, true}) {
      std::vector<std::string> expected;
      const std::vector<std::string> lines = ListLines(list);
      for (std::size_t n = 0; n < lines.size(); ++n) {
        const bool hit = std::any_of(exchanges.begin(), exchanges.end(), [&](const ShortText& x) {
          return IsExchangeHit(lines[n], x.View(), "908", support::RuleOf(any));
        });
        if (hit) expected.push_back(std::to_string(n + 1) + ":" + lines[n]);
      }
      ASSERT_FALSE(expected.empty()) << round;
      for (const std::size_t stop : {SIZE_MAX, std::size_t{1}, expected.size() / 2 + 1}) {
        TextReader reader;
        ASSERT_TRUE(reader.Open(dir / "list.txt"));
        RecordingSink sink(stop);
        ExchangeMatcher matcher(exchanges, support::RuleOf(any));
        ScanForLocalLines(reader, sink, matcher, "908", support::RuleOf(any));
        const std::size_t want = std::min(stop, expected.size());
        EXPECT_EQ(sink.hits,
                  std::vector<std::string>(expected.begin(),
                                           expected.begin() + static_cast<std::ptrdiff_t>(want)))
            << round << (any ? " NA" : "") << " stop " << stop;
        EXPECT_EQ(sink.groups_seen, "");
      }
    }
  }
}

}  // namespace
}  // namespace dialsift
