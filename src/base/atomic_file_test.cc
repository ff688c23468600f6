// The atomic file: a rewrite left without commit or interrupted keeps the old file and leaves
// no temporary; links are followed to the file they lead to; SIGXFSZ is ignored while the
// interrupt handlers live.
#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/interrupt.h"
#include "base/io_failure.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

using support::InChild;
using support::ReadFile;
using support::TempDir;
using support::WriteFile;

const std::string kOldFile = "908\r\n525\r\n\r\n231\r\n";

std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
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
