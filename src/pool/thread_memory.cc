#include "pool/thread_memory.h"

#include <malloc.h>
#include <pthread.h>

namespace dialsift {

void BoundThreadMemory() {
  pthread_attr_t attributes;
  if (::pthread_getattr_default_np(&attributes) == 0) {
    if (::pthread_attr_setstacksize(&attributes, kThreadStackBytes) == 0) {
      ::pthread_setattr_default_np(&attributes);
    }
    ::pthread_attr_destroy(&attributes);
  }
  // Each arena past the first reserves 64 MiB of address space; the workers allocate little
  // once started, and their per-thread caches spare them the arena's lock.
  ::mallopt(M_ARENA_MAX, 1);
}

}  // namespace dialsift
