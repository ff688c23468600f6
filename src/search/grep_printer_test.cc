#include "search/grep_printer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dialsift {
namespace {

using namespace std::string_literals;

// Keeps what the printer writes, and counts what was sent at each line's end.
class FakeOutput final : public GrepOutput {
 public:
  std::string& Buffer() override { return buffer; }
  void LineDone() override { ++lines_done; }
  void Message(std::string_view name, std::string_view reason) override {
    messages += std::string(name) + ": " + std::string(reason) + "\n";
  }
  std::string buffer;
  std::string messages;
  int lines_done = 0;
};

// A list's hits, as the search of it hands them on.
struct FakeList {
  std::string name;
  bool in_collection = false;
  std::vector<std::pair<std::string, std::uint64_t>> hits;
};

struct Shown {
  std::string out;
  std::string messages;
  bool selected = false;
};

// `lists` searched one after another through the Sink interface, with `format`.
Shown Show(const GrepFormat& format, const std::vector<FakeList>& lists) {
  FakeOutput out;
  GrepPrinter printer(format, out, nullptr);
  TextReader reader;
  for (const FakeList& list : lists) {
    printer.Start(list.name, list.in_collection);
    Sink& sink = printer;
    sink.Begin(reader);
    for (const auto& [line, number] : list.hits) {
      if (!sink.Matched(line, number, kNoGroup)) break;
    }
    sink.Finish(reader);
  }
  return {out.buffer, out.messages, printer.Selected()};
}

const std::vector<FakeList> kTwoLists = {
    {"a.txt", true, {{"Pine (908) 231-4470", 2}, {"Shore 908-555-0142", 7}}},
    {"b.txt", true, {}},
};

TEST(GrepPrinter, WritesEachOutputAsGrepDoes) {
  struct Case {
    const char* what;
    GrepFormat format;
    std::string out;
  };
  GrepFormat lines;
  GrepFormat numbered;
  numbered.line_numbers = true;
  GrepFormat unnamed;
  unnamed.names = NamePrefix::kNever;
  GrepFormat count;
  count.output = FilterOutput::kCount;
  GrepFormat with_matches;
  with_matches.output = FilterOutput::kFilesWithMatches;
  GrepFormat without_match;
  without_match.output = FilterOutput::kFilesWithoutMatch;
  GrepFormat null_names = numbered;
  null_names.null_after_name = true;
  GrepFormat null_count = count;
  null_count.null_after_name = true;
  GrepFormat null_list = with_matches;
  null_list.null_after_name = true;
  GrepFormat most_one = numbered;
  most_one.max_count = 1;
  GrepFormat quiet;
  quiet.output = FilterOutput::kQuiet;
  const Case cases[] = {
      {"lines", lines, "a.txt:Pine (908) 231-4470\na.txt:Shore 908-555-0142\n"},
      {"-n", numbered, "a.txt:2:Pine (908) 231-4470\na.txt:7:Shore 908-555-0142\n"},
      {"-h", unnamed, "Pine (908) 231-4470\nShore 908-555-0142\n"},
      {"-c", count, "a.txt:2\nb.txt:0\n"},
      {"-l", with_matches, "a.txt\n"},
      {"-L", without_match, "b.txt\n"},
      {"-Z -n", null_names,
       "a.txt\0"s
       "2:Pine (908) 231-4470\na.txt\0"s
       "7:Shore 908-555-0142\n"},
      {"-Z -c", null_count,
       "a.txt\0"s
       "2\nb.txt\0"s
       "0\n"},
      {"-Z -l", null_list, "a.txt\0"s},
      {"-m 1", most_one, "a.txt:2:Pine (908) 231-4470\n"},
      {"-q", quiet, ""},
  };
  for (const Case& c : cases) {
    const Shown shown = Show(c.format, kTwoLists);
    EXPECT_EQ(shown.out, c.out) << c.what;
    EXPECT_TRUE(shown.selected) << c.what;
    EXPECT_EQ(shown.messages, "") << c.what;
  }
}

TEST(GrepPrinter, NamesAListOfACollectionOnlyWhenAsked) {
  const std::vector<FakeList> alone = {{"-", false, {{"Pine", 1}}}};
  EXPECT_EQ(Show(GrepFormat{}, alone).out, "Pine\n");
  GrepFormat always;
  always.names = NamePrefix::kAlways;
  EXPECT_EQ(Show(always, alone).out, "-:Pine\n");
}

TEST(GrepPrinter, SaysNothingWasSelectedWhenNoListHadAHit) {
  GrepFormat count;
  count.output = FilterOutput::kCount;
  const Shown shown = Show(count, {{"a.txt", false, {}}});
  EXPECT_EQ(shown.out, "0\n");
  EXPECT_FALSE(shown.selected);
}

TEST(GrepPrinter, StopsAtTheHitThatSaysAllThereIsToSay) {
  FakeOutput out;
  GrepFormat with_matches;
  with_matches.output = FilterOutput::kFilesWithMatches;
  GrepPrinter names(with_matches, out, nullptr);
  names.Start("a.txt", true);
  EXPECT_FALSE(names.Hit("Pine", 1));
  GrepFormat quiet;
  quiet.output = FilterOutput::kQuiet;
  GrepPrinter status(quiet, out, nullptr);
  status.Start("a.txt", true);
  EXPECT_FALSE(status.QuietHit());
  EXPECT_FALSE(status.Hit("Pine", 1));
  EXPECT_TRUE(status.QuietHit());
  GrepFormat none;
  none.max_count = 0;
  GrepPrinter no_lines(none, out, nullptr);
  no_lines.Start("a.txt", true);
  EXPECT_FALSE(no_lines.Hit("Pine", 1));
  EXPECT_EQ(out.buffer, "a.txt\n");
}

TEST(GrepPrinter, TellsABinaryListAndItsNoticesAsMessages) {
  GrepFormat quietly;
  quietly.no_messages = true;
  for (const GrepFormat& format : {GrepFormat{}, quietly}) {
    FakeOutput out;
    GrepPrinter printer(format, out, nullptr);
    printer.Start("bin.dat", false);
    EXPECT_TRUE(printer.Hit("12 bytes after a Ctrl-Z were not searched", kNotice));
    EXPECT_FALSE(printer.Hit({}, kBinaryHit));
    printer.End();
    EXPECT_EQ(out.buffer, "");
    // -s hides the notice, never the binary file's hit.
    EXPECT_EQ(
        out.messages,
        std::string(format.no_messages ? ""
                                       : "bin.dat: 12 bytes after a Ctrl-Z were not searched\n") +
            "bin.dat: binary file matches\n");
    EXPECT_TRUE(printer.Selected());
  }
}

TEST(GrepPrinter, CountsHitsFoundElsewhere) {
  FakeOutput out;
  GrepFormat count;
  count.output = FilterOutput::kCount;
  GrepPrinter printer(count, out, nullptr);
  printer.Start("a.txt", true);
  printer.AddCount(3);
  printer.AddCount(2);
  printer.End();
  printer.Start("b.txt", true);
  printer.AddCount(0);
  printer.End();
  EXPECT_EQ(out.buffer, "a.txt:5\nb.txt:0\n");
  EXPECT_EQ(out.lines_done, 2);
}

TEST(GrepPrinter, ColoursTheNameNumberSeparatorAndEachPart) {
  const MatchParts parts = MatchParts::OfText("SOUTH");
  GrepFormat format;
  format.line_numbers = true;
  format.colored = true;
  format.parts = &parts;
  const std::vector<FakeList> list = {{"nj", true, {{"South of south", 4}}}};
  EXPECT_EQ(Show(format, list).out,
            "\33[35m\33[Knj\33[m\33[K\33[36m\33[K:\33[m\33[K\33[32m\33[K4\33[m\33[K"
            "\33[36m\33[K:\33[m\33[K\33[01;31m\33[KSouth\33[m\33[K of "
            "\33[01;31m\33[Ksouth\33[m\33[K\n");
  // -v lines are the ones without the text: nothing in them is highlighted.
  format.invert_match = true;
  format.line_numbers = false;
  format.names = NamePrefix::kNever;
  EXPECT_EQ(Show(format, list).out, "South of south\n");
}

TEST(GrepPrinter, ShowsOnlyThePartsForOnlyMatching) {
  const MatchParts parts = MatchParts::OfText("SOUTH");
  GrepFormat format;
  format.only_matching = true;
  format.line_numbers = true;
  format.parts = &parts;
  const std::vector<FakeList> list = {{"nj", true, {{"South of south", 4}}}};
  EXPECT_EQ(Show(format, list).out, "nj:4:South\nnj:4:south\n");
}

TEST(GrepPrinter, ShowsControlBytesSafelyOnATerminalOnly) {
  const std::string line = "Evil\33[2J Board\x7f";
  const std::vector<FakeList> list = {{"a\33]0;x\a", true, {{line, 1}}}};
  GrepFormat raw;
  EXPECT_EQ(Show(raw, list).out, "a\33]0;x\a:" + line + "\n");
  GrepFormat terminal;
  terminal.display = {.terminal = true, .utf8 = false};
  EXPECT_EQ(Show(terminal, list).out, "a^[]0;x^G:Evil^[[2J Board^?\n");
  // Colour adds its own sequences alone.
  terminal.colored = true;
  terminal.names = NamePrefix::kNever;
  EXPECT_EQ(Show(terminal, list).out, "Evil^[[2J Board^?\n");
}

}  // namespace
}  // namespace dialsift
