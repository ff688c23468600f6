// The result file's rules in the library: which way a name is written, whole-or-nothing
// replacement, waiting line ends, late creation failures and what an empty search leaves.
#include "base/result_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/interrupt.h"
#include "base/io_failure.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

using support::FolderNames;
using support::ReadFile;
using support::TempDir;
using support::WriteFile;

// A socket bound at `path`, left in place when the descriptor closes.
void MakeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode;
}

// A commit holds the interrupt signals for the rest of the process: the test's own mask comes
// back with this, so that the tests after it can still be interrupted.
class SignalMaskKept {
 public:
  SignalMaskKept() { ::sigprocmask(SIG_SETMASK, nullptr, &mask_); }
  ~SignalMaskKept() { ::sigprocmask(SIG_SETMASK, &mask_, nullptr); }
  SignalMaskKept(const SignalMaskKept&) = delete;
  SignalMaskKept& operator=(const SignalMaskKept&) = delete;

 private:
  sigset_t mask_;
};

// Whether `sig` is held off on this thread.
bool IsHeld(int sig) {
  sigset_t now;
  ::sigprocmask(SIG_SETMASK, nullptr, &now);
  return sigismember(&now, sig) == 1;
}

// "CODE location" of the failure `body` throws, or "none".
template <typename Body>
std::string FailureOf(Body&& body) {
  try {
    body();
  } catch (const IoFailure& failure) {
    return std::to_string(failure.code) + " " + failure.location;
  }
  return "none";
}

TEST(PlanResult, ReplacesFilesWritesThroughTheRestAndDefersWhatCannotBe) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  std::filesystem::create_directory(dir.Path() / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  MakeSocket(dir / "socket");
  std::filesystem::create_symlink(dir / "file", dir.Path() / "to-file");
  std::filesystem::create_symlink(dir / "missing", dir.Path() / "to-nothing");
  std::filesystem::create_symlink(dir / "fifo", dir.Path() / "to-fifo");
  std::filesystem::create_symlink("/dev/null", dir.Path() / "to-null");
  std::filesystem::create_symlink("loop", dir.Path() / "loop");
  const struct {
    const char* name;
    ResultWay way;
    int error;
  } cases[] = {
      {"new", ResultWay::kReplace, 0},
      {"file", ResultWay::kReplace, 0},
      {"to-file", ResultWay::kReplace, 0},
      {"to-nothing", ResultWay::kReplace, 0},
      {"fifo", ResultWay::kWriteThrough, 0},
      {"socket", ResultWay::kWriteThrough, 0},
      {"to-fifo", ResultWay::kWriteThrough, 0},
      {"to-null", ResultWay::kWriteThrough, 0},
      {"folder", ResultWay::kCannotCreate, EISDIR},
      {"file/under", ResultWay::kCannotCreate, ENOTDIR},
      {"loop", ResultWay::kCannotCreate, ELOOP},
  };
  for (const auto& c : cases) {
    const ResultPlan plan = PlanResult(dir / c.name);
    EXPECT_EQ(plan.way, c.way) << c.name;
    EXPECT_EQ(plan.error, c.error) << c.name;
  }
}

// Past several write-outs the earlier file is still whole; the commit replaces it at once,
// keeps its permission bits, breaks its other hard links and leaves no temporary.
TEST(ResultFile, EarlierFileStaysWholeUntilTheCommit) {
  const SignalMaskKept mask;
  TempDir dir;
  WriteFile(dir / "nj.908", "EARLIER\r\n");
  ASSERT_EQ(::chmod((dir / "nj.908").c_str(), 0640), 0);
  ASSERT_EQ(::link((dir / "nj.908").c_str(), (dir / "other").c_str()), 0);
  ResultFile result(dir / "nj.908");
  ASSERT_EQ(result.Create(), ResultFile::Created::kOk);
  result.SetLineEnd("\r\n");
  const std::string line(100, 'A');
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    result.WriteLine(line);
    expected += line + "\r\n";
  }
  EXPECT_EQ(ReadFile(dir / "nj.908"), "EARLIER\r\n");
  EXPECT_EQ(FolderNames(dir.Path()).size(), 3u) << "a temporary beside the result";
  EXPECT_FALSE(IsHeld(SIGINT));
  result.Commit();
  // In place, the result ends the run as a finished one, whatever interrupt comes now.
  for (const int sig : kInterruptSignals) EXPECT_TRUE(IsHeld(sig)) << strsignal(sig);
  EXPECT_EQ(ReadFile(dir / "nj.908"), expected);
  EXPECT_EQ(ModeOf(dir / "nj.908") & 07777, 0640u);
  EXPECT_EQ(ReadFile(dir / "other"), "EARLIER\r\n");
  EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"nj.908", "other"}));
}

TEST(ResultFile, DestroyedBeforeTheCommitLeavesTheEarlierFileAndNoTemporary) {
  TempDir dir;
  WriteFile(dir / "nj.908", "EARLIER\r\n");
  {
    ResultFile result(dir / "nj.908");
    ASSERT_EQ(result.Create(), ResultFile::Created::kOk);
    result.SetLineEnd("\n");
    for (int i = 0; i < 3000; ++i) result.WriteLine(std::string(100, 'B'));
  }
  EXPECT_EQ(ReadFile(dir / "nj.908"), "EARLIER\r\n");
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"nj.908"});
}

TEST(ResultFile, NewResultGetsTheUmasksMode) {
  const SignalMaskKept mask;
  TempDir dir;
  const mode_t old_mask = ::umask(027);
  {
    ResultFile result(dir / "nj.908");
    ASSERT_EQ(result.Create(), ResultFile::Created::kOk);
    result.WriteLine("HIT");
    result.Commit();
  }
  ::umask(old_mask);
  EXPECT_EQ(ModeOf(dir / "nj.908") & 07777, 0640u);
}

// A link at the name: the file it leads to is replaced, its temporary made beside it (in
// its own folder), and the link stays.
TEST(ResultFile, LinkedResultReplacesItsTargetFromBesideIt) {
  const SignalMaskKept mask;
  TempDir dir;
  std::filesystem::create_directory(dir.Path() / "keep");
  WriteFile(dir / "keep/precious", "EARLIER\r\n");
  std::filesystem::create_symlink("keep/precious", dir.Path() / "l.999");
  ResultFile result(dir / "l.999");
  ASSERT_EQ(result.Create(), ResultFile::Created::kOk);
  result.WriteLine("HIT");
  EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"keep", "l.999"}));
  EXPECT_EQ(FolderNames(dir.Path() / "keep").size(), 2u);
  result.Commit();
  EXPECT_EQ(std::filesystem::read_symlink(dir.Path() / "l.999"), "keep/precious");
  EXPECT_EQ(ReadFile(dir / "keep/precious"), "HIT\r\n");
  EXPECT_EQ(FolderNames(dir.Path() / "keep"), std::vector<std::string>{"precious"});
}

// Lines written before the list's line end is known wait for it; a commit without one gives
// CR LF.
TEST(ResultFile, LinesWaitForTheirLineEnd) {
  const SignalMaskKept mask;
  TempDir dir;
  for (const char* end : {"\n", "\r\n", ""}) {
    ResultFile result(dir / "nj.908");
    ASSERT_EQ(result.Create(), ResultFile::Created::kOk);
    result.WriteLine("FIRST");
    result.WriteLine("");
    if (*end != '\0') {
      result.SetLineEnd(end);
      result.SetLineEnd("ignored, the end is decided");
    }
    result.WriteLine("LAST");
    result.Commit();
    const std::string e = *end != '\0' ? end : "\r\n";
    EXPECT_EQ(ReadFile(dir / "nj.908"), "FIRST" + e + e + "LAST" + e);
  }
}

// A result that cannot be made is told at its first write (105) or, without one, at its
// close (103), naming the result.
TEST(ResultFile, FailedCreationIsToldAtTheFirstWriteOrTheClose) {
  const SignalMaskKept mask;
  TempDir dir;
  std::filesystem::create_directory(dir.Path() / "nj.908");
  const std::string name = dir / "nj.908";
  {
    ResultFile result(name);
    ASSERT_EQ(result.Create(), ResultFile::Created::kOk);
    EXPECT_EQ(FailureOf([&] { result.WriteLine("HIT"); }),
              "105 write to " + name + " (Is a directory)");
    EXPECT_EQ(FailureOf([&] { result.Commit(); }), "103 close of " + name + " (Is a directory)");
  }
  ResultFile empty(name);
  ASSERT_EQ(empty.Create(), ResultFile::Created::kOk);
  EXPECT_EQ(FailureOf([&] { empty.RemoveEmpty(); }), "103 close of " + name + " (Is a directory)");
  EXPECT_TRUE(std::filesystem::is_directory(name));
}

// What a search that found nothing leaves: no temporary, no regular file or link at the
// name (a link's target untouched), and a FIFO as it was.
TEST(ResultFile, RemoveEmptyTakesFilesAndLinksAndLeavesTheRest) {
  TempDir dir;
  WriteFile(dir / "precious", "PRECIOUS\r\n");
  WriteFile(dir / "file", "EARLIER\r\n");
  std::filesystem::create_symlink("precious", dir.Path() / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  for (const char* name : {"file", "link", "fifo", "new"}) {
    ResultFile result(dir / name);
    ASSERT_EQ(result.Create(), ResultFile::Created::kOk) << name;
    result.RemoveEmpty();
  }
  EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"fifo", "precious"}));
  EXPECT_EQ(ReadFile(dir / "precious"), "PRECIOUS\r\n");
  EXPECT_TRUE(S_ISFIFO(ModeOf(dir / "fifo")));
}

// Each interrupt that ends the run removes the result's temporary; the earlier file stays.
TEST(ResultFile, InterruptRemovesTheTemporary) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    TempDir dir;
    WriteFile(dir / "nj.908", "EARLIER\r\n");
    const pid_t pid = ::fork();
    if (pid == 0) {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::signal(sig, SIG_DFL);
      InterruptHandlers handlers(nullptr);
      ResultFile result(dir / "nj.908");
      if (result.Create() != ResultFile::Created::kOk) ::_exit(1);
      result.WriteLine(std::string(100000, 'C'));
      if (FolderNames(dir.Path()).size() != 2) ::_exit(2);
      ::raise(sig);
      ::_exit(3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << strsignal(sig) << status;
    EXPECT_EQ(ReadFile(dir / "nj.908"), "EARLIER\r\n") << strsignal(sig);
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"nj.908"}) << strsignal(sig);
  }
}

// The temporary's name: a dot, the result's name, a dot and six characters, in its folder.
TEST(ResultFile, TemporaryIsNamedAfterTheResult) {
  TempDir dir;
  ResultFile result(dir / "nj.908");
  ASSERT_EQ(result.Create(), ResultFile::Created::kOk);
  const std::vector<std::string> names = FolderNames(dir.Path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with(".nj.908.")) << names[0];
  EXPECT_EQ(names[0].size(), std::string(".nj.908.").size() + 6) << names[0];
}

// An interrupt that comes while a file is made but not yet registered waits until it is,
// and then removes it.
TEST(HeldSignals, SignalBeforeTheRegistrationStillRemovesTheFile) {
  TempDir dir;
  const std::string path = dir / "made";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGTERM, SIG_DFL);
    InterruptHandlers handlers(nullptr);
    {
      const HeldSignals held;
      WriteFile(path, "made");
      ::raise(SIGTERM);
      SetInterruptTempFile(path.c_str());
    }
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(FolderNames(dir.Path()).empty());
}

}  // namespace
}  // namespace dialsift
