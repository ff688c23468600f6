#include "pool/ordered_tasks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace dialsift {
namespace {

// A run of numbered lines a task hands on.
struct Lines {
  std::vector<std::string> lines;
  std::size_t Memory() const {
    std::size_t m = 0;
    for (const std::string& l : lines) m += l.size() + 32;
    return m;
  }
};

using Tasks = OrderedTasks<Lines>;

// Task `n` hands on `count` lines "n/i", `per_chunk` at a time.
Tasks::Body Numbered(int n, int count, int per_chunk) {
  return [=](Tasks::Out& out) {
    Lines chunk;
    for (int i = 0; i < count; ++i) {
      chunk.lines.push_back(std::to_string(n) + "/" + std::to_string(i));
      if (static_cast<int>(chunk.lines.size()) == per_chunk) {
        out.Emit(std::move(chunk));
        chunk = Lines();
      }
    }
    if (!chunk.lines.empty()) out.Emit(std::move(chunk));
  };
}

// Every line of the front task, in the order taken.
std::vector<std::string> TakeAll(Tasks& tasks) {
  std::vector<std::string> seen;
  tasks.TakeFront([&](Lines& chunk) {
    for (std::string& line : chunk.lines) seen.push_back(std::move(line));
  });
  return seen;
}

std::vector<std::string> Expected(int n, int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(std::to_string(n) + "/" + std::to_string(i));
  return lines;
}

WorkerPool::Starter NeverStarts() {
  return [](std::function<void()>) -> std::thread {
    throw std::system_error(EAGAIN, std::generic_category());
  };
}

// Submits `count` tasks of `lines` lines each, keeping within the bound, and takes them all:
// "" when every line came in order, else the first that did not.
std::string SubmitAndTakeAll(Tasks& tasks, int count, int lines, int per_chunk) {
  int taken = 0;
  auto take_next = [&]() -> std::string {
    const std::vector<std::string> seen = TakeAll(tasks);
    if (seen != Expected(taken, lines)) return "task " + std::to_string(taken) + " differs";
    ++taken;
    return {};
  };
  for (int n = 0; n < count; ++n) {
    while (!tasks.HasRoom(0)) {
      if (std::string wrong = take_next(); !wrong.empty()) return wrong;
    }
    tasks.Submit(Numbered(n, lines, per_chunk));
  }
  while (!tasks.Empty()) {
    if (std::string wrong = take_next(); !wrong.empty()) return wrong;
  }
  return taken == count ? "" : "only " + std::to_string(taken) + " taken";
}

TEST(OrderedTasksTest, TakenInTheOrderSubmittedWhateverOrderTheyEnd) {
  WorkerPool pool(4);
  Tasks tasks(pool, 64, std::size_t{64} << 20);
  const int kTasks = 40;
  for (int n = 0; n < kTasks; ++n) {
    const Tasks::Body lines = Numbered(n, n * 50, 7);
    // The first tasks take longest, so the later ones end first.
    tasks.Submit([n, lines](Tasks::Out& out) {
      std::this_thread::sleep_for(std::chrono::milliseconds(n < 4 ? 20 - 5 * n : 0));
      lines(out);
    });
  }
  for (int n = 0; n < kTasks; ++n) ASSERT_EQ(TakeAll(tasks), Expected(n, n * 50)) << n;
  EXPECT_TRUE(tasks.Empty());
  EXPECT_LE(pool.Started(), 4U);
}

// Tasks that hand on far more than the bound, on any number of threads, with the taker
// behind: every line comes, in order, and the run ends (a stuck one is ended by the alarm).
TEST(OrderedTasksTest, TasksPastTheBoundEndOnEveryThreadCount) {
  for (const unsigned threads : {1U, 2U, 3U, 8U}) {
    const std::string result = support::InChild([threads] {
      ::alarm(60);
      WorkerPool pool(threads);
      Tasks tasks(pool, 2 * threads + 4, 4096);
      return SubmitAndTakeAll(tasks, 60, 3000, 16);
    });
    EXPECT_EQ(result, "") << threads << " threads";
  }
}

TEST(OrderedTasksTest, WithoutThreadsTheTakerRunsEveryTaskAlike) {
  WorkerPool pool(4, NeverStarts());
  Tasks tasks(pool, 6, 4096);
  EXPECT_EQ(SubmitAndTakeAll(tasks, 30, 500, 9), "");
  EXPECT_EQ(pool.Started(), 0U);
}

TEST(OrderedTasksTest, TheFrontStreamsWhileALaterTaskWaitsPastTheBound) {
  WorkerPool pool(2);
  Tasks tasks(pool, 8, 1000);
  std::atomic<bool> front_may_end{false};
  std::atomic<int> later_emitted{0};
  tasks.Submit([&](Tasks::Out& out) {
    out.Emit(Lines{{"first"}});
    while (!front_may_end.load()) std::this_thread::yield();
    out.Emit(Lines{{"last"}});
  });
  tasks.Submit([&](Tasks::Out& out) {
    for (int i = 0; i < 100; ++i) {
      out.Emit(Lines{{std::string(100, 'x')}});
      ++later_emitted;
    }
  });
  std::vector<std::string> front;
  tasks.TakeFront([&](Lines& chunk) {
    front.push_back(chunk.lines[0]);
    if (front.size() == 1) {
      // The later task stops at the bound while the front has not ended.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_LT(later_emitted.load(), 10);
      front_may_end = true;
    }
  });
  EXPECT_EQ(front, (std::vector<std::string>{"first", "last"}));
  std::size_t later = 0;
  tasks.TakeFront([&](Lines&) { ++later; });
  EXPECT_EQ(later, 100U);
}

TEST(OrderedTasksTest, AFailedTaskThrowsAtItsTurnAfterWhatItHandedOn) {
  WorkerPool pool(3);
  Tasks tasks(pool, 8, 1 << 20);
  tasks.Submit(Numbered(0, 10, 3));
  tasks.Submit([](Tasks::Out& out) {
    out.Emit(Lines{{"before"}});
    throw std::runtime_error("failed");
  });
  tasks.Submit(Numbered(2, 10, 3));
  EXPECT_EQ(TakeAll(tasks), Expected(0, 10));
  std::vector<std::string> seen;
  EXPECT_THROW(tasks.TakeFront([&](Lines& chunk) { seen.push_back(chunk.lines[0]); }),
               std::runtime_error);
  EXPECT_EQ(seen, std::vector<std::string>{"before"});
  EXPECT_EQ(TakeAll(tasks), Expected(2, 10));
}

TEST(OrderedTasksTest, StopsWithTasksWaitingAndNotTaken) {
  WorkerPool pool(2);
  std::atomic<int> begun{0};
  {
    Tasks tasks(pool, 100, 512);
    for (int n = 0; n < 50; ++n) {
      tasks.Submit([&begun, n](Tasks::Out& out) {
        ++begun;
        Numbered(n, 1000, 4)(out);
      });
    }
    EXPECT_EQ(TakeAll(tasks), Expected(0, 1000));
  }
  // The tasks waiting at the bound ended, and most were never begun.
  EXPECT_LT(begun.load(), 50);
}

}  // namespace
}  // namespace dialsift
