#include "pool/thread_memory.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>

#include "base/address_space.h"

namespace dialsift {

namespace {

// The address space each malloc arena past the first reserves as it is made.
constexpr std::uint64_t kArenaReserve = std::uint64_t{64} << 20;

}  // namespace

void BoundThreadMemory() {
  pthread_attr_t attributes;
  if (::pthread_getattr_default_np(&attributes) == 0) {
    if (::pthread_attr_setstacksize(&attributes, kThreadStackBytes) == 0) {
      ::pthread_setattr_default_np(&attributes);
    }
    ::pthread_attr_destroy(&attributes);
  }
  // Without a limit the arenas cost nothing, and one per thread spares the threads each
  // other's lock (a tree of small lists takes 1.7 x as long on one arena); under one, they
  // may reserve an eighth of it.
  if (const std::uint64_t limit = AddressSpaceLimit(); limit != 0) {
    const std::uint64_t arenas = std::clamp<std::uint64_t>(limit / (8 * kArenaReserve), 1, 64);
    ::mallopt(M_ARENA_MAX, static_cast<int>(arenas));
  }
}

}  // namespace dialsift
