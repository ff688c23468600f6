// The binary under a real terminal (tmux): what stays on the screen, and the cursor.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace dialsift {
namespace {

TEST(TerminalE2eTest, UsageScreenLeavesTheCursorShown) {
  DIALSIFT_SKIP_WITHOUT_TMUX();
  support::TempDir dir;
  const support::TerminalRun run = support::RunInTmux({}, dir.Path());
  EXPECT_TRUE(run.screen.starts_with("DIALSIFT.EXE  Version 1.4\n\nDIALSIFT -nnn or filename"))
      << run.screen;
  EXPECT_NE(
      run.screen.find("EX: DIALSIFT njbbs144.txt \"south\"  will search for the word \"SOUTH\""),
      std::string::npos)
      << run.screen;
  EXPECT_TRUE(run.screen.ends_with("please read DIALSIFT.DOC\n")) << run.screen;
  EXPECT_TRUE(run.cursor_visible);
}

}  // namespace
}  // namespace dialsift

namespace dialsift {
namespace {

// A list written on a PC: code page 437 box drawing and accents, and a line that would clear
// the screen and retitle the window if its bytes reached the terminal raw.
const std::string kPcList =
    "\xC9\xCD\xCD\xBB BOARD (908) 555-1234 Caf\x82\r\n"
    "EVIL (908) 555-9999 \x1b[2J\x1b]0;owned\x07 end\r\n";

TEST(TerminalE2eTest, ListBytesShowAsTheirPcCharactersAndNeverAsControls) {
  DIALSIFT_SKIP_WITHOUT_TMUX();
  support::TempDir dir;
  support::WriteFile(dir / "pc.txt", kPcList);
  const support::TerminalRun utf8 = support::RunInTmux({"pc.txt", "908"}, dir.Path());
  // The banner is still there: nothing cleared the screen.
  EXPECT_TRUE(utf8.screen.starts_with("DIALSIFT.EXE  Version 1.4\n")) << utf8.screen;
  EXPECT_NE(
      utf8.screen.find(
          "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\x97 BOARD (908) 555-1234 Caf\xC3\xA9"),
      std::string::npos)
      << utf8.screen;
  EXPECT_NE(
      utf8.screen.find("EVIL (908) 555-9999 \xE2\x86\x90[2J\xE2\x86\x90]0;owned\xE2\x80\xA2 end"),
      std::string::npos)
      << utf8.screen;
  EXPECT_TRUE(utf8.cursor_visible);
  // The result file has the bytes as they were.
  EXPECT_EQ(support::ReadFile(dir / "pc.908"), kPcList);

  // A terminal that is not UTF-8 gets caret notation for the controls.
  const support::TerminalRun plain = support::RunInTmux({"pc.txt", "908"}, dir.Path(), "C");
  EXPECT_NE(plain.screen.find("EVIL (908) 555-9999 ^[[2J^[]0;owned^G end"), std::string::npos)
      << plain.screen;
}

}  // namespace
}  // namespace dialsift
