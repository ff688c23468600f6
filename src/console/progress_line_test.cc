/*
 * Checks the progress line by comparing the exact bytes it sends with the expected ones. The
 * formatting tests run tables of cases through ProgressBytes and ProgressText. The drawing tests
 * give a ProgressLine the write end of a pipe, feed it counts, call Tick with made-up times and
 * read the pipe after the steps that matter, so no test has to sleep. The last test makes a
 * ProgressDisplay, with its real thread, and looks only at the signal mask of the thread that made
 * it.
 */
#include "console/progress_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace dialsift {
namespace {

using std::chrono::milliseconds;
using Clock = ProgressLine::Clock;

// The digit after the point is the remainder times ten divided by the unit, cut: one byte short of
// 1 MB is 1023 KB with 1023 bytes left, and 10230 / 1024 gives 9, hence "1023.9 KB".
TEST(ProgressBytesTest, WholeBytesThenTenthsOfEachUnitCutNotRounded) {
  const struct {
    std::uint64_t bytes;
    const char* shown;
  } cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {1023, "1023 bytes"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {(std::uint64_t{1} << 20) - 1, "1023.9 KB"},
      {std::uint64_t{1} << 20, "1.0 MB"},
      {std::uint64_t{71332678}, "68.0 MB"},
      {std::uint64_t{5} << 30, "5.0 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgressBytes(c.bytes), c.shown) << c.bytes;
}

// In the cases that cut, "0 of 1 list, 0 bytes read: " takes 27 columns and the last column stays
// free, so 31 columns leave 3 for the name and 30 leave 2. The name is made printable before the
// cut, which is why a caret pair can be split.
TEST(ProgressTextTest, CountsBytesAndTheNameShownSafelyWithinTheWidth) {
  const struct {
    const char* what;
    ProgressCounts counts;
    bool utf8;
    std::size_t columns;
    std::string text;
  } cases[] = {
      {"one list", {0, 1, 0, "nj.txt"}, true, 80, "0 of 1 list, 0 bytes read: nj.txt"},
      {"many",
       {3, 12, 1536, "lists/old.zip:NJ1993.TXT"},
       true,
       80,
       "3 of 12 lists, 1.5 KB read: lists/old.zip:NJ1993.TXT"},
      {"control bytes as PC glyphs",
       {0, 1, 0, "a\x1b[2J\x82"},
       true,
       80,
       "0 of 1 list, 0 bytes read: a\xE2\x86\x90[2J\xC3\xA9"},
      {"control bytes in caret notation",
       {0, 1, 0, "a\x1b[2J\x9b"},
       false,
       80,
       "0 of 1 list, 0 bytes read: a^[[2JM-^["},
      {"cut short of the last column",
       {0, 1, 0, "abcdefgh"},
       true,
       31,
       "0 of 1 list, 0 bytes read: abc"},
      {"cut between characters",
       {0, 1, 0, "\x82\x82\x82"},
       true,
       30,
       "0 of 1 list, 0 bytes read: \xC3\xA9\xC3\xA9"},
      {"cut inside a caret pair counts bytes",
       {0, 1, 0, "\x1b\x1b"},
       false,
       31,
       "0 of 1 list, 0 bytes read: ^[^"},
      {"no room", {0, 1, 0, "x"}, true, 1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressText(c.counts, c.utf8, c.columns), c.text) << c.what;
  }
}

// A pipe standing in for the terminal: what the line wrote to it, read without waiting.
class ProgressLineTest : public ::testing::Test {
 protected:
  // Without O_NONBLOCK, Written would hang on an empty pipe. A pipe has no foreground group and no
  // window size, so Tick goes on to draw and takes the width as 80 columns.
  void SetUp() override { ASSERT_EQ(::pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

  int Terminal() const { return fds_[1]; }
  // Empties the pipe, so each call returns only what was written since the one before.
  std::string Written() {
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
    return all;
  }

  const Clock::time_point t0_ = Clock::now();

 private:
  int fds_[2] = {-1, -1};
};

constexpr std::string_view kErase = "\r\x1b[K";

std::string Drawn(std::string_view text) { return "\r" + std::string(text) + "\x1b[K"; }

TEST_F(ProgressLineTest, DrawnAtMostOnceARedrawIntervalAndOnlyWithSomethingNew) {
  ProgressLine line(Terminal(), true, t0_);
  line.Found();
  line.Tick(t0_ + milliseconds(500));
  EXPECT_EQ(Written(), "") << "nothing before a list is named";
  line.Reading("a.txt");
  // The same time as the Tick above still draws, because a Tick that returns early leaves the time
  // of the last drawing alone.
  line.Tick(t0_ + milliseconds(500));
  EXPECT_EQ(Written(), Drawn("0 of 1 list, 0 bytes read: a.txt"));
  line.Read(2048);
  line.Tick(t0_ + milliseconds(599));
  EXPECT_EQ(Written(), "") << "too soon";
  line.Tick(t0_ + milliseconds(600));
  EXPECT_EQ(Written(), Drawn("0 of 1 list, 2.0 KB read: a.txt"));
  line.Tick(t0_ + milliseconds(900));
  EXPECT_EQ(Written(), "") << "nothing new";

  // Counts that change every millisecond for a second: ten drawings.
  int drawings = 0;
  // The last drawing was at 600, so the first Tick here, at 901, draws at once; the others follow
  // at 1001, 1101 and so on to 1801, ten in all. Each read adds a whole KB and the total stays
  // below 1 MB, so the text differs every time.
  for (int ms = 1; ms <= 1000; ++ms) {
    line.Read(1024);
    line.Tick(t0_ + milliseconds(900 + ms));
    if (!Written().empty()) ++drawings;
  }
  EXPECT_EQ(drawings, 10);
}

TEST_F(ProgressLineTest, NotDrawnBeforeTheFirstInterval) {
  ProgressLine line(Terminal(), false, t0_);
  line.Found();
  line.Reading("a.txt");
  line.Tick(t0_ + milliseconds(99));
  EXPECT_EQ(Written(), "");
  // The interval is counted from the start time, and exactly 100 ms is enough.
  line.Tick(t0_ + milliseconds(100));
  EXPECT_EQ(Written(), Drawn("0 of 1 list, 0 bytes read: a.txt"));
}

TEST_F(ProgressLineTest, ErasedBeforeEachMessageAndAtTheEnd) {
  {
    ProgressLine line(Terminal(), true, t0_);
    line.Found();
    line.Reading("a.txt");
    line.Message("dialsift: x: gone\n");
    EXPECT_EQ(Written(), "dialsift: x: gone\n") << "nothing to erase yet";
    line.Tick(t0_ + milliseconds(100));
    line.Message("dialsift: y: gone\n");
    EXPECT_EQ(Written(), Drawn("0 of 1 list, 0 bytes read: a.txt") + std::string(kErase) +
                             "dialsift: y: gone\n");
    // Erased, the same text is drawn again.
    line.Tick(t0_ + milliseconds(200));
    EXPECT_EQ(Written(), Drawn("0 of 1 list, 0 bytes read: a.txt"));
    // No Tick follows, so the new count is never drawn and the destructor writes only the erasing.
    line.Done();
  }
  EXPECT_EQ(Written(), kErase) << "at the end";
  { const ProgressLine line(Terminal(), true, t0_); }
  EXPECT_EQ(Written(), "") << "an end with nothing shown writes nothing";
}

TEST_F(ProgressLineTest, SignalHandlerErasesTheLiveLineOnceAndKeepsErrno) {
  ProgressLine line(Terminal(), true, t0_);
  line.Found();
  line.Reading("a.txt");
  line.Tick(t0_ + milliseconds(100));
  // Throws away the drawing, so that the next read shows the handler's bytes alone.
  Written();
  errno = ENOSPC;
  EraseProgressLineAfterSignal();
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(Written(), kErase);
  EraseProgressLineAfterSignal();
  line.Erase();
  EXPECT_EQ(Written(), "") << "erased once is enough";
  // The text has not changed; it is drawn because the handler marked the line as not shown.
  line.Tick(t0_ + milliseconds(200));
  EXPECT_EQ(Written(), Drawn("0 of 1 list, 0 bytes read: a.txt")) << "drawn again";
}

bool Held(int sig) {
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, sig) == 1;
}

TEST_F(ProgressLineTest, DisplayHoldsTheHandledSignalsInItsMakerWhileItLives) {
  // If SIGINT were already held here, the checks below would prove nothing about the display.
  ASSERT_FALSE(Held(SIGINT));
  {
    const ProgressDisplay display(Terminal(), true);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT}) {
      EXPECT_TRUE(Held(sig)) << sig;
    }
    EXPECT_FALSE(Held(SIGUSR1));
  }
  EXPECT_FALSE(Held(SIGINT));
  EXPECT_FALSE(Held(SIGTSTP));
}

}  // namespace
}  // namespace dialsift
