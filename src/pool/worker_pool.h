// The threads that search: started one by one as jobs come and none is idle, never more
// than a limit, kept for the next jobs, every asynchronous signal blocked in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace dialsift {

class WorkerPool {
 public:
  /// Starts a thread running `body`: std::thread's constructor, replaced in tests by one that
  /// fails. Throws (std::system_error, std::bad_alloc) when the thread cannot be had.
  using Starter = std::function<std::thread(std::function<void()> body)>;

  /// At most `max_threads` threads, started by `starter` (empty: std::thread).
  explicit WorkerPool(unsigned max_threads, Starter starter = {});
  /// Waits for the jobs running; jobs queued and not begun are dropped.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  /// The process's pool: UsableCores() threads at most.
  static WorkerPool& OfProcess();

  /// At most `max_threads` threads from now on (at least 1); threads started stay.
  void LimitThreads(unsigned max_threads);
  /// The most threads the pool may run.
  unsigned MaxThreads() const;
  /// How many threads have been started so far.
  unsigned Started() const;

  /// Queues `job` to run on one of the threads, starting one for it when none is idle, the
  /// limit allows and fewer than `useful` run (the jobs its poster has in flight, so that a
  /// list of three pieces starts three threads at most). A thread that cannot be started is
  /// not an error: the threads there are run the job, and no more starts are tried. False
  /// when there is no thread at all to run it; the job is then dropped and the caller must
  /// run its work itself.
  bool Post(std::function<void()> job, std::size_t useful = SIZE_MAX);

 private:
  struct State;
  static void Work(State& state);
  void StartThread();
  // A forked child has none of the threads: the pool starts afresh, the parent's state left
  // untouched (its locks and waits may be held by threads that are not there).
  void Forget();

  std::unique_ptr<State> state_;
  Starter starter_;
};

}  // namespace dialsift
