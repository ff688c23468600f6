// The limit on the process's address space (ulimit -v), which counts memory reserved as well
// as memory used: what sizes its buffers and threads where one is set.
#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace dialsift {

/// The limit in bytes, or 0 where there is none.
inline std::uint64_t AddressSpaceLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace dialsift
