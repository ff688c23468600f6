// The system calls on a descriptor that every layer makes, each written once: an owner that
// closes it, a read and a positioned read that retry an interrupted call, and a write that
// sends every byte. Each is async-signal-safe but the owner's destructor is too.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace dialsift {

/// Owns an open descriptor and closes it when it goes; -1 owns none. Move-only.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  /// Gives the descriptor up without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  /// Closes the one owned and owns `fd` instead.
  void Reset(int fd = -1);
  /// Closes the one owned and says how that went: 0, or the close's errno (a write-back
  /// failure some file systems report only here).
  int Close();

 private:
  int fd_ = -1;
};

/// read(2), again while it is interrupted: the bytes read, 0 at the end, -1 with errno.
ssize_t ReadSome(int fd, void* into, std::size_t size);
/// pread(2) at `offset`, as ReadSome.
ssize_t PreadSome(int fd, void* into, std::size_t size, off_t offset);
/// Fills `into` with `size` bytes from `offset` unless the file ends first: the bytes read,
/// fewer only at the end; -1 with errno.
ssize_t PreadFull(int fd, void* into, std::size_t size, off_t offset);

/// write(2) until every byte of `bytes` is sent: 0, or the errno that stopped it (ENOSPC for
/// a write that takes nothing). Waits on a descriptor another program made non-blocking.
int WriteEvery(int fd, std::string_view bytes);
/// WriteEvery of `first` then `second`, gathered in each write(2): neither is copied.
int WriteEvery(int fd, std::string_view first, std::string_view second);

}  // namespace dialsift
