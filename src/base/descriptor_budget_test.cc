// The descriptor budget: lists beyond its count wait, and "Too many open files" while another
// list is open waits for it rather than failing.
#include "base/descriptor_budget.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace dialsift {
namespace {

using namespace std::chrono_literals;

constexpr int kFlags = O_RDONLY | O_CLOEXEC;

TEST(DescriptorBudget, KeepsWhatTheCallerKeepsAndTheSpareOutOfItsCount) {
  EXPECT_EQ(DescriptorBudget(100, 20).Lists(), 76u);
  // However little is left, one list at a time still goes.
  EXPECT_EQ(DescriptorBudget(10, 20).Lists(), 1u);
  EXPECT_EQ(DescriptorBudget(0, 0).Lists(), 1u);
}

TEST(DescriptorBudget, ListsBeyondItsCountWaitForOneToClose) {
  DescriptorBudget budget(7, 2);  // one list at a time
  ASSERT_EQ(budget.Lists(), 1u);
  const int first = budget.Open(AT_FDCWD, "/", kFlags);
  ASSERT_GE(first, 0);
  std::atomic<int> second{-2};
  std::thread opener([&] { second = budget.Open(AT_FDCWD, "/", kFlags); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(second.load(), -2) << "opened past the count";
  budget.Close(first);
  opener.join();
  ASSERT_GE(second.load(), 0);
  budget.Close(second);
}

TEST(DescriptorBudget, OpenFailsLikeOpenatForOtherReasons) {
  DescriptorBudget budget(100, 0);
  errno = 0;
  EXPECT_EQ(budget.Open(AT_FDCWD, "/no/such/list", kFlags), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(budget.OpenOwn(AT_FDCWD, "/no/such/list", kFlags), -1);
  EXPECT_EQ(errno, ENOENT);
  // The failed open gave its place back.
  const int fd = budget.Open(AT_FDCWD, "/", kFlags);
  EXPECT_GE(fd, 0);
  budget.Close(fd);
}

// In a child whose every descriptor is taken but the ones a budget's first list holds.
std::string WithNoDescriptorLeft(const std::function<std::string(DescriptorBudget&, int)>& body) {
  return support::InChild([&]() -> std::string {
    const rlimit low{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return "setrlimit failed";
    DescriptorBudget budget(1000, 0);
    const int held = budget.Open(AT_FDCWD, "/", kFlags);
    if (held < 0) return "open failed";
    std::vector<int> filler;
    for (int fd; (fd = ::open("/", kFlags)) >= 0;) filler.push_back(fd);
    if (errno != EMFILE) return "no EMFILE";
    return body(budget, held);
  });
}

TEST(DescriptorBudget, TooManyOpenFilesWaitsForAnotherListToClose) {
  const std::string report = support::InChild([]() -> std::string {
    const rlimit low{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return "setrlimit failed";
    DescriptorBudget budget(1000, 0);
    const int held = budget.Open(AT_FDCWD, "/", kFlags);
    if (held < 0) return "open failed";
    std::atomic<int> step{0};
    std::atomic<int> again{-1};
    // Started while descriptors are left: the sanitizers' runtime wants some at a thread's
    // start. It closes a list each time the test has met the full table.
    std::atomic<bool> started{false};
    std::thread closer([&] {
      started = true;
      for (const int turn : {0, 1}) {
        while (step.load() == turn) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(100ms);
        const int list = turn == 0 ? held : again.load();
        if (list >= 0) budget.Close(list);
      }
      // Its end, too, wants descriptors in a sanitized build.
      while (step.load() != 3) std::this_thread::sleep_for(1ms);
    });
    while (!started.load()) std::this_thread::sleep_for(1ms);
    std::vector<int> filler;
    for (int fd; (fd = ::open("/", kFlags)) >= 0;) filler.push_back(fd);
    const bool full = errno == EMFILE;
    step = 1;
    const int worker = budget.Open(AT_FDCWD, "/", kFlags);
    if (worker >= 0) budget.Close(worker);
    // The place given back is the one left: the walk's own open waits the same way.
    again = budget.Open(AT_FDCWD, "/", kFlags);
    step = 2;
    const int own = budget.OpenOwn(AT_FDCWD, "/", kFlags);
    for (const int fd : filler) ::close(fd);
    step = 3;
    closer.join();
    if (!full) return "no EMFILE";
    return std::string(worker < 0 ? "worker failed" : own < 0 ? "own failed" : "both opened");
  });
  EXPECT_EQ(report, "both opened");
}

TEST(DescriptorBudget, TooManyOpenFilesFailsWhenNoOtherListCanClose) {
  const std::string report = WithNoDescriptorLeft([](DescriptorBudget& budget, int held) {
    // A list open that does not close: the walk's own open gives up after its patience.
    const auto start = std::chrono::steady_clock::now();
    const int own = budget.OpenOwn(AT_FDCWD, "/", kFlags, 200ms);
    const int own_err = errno;
    const bool waited_long = std::chrono::steady_clock::now() - start >= 1s;
    // No list open at all: nothing to wait for.
    budget.Close(held);
    if (::open("/", kFlags) < 0) return std::string("refill failed");
    const int fd = budget.Open(AT_FDCWD, "/", kFlags);
    const int open_err = errno;
    return std::to_string(own) + " " + std::strerror(own_err) + " | " + std::to_string(fd) + " " +
           std::strerror(open_err) + (waited_long ? " (waited too long)" : "");
  });
  EXPECT_EQ(report, "-1 Too many open files | -1 Too many open files");
}

}  // namespace
}  // namespace dialsift
