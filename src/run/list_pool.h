// Many small lists searched at once: each list's bytes go to a pool of threads, each thread
// records what its search found, and the records come back one list after another in the
// order the lists were added, the list at its turn as its search goes, with memory bounded.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dialsift {

/// Hit lines recorded by a search, each with its line number.
class HitChunk {
 public:
  /// Records `line`, line `number` of its list.
  void Add(std::string_view line, std::uint64_t number);
  std::size_t Size() const { return hits_.size(); }
  std::string_view Line(std::size_t i) const {
    return std::string_view(bytes_).substr(hits_[i].offset, hits_[i].length);
  }
  std::uint64_t Number(std::size_t i) const { return hits_[i].number; }
  /// About the memory the records take.
  std::size_t Memory() const { return bytes_.size() + hits_.size() * sizeof(Hit); }

 private:
  struct Hit {
    std::size_t offset;
    std::size_t length;
    std::uint64_t number;
  };
  std::string bytes_;
  std::vector<Hit> hits_;
};

class ListPool;

/// Where a search on a pool thread records its hits: handed on in chunks, the search waiting
/// while the pool holds too much and its list is not the one at its turn.
class HitRecorder {
 public:
  /// Records a hit line.
  void Add(std::string_view line, std::uint64_t number);

 private:
  friend class ListPool;
  struct Slot;
  HitRecorder(ListPool& pool, Slot& slot) : pool_(pool), slot_(slot) {}
  void HandOn();

  ListPool& pool_;
  Slot& slot_;
  HitChunk chunk_;
};

/// Runs searches of whole lists on its threads, and gives back what they recorded in the order
/// the lists were added. Used from one thread (the one that adds and takes); not copyable.
class ListPool {
 public:
  /// Searches `bytes` on pool thread `worker` (from 0), recording hits to `out`; returns the
  /// list's count of hits. May throw: the exception comes back with the list's records.
  using Search =
      std::function<std::uint64_t(unsigned worker, std::string_view bytes, HitRecorder& out)>;

  /// `threads` threads (started with the first list), at most `max_lists` lists added and not
  /// yet taken, and about `max_bytes` of lists' bytes and records held.
  ListPool(unsigned threads, std::size_t max_lists, std::size_t max_bytes, Search search);
  ~ListPool();
  ListPool(const ListPool&) = delete;
  ListPool& operator=(const ListPool&) = delete;

  /// Whether a list of `size` bytes may be added now without passing the bounds.
  bool HasRoom(std::size_t size) const;
  /// Whether no list is waiting to be taken.
  bool Empty() const;
  /// Adds a list to search after those added before.
  void Add(std::string bytes);
  /// The first list not taken yet: hands `take` its records as they come, in order, then
  /// returns its count of hits, or throws what its search threw.
  std::uint64_t TakeNext(const std::function<void(const HitChunk&)>& take);

 private:
  friend class HitRecorder;
  // Thrown in a search that waits when the pool is being stopped.
  struct Stopped {};

  void Work(unsigned worker);
  void Stop();

  using Slot = HitRecorder::Slot;
  unsigned threads_;
  std::size_t max_lists_;
  std::size_t max_bytes_;
  Search search_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Slot>> slots_;  // in the order added; the first is at its turn
  std::size_t started_ = 0;                  // of slots_, how many a thread has taken
  std::size_t held_ = 0;                     // bytes of lists and records held
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace dialsift
