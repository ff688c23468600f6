#include "base/chunk_writer.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include "base/descriptor.h"

namespace dialsift {

// The one chunk on its way. The job that writes it may still sit in another thread's queue
// when the writer is done with it: whoever claims the chunk first writes it, and a job that
// comes late finds its chunk gone and does nothing.
struct ChunkWriter::Flight {
  std::mutex mutex;
  std::condition_variable done;
  std::uint64_t serial = 0;  // of the chunk handed last
  bool claimed = true;       // nothing waits to be written
  bool written = true;
  int error = 0;
  int fd = -1;
  std::string bytes;

  // Writes the chunk `serial` unless it was claimed already.
  void WriteIfUnclaimed(std::uint64_t chunk) {
    {
      const std::lock_guard lock(mutex);
      if (claimed || serial != chunk) return;
      claimed = true;
    }
    const int err = WriteEvery(fd, bytes);
    {
      const std::lock_guard lock(mutex);
      error = err;
      written = true;
    }
    done.notify_all();
  }
};

ChunkWriter::ChunkWriter(Elsewhere elsewhere)
    : elsewhere_(std::move(elsewhere)), flight_(std::make_shared<Flight>()) {}

ChunkWriter::~ChunkWriter() { Wait(); }

int ChunkWriter::Wait() {
  Flight& f = *flight_;
  f.WriteIfUnclaimed(f.serial);  // still queued: written here
  std::unique_lock lock(f.mutex);
  f.done.wait(lock, [&] { return f.written; });
  return std::exchange(f.error, 0);
}

int ChunkWriter::Hand(int fd, std::string& chunk) {
  if (const int err = Wait(); err != 0) return err;
  if (!elsewhere_ || chunk.empty()) {
    const int err = WriteEvery(fd, chunk);
    if (err == 0) chunk.clear();
    return err;
  }
  Flight& f = *flight_;
  std::uint64_t serial;
  {
    const std::lock_guard lock(f.mutex);
    f.bytes.swap(chunk);
    f.fd = fd;
    serial = ++f.serial;
    f.claimed = f.written = false;
  }
  chunk.clear();
  chunk.reserve(f.bytes.capacity());
  bool posted = false;
  try {
    posted = elsewhere_([flight = flight_, serial] { flight->WriteIfUnclaimed(serial); });
  } catch (...) {
    // No memory for the job: the chunk is written here, as with no thread.
  }
  return posted ? 0 : Wait();
}

}  // namespace dialsift
