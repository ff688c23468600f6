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

bool NextBlock(const SieveSpec& spec, const char* first, const char* p, const char* end,
               SieveBlock& block) {
  return sieve_sse2::NextBlock(spec, first, p, end, block);
}

const char* LastPlace(const SieveSpec& spec, const char* first, const char* end) {
  return sieve_sse2::LastPlace(spec, first, end);
}

std::size_t CountLineEnds(const char* p, const char* end) {
  return sieve_sse2::CountLineEnds(p, end);
}

}  // namespace sieve_avx2
#endif

}  // namespace dialsift
