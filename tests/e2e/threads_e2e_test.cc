// A list long enough to be searched on every core, through the built program: the same bytes
// as on one core (the console, the result, the status), and a read that fails in the middle
// of it ends the run as it does there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/board_lines.h"
#include "support/read_fault.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

using support::InChild;
using support::ReadFile;
using support::TempDir;
using support::WriteFile;

// Above the size from which the program searches a list on several threads.
constexpr std::size_t kLongList = std::size_t{9} << 20;

const std::string& LongList() {
  static const std::string list = [] {
    std::mt19937 random(1982);
    const std::vector<std::string> codes = {"525", "231", "526", "908"};
    std::string bytes;
    while (bytes.size() < kLongList) {
      bytes += support::RandomBoardLine(random, codes);
      if (random() % 7 == 0) bytes += " South Jersey";
      bytes += "\r\n";
    }
    return bytes;
  }();
  return list;
}

// The cores this process may run on.
int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// In a forked child: this process and what it starts from now on run on one core only.
std::string KeepToOneCore() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return "getaffinity failed";
  int first = 0;
  while (!CPU_ISSET(first, &set)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  return ::sched_setaffinity(0, sizeof one, &one) == 0 ? "" : "setaffinity failed";
}

const std::string kExchanges = "908\r\n526\r\n231\r\n525\r\n";

// What a run left: its console, status, and every file of its folder but the list, by name.
std::string Outcome(const support::RunResult& r, const std::string& dir) {
  std::string outcome = "status " + std::to_string(r.status) + "\n" + r.out;
  for (const std::string& name : support::FolderNames(dir)) {
    if (name == "big.txt") continue;
    outcome += "== " + name + "\n" + ReadFile(dir + "/" + name);
  }
  return outcome;
}

// Makes `dir` afresh with `list` (the long list) and the exchange file alone.
void FreshFolder(const std::string& dir, const std::string& list = LongList()) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directory(dir);
  WriteFile(dir + "/big.txt", list);
  WriteFile(dir + "/dialsift.xch", kExchanges);
}

std::string RunInFreshFolder(const std::vector<std::string>& args, const std::string& dir,
                             const std::string& list = LongList()) {
  FreshFolder(dir, list);
  return Outcome(support::RunDialsift(args, dir), dir);
}

const std::vector<std::vector<std::string>> kSearches = {{"big.txt", "908"},
                                                         {"big.txt", "\"south"},
                                                         {"big.txt", "\"jersey\""},
                                                         {"big.txt"},
                                                         {"big.txt", "na"}};

TEST(ThreadsE2eTest, LongListGivesTheSameBytesOnEveryCoreAsOnOne) {
  if (UsableCores() < 2) DIALSIFT_CANNOT_STAGE("one core: nothing to compare with");
  TempDir dir;
  for (const std::vector<std::string>& args : kSearches) {
    SCOPED_TRACE(args.size() == 2 ? args[1] : "local");
    const std::string many = RunInFreshFolder(args, dir / "many");
    const std::string one = InChild([&] {
      const std::string why = KeepToOneCore();
      return why.empty() ? RunInFreshFolder(args, dir / "one") : why;
    });
    ASSERT_GT(many.size(), std::size_t{1} << 20) << many.substr(0, 400);
    // Compared as a whole: a difference shows where it begins.
    EXPECT_TRUE(many == one) << support::Difference(many, one);
  }
}

// A hit whose line runs on past the first pieces: the result's lines end as that line does,
// known only from a later piece, and the hits before and after it come in list order.
TEST(ThreadsE2eTest, FirstLineLongerThanPiecesGivesTheResultOfOneCore) {
  if (UsableCores() < 2) DIALSIFT_CANNOT_STAGE("one core: nothing to compare with");
  TempDir dir;
  const std::string list =
      "FIRST BOARD (908) 526-1111 " + std::string(std::size_t{300} << 10, 'x') + "\n" + LongList();
  for (const std::vector<std::string>& args : {kSearches[0], kSearches[3]}) {
    SCOPED_TRACE(args.size() == 2 ? args[1] : "local");
    const std::string many = RunInFreshFolder(args, dir / "many", list);
    const std::string one = InChild([&] {
      const std::string why = KeepToOneCore();
      return why.empty() ? RunInFreshFolder(args, dir / "one", list) : why;
    });
    // The result comes before the exchange file in the outcome, its lines ending as the first.
    const std::size_t result = many.find("\n== big.");
    const std::size_t exchanges = many.find("\n== dialsift.xch");
    ASSERT_LT(result, exchanges);
    const std::string saved = many.substr(result, exchanges - result);
    EXPECT_NE(saved.find("FIRST BOARD (908) 526-1111 xxx"), std::string::npos);
    EXPECT_EQ(saved.find("\r\n"), std::string::npos);
    EXPECT_TRUE(many == one) << support::Difference(many, one);
  }
}

// Runs the binary as RunDialsift does, with no process or thread to be had past those its user
// has: a process limit of 1. Works for an ordinary user alone (root passes the limit).
support::RunResult RunWithoutThreads(const std::vector<std::string>& args, const std::string& cwd) {
  return support::RunDialsift(args, cwd, [] {
    // AddressSanitizer's leak check at the exit needs a thread of its own.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":detect_leaks=0").c_str(),
             1);
    const rlimit one{1, 1};
    if (::setrlimit(RLIMIT_NPROC, &one) != 0) ::_exit(126);
  });
}

// Where no thread can be started (an ordinary user at a process limit), both forms give the
// bytes they give with their threads, and leave nothing behind.
TEST(ThreadsE2eTest, WhereNoThreadCanStartTheBytesAreThoseOfEveryCore) {
  if (UsableCores() < 2) DIALSIFT_CANNOT_STAGE("one core: nothing to compare with");
  TempDir dir;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.Path().c_str(), 65534, 65534), 0);
  }
  std::vector<std::vector<std::string>> runs = kSearches;
  runs.push_back({"--area", "908", "-c", "big.txt"});
  runs.push_back({"--text", "south", "-n", "big.txt"});
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const std::string report = InChild([&]() -> std::string {
      if (std::string why = support::BecomeOrdinaryUser(); !why.empty()) return why;
      const std::string free = RunInFreshFolder(args, dir / "free");
      FreshFolder(dir / "limited");
      const std::string limited =
          Outcome(RunWithoutThreads(args, dir / "limited"), dir / "limited");
      if (!free.starts_with("status 0\n")) return "the run with threads failed: " + free;
      return free == limited ? "" : support::Difference(limited, free);
    });
    DIALSIFT_SKIP_IF_NOT_STAGED(report);
    EXPECT_EQ(report, "");
  }
}

// On a terminal the progress mark follows the pieces, but what stays on the screen is the same.
TEST(ThreadsE2eTest, LongListOnATerminalEndsWithTheSameScreenAsOnOneCore) {
  DIALSIFT_SKIP_WITHOUT_TMUX();
  if (UsableCores() < 2) DIALSIFT_CANNOT_STAGE("one core: nothing to compare with");
  TempDir dir;
  for (const std::vector<std::string>& args : {kSearches[0], kSearches[1], kSearches[3]}) {
    SCOPED_TRACE(args.size() == 2 ? args[1] : "local");
    FreshFolder(dir / "many");
    const support::TerminalRun many = support::RunInTmux(args, dir / "many");
    FreshFolder(dir / "one");
    // The terminal's server, and the program in it, start from this thread: held to one core.
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    ASSERT_EQ(KeepToOneCore(), "");
    const support::TerminalRun one = support::RunInTmux(args, dir / "one");
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_NE(many.screen.find("Saved List to big."), std::string::npos) << many.screen;
    EXPECT_EQ(many.screen, one.screen);
    EXPECT_EQ(many.cursor_visible, one.cursor_visible);
  }
}

// A FIFO is read ahead into pieces, the bytes the first read took included.
TEST(ThreadsE2eTest, LongListFromAFifoGivesTheSameBytesAsFromAFile) {
  if (UsableCores() < 2) DIALSIFT_CANNOT_STAGE("one core: nothing to compare with");
  TempDir dir;
  for (const std::vector<std::string>& args : {kSearches[0], kSearches[3]}) {
    const std::string file = RunInFreshFolder(args, dir / "file");
    const std::string fifo_dir = dir / "fifo";
    std::filesystem::remove_all(fifo_dir);
    std::filesystem::create_directory(fifo_dir);
    WriteFile(fifo_dir + "/dialsift.xch", kExchanges);
    ASSERT_EQ(::mkfifo((fifo_dir + "/big.txt").c_str(), 0600), 0);
    std::thread writer([&] {
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      const int fd = ::open((fifo_dir + "/big.txt").c_str(), O_WRONLY | O_CLOEXEC);
      const std::string& list = LongList();
      for (std::size_t done = 0; fd >= 0 && done < list.size();) {
        const ssize_t n =
            ::write(fd, list.data() + done, std::min<std::size_t>(list.size() - done, 100000));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      if (fd >= 0) ::close(fd);
    });
    const support::RunResult r = support::RunDialsift(args, fifo_dir);
    writer.join();
    EXPECT_EQ(Outcome(r, fifo_dir), file) << (args.size() == 2 ? args[1] : "local");
  }
}

// A read that fails in the middle of a long list: on every core as on one, the lines read
// before it are searched and shown, then the fatal I/O stop; the earlier result is kept and no
// temporary is left.
TEST(ThreadsE2eTest, ReadErrorInTheMiddleOfALongListAsOnOneCore) {
  if (UsableCores() < 2) DIALSIFT_CANNOT_STAGE("one core: nothing to compare with");
  TempDir dir;
  // Inside the first of the reads, and of the pieces, that begin at 20 x 256 KiB.
  const std::uint64_t failing_from = std::uint64_t{20} * 256 * 1024 + 1000;
  for (const std::vector<std::string>& args : {kSearches[0], kSearches[1], kSearches[3]}) {
    SCOPED_TRACE(args.size() == 2 ? args[1] : "local");
    auto run = [&](const std::string& folder) {
      FreshFolder(folder);
      const std::string result = args.size() == 1   ? "big.LOC"
                                 : args[1] == "908" ? "big.908"
                                                    : "big.STR";
      WriteFile(folder + "/" + result, "EARLIER RESULT\r\n");
      support::FaultedRun faulted =
          support::RunDialsiftWithReadError(args, folder, folder + "/big.txt", failing_from, EIO);
      if (!faulted.refused.empty()) return faulted.refused;
      return "failed at " + (faulted.failed_at ? std::to_string(*faulted.failed_at) : "none") +
             "\n" + Outcome(faulted.run, folder);
    };
    const std::string many = run(dir / "many");
    DIALSIFT_SKIP_IF_NOT_STAGED(many);
    const std::string one = InChild([&] {
      const std::string why = KeepToOneCore();
      return why.empty() ? run(dir / "one") : why;
    });
    EXPECT_EQ(many, one);
    EXPECT_TRUE(many.starts_with("failed at 5242880\nstatus 5\n")) << many.substr(0, 200);
    EXPECT_NE(many.find("Runtime error 005 at read from big.txt (Input/output error).\n== "),
              std::string::npos);
    EXPECT_NE(many.find("EARLIER RESULT\r\n"), std::string::npos);
    for (const auto& e : std::filesystem::directory_iterator(dir / "many")) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
    }
  }
}

// A result write that fails in the middle of a long result, while the writes run on another
// thread: the run still ends with the fatal I/O stop naming the result, the earlier result
// kept and no temporary left, as on one core; what the console showed before the stop is the
// start of what the whole search shows.
TEST(ThreadsE2eTest, ResultWriteFailingInTheMiddleEndsTheRunAsOnOneCore) {
  if (UsableCores() < 2) DIALSIFT_CANNOT_STAGE("one core: nothing to compare with");
  TempDir dir;
  FreshFolder(dir / "whole");
  const std::string whole = support::RunDialsift(kSearches[0], dir / "whole").out;
  const std::string stop = "Runtime error 101 at write to big.908 (File too large).\n";
  auto run = [&](const std::string& folder, bool one_core) {
    return InChild([&]() -> std::string {
      if (one_core) {
        if (std::string why = KeepToOneCore(); !why.empty()) return why;
      }
      FreshFolder(folder);
      WriteFile(folder + "/big.908", "EARLIER RESULT\r\n");
      ::signal(SIGXFSZ, SIG_DFL);
      // The result takes some MiB: its writes fail after a few chunks.
      const rlim_t bytes = rlim_t{256} * 1024;
      const rlimit limit{bytes, bytes};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
      const support::RunResult r = support::RunDialsift(kSearches[0], folder);
      std::string files;
      for (const std::string& name : support::FolderNames(folder)) files += name + " ";
      const bool prefix =
          r.out.ends_with(stop) && whole.starts_with(r.out.substr(0, r.out.size() - stop.size()));
      return "status " + std::to_string(r.status) + (prefix ? " console a prefix " : " ") + files +
             ReadFile(folder + "/big.908");
    });
  };
  const std::string many = run(dir / "many", false);
  EXPECT_EQ(many, "status 101 console a prefix big.908 big.txt dialsift.xch EARLIER RESULT\r\n");
  EXPECT_EQ(many, run(dir / "one", true));
}

}  // namespace
}  // namespace dialsift
