/*
 * Checks how many threads a WorkerPool starts, what Post answers when a start fails, which signals
 * its threads block, and that the process's pool works after a fork. To make thread counts exact,
 * jobs park in a Gate; the test waits until the expected number has arrived, reads Started(), then
 * opens the gate. Failing starts come from an injected starter that throws and counts its calls.
 * Jobs hold the test's locals by reference, so tests with a counter spin until it reaches its
 * final value.
 */
#include "pool/worker_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "support/test_support.h"

namespace dialsift {
namespace {

// Holds jobs until opened, so that each posted job keeps its thread busy.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mutex_);
    // Arrivals are counted and never taken back, so WaitForWaiting(n) means n jobs have come so
    // far. Both kinds of waiter share `changed_`, hence notify_all.
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void WaitForWaiting(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ >= n; });
  }
  void Open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

// A starter that fails once `allowed` threads were started, as pthread_create does at a
// process limit.
WorkerPool::Starter FailingAfter(int allowed, std::atomic<int>& tries) {
  return [allowed, &tries](std::function<void()> body) {
    if (tries++ >= allowed) throw std::system_error(EAGAIN, std::generic_category());
    return std::thread(std::move(body));
  };
}

TEST(WorkerPoolTest, StartsThreadsOnlyAsJobsNeedThemUpToTheLimit) {
  Gate gate;
  WorkerPool pool(4);
  EXPECT_EQ(pool.Started(), 0U);
  std::atomic<int> ran{0};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pool.Post([&] {
      gate.Wait();
      ++ran;
    }));
  }
  gate.WaitForWaiting(2);
  EXPECT_EQ(pool.Started(), 2U);
  // Four of the 22 jobs can park at once; the other 18 stay queued until the gate opens.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(pool.Post([&] {
      gate.Wait();
      ++ran;
    }));
  }
  gate.WaitForWaiting(4);
  EXPECT_EQ(pool.Started(), 4U);
  gate.Open();
  while (ran.load() < 22) std::this_thread::yield();
  EXPECT_EQ(pool.Started(), 4U);
}

TEST(WorkerPoolTest, AThreadThatCannotStartLeavesTheJobsToThoseThatDid) {
  std::atomic<int> tries{0};
  WorkerPool pool(8, FailingAfter(2, tries));
  std::atomic<int> ran{0};
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(pool.Post([&] { ++ran; }));
  while (ran.load() < 50) std::this_thread::yield();
  EXPECT_LE(pool.Started(), 2U);
  // A failed start is not tried again for every job.
  EXPECT_LE(tries.load(), 3);
}

TEST(WorkerPoolTest, NoThreadAtAllRefusesTheJob) {
  std::atomic<int> tries{0};
  WorkerPool pool(4, FailingAfter(0, tries));
  // A plain bool is enough, since no thread ever starts to write it.
  bool ran = false;
  EXPECT_FALSE(pool.Post([&] { ran = true; }));
  EXPECT_FALSE(pool.Post([&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(pool.Started(), 0U);
  // The second Post is refused without another call to the starter.
  EXPECT_EQ(tries.load(), 1);
}

TEST(WorkerPoolTest, ThreadsBlockEveryAsynchronousSignalAndTheCallerKeepsItsMask) {
  sigset_t before;
  // With a null set, pthread_sigmask changes nothing and only reports the current mask.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &before), 0);
  WorkerPool pool(3);
  std::atomic<int> unblocked{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 6; ++i) {
    pool.Post([&] {
      sigset_t mask;
      ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE,
                               SIGXFSZ, SIGALRM, SIGCHLD, SIGUSR1, SIGWINCH}) {
        if (::sigismember(&mask, signal) != 1) ++unblocked;
      }
      ++done;
    });
  }
  while (done.load() < 6) std::this_thread::yield();
  EXPECT_EQ(unblocked.load(), 0);
  sigset_t after;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
  for (int signal = 1; signal < NSIG; ++signal) {
    // For a number sigismember rejects, both sides are -1 and still match.
    EXPECT_EQ(::sigismember(&before, signal), ::sigismember(&after, signal)) << signal;
  }
}

TEST(WorkerPoolTest, NoMoreThreadsThanThePosterHasJobsInFlight) {
  Gate gate;  // outlives the pool, whose threads wait in it
  WorkerPool pool(8);
  // The 3 passed with each job, not the pool's limit of 8, bounds the threads here.
  for (int i = 0; i < 6; ++i) pool.Post([&] { gate.Wait(); }, 3);
  gate.WaitForWaiting(3);
  EXPECT_EQ(pool.Started(), 3U);
  gate.Open();
}

// A forked child has none of its parent's threads: the process's pool starts its own there.
TEST(WorkerPoolTest, TheProcessPoolServesAForkedChild) {
  WorkerPool& pool = WorkerPool::OfProcess();
  std::atomic<bool> ran{false};
  // Running a job first gives the parent's pool a thread before the fork. In the child, the alarm
  // ends a wait that would otherwise spin forever.
  ASSERT_TRUE(pool.Post([&] { ran = true; }));
  while (!ran.load()) std::this_thread::yield();
  const std::string child = support::InChild([] {
    ::alarm(20);
    std::atomic<bool> ran_here{false};
    if (!WorkerPool::OfProcess().Post([&] { ran_here = true; })) return std::string("refused");
    while (!ran_here.load()) std::this_thread::yield();
    return std::string("ran");
  });
  EXPECT_EQ(child, "ran");
}

TEST(WorkerPoolTest, ALowerLimitStartsNoMore) {
  Gate gate;
  WorkerPool pool(8);
  // Lowered before the first Post, while no thread has started.
  pool.LimitThreads(2);
  EXPECT_EQ(pool.MaxThreads(), 2U);
  for (int i = 0; i < 6; ++i) pool.Post([&] { gate.Wait(); });
  gate.WaitForWaiting(2);
  EXPECT_EQ(pool.Started(), 2U);
  gate.Open();
}

}  // namespace
}  // namespace dialsift
