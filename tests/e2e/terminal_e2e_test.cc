// The binary under a real terminal (tmux): what stays on the screen, and the cursor.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace dialsift {
namespace {

TEST(TerminalE2eTest, UsageScreenLeavesTheCursorShown) {
  if (!support::HaveTmux()) GTEST_SKIP() << "tmux is not installed; CI installs it";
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
