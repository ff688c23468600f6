#include "text/byte_sieve.h"

namespace dialsift {

SieveWidth DetectSieveWidth() {
#if defined(DIALSIFT_HAVE_AVX2_KERNELS)
  __builtin_cpu_init();  // may run before the constructors that would call it
  if (__builtin_cpu_supports("avx2")) return SieveWidth::kAvx2;
#endif
  return SieveWidth::kSse2;
}

#if !defined(DIALSIFT_HAVE_AVX2_KERNELS)
// No AVX2 build of the kernels: the width is never chosen, and these only link.
namespace sieve_avx2 {

bool NextBlock(const SieveTests& tests, const char* first, const char* p, const char* end,
               SieveBlock& block) {
  return sieve_sse2::NextBlock(tests, first, p, end, block);
}

int Places(const SieveTests& tests, const char* first, const char*& p, const char* end,
           const char** places, int max) {
  return sieve_sse2::Places(tests, first, p, end, places, max);
}

int LinePlaces(const SieveTests& tests, const char* first, const char*& p, const char* places_end,
               const char* end, LinePlace* places, int max, LineTally& tally) {
  return sieve_sse2::LinePlaces(tests, first, p, places_end, end, places, max, tally);
}

const char* LastPlace(const SieveTests& tests, const char* first, const char* end) {
  return sieve_sse2::LastPlace(tests, first, end);
}

std::size_t CountLineEnds(const char* p, const char* end) {
  return sieve_sse2::CountLineEnds(p, end);
}

}  // namespace sieve_avx2
#endif

}  // namespace dialsift
