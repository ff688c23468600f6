#include "pool/usable_cores.h"

#include <sched.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace dialsift {

namespace {

// The process's cgroup v2 folder under /sys/fs/cgroup, from /proc/self/cgroup's "0::PATH".
std::string OwnCgroupFolder() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("0::")) return "/sys/fs/cgroup" + line.substr(3);
  }
  return {};
}

// The smallest quota of the cgroup and those above it, in cores; 0 when none is set.
unsigned CgroupCores() {
  std::string folder = OwnCgroupFolder();
  if (folder.empty()) return 0;
  unsigned least = 0;
  for (;;) {
    std::ifstream in(folder + "/cpu.max");
    if (in) {
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      const unsigned cores = CoresOfQuota(text);
      if (cores != 0 && (least == 0 || cores < least)) least = cores;
    }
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
  if (quota_error != std::errc() || after_quota == end || *after_quota != ' ') return 0;
  auto [after_period, period_error] = std::from_chars(after_quota + 1, end, period);
  if (period_error != std::errc() || period == 0 || quota == 0) return 0;
  if (after_period != end && *after_period != '\n') return 0;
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
  return quota != 0 && quota < cores ? quota : cores;
}

}  // namespace dialsift
