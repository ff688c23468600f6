// Writes of a file handed to another thread a chunk at a time, so that the thread that makes
// the bytes is not the one that waits for the disk: one chunk is written while the next is
// made, in order, and a failure is told at the next hand-over or at the end.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace dialsift {

/// Runs a job on another thread; false when no thread can take it.
using Elsewhere = std::function<bool(std::function<void()> job)>;

/// Not for use from several threads at once.
class ChunkWriter {
 public:
  /// Writes where `elsewhere` runs them; empty, or refusing a job: on the calling thread.
  explicit ChunkWriter(Elsewhere elsewhere = {});
  /// Waits for the write in flight.
  ~ChunkWriter();
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  /// Writes handed from now on go where `elsewhere` runs them.
  void RunWritesBy(Elsewhere elsewhere) { elsewhere_ = std::move(elsewhere); }
  /// Whether writes may go to another thread.
  bool WritesElsewhere() const { return static_cast<bool>(elsewhere_); }
  /// Waits for the chunk handed before, then writes every byte of `chunk` to `fd`, on another
  /// thread where one takes it, and gives `chunk` back empty with room for the next. 0, or
  /// the errno of the write before it, or of this one when it was written here: the file is
  /// then not whole, and what `chunk` holds is not to be written again.
  int Hand(int fd, std::string& chunk);
  /// Waits for the chunk in flight: 0, or the errno of its write. Told once.
  int Wait();

 private:
  struct Flight;
  Elsewhere elsewhere_;
  std::shared_ptr<Flight> flight_;
};

}  // namespace dialsift
