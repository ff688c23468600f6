// The descriptors a run may hold for its lists: the process's limit (RLIMIT_NOFILE) bounds
// them, and threads opening lists side by side share it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace dialsift {

/// Lists opened at once through it stay within the descriptors the process may still open,
/// less what the caller keeps for itself; "Too many open files" (EMFILE, ENFILE) met while
/// another list is open waits for that one to close and tries again, rather than failing.
class DescriptorBudget {
 public:
  /// The descriptors the process may open beside those open now.
  static std::size_t FreeDescriptors();

  /// Of `free` descriptors, `kept` stay for the caller's own (a walk's folders, its file).
  DescriptorBudget(std::size_t free, std::size_t kept);
  DescriptorBudget(const DescriptorBudget&) = delete;
  DescriptorBudget& operator=(const DescriptorBudget&) = delete;

  /// How many lists may be open through Open at once.
  std::size_t Lists() const { return limit_; }

  /// Opens `name` in folder `at` (openat's flags) as a list, waiting while Lists() are open:
  /// the descriptor, or -1 with errno. Give it back with Close. For a thread whose wait
  /// nobody else waits on.
  int Open(int at, const char* name, int flags);
  /// Closes a descriptor Open gave.
  void Close(int fd);

  /// openat for the thread others may wait on (the walk's own folders and files), outside
  /// the count: on "Too many open files" while lists are open it waits for one to close
  /// and tries again, as long as one closes within `patience` of the last.
  int OpenOwn(int at, const char* name, int flags,
              std::chrono::milliseconds patience = std::chrono::seconds(1));

 private:
  // openat with `lock` let go meanwhile; `seen` is the count of closes before it.
  int OpenUnlocked(std::unique_lock<std::mutex>& lock, int at, const char* name, int flags,
                   std::uint64_t& seen);

  std::mutex mutex_;
  std::condition_variable closed_;
  std::size_t limit_;
  std::size_t open_ = 0;
  std::uint64_t closes_ = 0;  // ever, so that a waiter sees a close it did not see begin
};

/// Whether `err` says the process or the system has no descriptor left.
bool IsOutOfDescriptors(int err);

}  // namespace dialsift
