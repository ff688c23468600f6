// The filter form within the process's limits, through the built program: a tree deeper than
// any path the system opens, and many lists on many threads, under a low descriptor limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace dialsift {
namespace {

using support::InChild;
using support::RunDialsift;
using support::TempDir;
using support::WriteFile;

constexpr int kFolderFlags = O_RDONLY | O_CLOEXEC | O_DIRECTORY;

void WriteAt(int folder, const char* name, const std::string& bytes) {
  const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << name;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// A chain of folders "d" `depth` deep under `top`, made and removed folder by folder: its
// paths are longer than any the system takes whole. `files` puts a list at some depths.
class DeepTree {
 public:
  DeepTree(const std::string& top, int depth,
           const std::vector<std::pair<int, std::string>>& files)
      : top_(top), depth_(depth) {
    int fd = ::open(top.c_str(), kFolderFlags);
    for (int level = 0;; ++level) {
      for (const auto& [at, line] : files) {
        if (at == level) WriteAt(fd, level == depth ? "bottom.txt" : "e.txt", line);
      }
      if (level == depth) break;
      ::mkdirat(fd, "d", 0755);
      const int sub = ::openat(fd, "d", kFolderFlags);
      ::close(fd);
      fd = sub;
    }
    ::close(fd);
  }
  ~DeepTree() {
    int fd = ::open(top_.c_str(), kFolderFlags);
    for (int level = 0; level < depth_ && fd >= 0; ++level) {
      const int sub = ::openat(fd, "d", kFolderFlags);
      ::close(fd);
      fd = sub;
    }
    for (int level = depth_; fd >= 0; --level) {
      ::unlinkat(fd, "bottom.txt", 0);
      ::unlinkat(fd, "e.txt", 0);
      if (level == 0) break;
      const int up = ::openat(fd, "..", kFolderFlags);
      ::close(fd);
      fd = up;
      ::unlinkat(fd, "d", AT_REMOVEDIR);
    }
    if (fd >= 0) ::close(fd);
  }
  DeepTree(const DeepTree&) = delete;
  DeepTree& operator=(const DeepTree&) = delete;

  // The name of a list `level` folders down, as the walk from `top` names it.
  static std::string Name(const std::string& top, int level, const std::string& file) {
    std::string name = top;
    for (int i = 0; i < level; ++i) name += "/d";
    return name + "/" + file;
  }

 private:
  std::string top_;
  int depth_;
};

// Runs the program in `cwd` with RLIMIT_NOFILE at `limit`: its status and output.
std::string RunWithDescriptorLimit(const std::vector<std::string>& args, const std::string& cwd,
                                   rlim_t limit) {
  return InChild([&]() -> std::string {
    const rlimit low{limit, limit};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return "setrlimit failed";
    const support::RunResult run = RunDialsift(args, cwd);
    return std::to_string(run.status) + "|" + run.out;
  });
}

TEST(LimitsE2eTest, TreeDeeperThanAnyPathFindsEveryListUnderALowDescriptorLimit) {
  constexpr int kDepth = 10000;
  TempDir dir;
  ::mkdir((dir / "deep").c_str(), 0755);
  const std::string bottom = "Bottom Board  (908) 526-9913  14.4 24hrs\r\n";
  const std::string middle = "Middle Board  (908) 231-0001  2400 24hrs\r\n";
  const std::string near = "Near Board  (908) 254-0002  2400 24hrs\r\n";
  const std::string top = "Top Board  (908) 525-0003  2400 24hrs\r\n";
  // Past the bottom the walk climbs back through every level to the lists after it.
  const DeepTree tree(dir / "deep", kDepth, {{kDepth, bottom}, {5000, middle}, {100, near}});
  WriteFile(dir / "deep/z.txt", top);
  const auto line = [](const std::string& name, const std::string& text) {
    return name + ":" + text.substr(0, text.size() - 2) + "\n";
  };
  const std::string want = "0|" + line(DeepTree::Name("deep", kDepth, "bottom.txt"), bottom) +
                           line(DeepTree::Name("deep", 5000, "e.txt"), middle) +
                           line(DeepTree::Name("deep", 100, "e.txt"), near) +
                           line("deep/z.txt", top);
  ASSERT_GT(DeepTree::Name("deep", kDepth, "bottom.txt").size(), std::size_t{PATH_MAX});
  for (const std::string threads : {"1", "4"}) {
    const std::string got =
        RunWithDescriptorLimit({"--area", "908", "-j", threads, "deep"}, dir.Path(), 1024);
    EXPECT_TRUE(got == want) << "-j " << threads << support::Difference(got, want);
  }
}

TEST(LimitsE2eTest, ManyListsOnManyThreadsUnderATinyDescriptorLimitLoseNone) {
  TempDir dir;
  std::string want = "0|";
  for (const std::string folder : {"a", "b", "c"}) {
    ::mkdir((dir / folder).c_str(), 0755);
    for (int i = 0; i < 1000; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%04d.txt", i);
      const std::string line = "Board " + folder + std::to_string(i) + "  (908) 526-9913";
      WriteFile(dir / (folder + "/" + name), line + "\r\n");
      want += folder + "/" + name + ":" + line + "\n";
    }
  }
  // Fewer descriptors than threads: lists wait for each other's, none is lost to the limit.
  for (const std::string threads : {"15", "2"}) {
    const std::string got =
        RunWithDescriptorLimit({"--area", "908", "-j", threads, "a", "b", "c"}, dir.Path(), 10);
    EXPECT_TRUE(got == want) << "-j " << threads << support::Difference(got, want);
  }
}

}  // namespace
}  // namespace dialsift
