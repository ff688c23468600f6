// The filter form's progress line on a real terminal: shown on standard error while the hits go
// to a file, erased before each message, at the end and on an interrupt; never shown where
// standard error is not the terminal, nor where standard output is the terminal or a pipe,
// unless asked for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/archive_fixture.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

using support::Crlf;
using support::ReadFile;
using support::ShellQuote;
using support::TempDir;
using support::TmuxPane;
using support::WriteFile;

// Opens the pipe at `path` for writing once the run opens it to read, so that the run then
// waits on its first read: the descriptor, or -1 after 30 s.
int AwaitReader(const std::string& path) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    // Without a reader a non-blocking open for writing fails with ENXIO.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENXIO || std::chrono::steady_clock::now() > until) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Gives the pipe at `path`, which the run holds open waiting, its one line and its end; fails
// at once where the run is not there to read it.
void Release(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

TEST(ProgressE2eTest, ShownWhileAListHoldsErasedBeforeAMessageAndAtTheEnd) {
  DIALSIFT_SKIP_WITHOUT_TMUX();
  TempDir dir;
  WriteFile(dir / "a.txt", Crlf({"SOUTH A"}));
  const std::string held = "hold\x1b[7m";
  ASSERT_EQ(::mkfifo((dir / held).c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir / "last").c_str(), 0644), 0);
  const TmuxPane pane(
      "DIALSIFT --text south a.txt " + ShellQuote(held) + " gone.txt last > out; echo status $?",
      dir.Path());
  // The name as list text is shown: the escape as its PC glyph.
  EXPECT_EQ(pane.ScreenHolding("read: hold"), "1 of 1 list, 9 bytes read: hold\xE2\x86\x90[7m\n");
  Release(dir / held, "SOUTH B\r\n");
  EXPECT_EQ(pane.ScreenHolding("read: last"),
            "dialsift: gone.txt: No such file or directory\n2 of 2 lists, 18 bytes read: last\n");
  Release(dir / "last", "NORTH\r\n");
  EXPECT_EQ(pane.ScreenAtEnd(), "dialsift: gone.txt: No such file or directory\nstatus 2\n");
  EXPECT_EQ(ReadFile(dir / "out"), "a.txt:SOUTH A\n" + held + ":SOUTH B\n");
}

// An archive found in a folder is a place lists are in, not a list: its members are counted,
// on one thread and on many alike.
TEST(ProgressE2eTest, AnArchiveInAFolderCountsItsMembersAloneOnAnyNumberOfThreads) {
  DIALSIFT_SKIP_WITHOUT_TMUX();
  for (const char* threads : {"-j1", "-j4"}) {
    TempDir dir;
    std::filesystem::create_directory(dir / "tree");
    WriteFile(dir / "tree/a.txt", Crlf({"SOUTH A"}));
    support::WriteArchive(dir / "tree/b.zip", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                          {{"M.TXT", Crlf({"SOUTH M"})}, {"N.TXT", Crlf({"NORTH N"})}});
    ASSERT_EQ(::mkfifo((dir / "held").c_str(), 0644), 0);
    const TmuxPane pane(
        std::string("DIALSIFT --text south ") + threads + " tree held > out; echo status $?",
        dir.Path());
    EXPECT_EQ(pane.ScreenHolding("read: held"), "3 of 3 lists, 27 bytes read: held\n") << threads;
    Release(dir / "held", "SOUTH H\r\n");
    EXPECT_EQ(pane.ScreenAtEnd(), "status 0\n") << threads;
    EXPECT_EQ(ReadFile(dir / "out"), "tree/a.txt:SOUTH A\ntree/b.zip:M.TXT:SOUTH M\nheld:SOUTH H\n")
        << threads;
  }
}

TEST(ProgressE2eTest, ErasedByAnInterrupt) {
  DIALSIFT_SKIP_WITHOUT_TMUX();
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "held").c_str(), 0644), 0);
  // The shell's trap keeps it in the pane to tell the status; the run gets the default action.
  const TmuxPane pane("trap : INT; DIALSIFT --area 908 held > out; echo status $?", dir.Path());
  EXPECT_EQ(pane.ScreenHolding("0 of 0 lists"), "0 of 0 lists, 0 bytes read: held\n");
  pane.Keys("C-c");
  // The terminal's echo of the interrupt goes with the line.
  EXPECT_EQ(pane.ScreenAtEnd(), "status 130\n");
}

// No line where nobody would see it or where it would get in the way: standard error to a
// file, standard output to the terminal, or standard output to a pipe (whose reader may be a
// pager on the same terminal), however long the run waits. --progress and --no-progress
// decide outright.
TEST(ProgressE2eTest, DrawnOnlyWhereStandardOutputIsAFileUnlessAskedOrRefused) {
  DIALSIFT_SKIP_WITHOUT_TMUX();
  TempDir dir;
  WriteFile(dir / "a.txt", Crlf({"SOUTH A"}));
  ASSERT_EQ(::mkfifo((dir / "held").c_str(), 0644), 0);
  const std::string line = "1 of 1 list, 9 bytes read: held\n";
  const struct {
    const char* what;
    const char* command;  // after "DIALSIFT --text south a.txt held"
    std::string waiting;  // the screen while the run waits on the pipe
    const char* screen;   // the screen at the end
  } cases[] = {
      {"standard error to a file", "> out 2> err", "\n", "status 0\n"},
      {"standard output to the terminal", "", "a.txt:SOUTH A\n",
       "a.txt:SOUTH A\nheld:SOUTH B\nstatus 0\n"},
      {"standard output to a pipe", "| cat > out", "\n", "status 0\n"},
      {"standard output to /dev/null", "> /dev/null", line, "status 0\n"},
      {"--no-progress, standard output to a file", "--no-progress > out", "\n", "status 0\n"},
      {"--progress, standard output to a pipe", "--progress | cat > out", line, "status 0\n"},
  };
  for (const auto& c : cases) {
    const TmuxPane pane(std::string("DIALSIFT --text south a.txt held ") + c.command +
                            "; echo status ${PIPESTATUS[0]}",
                        dir.Path());
    // Once the run waits on the pipe, long enough for several redraw intervals (a run under
    // a slow wrapper such as valgrind takes a while to get there).
    const int held = AwaitReader(dir / "held");
    ASSERT_GE(held, 0) << c.what;
    ::usleep(500000);
    EXPECT_EQ(pane.Screen(), c.waiting) << c.what;
    const std::string bytes = "SOUTH B\r\n";
    EXPECT_EQ(::write(held, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(held);
    EXPECT_EQ(pane.ScreenAtEnd(), c.screen) << c.what;
  }
  EXPECT_EQ(ReadFile(dir / "err"), "");
}

}  // namespace
}  // namespace dialsift
