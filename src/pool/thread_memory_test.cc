#include "pool/thread_memory.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <thread>

namespace dialsift {
namespace {

std::size_t StackOfANewThread() {
  std::size_t size = 0;
  std::thread([&size] {
    pthread_attr_t attributes;
    if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return;
    ::pthread_attr_getstacksize(&attributes, &size);
    ::pthread_attr_destroy(&attributes);
  }).join();
  return size;
}

// std::thread takes no attributes: the small stack must come through the process's defaults.
TEST(ThreadMemoryTest, ThreadsStartedAfterwardsGetTheSmallStack) {
  BoundThreadMemory();
  EXPECT_EQ(StackOfANewThread(), kThreadStackBytes);
}

}  // namespace
}  // namespace dialsift
