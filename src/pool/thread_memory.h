// What each thread of the process costs in address space, which a memory limit (ulimit -v)
// counts whether the memory is used or not: at the system's defaults, 8 MiB of stack and a
// 64 MiB malloc arena, so that a limit stopped runs that fewer threads would have finished.
#pragma once

#include <cstddef>

namespace dialsift {

/// The stack of every thread started after BoundThreadMemory: the deepest task (a piece's
/// search, an archive opened and read through libarchive, a failure thrown) runs within
/// 16 KiB.
inline constexpr std::size_t kThreadStackBytes =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    std::size_t{8} << 20;  // the sanitizers' frames are several times larger
#else
    std::size_t{256} << 10;
#endif

/// Gives the threads started from now on stacks of kThreadStackBytes, and under a limit on
/// the address space keeps malloc's arenas to an eighth of it (one at least, which every
/// thread shares). Called once, before the first thread starts.
void BoundThreadMemory();

}  // namespace dialsift
