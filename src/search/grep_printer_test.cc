/*
 * Checks the bytes, messages and stop answers of GrepPrinter against text written out by hand. A
 * fake output stands in for the terminal or pipe: it keeps the unsent buffer, the pieces sent and
 * the messages apart, so a test can tell which way something went. One helper plays a search
 * through the Sink calls (Start, Begin, Matched, Finish), another hands over hits and context
 * lines directly (Start, Hit, Context, End). Both stop a list as soon as the printer answers
 * false, yet still finish it, because counts and names of lists without a hit can only be written
 * once the list is over. One printer serves all the lists of such a run, so what it carries from
 * list to list is tested too.
 */
#include "search/grep_printer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dialsift {
namespace {

using namespace std::string_literals;

// Keeps what the printer writes: what it had sent, and what is still buffered.
class FakeOutput final : public GrepOutput {
 public:
  // The printer takes this reference once, in its constructor, and keeps it, so it must be the
  // same string on each call.
  std::string& Buffer() override { return buffer; }
  std::size_t SendAt() const override { return send_at; }
  // Copies and then clears the buffer in place, since the printer still holds a reference to that
  // string. An empty buffer is recorded as an empty piece.
  void Send() override {
    sent.push_back(buffer);
    buffer.clear();
  }
  void SendWith(std::string_view bytes) override {
    Send();
    sent.emplace_back(bytes);
  }
  void Message(std::string_view name, std::string_view reason) override {
    messages += std::string(name) + ": " + std::string(reason) + "\n";
  }
  std::string buffer;
  std::string messages;
  std::vector<std::string> sent;
  // With the largest size as the limit the buffer does not fill in a test, so nothing is sent and
  // the whole output can be read from `buffer`. A test of sending sets its own limit.
  std::size_t send_at = std::numeric_limits<std::size_t>::max();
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
  // Declared before the printer, which keeps references to it and to its buffer.
  FakeOutput out;
  GrepPrinter printer(format, out, nullptr);
  TextReader reader;
  for (const FakeList& list : lists) {
    printer.Start(list.name, list.in_collection);
    Sink& sink = printer;
    sink.Begin(reader);
    for (const auto& [line, number] : list.hits) {
      // A false answer ends this list only: Finish below still runs, and the next list is started.
      // Under -m 1 the line numbered 7 of a.txt is therefore not handed on at all.
      if (!sink.Matched(line, number, kNoGroup)) break;
    }
    sink.Finish(reader);
  }
  return {out.buffer, out.messages, printer.Selected()};
}

// One list with two hits and one with none, so that -c has a zero to show and -L a name. Both are
// part of a collection, which is what puts names before the lines under the default
// NamePrefix::kAuto.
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
  // Copied from a format already filled in, so this and the copies below must come after the
  // settings they build on.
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
  // The texts with a NUL are std::string literals, as a plain one would end at the NUL when
  // converted. They are also split right after it: written together, \0 and the digit 2 that
  // follows would be read as the single octal escape \02.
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
    // Holds for -L and -q as well: a hit in a.txt counts as selected even where the output names
    // only b.txt or stays empty.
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

// A count of zero is still written, so the output alone does not tell whether something was found;
// Selected() does.
TEST(GrepPrinter, SaysNothingWasSelectedWhenNoListHadAHit) {
  GrepFormat count;
  count.output = FilterOutput::kCount;
  const Shown shown = Show(count, {{"a.txt", false, {}}});
  EXPECT_EQ(shown.out, "0\n");
  EXPECT_FALSE(shown.selected);
}

// The three printers share one output, and End is not called for any of them. The name in the
// buffer at the end was thus written by the hit itself, and neither the quiet printer nor the one
// with -m 0 added a byte.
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
  // With a limit of 0 no hit is taken from the start (0 < 0 is false), so the first one is not
  // shown and ends the list.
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
    // A notice is no hit, so the search goes on after it; the binary hit below ends the list, as
    // one such message says all there is.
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

// Counts add up within a list (3 + 2 = 5) and start again from zero with the next Start. The
// list's line is written by End, even when 0 hits were added.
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
}

TEST(GrepPrinter, SendsWhatItBufferedOnceALineFillsIt) {
  // The size is tested after a whole line is appended. With 15, "a.txt:one" and its line end make
  // 10 bytes and wait; the second line makes 20, so both go out together; the third leaves 12 in
  // the buffer. With 0 the test holds after each line.
  for (const std::size_t send_at : {std::size_t{0}, std::size_t{15}}) {
    FakeOutput out;
    out.send_at = send_at;
    GrepPrinter printer(GrepFormat{}, out, nullptr);
    printer.Start("a.txt", true);
    for (const char* line : {"one", "two", "three"}) printer.Hit(line, 1);
    // A terminal's (0) each line at once, else whole lines once there are that many bytes.
    const std::vector<std::string> sent =
        send_at == 0 ? std::vector<std::string>{"a.txt:one\n", "a.txt:two\n", "a.txt:three\n"}
                     : std::vector<std::string>{"a.txt:one\na.txt:two\n"};
    EXPECT_EQ(out.sent, sent) << send_at;
    EXPECT_EQ(out.buffer, send_at == 0 ? "" : "a.txt:three\n") << send_at;
  }
}

TEST(GrepPrinter, ColoursTheNameNumberSeparatorAndEachPart) {
  // The format holds only a pointer to the parts, so they are declared before it and must outlive
  // the printers made in Show.
  const MatchParts parts = MatchParts::OfText("SOUTH");
  GrepFormat format;
  format.line_numbers = true;
  format.colored = true;
  format.parts = &parts;
  const std::vector<FakeList> list = {{"nj", true, {{"South of south", 4}}}};
  // Name, separator and number each carry their own colour and reset, and the text between two
  // parts stays bare. The parts keep the case they have in the line, though the text looked for is
  // upper case.
  EXPECT_EQ(Show(format, list).out,
            "\33[35m\33[Knj\33[m\33[K\33[36m\33[K:\33[m\33[K\33[32m\33[K4\33[m\33[K"
            "\33[36m\33[K:\33[m\33[K\33[01;31m\33[KSouth\33[m\33[K of "
            "\33[01;31m\33[Ksouth\33[m\33[K\n");
  // -v lines are the ones without the text: nothing in them is highlighted.
  format.invert_match = true;
  // Names and numbers would still be coloured under -v; without them the expected text is the line
  // alone.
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
  // Each part gets a line of its own with the full prefix, so number 4 appears twice.
  EXPECT_EQ(Show(format, list).out, "nj:4:South\nnj:4:south\n");
}

TEST(GrepPrinter, ShowsControlBytesSafelyOnATerminalOnly) {
  const std::string line = "Evil\33[2J Board\x7f";
  const std::vector<FakeList> list = {{"a\33]0;x\a", true, {{line, 1}}}};
  GrepFormat raw;
  EXPECT_EQ(Show(raw, list).out, "a\33]0;x\a:" + line + "\n");
  GrepFormat terminal;
  terminal.display = {.terminal = true, .utf8 = false};
  // A control byte is shown as ^ and the byte with bit 0x40 flipped: 0x1b becomes ^[, 0x07 becomes
  // ^G and 0x7f becomes ^?. The list's name is treated like its lines.
  EXPECT_EQ(Show(terminal, list).out, "a^[]0;x^G:Evil^[[2J Board^?\n");
  // Colour adds its own sequences alone.
  terminal.colored = true;
  terminal.names = NamePrefix::kNever;
  EXPECT_EQ(Show(terminal, list).out, "Evil^[[2J Board^?\n");
}

// A line a search hands on with context: a hit, or a line around one.
struct Handed {
  std::uint64_t number;
  bool hit;
};

// The lines `handed` of each of `lists` lists whose line N is "lN", shown with `format`; the
// calls stop where the printer says so.
std::string ShowHanded(const GrepFormat& format, const std::vector<Handed>& handed, int lists = 1) {
  FakeOutput out;
  GrepPrinter printer(format, out, nullptr);
  for (int list = 0; list < lists; ++list) {
    printer.Start(list == 0 ? "a" : "b", true);
    for (const Handed& h : handed) {
      const std::string line = "l" + std::to_string(h.number);
      // Hits and context lines both answer whether to go on, and either may end the list.
      if (!(h.hit ? printer.Hit(line, h.number) : printer.Context(line, h.number))) break;
    }
    printer.End();
  }
  return out.buffer;
}

// Names are off and numbers on, so the separator after the number tells a hit (':') from a line
// around one ('-').
GrepFormat WithContext(std::uint64_t before, std::uint64_t after) {
  GrepFormat format;
  format.names = NamePrefix::kNever;
  format.line_numbers = true;
  format.context = {before, after};
  format.group_separators = true;
  return format;
}

TEST(GrepPrinter, ShowsTheLinesAroundEachHitAndSeparatesGroupsThatDoNotTouch) {
  struct Case {
    const char* what;
    GrepFormat format;
    std::vector<Handed> handed;
    std::string out;
  };
  GrepFormat most_one = WithContext(0, 2);
  most_one.max_count = 1;
  const Case cases[] = {
      {"after, merged where the groups overlap",
       WithContext(0, 2),
       {{1, false}, {2, true}, {3, false}, {4, true}, {5, false}, {6, false}, {7, false}},
       "2:l2\n3-l3\n4:l4\n5-l5\n6-l6\n"},
      {"before, a gap between the groups",
       WithContext(1, 0),
       {{1, false}, {2, true}, {3, false}, {4, false}, {5, true}},
       "1-l1\n2:l2\n--\n4-l4\n5:l5\n"},
      // The last lines of a piece come whether a hit wants them or not, and again from the
      // piece after it: kept, and only those the next hit wants are shown, once.
      {"lines kept from pieces before",
       WithContext(2, 0),
       {{3, false}, {4, false}, {5, false}, {5, false}, {6, true}, {6, false}, {9, true}},
       "4-l4\n5-l5\n6:l6\n--\n9:l9\n"},
      {"groups that touch are not separated",
       WithContext(1, 1),
       {{1, true}, {2, false}, {3, false}, {4, true}},
       "1:l1\n2-l2\n3-l3\n4:l4\n"},
      // Past -m's last hit, its after-context, hits among it shown as context, then the end.
      {"-m with after-context",
       most_one,
       {{1, true}, {2, true}, {3, false}, {4, true}, {5, false}},
       "1:l1\n2-l2\n3-l3\n"},
      {"a context of no lines still separates",
       WithContext(0, 0),
       {{1, true}, {2, true}, {4, true}},
       "1:l1\n2:l2\n--\n4:l4\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShowHanded(c.format, c.handed), c.out) << c.what;
  // The groups of the next list are set apart from those before, as grep does.
  EXPECT_EQ(ShowHanded(WithContext(0, 1), {{1, true}, {2, false}}, 2),
            "1:l1\n2-l2\n--\n1:l1\n2-l2\n");
}

TEST(GrepPrinter, TellsTheSearchWhereTheContextOfItsLastHitEnds) {
  FakeOutput out;
  GrepFormat after = WithContext(0, 2);
  after.max_count = 1;
  GrepPrinter printer(after, out, nullptr);
  printer.Start("a", false);
  EXPECT_TRUE(printer.Hit("l5", 5));
  EXPECT_TRUE(printer.Context("l6", 6));
  EXPECT_FALSE(printer.Hit("l7", 7));
  // Without after-context the last hit -m allows ends the list.
  GrepFormat before = WithContext(3, 0);
  before.max_count = 1;
  GrepPrinter ends(before, out, nullptr);
  ends.Start("a", false);
  // Lines before a hit are already there when it comes, so asking for 3 of them gives no reason to
  // read on.
  EXPECT_FALSE(ends.Hit("l1", 1));
}

TEST(GrepPrinter, WantsContextOnlyWhereItShowsLines) {
  GrepFormat format = WithContext(2, 3);
  FakeOutput out;
  const LineContext shown = GrepPrinter(format, out, nullptr).ContextWanted();
  EXPECT_EQ(shown.before, 2U);
  EXPECT_EQ(shown.after, 3U);
  for (const FilterOutput output : {FilterOutput::kCount, FilterOutput::kFilesWithMatches,
                                    FilterOutput::kFilesWithoutMatch, FilterOutput::kQuiet}) {
    // The context asked for stays 2 and 3; only the output changes, and the printer then asks the
    // search for no context lines at all.
    format.output = output;
    EXPECT_FALSE(GrepPrinter(format, out, nullptr).ContextWanted().Wanted());
  }
}

TEST(GrepPrinter, PrefixesContextLinesWithADashOrANulAndColoursThemAsGrep) {
  const MatchParts parts = MatchParts::OfText("SOUTH");
  // The context line comes first and is only kept; it is the hit at 2 that brings it out, ahead of
  // itself.
  const auto show = [&](const GrepFormat& format) {
    FakeOutput out;
    GrepPrinter printer(format, out, nullptr);
    printer.Start("nj", true);
    printer.Context("south side", 1);
    printer.Hit("North", 2);
    return out.buffer;
  };
  GrepFormat format = WithContext(1, 0);
  format.names = NamePrefix::kAlways;
  format.colored = true;
  format.parts = &parts;
  // A line around a hit has nothing highlighted; under -v it is one the job finds, and has.
  EXPECT_EQ(show(format),
            "\33[35m\33[Knj\33[m\33[K\33[36m\33[K-\33[m\33[K\33[32m\33[K1\33[m\33[K"
            "\33[36m\33[K-\33[m\33[Ksouth side\n"
            "\33[35m\33[Knj\33[m\33[K\33[36m\33[K:\33[m\33[K\33[32m\33[K2\33[m\33[K"
            "\33[36m\33[K:\33[m\33[KNorth\n");
  format.invert_match = true;
  format.line_numbers = false;
  format.names = NamePrefix::kNever;
  EXPECT_EQ(show(format), "\33[01;31m\33[Ksouth\33[m\33[K side\nNorth\n");
  // The NUL takes the place of the separator after the name only; the one after the number stays,
  // so hits and context lines can still be told apart.
  GrepFormat nul = WithContext(1, 0);
  nul.names = NamePrefix::kAlways;
  nul.null_after_name = true;
  EXPECT_EQ(show(nul),
            "nj\0"s
            "1-south side\nnj\0"s
            "2:North\n");
}

TEST(GrepPrinter, OnlyMatchingShowsNoLineAroundAHitButSetsTheGroupsApart) {
  const MatchParts parts = MatchParts::OfText("SOUTH");
  GrepFormat only = WithContext(1, 0);
  only.only_matching = true;
  only.parts = &parts;
  FakeOutput out;
  GrepPrinter printer(only, out, nullptr);
  printer.Start("nj", false);
  printer.Hit("South", 1);
  printer.Context("x", 3);
  printer.Hit("south", 4);
  printer.Context("y", 5);
  printer.Hit("SOUTH", 6);
  EXPECT_EQ(out.buffer, "1:South\n--\n4:south\n6:SOUTH\n");
}

TEST(GrepPrinter, KeepsTheLastLinesBeforeAHitAsTheContextAsks) {
  std::vector<Handed> handed;
  // Only the last line is a hit. The 999 lines before it pass through a store of three, so this
  // also checks that the oldest gives way each time and that those left come out in list order.
  for (std::uint64_t n = 1; n <= 1000; ++n) handed.push_back({n, n == 1000});
  EXPECT_EQ(ShowHanded(WithContext(3, 0), handed), "997-l997\n998-l998\n999-l999\n1000:l1000\n");
}

}  // namespace
}  // namespace dialsift
