// The byte sieve's kernels, written once over a vector width. The build compiles this file
// twice: as it is, for SSE2 (or bytes one by one on a machine without it), and with -mavx2 and
// DIALSIFT_SIEVE_AVX2 for 32 places a step. Nothing here calls an inline function of a header
// beyond the intrinsics, so no copy built for AVX2 can stand in for one the rest of the
// program calls.
#include "text/byte_sieve_kernel.h"

#if defined(DIALSIFT_SIEVE_AVX2)
#include <immintrin.h>
#define DIALSIFT_SIEVE_NAMESPACE sieve_avx2
#elif defined(__SSE2__)
#include <emmintrin.h>
#define DIALSIFT_SIEVE_NAMESPACE sieve_sse2
#else
#define DIALSIFT_SIEVE_NAMESPACE sieve_sse2
#define DIALSIFT_SIEVE_BYTES 1
#endif

namespace dialsift {
namespace DIALSIFT_SIEVE_NAMESPACE {
namespace {

// Whether the place `p` passes, tested byte by byte.
bool Passes(const SieveSpec& spec, const char* p) {
  if (spec.stop >= 0 && static_cast<unsigned char>(*p) == spec.stop) return true;
  for (int i = 0; i < spec.probe_count; ++i) {
    const SieveSpec::Probe& probe = spec.probes[i];
    const auto c =
        static_cast<unsigned char>(static_cast<unsigned char>(p[probe.offset]) | probe.fold);
    bool passes = false;
    if (probe.count == 0) {
      passes = static_cast<unsigned char>(c - probe.bytes[0]) <= probe.bytes[1];
    } else {
      for (int k = 0; k < probe.count; ++k) passes = passes || c == probe.bytes[k];
    }
    if (!passes) return false;
  }
  return true;
}

// The places of [p, end), at most a block of them, that pass, as bits from `p`.
std::uint64_t PassingBytes(const SieveSpec& spec, const char* p, const char* end) {
  std::uint64_t bits = 0;
  for (const char* q = p; q < end; ++q) {
    if (Passes(spec, q)) bits |= std::uint64_t{1} << (q - p);
  }
  return bits;
}

#if !defined(DIALSIFT_SIEVE_BYTES)

#if defined(DIALSIFT_SIEVE_AVX2)
struct Ops {
  using V = __m256i;
  static constexpr int kWidth = 32;
  static V Load(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
  static V Set(unsigned char c) { return _mm256_set1_epi8(static_cast<char>(c)); }
  static V Ones() { return _mm256_set1_epi8(-1); }
  static V Zero() { return _mm256_setzero_si256(); }
  static V Eq(V a, V b) { return _mm256_cmpeq_epi8(a, b); }
  static V Or(V a, V b) { return _mm256_or_si256(a, b); }
  static V And(V a, V b) { return _mm256_and_si256(a, b); }
  static V AndNot(V a, V b) { return _mm256_andnot_si256(a, b); }
  static V Sub(V a, V b) { return _mm256_sub_epi8(a, b); }
  static V Min(V a, V b) { return _mm256_min_epu8(a, b); }
  static std::uint32_t Bits(V v) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); }
  static std::size_t Sum(V counts) {
    const V sums = _mm256_sad_epu8(counts, Zero());
    return static_cast<std::size_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                    _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
  }
};
#else
struct Ops {
  using V = __m128i;
  static constexpr int kWidth = 16;
  static V Load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
  static V Set(unsigned char c) { return _mm_set1_epi8(static_cast<char>(c)); }
  static V Ones() { return _mm_set1_epi8(-1); }
  static V Zero() { return _mm_setzero_si128(); }
  static V Eq(V a, V b) { return _mm_cmpeq_epi8(a, b); }
  static V Or(V a, V b) { return _mm_or_si128(a, b); }
  static V And(V a, V b) { return _mm_and_si128(a, b); }
  static V AndNot(V a, V b) { return _mm_andnot_si128(a, b); }
  static V Sub(V a, V b) { return _mm_sub_epi8(a, b); }
  static V Min(V a, V b) { return _mm_min_epu8(a, b); }
  static std::uint32_t Bits(V v) { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); }
  static std::size_t Sum(V counts) {
    const V sums = _mm_sad_epu8(counts, Zero());
    return static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
  }
};
#endif

using V = Ops::V;
constexpr int kWidth = Ops::kWidth;

// A sieve's tests with their bytes spread over a vector, made once per kernel call; `N` the
// number of tests, so that the loop over them unrolls, and `kFolds` whether any sets bits
// before it compares.
template <int N, bool kFolds>
struct Prepared {
  explicit Prepared(const SieveSpec& spec) : has_stop(spec.stop >= 0) {
    for (int i = 0; i < N; ++i) {
      const SieveSpec::Probe& probe = spec.probes[i];
      offset[i] = probe.offset;
      count[i] = probe.count;
      fold[i] = Ops::Set(probe.fold);
      for (int k = 0; k < 3; ++k) {
        if (k < (probe.count == 0 ? 2 : probe.count)) bytes[i][k] = Ops::Set(probe.bytes[k]);
      }
    }
    stop = Ops::Set(static_cast<unsigned char>(has_stop ? spec.stop : 0));
  }

  // The places of the vector at `p` that pass, as bits.
  std::uint32_t At(const char* p) const {
    V all = Ops::Ones();
    for (int i = 0; i < N; ++i) {
      V v = Ops::Load(p + offset[i]);
      if constexpr (kFolds) v = Ops::Or(v, fold[i]);
      V passes;
      if (count[i] == 0) {
        // A byte minus the low one lies in the range when it is at most the span, unsigned.
        const V d = Ops::Sub(v, bytes[i][0]);
        passes = Ops::Eq(Ops::Min(d, bytes[i][1]), d);
      } else {
        passes = Ops::Eq(v, bytes[i][0]);
        if (count[i] > 1) passes = Ops::Or(passes, Ops::Eq(v, bytes[i][1]));
        if (count[i] > 2) passes = Ops::Or(passes, Ops::Eq(v, bytes[i][2]));
      }
      all = Ops::And(all, passes);
    }
    if (has_stop) all = Ops::Or(all, Ops::Eq(Ops::Load(p), stop));
    return Ops::Bits(all);
  }

  int offset[N];
  int count[N];
  V fold[N];
  V bytes[N][3];  // only those a test compares with are set
  V stop;
  bool has_stop;
};

template <int N, bool kFolds>
bool NextBlockOf(const SieveSpec& spec, const char* p, const char* end, SieveBlock& block) {
  // A block is as many vectors as it holds places: one call of the kernel sieves a line of
  // the list, or most of one, however wide the vectors.
  constexpr int kVectors = kSieveBlockPlaces / kWidth;
  const Prepared<N, kFolds> sieve(spec);
  for (; end - p >= kSieveBlockPlaces; p += kSieveBlockPlaces) {
    std::uint64_t bits = 0;
    for (int v = 0; v < kVectors; ++v) {
      bits |= static_cast<std::uint64_t>(sieve.At(p + v * kWidth)) << (v * kWidth);
    }
    if (bits != 0) {
      block = {p, bits, p + kSieveBlockPlaces};
      return true;
    }
  }
  if (p >= end) return false;
  // The rest, fewer than a block: whole vectors, then one more that ends at `end`, its
  // places before those left having been seen.
  std::uint64_t bits = 0;
  const char* q = p;
  for (; end - q >= kWidth; q += kWidth) {
    bits |= static_cast<std::uint64_t>(sieve.At(q)) << (q - p);
  }
  if (q < end) {
    const char* const base = end - kWidth;
    bits |= static_cast<std::uint64_t>(sieve.At(base) >> (q - base)) << (q - p);
  }
  block = {p, bits, end};
  return bits != 0;
}

template <int N, bool kFolds>
const char* LastPlaceOf(const SieveSpec& spec, const char* first, const char* end) {
  const Prepared<N, kFolds> sieve(spec);
  const char* q = end;
  for (; q - first >= kWidth; q -= kWidth) {
    if (const std::uint32_t bits = sieve.At(q - kWidth); bits != 0) {
      return q - kWidth + (31 - __builtin_clz(bits));
    }
  }
  if (q == first) return nullptr;
  // The first places in one more vector that starts at `first`; its places from `q` on
  // were seen.
  const std::uint32_t bits = sieve.At(first) & ((std::uint32_t{1} << (q - first)) - 1);
  return bits != 0 ? first + (31 - __builtin_clz(bits)) : nullptr;
}

// Calls `run.template operator()<N, kFolds>()` for the spec's number of tests and whether
// any folds.
template <typename Run>
auto Dispatch(const SieveSpec& spec, Run&& run) {
  bool folds = false;
  for (int i = 0; i < spec.probe_count; ++i) folds = folds || spec.probes[i].fold != 0;
  auto with = [&]<bool kFolds>() {
    switch (spec.probe_count) {
      case 1:
        return run.template operator()<1, kFolds>();
      case 2:
        return run.template operator()<2, kFolds>();
      case 3:
        return run.template operator()<3, kFolds>();
      case 4:
        return run.template operator()<4, kFolds>();
      default:
        return run.template operator()<kSieveMaxProbes, kFolds>();
    }
  };
  return folds ? with.template operator()<true>() : with.template operator()<false>();
}

#endif  // !DIALSIFT_SIEVE_BYTES

}  // namespace

bool NextBlock(const SieveSpec& spec, const char* first, const char* p, const char* end,
               SieveBlock& block) {
#if defined(DIALSIFT_SIEVE_BYTES)
  (void)first;
#else
  if (end - first >= kWidth) {
    return Dispatch(
        spec, [&]<int N, bool kFolds>() { return NextBlockOf<N, kFolds>(spec, p, end, block); });
  }
#if defined(DIALSIFT_SIEVE_AVX2)
  // Too few places for one step of 32: 16 at a time.
  return sieve_sse2::NextBlock(spec, first, p, end, block);
#endif
#endif
  // Fewer places than a vector holds: one by one, a block at a time.
  for (; p < end; p += kSieveBlockPlaces) {
    const char* const stop = end - p > kSieveBlockPlaces ? p + kSieveBlockPlaces : end;
    if (const std::uint64_t bits = PassingBytes(spec, p, stop); bits != 0) {
      block = {p, bits, stop};
      return true;
    }
  }
  return false;
}

const char* LastPlace(const SieveSpec& spec, const char* first, const char* end) {
#if !defined(DIALSIFT_SIEVE_BYTES)
  if (end - first >= kWidth) {
    return Dispatch(spec,
                    [&]<int N, bool kFolds>() { return LastPlaceOf<N, kFolds>(spec, first, end); });
  }
#if defined(DIALSIFT_SIEVE_AVX2)
  return sieve_sse2::LastPlace(spec, first, end);
#endif
#endif
  for (const char* q = end; q > first;) {
    --q;
    if (Passes(spec, q)) return q;
  }
  return nullptr;
}

std::size_t CountLineEnds(const char* p, const char* end) {
  std::size_t ends = 0;
#if !defined(DIALSIFT_SIEVE_BYTES)
  // Every CR and LF ends a line, except a CR right before a LF: the pair ends one. Each step
  // adds at most 1 to a byte's counter, so they are summed every 255 steps. A step also
  // looks at the byte after its vector, for the LF of a CR.
  const V cr = Ops::Set('\r');
  const V lf = Ops::Set('\n');
  constexpr int kStepsPerSum = 255;
  while (end - p > kWidth) {
    V counts = Ops::Zero();
    for (int step = 0; step < kStepsPerSum && end - p > kWidth; ++step, p += kWidth) {
      const V v = Ops::Load(p);
      const V is_cr = Ops::Eq(v, cr);
      const V is_end = Ops::Or(is_cr, Ops::Eq(v, lf));
      const V is_pair = Ops::And(is_cr, Ops::Eq(Ops::Load(p + 1), lf));
      counts = Ops::Sub(counts, Ops::AndNot(is_pair, is_end));
    }
    ends += Ops::Sum(counts);
  }
#if defined(DIALSIFT_SIEVE_AVX2)
  return ends + sieve_sse2::CountLineEnds(p, end);
#endif
#endif
  for (; p < end; ++p) {
    if (*p == '\n' || (*p == '\r' && (p + 1 == end || p[1] != '\n'))) ++ends;
  }
  return ends;
}

}  // namespace DIALSIFT_SIEVE_NAMESPACE
}  // namespace dialsift
