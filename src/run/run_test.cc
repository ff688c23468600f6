#include "run/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "run/stops.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

using Words = std::vector<std::string>;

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

struct Classified {
  bool area_code = false, any_area_code = false, text = false;
  std::string key;
  bool operator==(const Classified&) const = default;
};

void PrintTo(const Classified& c, std::ostream* os) {
  *os << "{area " << c.area_code << ", na " << c.any_area_code << ", text " << c.text << ", key "
      << ::testing::PrintToString(c.key) << "}";
}

Classified Classify(const Words& words) {
  RecordingConsole console;
  RunState state(console);
  state.Arguments = words;
  state.SearchKey = UpperCaseText(state.Argument(2));
  ClassifySearchKey(state);
  return {state.AreaCodeMode, state.AnyAreaCodeMode, state.TextMode, state.SearchKey.Str()};
}

TEST(ClassifySearchKeyTest, EachFormOfTheSecondArgument) {
  const std::string long_word(300, 'w');
  struct Case {
    Words words;
    Classified expected;
  } const cases[] = {
      {{"LIST.TXT"}, {false, false, false, ""}},
      {{"LIST.TXT", "908"}, {true, false, false, "908"}},
      {{"LIST.TXT", "+12"}, {true, false, false, "+12"}},
      {{"LIST.TXT", "$1f"}, {true, false, false, "$1F"}},
      {{"LIST.TXT", "na"}, {false, true, false, "NA"}},
      {{"LIST.TXT", "Na"}, {false, true, false, "NA"}},
      {{"LIST.TXT", "\"south"}, {false, false, true, "SOUTH"}},
      {{"LIST.TXT", "\"south\""}, {false, false, true, "SOUTH\""}},
      {{"LIST.TXT", "\""}, {false, false, true, ""}},
      {{"LIST.TXT", "\"south", "jersey", "b.b.s", "of", "nj\""},
       {false, false, true, "SOUTH JERSEY B.B.S OF NJ\""}},
      {{"LIST.TXT", "\"", "south"}, {false, false, true, " SOUTH"}},
      // Seven or more words: only the second is searched.
      {{"L", "\"one", "two", "three", "four", "five", "six"}, {false, false, true, "ONE"}},
      {{"L", "\"a", long_word}, {false, false, true, "A " + std::string(253, 'W')}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Classify(c.words), c.expected) << ::testing::PrintToString(c.words);
}

TEST(ClassifySearchKeyTest, AnythingElseIsWrongSyntax) {
  for (const Words& words :
       {Words{"LIST.TXT", "9O8"}, Words{"LIST.TXT", "908 "}, Words{"LIST.TXT", "nax"},
        Words{"LIST.TXT", "-"}, Words{"LIST.TXT", "south\""}}) {
    RecordingConsole console;
    RunState state(console);
    state.Arguments = words;
    state.SearchKey = UpperCaseText(state.Argument(2));
    try {
      ClassifySearchKey(state);
      ADD_FAILURE() << words[1] << " was taken as a search";
    } catch (const RunStop& stop) {
      EXPECT_EQ(stop.status, 0);
      EXPECT_EQ(console.Transcript(),
                "*** ERROR ***  Wrong Syntax\n{tone 2000}{wait 50}{tone off}{wait 200}\n"
                "For help, read DIALSIFT.DOC\n{cursor on}");
    }
  }
}

TEST(RunProgramTest, UsageScreenIsBrightThenNormalWithTheCursorShownAtTheEnd) {
  RecordingConsole console;
  EXPECT_EQ(RunProgram(console, {}), 0);
  const std::string& t = console.Transcript();
  EXPECT_EQ(t.rfind("{cursor off}DIALSIFT.EXE  Version 1.4\n\n{bright}DIALSIFT -nnn", 0), 0u) << t;
  EXPECT_NE(t.find("string or na]\n\n{normal}FILENAME is"), std::string::npos) << t;
  EXPECT_TRUE(t.ends_with("please read DIALSIFT.DOC\n{cursor on}{restore}")) << t;
}

TEST(RunProgramTest, UnreadableListStopsWithTheNameAsTyped) {
  support::TempDir dir;
  RecordingConsole console;
  const std::string name = dir / "Missing.txt";
  EXPECT_EQ(RunProgram(console, {name}), 0);
  EXPECT_EQ(console.Text(), "DIALSIFT.EXE  Version 1.4\n\n*** ERROR ***  Unable to read file " +
                                name + "\n\nFor help, read DIALSIFT.DOC\n");
  EXPECT_NE(console.Transcript().find(name + "\n{tone 2000}"), std::string::npos);
}

}  // namespace
}  // namespace dialsift
