/*
 * Wraps the POSIX descriptor calls so that callers see neither EINTR nor, in full reads and
 * writes, a partial transfer. Reads report failure through errno, while closing and writing return
 * the error number itself.
 */
#include "base/descriptor.h"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace dialsift {

void Descriptor::Reset(int fd) {
  // Resetting to the descriptor already owned must leave it open, hence the second test.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);  // EINTR: Linux has closed it all the same
  fd_ = fd;
}

int Descriptor::Close() {
  if (fd_ < 0) return 0;
  // Ownership goes first, so the destructor cannot close the same number again.
  const int result = ::close(Release());
  return result == 0 || errno == EINTR ? 0 : errno;
}

ssize_t ReadSome(int fd, void* into, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, into, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t PreadSome(int fd, void* into, std::size_t size, off_t offset) {
  ssize_t n;
  do {
    n = ::pread(fd, into, size, offset);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t PreadFull(int fd, void* into, std::size_t size, off_t offset) {
  auto* const bytes = static_cast<char*>(into);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = PreadSome(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
    // An error after some bytes drops their count.
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

int WriteEvery(int fd, std::string_view bytes) { return WriteEvery(fd, bytes, {}); }

int WriteEvery(int fd, std::string_view first, std::string_view second) {
  while (!first.empty() || !second.empty()) {
    iovec parts[2];
    int count = 0;
    for (const std::string_view part : {first, second}) {
      // The loop condition leaves at least one part non-empty, so count is 1 or 2.
      if (!part.empty()) parts[count++] = {const_cast<char*>(part.data()), part.size()};
    }
    const ssize_t n = ::writev(fd, parts, count);
    if (n > 0) {
      const auto done = static_cast<std::size_t>(n);
      // With 5 and 3 bytes left and 6 written, first loses 5 and second 1.
      const std::size_t of_first = std::min(done, first.size());
      first.remove_prefix(of_first);
      second.remove_prefix(done - of_first);
      continue;
    }
    if (n == 0) return ENOSPC;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    pollfd ready{fd, POLLOUT, 0};
    // An interrupted wait just tries the write again.
    if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace dialsift
