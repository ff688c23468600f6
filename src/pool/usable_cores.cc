/*
 * Finds how many cores the process may keep busy by taking the smaller of two limits. One is the
 * number of CPUs in its affinity mask, the other the tightest quota met from its own cgroup folder
 * up to the cgroup root. A file that cannot be read counts as no quota, which leaves the affinity
 * to decide.
 */
#include "pool/usable_cores.h"

#include <fcntl.h>
#include <sched.h>

#include <charconv>
#include <string>

#include "base/descriptor.h"

namespace dialsift {

namespace {

// The first bytes of the small file `path` (a kernel's), or empty when it cannot be read.
std::string ReadSmallFile(const std::string& path) {
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.IsOpen()) return {};
  char buffer[4096];
  const ssize_t n = ReadSome(fd.Get(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The process's cgroup v2 folder under /sys/fs/cgroup, from /proc/self/cgroup's "0::PATH".
std::string OwnCgroupFolder() {
  const std::string lines = ReadSmallFile("/proc/self/cgroup");
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t end = lines.find('\n', at);
    if (end == std::string::npos) end = lines.size();
    if (lines.compare(at, 3, "0::") == 0)
      return "/sys/fs/cgroup" + lines.substr(at + 3, end - at - 3);
    at = end + 1;
  }
  return {};
}

// The smallest quota of the cgroup and those above it, in cores; 0 when none is set.
unsigned CgroupCores() {
  std::string folder = OwnCgroupFolder();
  if (folder.empty()) return 0;
  unsigned least = 0;
  // A parent's quota binds its children too, so the walk drops one name at a time:
  // /sys/fs/cgroup/a/b, /sys/fs/cgroup/a, then /sys/fs/cgroup itself, read before the loop ends.
  for (;;) {
    const unsigned cores = CoresOfQuota(ReadSmallFile(folder + "/cpu.max"));
    if (cores != 0 && (least == 0 || cores < least)) least = cores;
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos || folder.size() <= std::string_view("/sys/fs/cgroup").size()) {
      break;
    }
    folder.resize(slash);
  }
  return least;
}

}  // namespace

unsigned CoresOfQuota(std::string_view cpu_max) {
  unsigned long long quota = 0;
  unsigned long long period = 0;
  const char* p = cpu_max.data();
  const char* const end = p + cpu_max.size();
  auto [after_quota, quota_error] = std::from_chars(p, end, quota);
  // The view need not end in a null, so the end is checked before the character is read; "max" has
  // no digits and stops here.
  if (quota_error != std::errc() || after_quota == end || *after_quota != ' ') return 0;
  auto [after_period, period_error] = std::from_chars(after_quota + 1, end, period);
  if (period_error != std::errc() || period == 0 || quota == 0) return 0;
  if (after_period != end && *after_period != '\n') return 0;
  // Rounds up, so part of a core counts as one: "150000 100000" gives 249999 / 100000 = 2.
  const unsigned long long cores = (quota + period - 1) / period;
  return cores > 0xFFFF ? 0xFFFF : static_cast<unsigned>(cores);
}

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned cores = 1;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    cores = static_cast<unsigned>(CPU_COUNT(&set));
  }
  const unsigned quota = CgroupCores();
  // A quota only lowers the count: with 8 cores, a quota of 2 gives 2 and one of 16 still 8.
  return quota != 0 && quota < cores ? quota : cores;
}

}  // namespace dialsift
