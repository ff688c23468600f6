// Rewrites that fail for real (a full, an inode-less and a read-only file system mounted in a
// private mount namespace of a child process, a folder the writer may not write to, a
// file-size limit) or are interrupted, in the library and through the built program.
#include "base/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/interrupt.h"
#include "base/io_failure.h"
#include "console/console.h"
#include "exchange/exchange.h"
#include "run/stops.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

using support::InChild;
using support::kSkip;
using support::ReadFile;
using support::TempDir;
using support::WriteFile;

ExchangeTable Table(std::string_view home, std::initializer_list<std::string_view> exchanges) {
  ExchangeTable table;
  table.HomeAreaCode = ShortText(home);
  for (const std::string_view exchange : exchanges) table.Exchanges.emplace_back(exchange);
  return table;
}
const std::string kOldFile = "908\r\n525\r\n\r\n231\r\n";

// In the child: a private mount namespace with a fresh tmpfs (`options`) on `dir`, which
// becomes the working folder. Empty on success, else why the test cannot run here.
std::string EnterPrivateTmpfs(const std::string& dir, const std::string& options) {
  if (std::string why = support::EnterPrivateMounts(); !why.empty()) return why;
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return std::string(kSkip) + "tmpfs mount refused: " + std::strerror(errno);
  }
  if (::chdir(dir.c_str()) != 0) return "chdir failed";
  return {};
}

// Fills the working folder's file system to the last byte.
void FillDisk() {
  const int fd = ::open("filler", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // The last block may have been taken in part; one byte at a time takes the rest.
  while (::write(fd, "x", 1) > 0) {
  }
  ::close(fd);
}

std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// In the child: the outcome of saving a table over ./dialsift.xch, then the file's bytes
// and the folder's names, as one text.
std::string SaveOutcome() {
  RecordingConsole console;
  ExchangeTable table = Table("908", {"525", "231", "100"});
  std::string outcome;
  try {
    SortAndSaveExchanges(table);
    outcome = "saved";
  } catch (const IoFailure& failure) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", failure.code);
    outcome = std::string("Runtime error ") + number + " at " + failure.location + ".";
  } catch (const Stop& stop) {
    ShowStop(console, stop);
    outcome = "stop: " + console.Text();
  }
  outcome += "|" + ReadFile("dialsift.xch") + "|";
  for (const std::string& name : Names(".")) outcome += name + " ";
  return outcome;
}

struct FailureCase {
  const char* name;
  std::string tmpfs_options;            // empty: no file system of its own, the test's folder
  std::function<std::string()> damage;  // makes the file system fail; a skip reason or empty
  std::string outcome;
  std::string names = "dialsift.xch ";  // the folder afterwards
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailedRewrite : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedRewrite, LeavesOldFileAndNoTemporary) {
  const FailureCase& c = GetParam();
  TempDir dir;
  const std::string report = InChild([&]() -> std::string {
    std::string why;
    if (c.tmpfs_options.empty()) {
      if (::chdir(dir.Path().c_str()) != 0) return "chdir failed";
    } else {
      why = EnterPrivateTmpfs(dir.Path().string(), c.tmpfs_options);
      if (!why.empty()) return why;
    }
    WriteFile("dialsift.xch", kOldFile);
    why = c.damage();
    if (!why.empty()) return why;
    return SaveOutcome();
  });
  DIALSIFT_SKIP_IF_NOT_STAGED(report);
  EXPECT_EQ(report, c.outcome + "|" + kOldFile + "|" + c.names);
}

INSTANTIATE_TEST_SUITE_P(
    ExchangeFile, FailedRewrite,
    ::testing::Values(
        FailureCase{"DiskFullWhileWriting", "size=64k",
                    [] {
                      FillDisk();
                      return std::string();
                    },
                    "Runtime error 101 at write to dialsift.xch (No space left on device).",
                    "dialsift.xch filler "},
        // Room for the folder and the old file only: the temporary cannot be made.
        FailureCase{"NoInodeForTemporary", "size=64k,nr_inodes=2", [] { return std::string(); },
                    "Runtime error 101 at create of dialsift.xch (No space left on device)."},
        FailureCase{"ReadOnlyFileSystem", "size=64k",
                    [] {
                      if (::mount(nullptr, ".", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                        return std::string(kSkip) +
                               "read-only remount refused: " + std::strerror(errno);
                      }
                      return std::string();
                    },
                    "stop: *** ERROR ***  Disk Is Write-Protected\n"
                    "This program always writes to the disk\n"},
        FailureCase{"FolderNotWritable", "",
                    [] {
                      if (::chmod(".", 0555) != 0) {
                        return std::string("chmod failed: ") + std::strerror(errno);
                      }
                      // Root writes whatever the mode; it meets the mode as user nobody.
                      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                        return std::string(kSkip) +
                               "cannot become an unprivileged user: " + std::strerror(errno);
                      }
                      return std::string();
                    },
                    "Runtime error 013 at create of dialsift.xch (Permission denied)."}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

struct RunCase {
  const char* name;
  bool read_only;  // else the disk is full
  std::string out;
  int status;
  std::string names;  // the folder afterwards: no temporary, no result file
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class FailedRewriteRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(FailedRewriteRun, LocalSearchEndsWithOldFileKept) {
  const RunCase& c = GetParam();
  TempDir dir;
  const std::string report = InChild([&]() -> std::string {
    std::string why = EnterPrivateTmpfs(dir.Path().string(), "size=64k");
    if (!why.empty()) return why;
    WriteFile("nj.txt", "BOARD A (908) 525-1234\r\n");
    WriteFile("dialsift.xch", kOldFile);
    if (!c.read_only) {
      FillDisk();
    } else if (::mount(nullptr, ".", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return std::string(kSkip) + "read-only remount refused: " + std::strerror(errno);
    }
    const support::RunResult run = support::RunDialsift({"nj.txt"}, ".");
    std::string names;
    for (const std::string& name : Names(".")) names += name + " ";
    return std::to_string(run.status) + "|" + run.out + "|" + ReadFile("dialsift.xch") + "|" +
           names;
  });
  DIALSIFT_SKIP_IF_NOT_STAGED(report);
  EXPECT_EQ(report, std::to_string(c.status) + "|" + c.out + "|" + kOldFile + "|" + c.names);
}

INSTANTIATE_TEST_SUITE_P(
    ExchangeFile, FailedRewriteRun,
    ::testing::Values(
        RunCase{"DiskFull", false,
                "DIALSIFT.EXE  Version 1.4\n\n"
                "Runtime error 101 at write to dialsift.xch (No space left on device).\n",
                101, "dialsift.xch filler nj.txt "},
        RunCase{"ReadOnly", true,
                "DIALSIFT.EXE  Version 1.4\n\n*** ERROR ***  Disk Is Write-Protected\n"
                "This program always writes to the disk\n",
                2, "dialsift.xch nj.txt "}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// Under a file-size limit (ulimit -f) of 100 bytes, in a child with SIGXFSZ at its default,
// which would kill the run: a write past the limit must fail instead and end the run with
// 101, the exchange file and an earlier result as they were and no temporary left, the
// rewrite's or a result's.
TEST(FileSizeLimit, WritePastItEndsWith101AndLeavesNoTemporary) {
  std::string unsorted = "908\r\n";
  for (int e = 999; e >= 900; --e) unsorted += std::to_string(e) + "\r\n";
  std::vector<std::string> list;
  for (int i = 0; i < 20; ++i) list.push_back("(908) 525-1234 BOARD " + std::to_string(i));
  const std::string head = "DIALSIFT.EXE  Version 1.4\n\n";
  std::string groups = "\n";
  for (const std::string& line : list) groups += line + "\n";
  const struct {
    const char* name;
    std::string exchanges;
    std::vector<std::string> args;
    std::string out;
    std::string names;
    std::string earlier;  // a result there before the run
  } cases[] = {
      {"rewrite",
       unsorted,
       {"nj.txt"},
       head + "Runtime error 101 at write to dialsift.xch (File too large).\n",
       "dialsift.xch nj.txt ",
       ""},
      // The exchange file needs no rewrite; the result is written at its close.
      {"local result",
       "908\r\n525\r\n",
       {"nj.txt"},
       head + groups + "Runtime error 101 at write to nj.LOC (File too large).\n",
       "dialsift.xch nj.LOC nj.txt ",
       "nj.LOC"},
      {"area-code result",
       "908\r\n525\r\n",
       {"nj.txt", "908"},
       head + groups.substr(1) + "Runtime error 101 at write to nj.908 (File too large).\n",
       "dialsift.xch nj.908 nj.txt ",
       "nj.908"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "nj.txt", support::Crlf(list));
    WriteFile(dir / "dialsift.xch", c.exchanges);
    if (!c.earlier.empty()) WriteFile(dir / c.earlier, "EARLIER RESULT\r\n");
    const std::string report = InChild([&]() -> std::string {
      ::signal(SIGXFSZ, SIG_DFL);
      const rlimit limit{100, 100};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
      const support::RunResult run = support::RunDialsift(c.args, dir.Path());
      std::string names;
      for (const std::string& name : Names(dir.Path())) names += name + " ";
      return std::to_string(run.status) + " " + std::to_string(run.signal) + "|" + run.out + "|" +
             names;
    });
    EXPECT_EQ(report, "101 0|" + c.out + "|" + c.names) << c.name;
    EXPECT_EQ(ReadFile(dir / "dialsift.xch"), c.exchanges) << c.name;
    if (!c.earlier.empty()) {
      EXPECT_EQ(ReadFile(dir / c.earlier), "EARLIER RESULT\r\n") << c.name;
    }
  }
}

// The handlers ignore SIGXFSZ for their lifetime only.
TEST(FileSizeLimit, SignalIgnoredWhileTheHandlersLive) {
  const std::string report = InChild([]() -> std::string {
    const auto disposition = [] {
      struct sigaction now {};
      ::sigaction(SIGXFSZ, nullptr, &now);
      return now.sa_handler == SIG_IGN   ? "ignored"
             : now.sa_handler == SIG_DFL ? "default"
                                         : "other";
    };
    ::signal(SIGXFSZ, SIG_DFL);
    std::string seen = disposition();
    {
      InterruptHandlers handlers(nullptr);
      seen += std::string(" ") + disposition();
    }
    return seen + " " + disposition();
  });
  EXPECT_EQ(report, "default ignored default");
}

TEST(AtomicFile, DiscardedWithoutCommitLeavesFileAndNoTemporary) {
  TempDir dir;
  WriteFile(dir / "x", "old");
  {
    AtomicFile file(dir / "x");
    ASSERT_EQ(file.Create(), AtomicFile::Created::kOk);
    EXPECT_TRUE(support::FileExists(file.TempPath()));
    EXPECT_EQ(std::filesystem::path(file.TempPath()).parent_path(), dir.Path());
    file.Write("new content");
  }
  EXPECT_EQ(ReadFile(dir / "x"), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(AtomicFile, MissingFileIsCreatedWithUmaskMode) {
  TempDir dir;
  const mode_t old_mask = ::umask(027);
  {
    AtomicFile file(dir / "new");
    ASSERT_EQ(file.Create(), AtomicFile::Created::kOk);
    file.Write("abc");
    file.Commit();
  }
  ::umask(old_mask);
  EXPECT_EQ(ReadFile(dir / "new"), "abc");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Ends a child by SIGTERM in the middle of a rewrite of `path`, after `commit` or before it;
// true when the child ended by that signal.
bool InterruptedRewrite(const std::string& path, bool commit) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    InterruptHandlers handlers(nullptr);
    AtomicFile file(path);
    if (file.Create() != AtomicFile::Created::kOk) ::_exit(1);
    file.Write("new\r\n");
    if (commit) {
      file.Commit();
      // A file that now bears the temporary's name is not ours to remove.
      WriteFile(file.TempPath(), "someone else's");
    }
    ::raise(SIGTERM);
    ::_exit(2);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
}

TEST(AtomicFile, InterruptRemovesTemporaryAndLeavesFile) {
  TempDir dir;
  WriteFile(dir / "dialsift.xch", kOldFile);
  ASSERT_TRUE(InterruptedRewrite(dir / "dialsift.xch", false));
  EXPECT_EQ(ReadFile(dir / "dialsift.xch"), kOldFile);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"dialsift.xch"});
}

TEST(AtomicFile, InterruptAfterCommitRemovesNothing) {
  TempDir dir;
  WriteFile(dir / "dialsift.xch", kOldFile);
  ASSERT_TRUE(InterruptedRewrite(dir / "dialsift.xch", true));
  EXPECT_EQ(ReadFile(dir / "dialsift.xch"), "new\r\n");
  EXPECT_EQ(Names(dir.Path()).size(), 2u);
}

TEST(ResolveLinks, FollowsRelativeLinksFromTheirFolderAndStopsLoops) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() / "a");
  std::filesystem::create_symlink("../b/target", dir.Path() / "a" / "link");
  std::filesystem::create_symlink(dir / "a/link", dir.Path() / "abs");
  EXPECT_EQ(ResolveLinks(dir / "abs"), dir / "a/../b/target");
  EXPECT_EQ(ResolveLinks(dir / "plain"), dir / "plain");

  std::filesystem::create_symlink("loop", dir.Path() / "loop");
  try {
    ResolveLinks(dir / "loop");
    ADD_FAILURE() << "a link loop resolved";
  } catch (const IoFailure& failure) {
    EXPECT_EQ(failure.code, ELOOP);
  }
}

}  // namespace
}  // namespace dialsift
