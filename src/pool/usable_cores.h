// How many cores the process may keep busy.
#pragma once

#include <string_view>

namespace dialsift {

/// The cores this process may run on (its affinity), cut to the CPU quota of its cgroup
/// where one is set; at least 1.
unsigned UsableCores();

/// The cores a cgroup v2 `cpu.max` text allows ("QUOTA PERIOD", rounded up), or 0 for no
/// quota ("max ...") or a text that is not one.
unsigned CoresOfQuota(std::string_view cpu_max);

}  // namespace dialsift
