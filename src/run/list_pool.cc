#include "run/list_pool.h"

#include <utility>

namespace dialsift {

namespace {

// Records handed on at a time: few enough locks, little held per search.
constexpr std::size_t kChunkBytes = std::size_t{64} << 10;

}  // namespace

struct HitRecorder::Slot {
  std::string bytes;
  std::deque<HitChunk> chunks;  // recorded and not yet taken
  std::uint64_t count = 0;
  std::exception_ptr failure;
  bool done = false;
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
  pool_.changed_.notify_all();
  // The list at its turn goes on whatever is held: it is the one being taken.
  pool_.changed_.wait(lock, [&] {
    return pool_.stopping_ || pool_.held_ <= pool_.max_bytes_ ||
           pool_.slots_.front().get() == &slot_;
  });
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
  changed_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
}

bool ListPool::HasRoom(std::size_t size) const {
  const std::lock_guard lock(mutex_);
  if (slots_.empty()) return true;
  return slots_.size() < max_lists_ && held_ + size <= max_bytes_;
}

bool ListPool::Empty() const {
  const std::lock_guard lock(mutex_);
  return slots_.empty();
}

void ListPool::Add(std::string bytes) {
  auto slot = std::make_unique<Slot>();
  const std::size_t size = bytes.size();
  slot->bytes = std::move(bytes);
  {
    const std::lock_guard lock(mutex_);
    held_ += size;
    slots_.push_back(std::move(slot));
  }
  changed_.notify_all();
  while (workers_.size() < threads_) {
    workers_.emplace_back(&ListPool::Work, this, static_cast<unsigned>(workers_.size()));
  }
}

std::uint64_t ListPool::TakeNext(const std::function<void(const HitChunk&)>& take) {
  std::unique_lock lock(mutex_);
  Slot& slot = *slots_.front();
  // Whoever waits for the first list to be at its turn goes on now.
  changed_.notify_all();
  for (;;) {
    changed_.wait(lock, [&] { return slot.done || !slot.chunks.empty(); });
    if (slot.chunks.empty()) break;
    HitChunk chunk = std::move(slot.chunks.front());
    slot.chunks.pop_front();
    lock.unlock();
    take(chunk);
    lock.lock();
    held_ -= chunk.Memory();
    changed_.notify_all();
  }
  const std::uint64_t count = slot.count;
  const std::exception_ptr failure = slot.failure;
  slots_.pop_front();
  --started_;
  changed_.notify_all();
  lock.unlock();
  if (failure) std::rethrow_exception(failure);
  return count;
}

void ListPool::Work(unsigned worker) {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || started_ < slots_.size(); });
    if (stopping_) return;
    Slot& slot = *slots_[started_++];
    lock.unlock();
    HitRecorder out(*this, slot);
    std::uint64_t count = 0;
    std::exception_ptr failure;
    try {
      count = search_(worker, slot.bytes, out);
      out.HandOn();
    } catch (const Stopped&) {
      return;
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    held_ -= slot.bytes.size();
    std::string().swap(slot.bytes);
    slot.count = count;
    slot.failure = failure;
    slot.done = true;
    changed_.notify_all();
  }
}

}  // namespace dialsift
