// Lists read from a pipe through the built program: what is settled before the first read of
// the list (the banner, the guards, dialsift.xch), and where the results of /dev/stdin,
// /dev/fd/N and /proc/self/fd/N go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace dialsift {
namespace {

using support::Crlf;
using support::FileExists;
using support::kHead;
using support::ReadFile;
using support::TempDir;
using support::WriteFile;

// Long enough for a slow machine, short enough that a run stuck on a read fails the test.
constexpr auto kPatience = std::chrono::seconds(20);

const std::string kHelp = "\nFor help, read DIALSIFT.DOC\n";

// The program running in the background, its standard output read as it comes.
class Running {
 public:
  // Starts the binary on `args` in `cwd`, TERM removed; each pair gives the child a
  // descriptor of ours (second) as its own number (first). Standard input is /dev/null
  // unless given. Run as root, the child sees /dev read-only, in mounts of its own: a program
  // that wrongly saved beside /dev/stdin fails there instead of leaving a file in /dev.
  Running(const std::vector<std::string>& args, const std::string& cwd,
          const std::vector<std::pair<int, int>>& fds = {}) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    const std::string binary = support::BinaryPath();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      const int null_fd = ::open("/dev/null", O_RDONLY);
      ::dup2(null_fd, 0);
      for (const auto& [child, ours] : fds) ::dup2(ours, child);
      if (::geteuid() == 0 &&
          (::unshare(CLONE_NEWNS) != 0 ||
           ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
           ::mount("/dev", "/dev", nullptr, MS_BIND, nullptr) != 0 ||
           ::mount(nullptr, "/dev", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)) {
        ::_exit(126);
      }
      support::ExecIn(binary, args, cwd);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~Running() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // Reads until the output is at least `size` bytes long, or it ends, or patience runs out;
  // the output so far.
  const std::string& OutputOf(std::size_t size) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (out_ >= 0 && text_.size() < size && std::chrono::steady_clock::now() < until) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) {
        ::close(out_);
        out_ = -1;
      } else {
        text_.append(buf, static_cast<std::size_t>(n));
      }
    }
    return text_;
  }

  // The whole output and the exit status; a run still going after our patience is killed
  // and reads as status -1.
  support::RunResult Finish() {
    OutputOf(std::string::npos);
    support::RunResult r{text_, -1, 0};
    const auto until = std::chrono::steady_clock::now() + kPatience;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= until) return r;  // the destructor kills it
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    support::NoteStatus(status, r);
    return r;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

// Whether `path` comes to hold `bytes` within our patience.
bool ComesToHold(const std::string& path, const std::string& bytes) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < until) {
    if (ReadFile(path) == bytes) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A FIFO's writer that holds it open and writes only when told.
class FifoWriter {
 public:
  // Opens for reading and writing, which does not wait for a reader, so the program's
  // opening for reading finds a writer there.
  explicit FifoWriter(const std::string& path) : fd_(::open(path.c_str(), O_RDWR)) {}
  ~FifoWriter() { Close(); }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;
  bool Ok() const { return fd_ >= 0; }
  void WriteAndClose(const std::string& bytes) {
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    Close();
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

const std::string kBoard = "BOARD (908) 525-1234";

// The banner is out while the opening of a FIFO list waits for its writer; dialsift.xch is
// opened, checked and rewritten before the list's first read, while the writer holds.
TEST(PipeE2eTest, BannerBeforeTheOpenAndTheExchangeFileBeforeTheFirstRead) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "nj.txt").c_str(), 0644), 0);
  WriteFile(dir / "dialsift.xch", "908\r\n525\r\n231\r\n");
  Running run({"nj.txt"}, dir.Path());
  EXPECT_EQ(run.OutputOf(kHead.size()), kHead) << "the banner waited for the list's writer";
  EXPECT_EQ(ReadFile(dir / "dialsift.xch"), "908\r\n525\r\n231\r\n");

  const int fd = ::open((dir / "nj.txt").c_str(), O_WRONLY);  // the program waits to read
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(ComesToHold(dir / "dialsift.xch", "908\r\n231\r\n525\r\n"))
      << "dialsift.xch waited for the list's first bytes";
  const std::string list = Crlf({kBoard});
  EXPECT_EQ(::write(fd, list.data(), list.size()), static_cast<ssize_t>(list.size()));
  ::close(fd);
  const support::RunResult r = run.Finish();
  EXPECT_EQ(r.out, kHead + "\n" + kBoard + "\n\nSaved List to nj.LOC\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir / "nj.LOC"), "\r\n" + Crlf({kBoard}));
}

// Every stop that can come before the list is read comes while a FIFO's writer holds
// without writing: the same messages and status as for a regular file of that name.
TEST(PipeE2eTest, StopsBeforeTheFirstReadWhileTheWriterHolds) {
  const std::string bad_line =
      kHead + "*** ERROR *** Invalid Number 52 At Line Number 2 In DIALSIFT.XCH\n";
  const std::string local_guard =
      kHead +
      "*** ERROR ***  Do not use x.LOC to extract local numbers\n"
      "Rename the extension .LOC to a different extension before using.\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> exchange_file;  // none: no dialsift.xch
    std::string out;
  } cases[] = {
      {"bad exchange file", {"nj.txt"}, "908\r\n52\r\n", bad_line},
      {"bad exchange file, NA", {"nj.txt", "na"}, "908\r\n52\r\n", bad_line},
      {"no exchange file",
       {"nj.txt"},
       std::nullopt,
       kHead + "*** ERROR ***  Unable to read file DIALSIFT.XCH\n" + kHelp},
      {"x.LOC, no exchange file",
       {"x.LOC"},
       std::nullopt,
       kHead + "*** ERROR ***  Unable to read file DIALSIFT.XCH\n" + kHelp},
      {"x.LOC, bad exchange file", {"x.LOC"}, "908\r\n52\r\n", local_guard},
      {"x.LOC, good exchange file", {"x.LOC"}, "908\r\n525\r\n231\r\n", local_guard},
      {"area-code guard",
       {"nj.908", "908"},
       std::nullopt,
       kHead + "*** ERROR ***  Do not use nj.908 to extract same areacode\n"
               "Rename the extension .908 to a different extension before using.\n"},
      {"text guard",
       {"nj.STR", "\"south"},
       std::nullopt,
       kHead + "*** ERROR ***  Do not use nj.STR to extract a string.\n"
               "Rename the extension .STR to a different extension before using.\n"},
  };
  for (const auto& c : cases) {
    for (const bool fifo : {true, false}) {
      TempDir dir;
      const std::string list = dir / c.args[0];
      if (c.exchange_file) WriteFile(dir / "dialsift.xch", *c.exchange_file);
      std::optional<FifoWriter> writer;
      if (fifo) {
        ASSERT_EQ(::mkfifo(list.c_str(), 0644), 0);
        writer.emplace(list);
        ASSERT_TRUE(writer->Ok());
      } else {
        WriteFile(list, Crlf({kBoard}));
      }
      const support::RunResult r = Running(c.args, dir.Path()).Finish();
      EXPECT_EQ(r.out, c.out) << c.name << (fifo ? ", FIFO" : ", file");
      EXPECT_EQ(r.status, 2) << c.name << (fifo ? ", FIFO" : ", file");
      if (c.exchange_file) {
        EXPECT_EQ(ReadFile(dir / "dialsift.xch"), *c.exchange_file) << c.name;
      }
    }
  }
}

// A pipe whose writer has written `bytes` and gone; the read end.
int PipeHolding(const std::string& bytes) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fds[1]);
  return fds[0];
}

// Lists the system makes up for a pipe have their results in the working folder, named
// after their last component.
TEST(PipeE2eTest, ListsOfStandardInputAndOfDescriptorsSaveInTheWorkingFolder) {
  const struct {
    std::vector<std::string> args;
    int fd;  // the descriptor the list is given on
    std::string result;
    std::string result_bytes;
  } cases[] = {
      {{"/dev/stdin", "908"}, 0, "stdin.908", Crlf({kBoard})},
      {{"/dev/stdin"}, 0, "stdin.LOC", "\r\n" + Crlf({kBoard})},
      {{"/dev/stdin", "\"board"}, 0, "stdin.STR", Crlf({kBoard})},
      {{"/dev/fd/5", "908"}, 5, "5.908", Crlf({kBoard})},
      {{"/proc/self/fd/5", "na"}, 5, "5.LOC", "\r\n" + Crlf({kBoard})},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "dialsift.xch", "908\r\n525\r\n");
    const int list = PipeHolding(Crlf({kBoard, "OTHER (201) 999-0000"}));
    ASSERT_GE(list, 0);
    const support::RunResult r = Running(c.args, dir.Path(), {{c.fd, list}}).Finish();
    ::close(list);
    const std::string blank = c.result.ends_with(".LOC") ? "\n" : "";
    EXPECT_EQ(r.out, kHead + blank + kBoard + "\n\nSaved List to " + c.result + "\n") << c.args[0];
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(ReadFile(dir / c.result), c.result_bytes) << c.args[0];
    EXPECT_FALSE(FileExists("/dev/" + c.result)) << c.args[0];
  }
}

// The guard and the removal of an empty result go by the names in the working folder.
TEST(PipeE2eTest, GuardAndEmptyResultOfStandardInputUseTheWorkingFolder) {
  TempDir dir;
  WriteFile(dir / "stdin.908", "AN EARLIER RESULT\r\n");
  WriteFile(dir / "stdin.STR", Crlf({kBoard}));

  // Nothing found: the earlier result in the working folder goes.
  const int list = PipeHolding(Crlf({"OTHER (201) 999-0000"}));
  ASSERT_GE(list, 0);
  const support::RunResult none = Running({"/dev/stdin", "908"}, dir.Path(), {{0, list}}).Finish();
  ::close(list);
  EXPECT_EQ(none.out, kHead + "\nNo 908 Areacode Found\n");
  EXPECT_EQ(none.status, 1);
  EXPECT_FALSE(FileExists(dir / "stdin.908"));

  // Standard input that is the result itself is refused, and the file kept.
  const int same = ::open((dir / "stdin.STR").c_str(), O_RDONLY);
  ASSERT_GE(same, 0);
  const support::RunResult guard =
      Running({"/dev/stdin", "\"board"}, dir.Path(), {{0, same}}).Finish();
  ::close(same);
  EXPECT_EQ(guard.out, kHead +
                           "*** ERROR ***  Do not use /dev/stdin to extract a string.\n"
                           "Rename the extension .STR to a different extension before using.\n");
  EXPECT_EQ(guard.status, 2);
  EXPECT_EQ(ReadFile(dir / "stdin.STR"), Crlf({kBoard}));
}

}  // namespace
}  // namespace dialsift
