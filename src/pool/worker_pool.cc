#include "pool/worker_pool.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "pool/usable_cores.h"

namespace dialsift {

namespace {

// Blocks every signal that is not a fault of the thread's own while it lives, so that the
// threads started meanwhile inherit the mask: an interrupt always reaches the thread that
// handles it and cleans up.
class AsyncSignalsBlocked {
 public:
  AsyncSignalsBlocked() {
    sigset_t all;
    ::sigfillset(&all);
    for (const int own : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
      ::sigdelset(&all, own);
    }
    ::pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~AsyncSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  AsyncSignalsBlocked(const AsyncSignalsBlocked&) = delete;
  AsyncSignalsBlocked& operator=(const AsyncSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

struct WorkerPool::State {
  explicit State(unsigned max) : max_threads(max > 0 ? max : 1) {}
  std::mutex mutex;
  std::condition_variable work;
  std::deque<std::function<void()>> jobs;
  std::vector<std::thread> threads;
  unsigned max_threads;
  unsigned idle = 0;
  bool stopping = false;
  bool can_start = true;  // no start has failed
};

WorkerPool::WorkerPool(unsigned max_threads, Starter starter)
    : state_(std::make_unique<State>(max_threads)), starter_(std::move(starter)) {
  if (!starter_) {
    starter_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
  }
}

WorkerPool::~WorkerPool() {
  State& s = *state_;
  {
    const std::lock_guard lock(s.mutex);
    s.stopping = true;
    s.jobs.clear();
  }
  s.work.notify_all();
  for (std::thread& t : s.threads) t.join();
}

WorkerPool& WorkerPool::OfProcess() {
  static WorkerPool& pool = []() -> WorkerPool& {
    static WorkerPool process(UsableCores());
    ::pthread_atfork(nullptr, nullptr, [] { process.Forget(); });
    return process;
  }();
  return pool;
}

void WorkerPool::Forget() {
  const unsigned max = state_->max_threads;
  // Leaked on purpose: neither its threads nor its locks exist here to be ended or freed.
  static_cast<void>(state_.release());
  state_ = std::make_unique<State>(max);
}

void WorkerPool::LimitThreads(unsigned max_threads) {
  const std::lock_guard lock(state_->mutex);
  state_->max_threads = max_threads > 0 ? max_threads : 1;
}

unsigned WorkerPool::MaxThreads() const {
  const std::lock_guard lock(state_->mutex);
  return state_->max_threads;
}

unsigned WorkerPool::Started() const {
  const std::lock_guard lock(state_->mutex);
  return static_cast<unsigned>(state_->threads.size());
}

bool WorkerPool::Post(std::function<void()> job, std::size_t useful) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.idle <= s.jobs.size() && s.can_start && s.threads.size() < s.max_threads &&
      s.threads.size() < useful) {
    StartThread();
  }
  if (s.threads.empty()) return false;
  s.jobs.push_back(std::move(job));
  lock.unlock();
  s.work.notify_one();
  return true;
}

// Under the lock. A thread that cannot be had caps the pool at those there are.
void WorkerPool::StartThread() {
  State& s = *state_;
  try {
    s.threads.reserve(s.threads.size() + 1);
    const AsyncSignalsBlocked blocked;
    std::thread started = starter_([&s] { Work(s); });
    s.threads.push_back(std::move(started));
  } catch (const std::system_error&) {
    s.can_start = false;
  } catch (const std::bad_alloc&) {
    s.can_start = false;
  }
}

void WorkerPool::Work(State& s) {
  std::unique_lock lock(s.mutex);
  for (;;) {
    ++s.idle;
    s.work.wait(lock, [&s] { return s.stopping || !s.jobs.empty(); });
    --s.idle;
    if (s.stopping) return;
    std::function<void()> job = std::move(s.jobs.front());
    s.jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

}  // namespace dialsift
