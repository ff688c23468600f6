#include "pool/worker_pool.h"

#include <pthread.h>
#include <signal.h>

#include <new>
#include <system_error>
#include <utility>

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

WorkerPool::WorkerPool(unsigned max_threads, Starter starter)
    : max_threads_(max_threads > 0 ? max_threads : 1), starter_(std::move(starter)) {
  if (!starter_) {
    starter_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
  }
}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

WorkerPool& WorkerPool::OfProcess() {
  static WorkerPool pool(UsableCores());
  return pool;
}

void WorkerPool::LimitThreads(unsigned max_threads) {
  const std::lock_guard lock(mutex_);
  max_threads_ = max_threads > 0 ? max_threads : 1;
}

unsigned WorkerPool::MaxThreads() const {
  const std::lock_guard lock(mutex_);
  return max_threads_;
}

unsigned WorkerPool::Started() const {
  const std::lock_guard lock(mutex_);
  return static_cast<unsigned>(threads_.size());
}

bool WorkerPool::Post(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (idle_ <= jobs_.size() && can_start_ && threads_.size() < max_threads_) StartThread();
  if (threads_.empty()) return false;
  jobs_.push_back(std::move(job));
  lock.unlock();
  work_.notify_one();
  return true;
}

// Under the lock. A thread that cannot be had caps the pool at those there are.
void WorkerPool::StartThread() {
  try {
    threads_.reserve(threads_.size() + 1);
    const AsyncSignalsBlocked blocked;
    std::thread started = starter_([this] { Work(); });
    threads_.push_back(std::move(started));
  } catch (const std::system_error&) {
    can_start_ = false;
  } catch (const std::bad_alloc&) {
    can_start_ = false;
  }
}

void WorkerPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (stopping_) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

}  // namespace dialsift
