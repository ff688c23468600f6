/*
 * Checks the path from a command line to what the console shows, in three stages: arguments split
 * into words, words parsed into a command, and a command run to its exit status. The parse results
 * are turned into short texts first, so one table can compare commands of different types. The
 * runs write to a recording console, whose transcript also holds cursor, colour and tone marks in
 * the order they were asked for, while its plain text leaves them out. No run here gets as far as
 * reading a list.
 */
#include "run/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exit_status.h"
#include "console/console.h"
#include "run/stops.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

using Words = std::vector<std::string>;

// An empty first argument gives no word and does not pass its privilege on: " nj.txt  na" after it
// is still split, into two words. The literal after \x01 is separate because a following c would
// be read as another hex digit of the escape.
TEST(CommandTailWordsTest, FirstArgumentWholeTheRestSplitAtControlsAndBlanks) {
  struct Case {
    Words arguments, expected;
  } const cases[] = {
      {{}, {}},
      {{"nj.txt"}, {"nj.txt"}},
      {{"my list.txt", "908"}, {"my list.txt", "908"}},
      {{"nj.txt", "\"south jersey", "bbs"}, {"nj.txt", "\"south", "jersey", "bbs"}},
      {{"nj.txt",
        "a\tb\x01"
        "c",
        "  d  "},
       {"nj.txt", "a", "b", "c", "d"}},
      {{"", "nj.txt", "908"}, {"nj.txt", "908"}},
      {{"", " nj.txt  na"}, {"nj.txt", "na"}},
      {{"nj.txt", ""}, {"nj.txt"}},
      {{"nj.txt", "caf\xe9"}, {"nj.txt", "caf\xe9"}},  // bytes above 127 are word bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommandTailWords(c.arguments), c.expected) << ::testing::PrintToString(c.arguments);
  }
}

// A command as text: the job and its values.
std::string Describe(const Command& command) {
  // There is no catch-all overload, so a new kind of command fails to compile here until it gets a
  // text. The brackets make blanks and empty values visible, as in "text [ SOUTH]" and "text []".
  struct {
    std::string operator()(const UsageCommand&) const { return "usage"; }
    std::string operator()(const HelpCommand&) const { return "help"; }
    std::string operator()(const VersionCommand&) const { return "version"; }
    std::string operator()(const WrongSyntaxCommand&) const { return "wrong syntax"; }
    std::string operator()(const ExchangeCheckCommand& c) const {
      return "check [" + c.exchange.Str() + "]";
    }
    std::string operator()(const SearchCommand& c) const {
      std::string job;
      if (const auto* area = std::get_if<AreaCodeJob>(&c.job)) {
        job = "area [" + area->area_code.Str() + "]";
      } else if (const auto* local = std::get_if<LocalJob>(&c.job)) {
        job = local->any_area_code ? "local na" : "local";
      } else {
        // Unlike the visit over commands, this branch is checked only at run time: a job of a
        // fourth type would make std::get throw.
        const auto& text = std::get<TextJob>(c.job);
        job = std::string(text.word_mode ? "word [" : "text [") + text.text.Str() + "]";
      }
      return job + " of " + c.list_name;
    }
  } describe;
  return std::visit(describe, command);
}

TEST(ParseCommandTest, EachFormOfTheCommand) {
  // Longer than the 255-character bound by itself. After "a and a blank, 253 of its letters still
  // fit: 1 + 1 + 253 = 255. A closing quote beyond the bound is cut off too, which turns a word
  // search into a text search: 253 letters with both quotes make 255 and stay a word, 254 make 256
  // and do not.
  const std::string long_word(300, 'w');
  struct Case {
    Words words;
    std::string expected;
  } const cases[] = {
      {{}, "usage"},
      {{"--help"}, "help"},
      {{"--version"}, "version"},
      {{"--help", "908"}, "area [908] of --help"},
      {{"-525"}, "check [525]"},
      {{"-5x5"}, "check [5X5]"},
      {{"--verbose"}, "check [-VERBOSE]"},
      {{"-" + std::string(300, '5')}, "check [" + std::string(254, '5') + "]"},
      {{"-525", "908"}, "area [908] of -525"},
      {{"List.txt"}, "local of List.txt"},
      {{"LIST.TXT", "908"}, "area [908] of LIST.TXT"},
      {{"LIST.TXT", "+12"}, "area [+12] of LIST.TXT"},
      {{"LIST.TXT", "$1f"}, "area [$1F] of LIST.TXT"},
      {{"LIST.TXT", "na"}, "local na of LIST.TXT"},
      {{"LIST.TXT", "Na"}, "local na of LIST.TXT"},
      {{"LIST.TXT", "\"south"}, "text [SOUTH] of LIST.TXT"},
      {{"LIST.TXT", "\"south\""}, "word [SOUTH] of LIST.TXT"},
      {{"LIST.TXT", "\""}, "text [] of LIST.TXT"},
      {{"LIST.TXT", "\"\""}, "word [] of LIST.TXT"},
      {{"LIST.TXT", "\"south", "jersey", "b.b.s", "of", "nj\""},
       "word [SOUTH JERSEY B.B.S OF NJ] of LIST.TXT"},
      {{"LIST.TXT", "\"", "south"}, "text [ SOUTH] of LIST.TXT"},
      // Every word is searched, however many.
      {{"L", "\"new", "jersey", "state", "board", "of", "the", "year"},
       "text [NEW JERSEY STATE BOARD OF THE YEAR] of L"},
      {{"L", "\"a", long_word}, "text [A " + std::string(253, 'W') + "] of L"},
      {{"L", "\"a", long_word, "b\""}, "text [A " + std::string(253, 'W') + "] of L"},
      // The second word is bounded with its opening quote, then the joined words.
      {{"L", "\"" + std::string(255, 'a')}, "text [" + std::string(254, 'A') + "] of L"},
      {{"L", "\"" + std::string(200, 'a'), std::string(100, 'b')},
       "text [" + std::string(200, 'A') + " " + std::string(54, 'B') + "] of L"},
      {{"L", "\"" + std::string(253, 'a') + "\""}, "word [" + std::string(253, 'A') + "] of L"},
      {{"L", "\"" + std::string(254, 'a') + "\""}, "text [" + std::string(254, 'A') + "] of L"},
      {{"LIST.TXT", "9O8"}, "wrong syntax"},
      {{"LIST.TXT", "908 "}, "wrong syntax"},
      {{"LIST.TXT", "nax"}, "wrong syntax"},
      {{"LIST.TXT", "-"}, "wrong syntax"},
      {{"LIST.TXT", "south\""}, "wrong syntax"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Describe(ParseCommand(c.words)), c.expected) << ::testing::PrintToString(c.words);
}

// The second word has a letter O, so parsing alone decides the outcome and LIST.TXT need not
// exist. The throw skips the end of RunJob; the cursor comes back on in RunProgram's handler,
// after the stop is shown and before the restore.
TEST(RunProgramTest, WrongSyntaxStopsWithTheToneBeforeTheHint) {
  RecordingConsole console;
  EXPECT_EQ(RunProgram(console, {"LIST.TXT", "9O8"}), exit_status::kError);
  EXPECT_EQ(console.Transcript(),
            "{cursor off}DIALSIFT.EXE  Version 1.4\n\n*** ERROR ***  Wrong Syntax\n"
            "{tone 2000}{wait 50}{tone off}{wait 200}\n"
            "For help, read DIALSIFT.DOC\n{cursor on}{restore}");
}

TEST(RunProgramTest, HelpAddsTheQuotingLineAndVersionIsOneLine) {
  RecordingConsole help;
  EXPECT_EQ(RunProgram(help, {"--help"}), exit_status::kSuccess);
  // The quoting line, then the filter form's synopsis.
  EXPECT_NE(help.Text().find("please read DIALSIFT.DOC\nOn a POSIX shell, protect the double "
                             "quote: dialsift nj.txt '\"south'\n\nFor many lists,"),
            std::string::npos)
      << help.Text();
  EXPECT_TRUE(help.Text().ends_with("--classic (the rules of the jobs above)\n")) << help.Text();
  RecordingConsole version;
  EXPECT_EQ(RunProgram(version, {"--version"}), exit_status::kSuccess);
  // The whole transcript is compared, since the version is written without RunJob: no banner and
  // no cursor marks, only the final restore.
  EXPECT_EQ(version.Transcript(), "dialsift 1.4\n{restore}");
}

TEST(RunProgramTest, UsageScreenIsBrightThenNormalWithTheCursorShownAtTheEnd) {
  RecordingConsole console;
  EXPECT_EQ(RunProgram(console, {}), 0);
  const std::string& t = console.Transcript();
  // A search backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(t.rfind("{cursor off}DIALSIFT.EXE  Version 1.4\n\n{bright}DIALSIFT -nnn", 0), 0u) << t;
  EXPECT_NE(t.find("string or na]\n\n{normal}FILENAME is"), std::string::npos) << t;
  EXPECT_TRUE(t.ends_with("please read DIALSIFT.DOC\n{cursor on}{restore}")) << t;
}

TEST(RunProgramTest, UnreadableListStopsWithTheNameAsTyped) {
  support::TempDir dir;
  RecordingConsole console;
  // Nothing creates this file, so opening it fails before any exchange file is looked for. The
  // capital M shows that the name is not folded to one case.
  const std::string name = dir / "Missing.txt";
  EXPECT_EQ(RunProgram(console, {name}), exit_status::kError);
  EXPECT_EQ(console.Text(), "DIALSIFT.EXE  Version 1.4\n\n*** ERROR ***  Unable to read file " +
                                name + "\n\nFor help, read DIALSIFT.DOC\n");
  // The plain text cannot show when the tone sounds; the transcript pins it right after the error
  // line, ahead of the help hint.
  EXPECT_NE(console.Transcript().find(name + "\n{tone 2000}"), std::string::npos);
}

}  // namespace
}  // namespace dialsift
