// Tasks run on a worker pool and taken in the order they were submitted: the one at its turn
// (the front) streams what it hands on as it goes, the others hold theirs until their turn,
// within a bound of tasks and of bytes. The taker runs the front itself when no thread has
// begun it, so the tasks end whatever the threads, down to none, and in whatever order
// the threads take them; a task past the bound waits only while another is the front, and
// the front never waits for a later one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "pool/worker_pool.h"

namespace dialsift {

/// What a task that hands on nothing but its end hands on.
struct NoChunk {
  std::size_t Memory() const { return 0; }
};

/// Tasks handing on `Chunk`s (each with `std::size_t Memory() const`). Submitted and taken
/// on one thread, the taker's; not copyable.
template <typename Chunk>
class OrderedTasks {
  struct Task;
  struct Shared;

 public:
  /// Where a task hands on its chunks.
  class Out {
   public:
    /// Hands on `chunk`. Waits while the tasks hold more than their bound and this one is not
    /// the front, or, for the front, while the taker is that far behind.
    void Emit(Chunk chunk);

   private:
    friend class OrderedTasks;
    Out(Shared& shared, Task& task, const std::function<void(Chunk&)>* direct)
        : shared_(shared), task_(task), direct_(direct) {}
    Shared& shared_;
    Task& task_;
    const std::function<void(Chunk&)>* direct_;  // the taker, when it runs the task itself
  };
  using Body = std::function<void(Out& out)>;

  /// At most `max_tasks` tasks submitted and not taken, and about `max_bytes` held by them
  /// (their inputs and the chunks not taken yet), run on `pool`.
  OrderedTasks(WorkerPool& pool, std::size_t max_tasks, std::size_t max_bytes)
      : pool_(pool), shared_(std::make_shared<Shared>()), max_tasks_(max_tasks) {
    shared_->max_bytes = max_bytes;
  }
  /// Stops: tasks not begun are dropped, running ones end at their next Emit or by themselves.
  ~OrderedTasks() { Stop(); }
  OrderedTasks(const OrderedTasks&) = delete;
  OrderedTasks& operator=(const OrderedTasks&) = delete;

  /// Tasks submitted and not taken.
  std::size_t Size() const { return tasks_.size(); }
  bool Empty() const { return tasks_.empty(); }
  /// Whether a task holding `bytes` may be submitted now without passing the bounds; always
  /// when none is waiting.
  bool HasRoom(std::size_t bytes) const {
    if (tasks_.empty()) return true;
    const std::lock_guard lock(shared_->mutex);
    return tasks_.size() < max_tasks_ && shared_->held + bytes <= shared_->max_bytes;
  }
  /// Submits `body`, which holds `bytes` of input until it ends, after those submitted before.
  void Submit(Body body, std::size_t bytes = 0) {
    auto task = std::make_shared<Task>(std::move(body), bytes);
    {
      const std::lock_guard lock(shared_->mutex);
      shared_->held += bytes;
      if (shared_->front == nullptr) shared_->front = task.get();
    }
    tasks_.push_back(task);
    // No thread to run it: the taker runs it at its turn.
    pool_.Post(
        [shared = shared_, task] {
          if (Claim(*shared, *task)) Run(*shared, *task, nullptr);
        },
        tasks_.size());
  }
  /// Whether the front task has ended (its chunks may still wait to be taken).
  bool FrontDone() const {
    if (tasks_.empty()) return false;
    const std::lock_guard lock(shared_->mutex);
    return tasks_.front()->state == State::kDone;
  }
  /// Takes the front task: `take` has each of its chunks, in order, as they come (run here
  /// when no thread has begun it), then this returns, or throws what the task threw.
  void TakeFront(const std::function<void(Chunk&)>& take) {
    const std::shared_ptr<Task> task = tasks_.front();
    Shared& s = *shared_;
    if (Claim(s, *task)) Run(s, *task, &take);
    std::unique_lock lock(s.mutex);
    for (;;) {
      s.taken.wait(lock, [&] { return task->state == State::kDone || !task->chunks.empty(); });
      if (task->chunks.empty()) break;
      Chunk chunk = std::move(task->chunks.front());
      task->chunks.pop_front();
      const std::size_t memory = chunk.Memory();
      s.held -= memory;
      task->chunk_bytes -= memory;
      s.WakeForRoom();
      lock.unlock();
      take(chunk);
      lock.lock();
    }
    tasks_.pop_front();
    s.front = tasks_.empty() ? nullptr : tasks_.front().get();
    // The new front may be waiting with the others.
    if (s.others_waiting > 0) s.room.notify_all();
    lock.unlock();
    if (task->error) std::rethrow_exception(task->error);
  }
  /// Ends every task: the same as the destructor, for a taker that stops early.
  void Stop() {
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    s.stopping = true;
    for (const std::shared_ptr<Task>& task : tasks_) {
      if (task->state == State::kQueued) task->state = State::kDone;
    }
    s.room.notify_all();
    s.front_room.notify_all();
    s.taken.wait(lock, [&] {
      for (const std::shared_ptr<Task>& task : tasks_) {
        if (task->state != State::kDone) return false;
      }
      return true;
    });
    tasks_.clear();
    s.front = nullptr;
    s.held = 0;
    s.stopping = false;
  }

 private:
  enum class State { kQueued, kRunning, kDone };
  // Thrown from Emit in a task that is to end because the tasks are stopped.
  struct Stopped {};

  struct Task {
    Task(Body b, std::size_t input) : body(std::move(b)), bytes(input) {}
    Body body;
    std::size_t bytes;
    State state = State::kQueued;  // guarded by Shared::mutex
    std::deque<Chunk> chunks;      // handed on and not taken; guarded likewise
    std::size_t chunk_bytes = 0;   // their memory
    std::exception_ptr error;      // set before the task is done
  };

  // What the tasks' threads share with the taker; it outlives both.
  struct Shared {
    // Under the lock: wakes the front when the taker has caught up with it, and the others
    // once half the bound is free, not at every chunk taken.
    void WakeForRoom() {
      if (front_waiting && front != nullptr && front->chunk_bytes <= FrontBound()) {
        front_room.notify_one();
      }
      if (others_waiting > 0 && held <= max_bytes / 2) room.notify_all();
    }
    // How far the front runs ahead of the taker: a share of the bound, the others the rest.
    std::size_t FrontBound() const { return max_bytes / 4; }

    std::mutex mutex;
    std::condition_variable taken;       // the front handed on a chunk, or a task ended
    std::condition_variable front_room;  // the taker caught up with the front
    std::condition_variable room;        // half the bound is free, or the front changed
    std::size_t held = 0;
    std::size_t max_bytes = 0;
    const Task* front = nullptr;
    bool front_waiting = false;
    int others_waiting = 0;
    bool stopping = false;
  };

  // Whether `task` was queued and is now this caller's to run.
  static bool Claim(Shared& s, Task& task) {
    const std::lock_guard lock(s.mutex);
    if (task.state != State::kQueued) return false;
    task.state = State::kRunning;
    return true;
  }

  static void Run(Shared& s, Task& task, const std::function<void(Chunk&)>* direct) {
    Out out(s, task, direct);
    try {
      task.body(out);
    } catch (const Stopped&) {
    } catch (...) {
      task.error = std::current_exception();
    }
    task.body = nullptr;  // what it held goes before it is counted gone
    const std::lock_guard lock(s.mutex);
    task.state = State::kDone;
    s.held -= task.bytes;
    s.taken.notify_all();
    s.WakeForRoom();
  }

  WorkerPool& pool_;
  std::shared_ptr<Shared> shared_;
  std::size_t max_tasks_;
  std::deque<std::shared_ptr<Task>> tasks_;  // submitted, not taken; the taker's alone
};

template <typename Chunk>
void OrderedTasks<Chunk>::Out::Emit(Chunk chunk) {
  if (direct_ != nullptr) {
    (*direct_)(chunk);
    return;
  }
  Shared& s = shared_;
  std::unique_lock lock(s.mutex);
  if (s.stopping) throw Stopped{};
  const std::size_t memory = chunk.Memory();
  s.held += memory;
  task_.chunk_bytes += memory;
  task_.chunks.push_back(std::move(chunk));
  if (s.front == &task_) s.taken.notify_all();
  for (;;) {
    if (s.stopping) throw Stopped{};
    if (s.front == &task_) {
      if (task_.chunk_bytes <= s.FrontBound()) return;
      s.front_waiting = true;
      s.front_room.wait(lock);
      s.front_waiting = false;
    } else {
      if (s.held <= s.max_bytes) return;
      ++s.others_waiting;
      s.room.wait(lock);
      --s.others_waiting;
    }
  }
}

}  // namespace dialsift
