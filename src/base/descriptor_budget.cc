#include "base/descriptor_budget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace dialsift {

namespace {

// Taken by what the run opens beside its lists: the archive library while it loads, a
// temporary of an archive, the progress line.
constexpr std::size_t kSpare = 4;

// Descriptors open in this process now, counted where /proc tells them; else the three
// standard streams.
std::size_t OpenDescriptors() {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return 3;
  std::size_t count = 0;
  while (const dirent* e = ::readdir(fds)) {
    if (e->d_name[0] != '.') ++count;
  }
  ::closedir(fds);
  // Less the one the count was read through.
  return count > 0 ? count - 1 : 0;
}

}  // namespace

bool IsOutOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

std::size_t DescriptorBudget::FreeDescriptors() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return static_cast<std::size_t>(-1) / 2;
  }
  const auto allowed = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t open = OpenDescriptors();
  return allowed > open ? allowed - open : 0;
}

DescriptorBudget::DescriptorBudget(std::size_t free, std::size_t kept)
    : limit_(free > kept + kSpare ? free - kept - kSpare : 1) {}

int DescriptorBudget::OpenUnlocked(std::unique_lock<std::mutex>& lock, int at, const char* name,
                                   int flags, std::uint64_t& seen) {
  seen = closes_;
  lock.unlock();
  const int fd = ::openat(at, name, flags);
  const int err = errno;
  lock.lock();
  errno = err;
  return fd;
}

int DescriptorBudget::Open(int at, const char* name, int flags) {
  std::unique_lock lock(mutex_);
  closed_.wait(lock, [this] { return open_ < limit_; });
  ++open_;
  for (;;) {
    std::uint64_t seen = 0;
    const int fd = OpenUnlocked(lock, at, name, flags, seen);
    const int err = errno;
    if (fd >= 0) return fd;
    // With no other list open, nothing this budget holds can make room.
    if (!IsOutOfDescriptors(err) || (open_ == 1 && closes_ == seen)) {
      --open_;
      closed_.notify_all();
      errno = err;
      return -1;
    }
    closed_.wait(lock, [&] { return closes_ != seen; });
  }
}

void DescriptorBudget::Close(int fd) {
  ::close(fd);
  {
    const std::lock_guard lock(mutex_);
    --open_;
    ++closes_;
  }
  closed_.notify_all();
}

int DescriptorBudget::OpenOwn(int at, const char* name, int flags,
                              std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::uint64_t seen = 0;
    const int fd = OpenUnlocked(lock, at, name, flags, seen);
    const int err = errno;
    if (fd >= 0) return fd;
    // The lists open may wait for this thread: a wait without an end could be a deadlock.
    if (!IsOutOfDescriptors(err) ||
        (closes_ == seen &&
         (open_ == 0 || !closed_.wait_for(lock, patience, [&] { return closes_ != seen; })))) {
      errno = err;
      return -1;
    }
  }
}

}  // namespace dialsift
