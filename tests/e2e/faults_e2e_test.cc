// Faults made real through the built binary: a result that lands on a full device, lists
// that fail their reads, closed standard streams, a console whose reader went away, interrupts
// at random moments of long local searches, and interrupts and stops on a real terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "support/read_fault.h"
#include "support/test_support.h"
#include "text/text_file.h"

namespace dialsift {
namespace {

using support::Crlf;
using support::InChild;
using support::kHead;
using support::kSkip;
using support::Lf;
using support::ReadFile;
using support::RunDialsift;
using support::ShellQuote;
using support::TempDir;
using support::TmuxPane;
using support::WriteFile;

// The whole of `path` through read(2): quick enough to compare a large list after every run.
std::string ReadAll(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<cannot open " + path + ">";
  struct stat st {};
  if (::fstat(fd, &st) == 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return bytes;
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// How a started run sets up its process.
struct Launch {
  std::vector<std::string> args;
  std::string cwd;
  std::string out_path = "/dev/null";   // standard output; standard input is /dev/null
  int out_fd = -1;                      // standard output instead of out_path, when set
  bool ignore_interrupts = false;       // start with SIGINT, SIGTERM, SIGHUP, SIGQUIT ignored
  bool close_standard_streams = false;  // start with descriptors 0, 1 and 2 closed
};

// The binary started in the background, every interrupt at its default action (or ignored)
// and unblocked whatever the test runner was given. Safe to call from several threads: the
// child makes only async-signal-safe calls before exec.
pid_t Start(const Launch& launch) {
  const std::string binary = support::BinaryPath();
  std::vector<std::string> arg_store = {binary};
  arg_store.insert(arg_store.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (std::string& a : arg_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TERM=", 5) != 0) env_store.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int sig : kInterrupts) ::signal(sig, launch.ignore_interrupts ? SIG_IGN : SIG_DFL);
  ::signal(SIGPIPE, SIG_DFL);
  // SIGQUIT would leave a core file beside the results.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (::chdir(launch.cwd.c_str()) != 0) ::_exit(127);
  if (launch.close_standard_streams) {
    ::close(0);
    ::close(1);
    ::close(2);
  } else {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = launch.out_fd >= 0
                        ? launch.out_fd
                        : ::open(launch.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
  }
  ::execve(binary.c_str(), argv.data(), envp.data());
  ::_exit(127);
}

// How a started run ended.
struct Ending {
  int status = -1;  // exit status, or -1 when it ended by a signal
  int signal = 0;   // the signal that ended it, or 0
};

Ending Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Ending e;
  if (WIFEXITED(status)) e.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  return e;
}

// A list file that is a named pipe the test writes into: a run that reads it waits at the
// pipe, so it can be caught in the middle of its read for certain.
class PipeList {
 public:
  explicit PipeList(const std::string& path) {
    if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
    // Read and write: opening never waits for a reader, and the reader never sees an end
    // before Close.
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open the pipe");
  }
  ~PipeList() { Close(); }
  PipeList(const PipeList&) = delete;
  PipeList& operator=(const PipeList&) = delete;

  void Write(const std::string& bytes) {
    if (::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("short write to the pipe");
    }
  }
  // Whether the reader took everything written so far within `seconds`.
  bool Drained(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int unread = 0;
    while (::ioctl(fd_, FIONREAD, &unread) == 0 && unread > 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return unread == 0;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// --- Writes that do not complete --------------------------------------------------------

using support::DeviceNodeIn;
using support::kFullMinor;
using support::kMemMajor;

// Whether `path` is still a character device node.
bool IsCharDevice(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// A result name that is a symbolic link to a full device: the file opens, but no write
// takes. Small results fail when they are written out at the close, with every hit already
// shown.
TEST(FaultsE2eTest, ResultLinkedToAFullDeviceEndsWith101AndKeepsTheList) {
  const std::vector<std::string> list = {"BOARD ONE (908) 525-1111", "NORTH STAR",
                                         "BOARD TWO 908-526-2222"};
  const struct {
    std::vector<std::string> args;
    std::string result;
    std::vector<std::string> shown;
  } cases[] = {
      {{"nj.txt"}, "nj.LOC", {"", list[0], "", list[2]}},
      {{"nj.txt", "908"}, "nj.908", {list[0], list[2]}},
      {{"nj.txt", "\"board"}, "nj.STR", {list[0], list[2]}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string report = InChild([&]() -> std::string {
      if (std::string why = DeviceNodeIn(dir.Path(), "full", kMemMajor, kFullMinor); !why.empty()) {
        return why;
      }
      WriteFile(dir / "nj.txt", Crlf(list));
      WriteFile(dir / "dialsift.xch", "908\n526\n525\n");
      if (::symlink((dir / "full").c_str(), (dir / c.result).c_str()) != 0) return "symlink";
      const auto r = RunDialsift(c.args, dir.Path());
      std::string failures;
      if (r.out != kHead + Lf(c.shown) + "Runtime error 101 at write to " + c.result +
                       " (No space left on device).\n") {
        failures += "output: " + r.out + "\n";
      }
      if (r.status != 101) failures += "status " + std::to_string(r.status) + "\n";
      if (ReadFile(dir / "nj.txt") != Crlf(list)) failures += "list changed\n";
      if (std::filesystem::read_symlink(dir / c.result) != dir / "full") failures += "link\n";
      if (!IsCharDevice(dir / "full")) failures += "the device was replaced\n";
      return failures;
    });
    DIALSIFT_SKIP_IF_NOT_STAGED(report);
    EXPECT_EQ(report, "") << c.result;
  }
}

// A result too large for one write-out fails in the middle of the pass: what was shown is
// a run of whole hit lines from the start, then the stop.
TEST(FaultsE2eTest, LargeResultOnAFullDeviceStopsInThePass) {
  TempDir dir;
  std::vector<std::string> list;
  for (int i = 0; i < 20000; ++i) list.push_back("(908) 555-1234 BOARD " + std::to_string(i));
  const std::string report = InChild([&]() -> std::string {
    if (std::string why = DeviceNodeIn(dir.Path(), "full", kMemMajor, kFullMinor); !why.empty()) {
      return why;
    }
    WriteFile(dir / "nj.txt", Crlf(list));
    if (::symlink((dir / "full").c_str(), (dir / "nj.908").c_str()) != 0) return "symlink";
    const auto r = RunDialsift({"nj.txt", "908"}, dir.Path());
    std::string failures;
    if (r.status != 101) failures += "status " + std::to_string(r.status) + "\n";
    const std::string stop = "Runtime error 101 at write to nj.908 (No space left on device).\n";
    if (!r.out.starts_with(kHead) || !r.out.ends_with(stop)) {
      return failures + "output: " + r.out.substr(0, 200);
    }
    const std::string shown = r.out.substr(kHead.size(), r.out.size() - kHead.size() - stop.size());
    if (!Lf(list).starts_with(shown) || (!shown.empty() && shown.back() != '\n')) {
      failures += "shown lines are not whole hits from the start\n";
    }
    if (shown.size() >= Lf(list).size()) failures += "the failure should come before the end\n";
    if (ReadAll(dir / "nj.txt") != Crlf(list)) failures += "list changed\n";
    if (!IsCharDevice(dir / "full")) failures += "the device was replaced\n";
    return failures;
  });
  DIALSIFT_SKIP_IF_NOT_STAGED(report);
  EXPECT_EQ(report, "");
}

// A full disk (a tmpfs of 64 KiB) while the local search writes its groups: the fatal stop
// with 101, after no more than a part of the hits; the list and an earlier result stay as
// they were, no temporary is left, and the exchange file is the new one, rewritten before the
// search began.
TEST(FaultsE2eTest, FullDiskWhileTheLocalSearchWritesItsResult) {
  std::vector<std::string> lines;
  for (int i = 0; i < 800; ++i) {
    lines.push_back("(908) 525-1234 BOARD " + std::to_string(i) + " " + std::string(30, '.'));
  }
  const std::string list = Crlf(lines);
  TempDir dir;
  const std::string report = InChild([&]() -> std::string {
    if (std::string why = support::EnterPrivateMounts(); !why.empty()) return why;
    if (::mount("tmpfs", dir.Path().c_str(), "tmpfs", 0, "size=64k") != 0) {
      return std::string(kSkip) + "tmpfs mount refused: " + std::strerror(errno);
    }
    WriteFile(dir / "nj.txt", list);
    WriteFile(dir / "dialsift.xch", "908\n525\n");
    WriteFile(dir / "nj.LOC", "EARLIER RESULT\r\n");
    const auto r = RunDialsift({"nj.txt"}, dir.Path());
    const std::string stop = "Runtime error 101 at write to nj.LOC (No space left on device).\n";
    std::string failures;
    if (r.status != 101) failures += "status " + std::to_string(r.status) + "\n";
    if (!r.out.starts_with(kHead) || !r.out.ends_with(stop)) {
      failures += "output ends with: " +
                  r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 120));
    } else if (!("\n" + Lf(lines))
                    .starts_with(
                        r.out.substr(kHead.size(), r.out.size() - kHead.size() - stop.size()))) {
      failures += "it showed what it did not find\n";
    }
    if (ReadAll(dir / "nj.txt") != list) failures += "list changed\n";
    if (ReadAll(dir / "dialsift.xch") != "908\n525\n") failures += "exchange file\n";
    if (ReadAll(dir / "nj.LOC") != "EARLIER RESULT\r\n") failures += "earlier result lost\n";
    if (Names(dir.Path()) != std::set<std::string>{"dialsift.xch", "nj.LOC", "nj.txt"}) {
      failures += "a temporary was left\n";
    }
    return failures;
  });
  DIALSIFT_SKIP_IF_NOT_STAGED(report);
  EXPECT_EQ(report, "");
}

// --- Reads that fail --------------------------------------------------------------------

// The error read(2) gives on the first read of `path`, or 0 when it reads.
int FirstReadError(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  char buf[64];
  const int err = ::read(fd, buf, sizeof buf) < 0 ? errno : 0;
  ::close(fd);
  return err;
}

// A list whose very first read fails (it comes after the guards and dialsift.xch) is
// refused as an unreadable list, not as a fatal I/O stop, and nothing is written.
TEST(FaultsE2eTest, ListWhoseFirstReadFailsIsUnreadable) {
  const std::string list = "/proc/self/attr/current";
  const int err = FirstReadError(list);
  if (err <= 0) {
    DIALSIFT_CANNOT_STAGE(list + (err < 0 ? " does not open" : " reads fine") + " here");
  }
  TempDir dir;
  WriteFile(dir / "dialsift.xch", "908\r\n525\r\n");
  ASSERT_EQ(::symlink(list.c_str(), (dir / "nj.txt").c_str()), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{list, "908"}, {list, "\"south"}, {list}, {"nj.txt", "na"}}) {
    const auto r = RunDialsift(args, dir.Path());
    EXPECT_EQ(r.out, kHead + "*** ERROR ***  Unable to read file " + args[0] +
                         "\n\nFor help, read DIALSIFT.DOC\n")
        << args.size();
    EXPECT_EQ(r.status, 2);
  }
  EXPECT_EQ(ReadFile(dir / "dialsift.xch"), "908\r\n525\r\n");
  EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"dialsift.xch", "nj.txt"}));
}

// Whether the shell command `command` succeeds, its output dropped.
bool Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Says that this machine will not mount the damaged image: it takes root and a loop device.
constexpr const char* kCannotMount = "cannot mount";

// Where the damaged image's list stops reading: past 12 direct and 256 indirect 1 KiB blocks.
constexpr std::uint64_t kUnreadableFrom = std::uint64_t{268} * 1024;

// A list on a small ext2 image whose blocks from 268 KiB on cannot be reached (the pointer
// to them leads past the end of the device), mounted read-only in a private mount
// namespace: the reads fail in the middle of the list, after the first block has been
// taken. Empty on success, kCannotMount when the machine refuses the mount, else kSkip and
// why the image cannot be built.
std::string MountListWithUnreadableTail(const std::string& dir, const std::string& list) {
  for (const char* tool : {"mkfs.ext2", "debugfs", "mount"}) {
    if (!Shell(std::string("command -v ") + tool)) return std::string(kSkip) + tool + " missing";
  }
  WriteFile(dir + "/list.src", list);
  const std::string image = ShellQuote(dir + "/list.img");
  if (!Shell("truncate -s 2M " + image + " && mkfs.ext2 -q -b 1024 -F " + image) ||
      !Shell("debugfs -w -R " + ShellQuote("write " + dir + "/list.src list.txt") + " " + image) ||
      !Shell("debugfs -w -R 'sif list.txt block[DIND] 9999999' " + image)) {
    return std::string(kSkip) + "cannot build the ext2 image";
  }
  if (!support::EnterPrivateMounts().empty()) return kCannotMount;
  std::filesystem::create_directory(dir + "/mnt");
  // Loop devices are root's alone: no user namespace grants one.
  if (!Shell("mount -o loop,ro " + image + " " + ShellQuote(dir + "/mnt"))) return kCannotMount;
  return {};
}

// Where reading `path` block by block first fails: the bytes read before and the error.
std::pair<std::size_t, int> ReadFailure(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::size_t total = 0;
  std::vector<char> buf(TextReader::kBufferSize);
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) err = errno;
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {total, err};
}

// A run of the binary on a list whose reads fail part-way, and where they failed.
struct MidListFailure {
  support::RunResult run;
  std::size_t readable = 0;  // the bytes of the list read before the failing read
  int err = 0;               // the failing read's error
};

// Runs the binary with `args` in `dir`, its nj.txt being `list` with reads failing from
// 268 KiB on: on the damaged image where this machine mounts it, else (not root, no loop
// device) with the same error given to the program's read system call by its supervisor.
// Empty on success, else kSkip and why the fault cannot be staged, or what went wrong.
std::string RunOnListFailingMidway(const std::vector<std::string>& args, const TempDir& dir,
                                   const std::string& list, MidListFailure& failure) {
  const std::string why = MountListWithUnreadableTail(dir.Path().string(), list);
  if (why.empty()) {
    std::tie(failure.readable, failure.err) = ReadFailure(dir / "mnt/list.txt");
    if (failure.err == 0) return std::string(kSkip) + "the damaged image reads to its end";
    ::symlink((dir / "mnt/list.txt").c_str(), (dir / "nj.txt").c_str());
    failure.run = RunDialsift(args, dir.Path());
    return {};
  }
  if (why != kCannotMount) return why;
  WriteFile(dir / "list.txt", list);
  ::symlink((dir / "list.txt").c_str(), (dir / "nj.txt").c_str());
  support::FaultedRun faulted =
      support::RunDialsiftWithReadError(args, dir.Path(), dir / "list.txt", kUnreadableFrom, EIO);
  if (!faulted.refused.empty()) return faulted.refused;
  if (!faulted.failed_at) return "no read of the list reached " + std::to_string(kUnreadableFrom);
  failure = {faulted.run, static_cast<std::size_t>(*faulted.failed_at), EIO};
  return {};
}

// A read that fails once the list is open ends the run with the fatal I/O stop and the
// system's number, wherever in the pass it comes; an earlier result stays as it was.
TEST(FaultsE2eTest, ReadErrorInTheMiddleOfTheListIsAFatalStop) {
  std::vector<std::string> lines;
  for (int i = 0; i < 20000; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "(908) 525-%04d BOARD %05d", i % 10000, i);
    lines.emplace_back(line);
  }
  const std::string list = Crlf(lines);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"nj.txt", "908"}, std::vector<std::string>{"nj.txt"}}) {
    TempDir dir;
    const std::string result = args.size() == 2 ? "nj.908" : "nj.LOC";
    const std::string report = InChild([&]() -> std::string {
      WriteFile(dir / "dialsift.xch", "908\n525\n");
      WriteFile(dir / result, "EARLIER RESULT\r\n");
      MidListFailure failure;
      if (std::string why = RunOnListFailingMidway(args, dir, list, failure); !why.empty()) {
        return why;
      }
      const auto& [r, readable, err] = failure;
      // The reader takes its first block when it opens the list: the failure must come later.
      if (readable < TextReader::kBufferSize || readable >= list.size()) {
        return "the failure is not in the middle: " + std::to_string(readable);
      }
      char number[8];
      std::snprintf(number, sizeof number, "%03d", err);
      const std::string stop = std::string("Runtime error ") + number + " at read from nj.txt (" +
                               std::strerror(err) + ").\n";
      if (!r.out.starts_with(kHead) || !r.out.ends_with(stop)) {
        return "output ends with: " +
               r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 120));
      }
      const std::string shown =
          r.out.substr(kHead.size(), r.out.size() - kHead.size() - stop.size());
      // The area search shows every whole line read before the failure; the local search
      // shows a part of its groups, perhaps none.
      const std::size_t whole = list.rfind("\r\n", readable - 2) + 2;
      const auto whole_lines = static_cast<std::size_t>(
          std::count(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(whole), '\n'));
      std::string failures;
      if (args.size() == 2) {
        const std::vector<std::string> read(
            lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(whole_lines));
        if (shown != Lf(read))
          failures += "area search showed " + std::to_string(shown.size()) + " bytes, not " +
                      std::to_string(Lf(read).size()) + "\n";
      } else if (!("\n" + Lf(lines)).starts_with(shown)) {
        failures += "local search showed what it did not find\n";
      }
      if (r.status != err) failures += "status " + std::to_string(r.status) + "\n";
      if (ReadAll(dir / "dialsift.xch") != "908\n525\n") {
        failures += "exchange file\n";
      }
      if (ReadAll(dir / result) != "EARLIER RESULT\r\n") failures += "earlier result lost\n";
      for (const std::string& name : Names(dir.Path())) {
        if (name.starts_with(".")) failures += "left " + name + "\n";
      }
      return failures;
    });
    DIALSIFT_SKIP_IF_NOT_STAGED(report);
    EXPECT_EQ(report, "") << args.size();
  }
}

// The supervisor itself: each kind of read of the faulty file fails past the limit and goes
// through before it, and every mode change fails, each with the error asked for.
TEST(FaultsE2eTest, SupervisorFailsTheCallsItIsAskedTo) {
  TempDir dir;
  WriteFile(dir / "file", std::string(1000, 'x'));
  support::SyscallFaults faults;
  faults.read_path = dir / "file";
  faults.read_from = 500;
  faults.read_error = EPERM;
  faults.chmod_error = ENOTSUP;
  const std::string path = dir / "file";
  const support::FaultedRun run = support::RunSupervised(faults, [&](const int fds[2]) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    char a[100];
    char b[100];
    iovec both[] = {{a, sizeof a}, {b, sizeof b}};
    const auto answer = [](ssize_t n) {
      return n >= 0 ? std::to_string(n) : strerrorname_np(errno);
    };
    std::string out = answer(::read(fd, a, sizeof a));
    out += " " + answer(::pread(fd, a, sizeof a, 400));
    out += " " + answer(::pread(fd, a, sizeof a, 401));
    out += " " + answer(::preadv(fd, both, 2, 300));
    out += " " + answer(::preadv(fd, both, 2, 301));
    out += " " + answer(::lseek(fd, 450, SEEK_SET));
    out += " " + answer(::read(fd, a, 50));
    out += " " + answer(::read(fd, a, 1));
    out += " " + answer(::fchmod(fd, 0600));
    out += " " + answer(::fchmodat(AT_FDCWD, path.c_str(), 0600, 0));
    ::write(fds[1], out.data(), out.size());
    ::_exit(0);
  });
  DIALSIFT_SKIP_IF_NOT_STAGED(run.refused);
  const std::string refused = strerrorname_np(ENOTSUP);
  EXPECT_EQ(run.run.out, "100 100 EPERM 200 EPERM 450 50 EPERM " + refused + " " + refused);
  EXPECT_EQ(run.failed_at, 301u);  // the lowest of the failed reads, not the first
  EXPECT_EQ(run.chmods_failed, 2);
}

// A list of `count` area-code hits, larger than one read of the list.
std::vector<std::string> ManyHits(int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back("(908) 525-1234 BOARD " + std::to_string(i));
  return lines;
}

// The fatal I/O stop ends with its number, but with 2 for the number 1, which would read as
// "nothing found"; the line keeps its number.
TEST(FaultsE2eTest, FatalStopNumberOneExitsWithTwo) {
  const std::vector<std::string> lines = ManyHits(20000);
  const struct {
    int error;
    std::string line;
    int status;
  } cases[] = {
      {EPERM, "Runtime error 001 at read from nj.txt (Operation not permitted).\n", 2},
      {ENOENT, "Runtime error 002 at read from nj.txt (No such file or directory).\n", 2},
      {EIO, "Runtime error 005 at read from nj.txt (Input/output error).\n", 5},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "nj.txt", Crlf(lines));
    const support::FaultedRun faulted = support::RunDialsiftWithReadError(
        {"nj.txt", "908"}, dir.Path(), dir / "nj.txt", TextReader::kBufferSize, c.error);
    DIALSIFT_SKIP_IF_NOT_STAGED(faulted.refused);
    EXPECT_TRUE(faulted.run.out.ends_with(c.line)) << c.line;
    EXPECT_EQ(faulted.run.status, c.status) << c.line;
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"nj.txt"}) << c.line;
  }
}

// A file system that cannot keep permission bits (EPERM, ENOTSUP from fchmod, as on a DOS
// disk): the exchange-file rewrite and the result go on with the mode it gives. Any other
// failure to set them is the fatal I/O stop, the earlier files kept.
TEST(FaultsE2eTest, PermissionBitsAreSetWhereTheFileSystemKeepsThem) {
  const std::string unsorted = "908\n525\n231\n";
  const std::string sorted = "908\n231\n525\n";
  const std::string hit = "BOARD (908) 525-1234";
  const std::string earlier = "EARLIER RESULT\r\n";
  const struct {
    const char* name;
    int error;
    int status;
    std::vector<std::string> args;
    std::string exchanges;  // dialsift.xch before the run
    std::string out;
    std::string exchanges_after;
    std::string result_after;
  } cases[] = {
      {"EPERM, local",
       EPERM,
       0,
       {"nj.txt"},
       unsorted,
       kHead + Lf({"", hit}) + "\nSaved List to nj.LOC\n",
       sorted,
       Crlf({"", hit})},
      {"ENOTSUP, local",
       ENOTSUP,
       0,
       {"nj.txt"},
       unsorted,
       kHead + Lf({"", hit}) + "\nSaved List to nj.LOC\n",
       sorted,
       Crlf({"", hit})},
      {"EIO, rewrite",
       EIO,
       5,
       {"nj.txt"},
       unsorted,
       kHead + "Runtime error 005 at change mode of dialsift.xch (Input/output error).\n",
       unsorted,
       earlier},
      {"EIO, result",
       EIO,
       5,
       {"nj.txt"},
       sorted,
       kHead + "Runtime error 005 at change mode of nj.LOC (Input/output error).\n",
       sorted,
       earlier},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "nj.txt", Crlf({hit}));
    WriteFile(dir / "dialsift.xch", c.exchanges);
    WriteFile(dir / "nj.LOC", earlier);
    support::SyscallFaults faults;
    faults.chmod_error = c.error;
    const support::FaultedRun faulted = support::RunDialsiftWithFaults(c.args, dir.Path(), faults);
    DIALSIFT_SKIP_IF_NOT_STAGED(faulted.refused);
    EXPECT_EQ(faulted.run.out, c.out) << c.name;
    EXPECT_EQ(faulted.run.status, c.status) << c.name;
    EXPECT_GT(faulted.chmods_failed, 0) << c.name;
    EXPECT_EQ(ReadAll(dir / "dialsift.xch"), c.exchanges_after) << c.name;
    EXPECT_EQ(ReadAll(dir / "nj.LOC"), c.result_after) << c.name;
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"dialsift.xch", "nj.LOC", "nj.txt"}))
        << c.name;
  }
}

// A result takes its name without a sync, of the file or of its folder: it can be made again.
// A rewritten dialsift.xch is synced, and so is its folder.
TEST(FaultsE2eTest, ResultsAreNotSyncedAndTheExchangeFileIs) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string exchanges;
    int syncs;
  } cases[] = {
      {"area code", {"nj.txt", "908"}, "908\n525\n", 0},
      {"text", {"nj.txt", "\"board"}, "908\n525\n", 0},
      {"local, no rewrite", {"nj.txt"}, "908\n525\n", 0},
      {"local, rewrite", {"nj.txt"}, "908\n525\n231\n", 2},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "nj.txt", Crlf({"BOARD (908) 525-1234"}));
    WriteFile(dir / "dialsift.xch", c.exchanges);
    for (const char* earlier : {"nj.908", "nj.STR", "nj.LOC"})
      WriteFile(dir / earlier, "EARLIER\r\n");
    const support::FaultedRun faulted = support::RunDialsiftWithFaults(c.args, dir.Path(), {});
    DIALSIFT_SKIP_IF_NOT_STAGED(faulted.refused);
    EXPECT_EQ(faulted.run.status, 0) << c.name;
    EXPECT_EQ(faulted.syncs, c.syncs) << c.name;
  }
}

// --- Closed standard streams ------------------------------------------------------------

// Started with no standard streams, the files the run opens would take descriptors 0 to 2,
// and the console's text would land in the result file.
TEST(FaultsE2eTest, ClosedStandardStreamsKeepTheConsoleOutOfTheFiles) {
  TempDir dir;
  std::vector<std::string> list;
  for (int i = 0; i < 3000; ++i) {
    list.push_back("(908) 525-1234 BOARD " + std::to_string(i) + " A LINE LONG ENOUGH TO FILL");
  }
  WriteFile(dir / "nj.txt", Crlf(list));
  WriteFile(dir / "dialsift.xch", "908\n525\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"nj.txt"}, std::vector<std::string>{"nj.txt", "908"}}) {
    Launch launch;
    launch.args = args;
    launch.cwd = dir.Path().string();
    launch.close_standard_streams = true;
    const Ending e = Wait(Start(launch));
    EXPECT_EQ(e.status, 0);
    std::vector<std::string> expected = list;
    if (args.size() == 1) expected.insert(expected.begin(), "");
    EXPECT_EQ(ReadAll(dir / (args.size() == 1 ? "nj.LOC" : "nj.908")), Crlf(expected));
    EXPECT_EQ(ReadAll(dir / "dialsift.xch"), "908\n525\n");
  }
}

// Standard output a pipe whose reader went away before the first write: the console's writes
// fail, and the run goes on to its whole result and status 0 rather than dying of SIGPIPE.
TEST(FaultsE2eTest, ConsoleWhoseReaderWentAwayLeavesTheRunWhole) {
  TempDir dir;
  std::vector<std::string> list;
  // More than the console holds (64 KiB), so that it writes while the search goes on.
  for (int i = 0; i < 3000; ++i) {
    list.push_back("(908) 525-1234 BOARD " + std::to_string(i) + " A LINE LONG ENOUGH TO FILL");
  }
  WriteFile(dir / "nj.txt", Crlf(list));
  WriteFile(dir / "dialsift.xch", "908\n525\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"nj.txt"}, std::vector<std::string>{"nj.txt", "908"}}) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    Launch launch;
    launch.args = args;
    launch.cwd = dir.Path().string();
    launch.out_fd = ends[1];
    const pid_t pid = Start(launch);
    ::close(ends[1]);
    const Ending e = Wait(pid);
    EXPECT_EQ(e.signal, 0) << strsignal(e.signal);
    EXPECT_EQ(e.status, 0);
    std::vector<std::string> expected = list;
    if (args.size() == 1) expected.insert(expected.begin(), "");
    EXPECT_EQ(ReadAll(dir / (args.size() == 1 ? "nj.LOC" : "nj.908")), Crlf(expected));
  }
}

// --- Interrupts -------------------------------------------------------------------------

// A local search that runs long enough to be interrupted anywhere: a large list with many
// hits, and an exchange file whose rewrite changes it (unsorted, LF line ends).
struct LongSearch {
  std::string list;
  std::string old_exchanges;
  std::string new_exchanges;
};

LongSearch MakeLongSearch(int line_count, int exchange_count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<int> exchanges;
  for (int i = 0; i < exchange_count; ++i) {
    exchanges.push_back(200 + static_cast<int>(random() % 800));
  }
  LongSearch s;
  s.old_exchanges = "908\n";
  for (const int e : exchanges) s.old_exchanges += std::to_string(e) + "\n";
  std::vector<int> sorted = exchanges;
  std::sort(sorted.begin(), sorted.end());
  s.new_exchanges = "908\n";
  for (const int e : sorted) s.new_exchanges += std::to_string(e) + "\n";
  s.list.reserve(static_cast<std::size_t>(line_count) * 48);
  char line[96];
  for (int i = 0; i < line_count; ++i) {
    const int exchange = i % 2 == 0 ? exchanges[random() % exchanges.size()]
                                    : 100 + static_cast<int>(random() % 900);
    const char* area = i % 4 == 3 ? "201" : "908";
    std::snprintf(line, sizeof line, "BOARD %06d THE LONG NAME (%s) %03d-%04d 14400\r\n", i, area,
                  exchange, static_cast<int>(random() % 10000));
    s.list += line;
  }
  return s;
}

// Every run is interrupted by SIGINT, SIGTERM, SIGHUP or SIGQUIT in turn after a random delay,
// drawn half uniformly over the whole run and half evenly over the orders of magnitude, so that
// start-up, loading, the exchange-file rewrite, the pass and the end are all reached. After
// each run: the exchange file is the old or the new one whole, and so is the result, no
// temporary is left, the list is unchanged, and the run ended by that signal or, when it was
// done first, normally with the whole result.
TEST(FaultsE2eTest, InterruptsAtRandomMomentsLoseNothing) {
  constexpr int kRuns = 300;
  constexpr int kWorkers = 6;
  const LongSearch search = MakeLongSearch(200000, 300, 20240605);
  TempDir top;
  WriteFile(top / "nj.txt", search.list);

  // Whole runs first: how long a run lasts (the shorter of two, the first may find the
  // list cold), and the result every finished run must give.
  const std::string first = top / "first";
  std::filesystem::create_directory(first);
  ASSERT_EQ(::link((top / "nj.txt").c_str(), (first + "/nj.txt").c_str()), 0);
  double duration = 1e9;
  for (int i = 0; i < 2; ++i) {
    WriteFile(first + "/dialsift.xch", search.old_exchanges);
    const auto started = std::chrono::steady_clock::now();
    const Ending whole = Wait(Start({{"nj.txt"}, first, top / "first.out"}));
    duration =
        std::min(duration,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    ASSERT_EQ(whole.status, 0);
  }
  ASSERT_EQ(ReadAll(first + "/dialsift.xch"), search.new_exchanges);
  const std::string full_result = ReadAll(first + "/nj.LOC");
  ASSERT_GT(full_result.size(), 1000000u) << "the list should have many hits";
  ASSERT_TRUE(ReadAll(top / "first.out").ends_with("\nSaved List to nj.LOC\n"));

  std::mutex mutex;
  std::vector<std::string> failures;
  int by_signal_old = 0, by_signal_new = 0, finished = 0;
  const auto worker = [&](int w) {
    const std::string folder = top / ("w" + std::to_string(w));
    const std::string out = folder + ".out";
    std::filesystem::create_directory(folder);
    ::link((top / "nj.txt").c_str(), (folder + "/nj.txt").c_str());
    for (int run = w; run < kRuns; run += kWorkers) {
      std::mt19937_64 random(977 * static_cast<std::uint64_t>(run) + 13);
      const double span = 1.2 * duration;
      const double delay =
          run % 2 == 0
              ? std::uniform_real_distribution<double>(0, span)(random)
              : 1e-5 * std::pow(span / 1e-5, std::uniform_real_distribution<double>(0, 1)(random));
      const int sig = kInterrupts[run % std::size(kInterrupts)];
      WriteFile(folder + "/dialsift.xch", search.old_exchanges);
      WriteFile(folder + "/nj.LOC", "EARLIER RESULT\r\n");
      const pid_t pid = Start({{"nj.txt"}, folder, out});
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      ::kill(pid, sig);
      const Ending e = Wait(pid);

      std::string why;
      const std::string exchanges = ReadAll(folder + "/dialsift.xch");
      const bool old_file = exchanges == search.old_exchanges;
      if (!old_file && exchanges != search.new_exchanges) why += " torn exchange file;";
      for (const std::string& name : Names(folder)) {
        if (name != "nj.txt" && name != "dialsift.xch" && name != "nj.LOC") {
          why += " left " + name + ";";
          std::filesystem::remove(folder + "/" + name);  // so that later runs start clean
        }
      }
      if (ReadAll(folder + "/nj.txt") != search.list) why += " list changed;";
      if (e.signal == sig) {
        // Stopped before the result took its name, or after.
        const std::string result = ReadAll(folder + "/nj.LOC");
        if (result != "EARLIER RESULT\r\n" && result != full_result) why += " result torn;";
        const std::lock_guard<std::mutex> lock(mutex);
        ++(old_file ? by_signal_old : by_signal_new);
      } else if (e.status == 0) {
        if (!ReadAll(out).ends_with("\nSaved List to nj.LOC\n")) why += " summary missing;";
        if (ReadAll(folder + "/nj.LOC") != full_result) why += " result differs;";
        if (old_file) why += " finished with the old exchange file;";
        const std::lock_guard<std::mutex> lock(mutex);
        ++finished;
      } else {
        why += " ended with status " + std::to_string(e.status) + " signal " +
               std::to_string(e.signal) + ";";
      }
      if (!why.empty()) {
        const std::lock_guard<std::mutex> lock(mutex);
        failures.push_back("run " + std::to_string(run) + " (" + strsignal(sig) + " after " +
                           std::to_string(delay * 1000) + " ms):" + why);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) threads.emplace_back(worker, w);
  for (std::thread& t : threads) t.join();

  std::printf(
      "one run %.0f ms; %d runs: %d ended by the signal with the old exchange file, %d "
      "with the new one, %d finished first\n",
      duration * 1000, kRuns, by_signal_old, by_signal_new, finished);
  for (const std::string& f : failures) ADD_FAILURE() << f;
  EXPECT_GT(by_signal_old + by_signal_new, 0) << "no run was interrupted";
}

// Each interrupt caught in the middle of a read: by default it ends the run by that signal;
// ignored from the start (nohup, a background job) it stays ignored and the run completes.
TEST(FaultsE2eTest, InterruptsEndTheRunUnlessIgnoredFromTheStart) {
  const std::string hit = "BOARD ONE (908) 555-1234";
  for (const bool ignored : {false, true}) {
    for (const int sig : kInterrupts) {
      TempDir dir;
      PipeList pipe(dir / "nj.txt");
      pipe.Write(Crlf({hit, "NORTH"}));
      Launch launch{{"nj.txt", "908"}, dir.Path().string(), dir / "out"};
      launch.ignore_interrupts = ignored;
      const pid_t pid = Start(launch);
      ASSERT_TRUE(pipe.Drained(10)) << "the run did not read the list";
      ::kill(pid, sig);
      if (ignored) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pipe.Write(Crlf({"BOARD TWO 908-555-1234"}));
      }
      pipe.Close();
      const Ending e = Wait(pid);
      if (ignored) {
        EXPECT_EQ(e.status, 0) << strsignal(sig) << " ended it by " << e.signal;
        EXPECT_EQ(ReadFile(dir / "out"),
                  kHead + Lf({hit, "BOARD TWO 908-555-1234"}) + "\nSaved List to nj.908\n");
        EXPECT_EQ(ReadFile(dir / "nj.908"), Crlf({hit, "BOARD TWO 908-555-1234"}));
      } else {
        EXPECT_EQ(e.signal, sig) << "exit status " << e.status;
      }
    }
  }
}

// Every interrupt that ends the run, caught in the middle of the list with a hit already
// found, leaves an earlier result byte for byte and no temporary: the area and text searches
// write as they find, the local search holds its hits to the end.
TEST(FaultsE2eTest, InterruptsLeaveTheEarlierResultAsItWas) {
  const std::string hit = "BOARD ONE (908) 525-1234";
  const std::string earlier = "EARLIER RESULT\r\n";
  const struct {
    std::vector<std::string> args;
    std::string result;
  } jobs[] = {
      {{"nj.txt", "908"}, "nj.908"}, {{"nj.txt", "\"board"}, "nj.STR"}, {{"nj.txt"}, "nj.LOC"}};
  for (const auto& job : jobs) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      TempDir dir;
      WriteFile(dir / "dialsift.xch", "908\n525\n");
      WriteFile(dir / job.result, earlier);
      PipeList pipe(dir / "nj.txt");
      pipe.Write(Crlf({hit, hit}));
      const pid_t pid = Start({job.args, dir.Path().string()});
      ASSERT_TRUE(pipe.Drained(10)) << "the run did not read the list";
      ::kill(pid, sig);
      const Ending e = Wait(pid);
      pipe.Close();
      EXPECT_EQ(e.signal, sig) << job.result << " exit status " << e.status;
      EXPECT_EQ(ReadFile(dir / job.result), earlier) << job.result << " " << strsignal(sig);
      EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"dialsift.xch", "nj.txt", job.result}))
          << job.result << " " << strsignal(sig);
    }
  }
}

// The fields of /proc/PID/stat after the command name: state first; empty once it is gone.
std::vector<std::string> ProcessStat(pid_t pid) {
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  std::vector<std::string> fields;
  if (stat.starts_with("<cannot open") || name_end == std::string::npos) return fields;
  std::istringstream rest(stat.substr(name_end + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// The run started by the shell `shell`, or 0.
pid_t RunOf(pid_t shell) {
  const std::string path = "/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell);
  // The kernel keeps 15 bytes of a command's name.
  const std::string name =
      std::filesystem::path(support::BinaryPath()).filename().string().substr(0, 15) + "\n";
  std::istringstream children(ReadAll(path + "/children"));
  for (pid_t child; children >> child;) {
    if (ReadAll("/proc/" + std::to_string(child) + "/comm") == name) return child;
  }
  return 0;
}

// Ctrl-C and Ctrl-\ typed on a real terminal (tmux) while the run waits in the middle of its
// list, with no core file allowed: the cursor, hidden during the run, is shown again, the
// shell sees the signal, and nothing is left beside the list and its result.
TEST(FaultsE2eTest, InterruptKeysOnATerminalShowTheCursorAgain) {
  DIALSIFT_SKIP_WITHOUT_TMUX();
  const struct {
    const char* key;
    const char* trap;
    const char* status;  // 128 + the signal
  } cases[] = {{"C-c", "INT", "status 130"}, {"C-\\", "QUIT", "status 131"}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string hit = "BOARD ONE (908) 555-1234";
    PipeList pipe(dir / "nj.txt");
    pipe.Write(Crlf({hit}));
    const TmuxPane pane;
    // The shell traps the signal so that it lives on to report; the trap is reset for the
    // program, which gets the default action and its own handler.
    pane.Start("trap : " + std::string(c.trap) + "; ulimit -c 0; cd " +
               ShellQuote(dir.Path().string()) + " && LC_ALL=C.UTF-8 " +
               ShellQuote(support::BinaryPath()) + " nj.txt 908; echo \"status $?\"; " +
               pane.Signal("done") + "; sleep 60");
    const bool shown = pane.AwaitScreen(hit);
    const bool drained = pipe.Drained(10);
    const std::string cursor_during = pane.Cursor();
    pane.Keys(c.key);
    const bool done = pane.Await("done");
    const std::string screen = pane.Screen();
    const std::string cursor_after = pane.Cursor();

    ASSERT_TRUE(shown && drained && done) << c.key << ": " << screen;
    EXPECT_TRUE(screen.starts_with(kHead + hit + "\n")) << c.key << ": " << screen;
    EXPECT_NE(screen.find(c.status), std::string::npos) << c.key << ": " << screen;
    EXPECT_EQ(cursor_during, "0") << c.key << ": the cursor should be hidden while the run reads";
    EXPECT_EQ(cursor_after, "1") << c.key;
    for (const std::string& name : Names(dir.Path())) {
      EXPECT_TRUE(name == "nj.txt" || name == "nj.908") << c.key << " left " << name;
    }
  }
}

// A signal that comes once the result is in place ends nothing: the run finishes as one that
// was not interrupted, so `dialsift nj.txt 908 && lpr nj.908` prints what was saved. One that
// comes after the exchange file's rewrite, with the search still to run, ends the run and
// keeps the earlier result.
TEST(FaultsE2eTest, InterruptOnceTheResultIsInPlaceEndsAsAFinishedRun) {
  const std::string hit = "BOARD ONE (908) 525-1234";
  const std::string binary = support::BinaryPath();
  const auto run = [&](const std::vector<std::string>& args, const std::string& cwd, int sig) {
    support::SyscallFaults faults;
    faults.signal_after_rename = sig;
    return support::RunSupervised(faults, [&](const int fds[2]) {
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (const int s : kInterrupts) ::signal(s, SIG_DFL);
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      support::ExecDialsift(args, cwd, binary, fds);
    });
  };
  const struct {
    std::vector<std::string> args;
    std::string result;
    std::string saved;
    int signal;
  } cases[] = {
      {{"nj.txt", "908"}, "nj.908", Crlf({hit}), SIGINT},
      {{"nj.txt"}, "nj.LOC", Crlf({"", hit}), SIGTERM},
      {{"nj.txt", "\"board"}, "nj.STR", Crlf({hit}), SIGHUP},
      {{"nj.txt", "na"}, "nj.LOC", Crlf({"", hit}), SIGQUIT},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "nj.txt", Crlf({hit}));
    WriteFile(dir / "dialsift.xch", "908\n525\n");  // sorted: not rewritten
    WriteFile(dir / c.result, "EARLIER\r\n");
    const support::FaultedRun faulted = run(c.args, dir.Path(), c.signal);
    DIALSIFT_SKIP_IF_NOT_STAGED(faulted.refused);
    EXPECT_TRUE(faulted.signalled_after_rename) << c.result;
    EXPECT_EQ(faulted.run.signal, 0) << c.result;
    EXPECT_EQ(faulted.run.status, 0) << c.result;
    EXPECT_TRUE(faulted.run.out.ends_with("\nSaved List to " + c.result + "\n"))
        << c.result << ": " << faulted.run.out;
    EXPECT_EQ(ReadAll(dir / c.result), c.saved) << c.result;
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"dialsift.xch", "nj.txt", c.result}));
  }

  TempDir dir;
  WriteFile(dir / "nj.txt", Crlf({hit}));
  WriteFile(dir / "dialsift.xch", "908\n525\n231\n");
  WriteFile(dir / "nj.LOC", "EARLIER\r\n");
  const support::FaultedRun faulted = run({"nj.txt"}, dir.Path(), SIGINT);
  DIALSIFT_SKIP_IF_NOT_STAGED(faulted.refused);
  EXPECT_TRUE(faulted.signalled_after_rename);
  EXPECT_EQ(faulted.run.signal, SIGINT);
  EXPECT_EQ(ReadAll(dir / "dialsift.xch"), "908\n231\n525\n");
  EXPECT_EQ(ReadAll(dir / "nj.LOC"), "EARLIER\r\n");
  EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"dialsift.xch", "nj.LOC", "nj.txt"}));
}

// A FIFO at the result's name that nobody reads: the run shows its hits and waits for a
// reader, as "> fifo" does, rather than saying it saved what nobody took. Ctrl-C ends the
// wait with the cursor shown, the FIFO still there and nothing left beside it.
TEST(FaultsE2eTest, CtrlCEndsTheWaitForAFifoResultsReader) {
  DIALSIFT_SKIP_WITHOUT_TMUX();
  TempDir dir;
  const std::string hit = "BOARD ONE (908) 555-1234";
  WriteFile(dir / "nj.txt", Crlf({hit}));
  ASSERT_EQ(::mkfifo((dir / "nj.908").c_str(), 0644), 0);
  const TmuxPane pane;
  pane.Start("trap : INT; cd " + ShellQuote(dir.Path().string()) + " && LC_ALL=C.UTF-8 " +
             ShellQuote(support::BinaryPath()) + " nj.txt 908; echo \"status $?\"; " +
             pane.Signal("done") + "; sleep 60");
  const bool shown = pane.AwaitScreen(hit);
  // Long enough for a run that does not wait to have said what it saved.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string waiting = pane.Screen();
  const std::string cursor_during = pane.Cursor();
  pane.Keys("C-c");
  const bool done = pane.Await("done");
  const std::string screen = pane.Screen();

  ASSERT_TRUE(shown && done) << screen;
  EXPECT_EQ(waiting.find("Saved List to"), std::string::npos) << waiting;
  EXPECT_EQ(cursor_during, "0");
  EXPECT_NE(screen.find("status 130"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Saved List to"), std::string::npos) << screen;
  EXPECT_EQ(pane.Cursor(), "1");
  struct stat st {};
  EXPECT_TRUE(::lstat((dir / "nj.908").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"nj.908", "nj.txt"}));
}

// Ctrl-Z on a real terminal, the run a job of its own (bash's job control), while it waits in
// the middle of its list. Stopped, it leaves the cursor shown; sent SIGCONT by someone else it
// goes on in the background, the cursor still the shell's; brought back with fg it hides the
// cursor at its next write. Stopped again and brought back with fg (which now sends SIGCONT),
// it hides the cursor at once, while still waiting. The run then completes: every line in
// place, the result as an uninterrupted run's, the cursor shown at the end.
TEST(FaultsE2eTest, CtrlZStopsWithTheCursorShownAndTheRunCompletesAfterFg) {
  DIALSIFT_SKIP_WITHOUT_TMUX();
  const std::vector<std::string> hits = {"BOARD ONE (908) 555-1111", "BOARD TWO (908) 555-2222",
                                         "BOARD THREE (908) 555-3333"};
  TempDir dir;
  PipeList pipe(dir / "nj.txt");
  pipe.Write(Crlf({hits[0]}));
  const TmuxPane pane;
  const std::string command = "LC_ALL=C.UTF-8 " + ShellQuote(support::BinaryPath()) + " nj.txt 908";
  pane.Start("set -m; cd " + ShellQuote(dir.Path().string()) + " && " + command +
             "; echo \"stopped $?\"; " + pane.Signal("stopped") + "; " + pane.WaitFor("fg") +
             "; fg; echo \"stopped again $?\"; " + pane.Signal("stopped-again") + "; " +
             pane.WaitFor("fg-again") + "; fg; echo \"status $?\"; " + pane.Signal("done") +
             "; sleep 60");
  ASSERT_TRUE(pane.AwaitScreen(hits[0]) && pipe.Drained(10)) << pane.Screen();
  EXPECT_EQ(pane.Cursor(), "0") << "hidden while the run reads";
  const pid_t run = RunOf(pane.ShellPid());
  ASSERT_NE(run, 0) << "no run found under the shell";
  const pid_t group = ::getpgid(run);
  ASSERT_EQ(group, run) << "the run should lead a process group of its own";

  pane.Keys("C-z");
  ASSERT_TRUE(pane.Await("stopped")) << pane.Screen();
  EXPECT_NE(pane.Screen().find("stopped 148"), std::string::npos) << pane.Screen();
  EXPECT_EQ(pane.Cursor(), "1") << "shown while stopped";
  EXPECT_EQ(ProcessStat(run).at(0), "T");

  // Continued in the background: its next line shows, the cursor stays the shell's.
  ::kill(-group, SIGCONT);
  ASSERT_TRUE(TmuxPane::Until([&] { return ProcessStat(run).at(0) != "T"; }));
  pipe.Write(Crlf({hits[1]}));
  ASSERT_TRUE(pane.AwaitScreen(hits[1]) && pipe.Drained(10)) << pane.Screen();
  EXPECT_EQ(pane.Cursor(), "1") << "hidden in the background";

  // fg of a running job gives it the terminal without SIGCONT: hidden at the next write.
  pane.Wake("fg");
  ASSERT_TRUE(TmuxPane::Until([&] { return ProcessStat(run).at(5) == std::to_string(group); }))
      << "the run never got the foreground";
  pipe.Write(Crlf({hits[2]}));
  ASSERT_TRUE(pane.AwaitScreen("\n" + hits[2] + "\n") && pipe.Drained(10)) << pane.Screen();
  EXPECT_EQ(pane.Cursor(), "0") << "shown after fg and a write";

  pane.Keys("C-z");
  ASSERT_TRUE(pane.Await("stopped-again")) << pane.Screen();
  EXPECT_EQ(pane.Cursor(), "1") << "shown while stopped again";
  pane.Wake("fg-again");
  EXPECT_TRUE(pane.AwaitCursor("0")) << "not hidden again by fg's SIGCONT";

  pipe.Write(Crlf({"NORTH STAR"}));
  pipe.Close();
  ASSERT_TRUE(pane.Await("done")) << pane.Screen();
  const std::string screen = pane.Screen();
  EXPECT_EQ(pane.Cursor(), "1") << "shown at the end";
  EXPECT_TRUE(screen.starts_with(kHead + hits[0] + "\n^Z")) << screen;
  // Each line where the cursor was: after the shell's lines, in order.
  std::size_t at = 0;
  for (const std::string& line :
       {std::string("stopped 148"), hits[1], command, hits[2], std::string("stopped again 148"),
        command, std::string("Saved List to nj.908"), std::string("status 0")}) {
    const std::size_t found = screen.find("\n" + line + "\n", at);
    EXPECT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << screen;
    if (found != std::string::npos) at = found + 1;
  }

  TempDir whole;
  WriteFile(whole / "nj.txt", Crlf({hits[0], hits[1], hits[2], "NORTH STAR"}));
  ASSERT_EQ(RunDialsift({"nj.txt", "908"}, whole.Path()).status, 0);
  EXPECT_EQ(ReadAll(dir / "nj.908"), ReadAll(whole / "nj.908"));
  EXPECT_EQ(ReadAll(dir / "nj.908"), Crlf(hits));
}

}  // namespace
}  // namespace dialsift
