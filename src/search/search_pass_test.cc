/*
 * Tests the helpers the searches share: the progress mark, the result names and the checks that a
 * result is not the list itself. The progress tests read the mark back from a recording console,
 * the name tests run tables of cases, and the file test makes real links in a temporary folder.
 * Each test builds its own state, so none depends on another.
 */
#include "search/search_pass.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

// The marks shown for `lines` progress steps, one character each.
std::string Marks(RunState& state, RecordingConsole& console, int lines, int period) {
  // The console may already hold marks from an earlier call; only what is added from here on
  // counts.
  const std::size_t from = console.Transcript().size();
  for (int i = 0; i < lines; ++i) AdvanceSpinner(state, period, "");
  std::string marks;
  const std::string t = console.Transcript().substr(from);
  for (std::size_t at = t.find("{progress "); at != std::string::npos;
       at = t.find("{progress ", at + 1)) {
    // The tag `{progress ` is 10 characters long, so the mark stands right after it.
    marks += t[at + 10];
  }
  return marks;
}

TEST(SearchPass, ProgressMarkMovesOnceEveryPeriodAndWrapsAfterEightShapes) {
  RecordingConsole console;
  RunState state(console);
  const std::string marks = Marks(state, console, 450, 200);
  // The mark is shown before its line is counted, so 450 lines at period 200 give 200, 200 and 50
  // marks, and 50 lines stay counted toward the next step.
  EXPECT_EQ(marks, std::string(200, '\\') + std::string(200, '|') + std::string(50, '/'));
  EXPECT_EQ(state.SpinnerIndex, 2);
  EXPECT_EQ(state.LineCounter, 50);

  RunState text_state(console);
  const std::string text_marks = Marks(text_state, console, 8 * 150 + 1, 150);
  ASSERT_EQ(text_marks.size(), 8u * 150 + 1);
  for (std::size_t step = 0; step < 8; ++step) {
    EXPECT_EQ(text_marks[step * 150], "\\|/-\\|/-"[step]);
  }
  EXPECT_EQ(text_marks.back(), '\\');
  EXPECT_EQ(text_state.SpinnerIndex, 0);
}

TEST(SearchPass, SuffixFollowsTheMark) {
  RecordingConsole console;
  RunState state(console);
  AdvanceSpinner(state, 200, " 525");
  EXPECT_EQ(console.Transcript(), "{progress \\ 525}");
  EXPECT_EQ(console.Text(), "");
}

// A dot that opens the last path component begins a name, not an extension, so `.LOC` is false
// while `a.b/.x.LOC` is true.
TEST(SearchPass, LocalExtensionIsTheLastOneOfTheLastPathComponent) {
  const struct {
    std::string name;
    bool local;
  } cases[] = {
      {"LIST.LOC", true},      {"list.loc", true},      {"x.Loc", true},      {"a.b.loc", true},
      {"LIST.TXT.LOC", true},  {"dir/nj.loc", true},    {"a.b/.x.LOC", true}, {"LIST.LOCAL", false},
      {"LIST.LOC.TXT", false}, {"a.loc.txt", false},    {"LIST.LO", false},   {"LIST.TXT", false},
      {"LIST", false},         {"a.loc/nj.txt", false}, {".LOC", false},      {"dir/.loc", false},
      {"LOC", false},          {"dir.x/LOC", false},    {"x.LOC/", false},    {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasLocalExtension(c.name), c.local) << c.name;
}

TEST(SearchPass, ResultIsTheListByNameIgnoringCaseOrByFile) {
  support::TempDir dir;
  support::WriteFile(dir / "list.txt", "A\r\n");
  support::WriteFile(dir / "other.txt", "A\r\n");
  // A relative link target is resolved from the link's own folder, so this reaches list.txt
  // whatever the working directory.
  ASSERT_EQ(::symlink("list.txt", (dir / "sym.908").c_str()), 0);
  ASSERT_EQ(::link((dir / "list.txt").c_str(), (dir / "hard.STR").c_str()), 0);
  RecordingConsole console;
  RunState state(console);
  state.ListName = dir / "list.txt";
  ASSERT_TRUE(state.ListFile.Open(state.ListName));
  EXPECT_TRUE(ResultIsTheList(state, dir / "LIST.TXT"));
  EXPECT_TRUE(ResultIsTheList(state, dir / "sym.908"));
  EXPECT_TRUE(ResultIsTheList(state, dir / "hard.STR"));
  // The same bytes as the list, but another file: content does not count.
  EXPECT_FALSE(ResultIsTheList(state, dir / "other.txt"));
  EXPECT_FALSE(ResultIsTheList(state, dir / "missing.STR"));
  EXPECT_FALSE(ResultIsTheList(state, dir / "list.txu"));
}

TEST(SearchPass, ResultNamesReplaceTheListsLastExtensionAndKeepTheFolder) {
  const struct {
    std::string list, local, area, text;
  } cases[] = {
      {"nj.txt", "nj.LOC", "nj.908", "nj.STR"},
      {"nj.1993.txt", "nj.1993.LOC", "nj.1993.908", "nj.1993.STR"},
      {"nj.1994.txt", "nj.1994.LOC", "nj.1994.908", "nj.1994.STR"},
      {"LIST", "LIST.LOC", "LIST.908", "LIST.STR"},
      {"LIST.LOCAL", "LIST.LOC", "LIST.908", "LIST.STR"},
      {"a.loc.txt", "a.loc.LOC", "a.loc.908", "a.loc.STR"},
      {".nj", ".nj.LOC", ".nj.908", ".nj.STR"},
      {"dir/.nj", "dir/.nj.LOC", "dir/.nj.908", "dir/.nj.STR"},
      {"lists/nj.txt", "lists/nj.LOC", "lists/nj.908", "lists/nj.STR"},
      {"../x.y/nj", "../x.y/nj.LOC", "../x.y/nj.908", "../x.y/nj.STR"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LocalResultNameOf(c.list), c.local) << c.list;
    EXPECT_EQ(AreaCodeResultName(c.list, "908"), c.area) << c.list;
    EXPECT_EQ(TextResultName(c.list), c.text) << c.list;
  }
  // Upper-casing touches the letter alone; `$` and `1` pass through.
  EXPECT_EQ(AreaCodeResultName("nj.txt", "$1f"), "nj.$1F");
}

}  // namespace
}  // namespace dialsift
