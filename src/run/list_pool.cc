#include "run/list_pool.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>
#include <vector>

namespace dialsift {

namespace {

// Records handed on at a time: few enough locks, little held per search.
constexpr std::size_t kChunkBytes = std::size_t{64} << 10;
// Lists waiting for a thread before one is woken for them.
constexpr std::size_t kWakeBatch = 8;
// Lists a thread takes at once, at most.
constexpr std::size_t kRunMax = 4;

}  // namespace

struct HitRecorder::Slot {
  std::string bytes;
  int tag = 0;
  std::deque<HitChunk> chunks;  // recorded and not yet taken
  ListEnd end;
  std::exception_ptr failure;
  std::atomic<bool> done{false};
};

void HitChunk::Add(std::string_view line, std::uint64_t number) {
  hits_.push_back({bytes_.size(), line.size(), number});
  bytes_ += line;
}

void HitRecorder::Add(std::string_view line, std::uint64_t number) {
  chunk_.Add(line, number);
  if (chunk_.Memory() >= kChunkBytes) HandOn();
}

void HitRecorder::HandOn() {
  if (chunk_.Size() == 0) return;
  std::unique_lock lock(pool_.mutex_);
  pool_.held_ += chunk_.Memory();
  slot_.chunks.push_back(std::move(chunk_));
  chunk_ = HitChunk();
  // The list at its turn goes on whatever is held: it is the one being taken.
  const auto first = [&] { return pool_.slots_.front().get() == &slot_; };
  if (first()) {
    pool_.taken_.notify_one();
    return;
  }
  if (pool_.held_ <= pool_.max_bytes_) return;
  ++pool_.waiting_for_room_;
  pool_.room_.wait(lock,
                   [&] { return pool_.stopping_ || pool_.held_ <= pool_.max_bytes_ || first(); });
  --pool_.waiting_for_room_;
  if (pool_.stopping_) throw ListPool::Stopped{};
}

ListPool::ListPool(unsigned threads, std::size_t max_lists, std::size_t max_bytes, Search search)
    : threads_(threads), max_lists_(max_lists), max_bytes_(max_bytes), search_(std::move(search)) {}

ListPool::~ListPool() { Stop(); }

void ListPool::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  room_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
}

bool ListPool::HasRoom(std::size_t size) const {
  if (lists_ == 0) return true;
  return lists_ < max_lists_ &&
         held_.load(std::memory_order_relaxed) + pending_bytes_ + size <= max_bytes_;
}

bool ListPool::Empty() const { return lists_ == 0; }

bool ListPool::NextDone() const {
  // Only this thread changes slots_; a thread that ends a list sets `done` last.
  return !slots_.empty() && slots_.front()->done.load(std::memory_order_acquire);
}

void ListPool::Add(std::string input, int tag) {
  auto slot = std::make_unique<Slot>();
  pending_bytes_ += input.size();
  slot->bytes = std::move(input);
  slot->tag = tag;
  pending_.push_back(std::move(slot));
  ++lists_;
  Publish();
  try {
    while (workers_.size() < threads_) {
      workers_.emplace_back(&ListPool::Work, this, static_cast<unsigned>(workers_.size()));
    }
  } catch (const std::system_error&) {
    // Short of memory or of processes: the lists go to the threads that did start.
    if (workers_.empty()) throw;
    const std::lock_guard lock(mutex_);
    threads_ = static_cast<unsigned>(workers_.size());
  }
}

void ListPool::Publish() {
  if (pending_.empty()) return;
  {
    const std::lock_guard lock(mutex_);
    held_ += pending_bytes_;
    for (std::unique_ptr<Slot>& slot : pending_) slots_.push_back(std::move(slot));
    if (idle_ > 0) work_.notify_one();
  }
  pending_.clear();
  pending_bytes_ = 0;
}

ListEnd ListPool::TakeNext(const std::function<void(const HitChunk&)>& take) {
  Publish();
  --lists_;
  std::unique_lock lock(mutex_);
  Slot& slot = *slots_.front();
  // The first list waits for a thread of its own only when none has taken it yet.
  if (idle_ > 0 && started_ == 0) work_.notify_one();
  for (;;) {
    taken_.wait(lock, [&] { return slot.done || !slot.chunks.empty(); });
    if (slot.chunks.empty()) break;
    HitChunk chunk = std::move(slot.chunks.front());
    slot.chunks.pop_front();
    lock.unlock();
    take(chunk);
    lock.lock();
    held_ -= chunk.Memory();
    if (waiting_for_room_ > 0) room_.notify_all();
  }
  ListEnd end = std::move(slot.end);
  const std::exception_ptr failure = slot.failure;
  slots_.pop_front();
  --started_;
  // The next list may be waiting for its turn.
  if (waiting_for_room_ > 0) room_.notify_all();
  lock.unlock();
  if (failure) std::rethrow_exception(failure);
  return end;
}

void ListPool::Work(unsigned worker) {
  // What one search of a run of lists gave, told under one lock for the run.
  struct Searched {
    Slot* slot;
    HitChunk last;  // records not handed on yet
    ListEnd end;
    std::exception_ptr failure;
  };
  std::vector<Searched> run;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!stopping_ && started_ == slots_.size()) {
      ++idle_;
      work_.wait(lock, [&] { return stopping_ || started_ < slots_.size(); });
      --idle_;
    }
    if (stopping_) return;
    // A run of lists at a time, this thread's share of those waiting: fewer locks and
    // wake-ups for many small lists.
    const std::size_t waiting = slots_.size() - started_;
    const std::size_t take = std::clamp<std::size_t>(waiting / threads_, 1, kRunMax);
    run.clear();
    for (std::size_t i = 0; i < take; ++i) run.push_back({slots_[started_++].get(), {}, {}, {}});
    // More waiting: another thread is woken for them, and wakes the next.
    if (idle_ > 0 && started_ < slots_.size()) work_.notify_one();
    lock.unlock();
    for (Searched& s : run) {
      HitRecorder out(*this, *s.slot);
      try {
        s.end = search_(worker, s.slot->tag, s.slot->bytes, out);
      } catch (const Stopped&) {
        return;
      } catch (...) {
        s.failure = std::current_exception();
      }
      s.last = std::move(out.chunk_);
    }
    lock.lock();
    bool first_done = false;
    for (Searched& s : run) {
      Slot& slot = *s.slot;
      if (s.last.Size() != 0) {
        held_ += s.last.Memory();
        slot.chunks.push_back(std::move(s.last));
      }
      held_ -= slot.bytes.size();
      std::string().swap(slot.bytes);
      slot.end = std::move(s.end);
      slot.failure = s.failure;
      slot.done.store(true, std::memory_order_release);
      first_done = first_done || slots_.front().get() == &slot;
    }
    if (first_done) taken_.notify_one();
  }
}

}  // namespace dialsift
