// The descriptor calls: the owner closes exactly once, writes survive a full non-blocking
// pipe, reads survive an interruption, and failures come back as errno.
#include "base/descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace dialsift {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

struct Pipe {
  Descriptor read, write;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read.Reset(fds[0]);
    write.Reset(fds[1]);
  }
};

TEST(Descriptor, ClosesOnceWhateverWayItGoes) {
  Pipe pipe;
  const int fd = pipe.read.Get();
  Descriptor moved(std::move(pipe.read));
  EXPECT_FALSE(pipe.read.IsOpen());
  EXPECT_TRUE(IsOpen(fd));
  Descriptor assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.Get(), fd);
  assigned.Reset(fd);  // owning it again must not close it
  EXPECT_TRUE(IsOpen(fd));
  { Descriptor gone(assigned.Release()); }
  EXPECT_FALSE(IsOpen(fd));
  EXPECT_EQ(assigned.Close(), 0);
}

// Through a pipe that takes a part at a time: every byte, in order, also where a write ends
// within the first of two parts.
TEST(WriteEvery, SendsMoreThanAPipeHoldsThroughANonBlockingDescriptor) {
  const std::string first(600 << 10, 'a');
  const std::string second = std::string(500 << 10, 'b') + "end";
  for (const bool gathered : {false, true}) {
    Pipe pipe;
    ASSERT_EQ(::fcntl(pipe.write.Get(), F_SETFL, O_NONBLOCK), 0);
    std::string got;
    std::thread reader([&] {
      char buffer[4096];
      ssize_t n;
      while ((n = ReadSome(pipe.read.Get(), buffer, sizeof buffer)) > 0) got.append(buffer, n);
    });
    EXPECT_EQ(gathered ? WriteEvery(pipe.write.Get(), first, second)
                       : WriteEvery(pipe.write.Get(), first + second),
              0);
    pipe.write.Reset();
    reader.join();
    EXPECT_TRUE(got == first + second) << gathered << ": " << got.size() << " bytes";
  }
}

TEST(WriteEvery, TellsTheFailure) {
  Pipe pipe;
  pipe.read.Reset();
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
  EXPECT_EQ(WriteEvery(pipe.write.Get(), "x"), EPIPE);
  ::sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(WriteEvery(-1, "x"), EBADF);
}

void OnAlarm(int) {}

TEST(ReadSome, GoesOnAfterAnInterruption) {
  // A handler without SA_RESTART makes the blocked read fail with EINTR.
  struct sigaction on_alarm {
  }, old{};
  on_alarm.sa_handler = OnAlarm;
  ASSERT_EQ(::sigaction(SIGALRM, &on_alarm, &old), 0);
  Pipe pipe;
  itimerval in_20ms{{0, 0}, {0, 20000}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &in_20ms, nullptr), 0);
  std::thread writer([&] {
    ::usleep(100000);
    EXPECT_EQ(WriteEvery(pipe.write.Get(), "late"), 0);
  });
  char buffer[8];
  const ssize_t n = ReadSome(pipe.read.Get(), buffer, sizeof buffer);
  writer.join();
  ::sigaction(SIGALRM, &old, nullptr);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(std::string(buffer, 4), "late");
}

TEST(PreadFull, ReadsToTheSizeOrTheEnd) {
  support::TempDir dir;
  Descriptor file(::open((dir / "list").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.IsOpen());
  ASSERT_EQ(WriteEvery(file.Get(), "0123456789"), 0);
  char buffer[16];
  EXPECT_EQ(PreadFull(file.Get(), buffer, 4, 3), 4);
  EXPECT_EQ(std::string(buffer, 4), "3456");
  EXPECT_EQ(PreadFull(file.Get(), buffer, sizeof buffer, 6), 4);
  EXPECT_EQ(PreadFull(file.Get(), buffer, 4, 10), 0);
  EXPECT_EQ(PreadFull(-1, buffer, 4, 0), -1);
}

}  // namespace
}  // namespace dialsift
