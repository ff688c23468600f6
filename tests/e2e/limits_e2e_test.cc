// Both forms within the process's limits, through the built program: a tree deeper than any
// path the system opens, and many lists on many threads, under a low descriptor limit; a
// long list under limits on memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/archive_fixture.h"
#include "support/board_lines.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

using support::InChild;
using support::ReadFile;
using support::RunDialsift;
using support::TempDir;
using support::WriteFile;

constexpr int kFolderFlags = O_RDONLY | O_CLOEXEC | O_DIRECTORY;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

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
  DeepTree(const std::string& top, int depth, const std::vector<std::pair<int, std::string>>& files)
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
    if (kSanitized) {
      // The leak check at the end takes descriptors of its own, which the limit may leave
      // it none of: its failure would end a whole run with the sanitizer's status.
      const char* options = std::getenv("ASAN_OPTIONS");
      const std::string no_leaks =
          std::string(options != nullptr ? options : "") + ":detect_leaks=0";
      ::setenv("ASAN_OPTIONS", no_leaks.c_str(), 1);
    }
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
  // The sanitizers' runtime takes a pipe to test memory before a virtual call: it needs a few
  // left beside the program's.
  const rlim_t limit = kSanitized ? 16 : 10;
  for (const std::string threads : {"15", "2"}) {
    const std::string got =
        RunWithDescriptorLimit({"--area", "908", "-j", threads, "a", "b", "c"}, dir.Path(), limit);
    EXPECT_TRUE(got == want) << "-j " << threads << support::Difference(got, want);
  }
}

// Zips named on the command line: handed to workers with descriptors of their own where the
// limit leaves room for them, walked by the first thread where it does not; none lost either
// way, the bytes those of one thread.
TEST(LimitsE2eTest, ArchivesNamedOnTheCommandLineUnderAnyDescriptorLimitLoseNone) {
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    const std::string line = "Board " + std::to_string(i) + "  (908) 526-9913\r\n";
    names.push_back("a" + std::to_string(10 + i) + ".zip");
    support::WriteArchive(dir / names.back(), ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                          {{"ONE.TXT", line}, {"TWO.TXT", line + line}});
  }
  const auto run = [&](const char* threads, rlim_t limit) {
    std::vector<std::string> args = {"--area", "908", "-n", threads};
    args.insert(args.end(), names.begin(), names.end());
    return RunWithDescriptorLimit(args, dir.Path(), limit);
  };
  const std::string want = run("-j1", 1024);
  ASSERT_EQ(want.substr(0, 2), "0|");
  EXPECT_NE(want.find("a21.zip:TWO.TXT:2:Board 11"), std::string::npos) << want;
  for (const rlim_t limit : {kSanitized ? rlim_t{16} : rlim_t{10}, rlim_t{48}, rlim_t{1024}}) {
    const std::string got = run("-j4", limit);
    EXPECT_TRUE(got == want) << limit << support::Difference(got, want);
  }
}

// An address space limited below what the sanitizers reserve for themselves: those builds
// cannot run under it at all, and leave the tests below out.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

// A list long enough to be searched in pieces on several threads.
std::string LongList() {
  std::mt19937 random(1993);
  const std::vector<std::string> codes = {"525", "231", "908"};
  std::string bytes;
  while (bytes.size() < (std::size_t{9} << 20) + 300000) {
    bytes += support::RandomBoardLine(random, codes) + "\r\n";
  }
  return bytes;
}

// What a run under RLIMIT_AS at `mib` MiB gave: its status (or signal), standard output, and
// standard error.
struct LimitedRun {
  support::RunResult run;
  std::string err;
};

// The limit is set in the program's own process alone: the test's would not fit under it.
LimitedRun RunWithMemoryLimit(const std::vector<std::string>& args, const TempDir& dir,
                              rlim_t mib) {
  const std::string err_path = dir / "err.log";
  const std::string binary = support::BinaryPath();
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const rlimit limit{mib << 20, mib << 20};
    if (err < 0 || ::dup2(err, STDERR_FILENO) < 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) {
      ::_exit(126);
    }
    support::ExecDialsift(args, dir.Path(), binary, fds);
  }
  ::close(fds[1]);
  LimitedRun limited;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
    limited.run.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  support::NoteStatus(status, limited.run);
  limited.err = ReadFile(err_path);
  ::unlink(err_path.c_str());
  return limited;
}

// From too little memory to start the search to more than it needs.
constexpr rlim_t kLimitsMib[] = {8, 12, 16, 24, 32, 48, 64, 100, 150, 250};

TEST(LimitsE2eTest, ClassicFormShortOfMemoryStopsInOrderOrSavesTheWholeResult) {
  TempDir dir;
  WriteFile(dir / "nj.txt", LongList());
  const support::RunResult full = RunDialsift({"nj.txt", "908"}, dir.Path());
  ASSERT_EQ(full.status, 0);
  const std::string result = ReadFile(dir / "nj.908");
  int stops = 0;
  for (const rlim_t mib : kLimitsMib) {
    WriteFile(dir / "nj.908", "EARLIER RESULT\r\n");
    const LimitedRun limited = RunWithMemoryLimit({"nj.txt", "908"}, dir, mib);
    const support::RunResult& run = limited.run;
    const std::string at = std::to_string(mib) + " MiB: status " + std::to_string(run.status) +
                           ", signal " + std::to_string(run.signal) + ", " + limited.err;
    ASSERT_EQ(run.signal, 0) << at;
    // The loader itself may not fit: nothing of the run happened.
    if (run.status == 127 && run.out.empty()) continue;
    std::string names;
    for (const std::string& name : support::FolderNames(dir.Path())) names += name + " ";
    EXPECT_EQ(names, "nj.908 nj.txt ") << at;
    if (run.status == 0) {
      EXPECT_TRUE(run.out == full.out) << at;
      EXPECT_TRUE(ReadFile(dir / "nj.908") == result) << at;
      continue;
    }
    ++stops;
    EXPECT_EQ(ReadFile(dir / "nj.908"), "EARLIER RESULT\r\n") << at;
    const std::string memory =
        "Runtime error 012 at memory for the search of nj.txt (Cannot allocate memory).\n";
    const std::string thread =
        "Runtime error 011 at a thread for the search of nj.txt (Resource temporarily "
        "unavailable).\n";
    const bool told = (run.status == 12 && run.out.ends_with(memory)) ||
                      (run.status == 11 && run.out.ends_with(thread));
    EXPECT_TRUE(told) << at
                      << run.out.substr(run.out.size() -
                                        std::min<std::size_t>(200, run.out.size()));
  }
  EXPECT_GT(stops, 0) << "no limit was low enough to stop the search";
}

TEST(LimitsE2eTest, FilterFormShortOfMemorySaysSoOrGivesEveryLine) {
  TempDir dir;
  WriteFile(dir / "nj.txt", LongList());
  // Its lines hold NUL bytes: shown as text.
  const support::RunResult full = RunDialsift({"--area", "908", "-a", "nj.txt"}, dir.Path());
  ASSERT_EQ(full.status, 0);
  int stops = 0;
  for (const rlim_t mib : kLimitsMib) {
    const LimitedRun limited = RunWithMemoryLimit({"--area", "908", "-a", "nj.txt"}, dir, mib);
    const support::RunResult& run = limited.run;
    const std::string at = std::to_string(mib) + " MiB: status " + std::to_string(run.status) +
                           ", signal " + std::to_string(run.signal) + ", " + limited.err;
    ASSERT_EQ(run.signal, 0) << at;
    if (run.status == 127 && run.out.empty()) continue;
    if (run.status == 0) {
      EXPECT_TRUE(run.out == full.out) << at;
      EXPECT_EQ(limited.err, "") << at;
      continue;
    }
    ++stops;
    EXPECT_EQ(run.status, 2) << at;
    // The run's own failure, not a list's; what was found before it is whole lines of the list.
    const bool told = limited.err == "dialsift: out of memory\n" ||
                      limited.err.starts_with("dialsift: cannot start a thread: ");
    EXPECT_TRUE(told) << at;
    EXPECT_TRUE(full.out.starts_with(run.out)) << at;
    EXPECT_TRUE(run.out.empty() || run.out.ends_with("\n")) << at;
  }
  EXPECT_GT(stops, 0) << "no limit was low enough to stop the search";
}

// A thread costs little address space: under a limit that leaves room for one thread's work,
// every run finishes with the bytes of one thread, whatever the limit lets it start.
TEST(LimitsE2eTest, UnderAMemoryLimitEveryRunGivesTheBytesOfOneThread) {
  TempDir dir;
  const std::string list = LongList();
  WriteFile(dir / "nj.txt", list);
  WriteFile(dir / "dialsift.xch", "908\r\n231\r\n525\r\n");
  // Twenty lists, each its share of the long one.
  ASSERT_EQ(::mkdir((dir / "tree").c_str(), 0755), 0);
  const std::size_t share = list.size() / 20;
  for (std::size_t i = 0, from = 0; i < 20; ++i) {
    const std::size_t to = i == 19 ? list.size() : list.find('\n', from + share) + 1;
    WriteFile(dir / ("tree/l" + std::to_string(i) + ".txt"), list.substr(from, to - from));
    from = to;
  }
  struct Case {
    std::vector<std::string> args;
    std::string result;  // the classic form's result file, beside its console
  };
  const Case cases[] = {
      {{"nj.txt", "908"}, "nj.908"},
      {{"nj.txt", "na"}, "nj.LOC"},
      {{"--area", "908", "-a", "tree"}, ""},
      {{"--local", "--na", "-a", "tree"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> one_thread = c.args;
    // The classic form has no thread option: its bytes on every core are those of one core.
    if (c.result.empty()) one_thread.insert(one_thread.begin(), {"-j", "1"});
    const support::RunResult want = RunDialsift(one_thread, dir.Path());
    ASSERT_EQ(want.status, 0);
    const std::string want_result = c.result.empty() ? "" : ReadFile(dir / c.result);
    for (rlim_t mib = 32; mib <= 256; mib += 8) {
      const LimitedRun limited = RunWithMemoryLimit(c.args, dir, mib);
      const std::string at = std::to_string(mib) + " MiB: status " +
                             std::to_string(limited.run.status) + ", " + limited.err;
      EXPECT_EQ(limited.run.status, 0) << at;
      EXPECT_TRUE(limited.run.out == want.out) << at;
      if (!c.result.empty()) {
        EXPECT_TRUE(ReadFile(dir / c.result) == want_result) << at;
      }
    }
  }
}

#endif

}  // namespace
}  // namespace dialsift
