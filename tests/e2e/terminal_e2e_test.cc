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

namespace dialsift {
namespace {

// --color (auto) on a terminal: the colours grep --color=auto gives the same lines, and the
// list's bytes still shown safely; TERM=dumb takes them away, as from grep.
TEST(TerminalE2eTest, ColourOnATerminalAsGrepAndSafe) {
  DIALSIFT_SKIP_WITHOUT_TMUX();
  support::TempDir dir;
  support::WriteFile(dir / "pc.txt", kPcList);
  support::WriteFile(dir / "plain.txt", "BOARD ONE (908) 555-1234\r\nNONE\r\nboard, board\r\n");
  const auto screen = [&](const std::string& command) {
    const support::TmuxPane pane;
    pane.Start("cd " + support::ShellQuote(dir.Path().string()) + " && " + command + "; " +
               support::TmuxPane::kEndTitle + "; sleep 60");
    pane.ScreenAtEnd();
    return std::make_pair(pane.Screen(), pane.ColouredScreen());
  };
  const std::string dialsift = support::ShellQuote(support::BinaryPath());
  const auto [text, coloured] = screen(dialsift + " --text board --color -n plain.txt");
  const auto [grep_text, grep_coloured] = screen("grep -i board --color=auto -n plain.txt");
  EXPECT_NE(coloured, text);
  EXPECT_EQ(coloured, grep_coloured);
  const auto [evil, evil_coloured] = screen(dialsift + " --text evil --color -n pc.txt");
  // The highlight is tmux's bold red, and nothing of the line's own sequences came through.
  EXPECT_NE(evil.find("\xE2\x86\x90[2J\xE2\x86\x90]0;owned\xE2\x80\xA2 end"), std::string::npos)
      << evil;
  EXPECT_NE(evil_coloured.find("\x1b[1m\x1b[31mEVIL"), std::string::npos) << evil_coloured;
  const auto [dumb, dumb_coloured] =
      screen("TERM=dumb " + dialsift + " --text board --color -n pc.txt");
  EXPECT_NE(dumb.find("BOARD"), std::string::npos) << dumb;
  EXPECT_EQ(dumb_coloured.find('\x1b'), std::string::npos) << dumb_coloured;
}

}  // namespace
}  // namespace dialsift
