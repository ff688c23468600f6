// Many small lists searched at once: each list's bytes go to a pool of threads, each thread
// records what its search found, and the records come back one list after another in the
// order the lists were added, the list at its turn as its search goes, with memory bounded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

/// How the search of one list ended.
struct ListEnd {
  /// The list's hits, counted.
  std::uint64_t count = 0;
  /// Of the list's bytes, how many were read.
  std::uint64_t bytes_read = 0;
  /// Why the list could not be read, or read no further, after the hits recorded.
  std::optional<std::string> failure;
};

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
  /// Searches the list added as `input` with `tag` on pool thread `worker` (from 0),
  /// recording hits to `out`; returns how it ended. May throw: the exception comes back with
  /// the list's records.
  using Search =
      std::function<ListEnd(unsigned worker, int tag, std::string_view input, HitRecorder& out)>;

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
  /// Whether the first list not taken yet has been searched to its end.
  bool NextDone() const;
  /// Adds a list to search after those added before: `input` (its bytes, or where to find
  /// them, as `tag` tells the search), counted in the bytes held while it waits.
  void Add(std::string input, int tag = 0);
  /// The first list not taken yet: hands `take` its records as they come, in order, then
  /// returns how its search ended, or throws what it threw.
  ListEnd TakeNext(const std::function<void(const HitChunk&)>& take);

 private:
  friend class HitRecorder;
  // Thrown in a search that waits when the pool is being stopped.
  struct Stopped {};

  void Work(unsigned worker);
  // Hands the lists added since the last time to the threads.
  void Publish();
  void Stop();

  using Slot = HitRecorder::Slot;
  unsigned threads_;
  std::size_t max_lists_;
  std::size_t max_bytes_;
  Search search_;
  mutable std::mutex mutex_;
  std::condition_variable work_;   // a list to search was added, or the pool stops
  std::condition_variable taken_;  // the first list has records or has ended
  std::condition_variable room_;   // fewer bytes are held, or another list is the first
  int waiting_for_room_ = 0;
  int idle_ = 0;                             // threads waiting for a list
  std::deque<std::unique_ptr<Slot>> slots_;  // in the order added; the first is at its turn
  std::size_t started_ = 0;                  // of slots_, how many a thread has taken
  std::atomic<std::size_t> held_{0};         // bytes of lists and records held
  // Of the thread that adds and takes alone: lists added and not taken, and those not yet
  // handed to the threads, with their bytes.
  std::size_t lists_ = 0;
  std::vector<std::unique_ptr<Slot>> pending_;
  std::size_t pending_bytes_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace dialsift
