// The byte sieve's kernels, written once over a vector width. The build compiles this file
// twice: as it is, for SSE2 (or bytes one by one on a machine without it), and with -mavx2 and
// DIALSIFT_SIEVE_AVX2 for 32 places a step. Nothing here calls an inline function of a header
// beyond the intrinsics, so no copy built for AVX2 can stand in for one the rest of the
// program calls.
#include "text/byte_sieve_kernel.h"

#include <type_traits>
#include <utility>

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
bool Passes(const SieveTests& tests, const char* p) {
  if (tests.stop >= 0 && static_cast<unsigned char>(*p) == tests.stop) return true;
  for (int i = 0; i < tests.probe_count; ++i) {
    const SieveTests::Probe& probe = tests.probes[i];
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
std::uint64_t PassingBytes(const SieveTests& tests, const char* p, const char* end) {
  std::uint64_t bits = 0;
  for (const char* q = p; q < end; ++q) {
    if (Passes(tests, q)) bits |= std::uint64_t{1} << (q - p);
  }
  return bits;
}

#if !defined(DIALSIFT_SIEVE_BYTES)

// The intrinsics of the width: _mm256_ and _si256 for AVX2, _mm_ and _si128 for SSE2.
#if defined(DIALSIFT_SIEVE_AVX2)
using Vector = __m256i;
#define DIALSIFT_OP(name) _mm256_##name
#define DIALSIFT_SI(name) _mm256_##name##_si256
#else
using Vector = __m128i;
#define DIALSIFT_OP(name) _mm_##name
#define DIALSIFT_SI(name) _mm_##name##_si128
#endif

struct Ops {
  using V = Vector;
  static constexpr int kWidth = sizeof(V);
  static V Load(const char* p) { return DIALSIFT_SI(loadu)(reinterpret_cast<const V*>(p)); }
  static V Set(unsigned char c) { return DIALSIFT_OP(set1_epi8)(static_cast<char>(c)); }
  static V Ones() { return DIALSIFT_OP(set1_epi8)(-1); }
  static V Zero() { return DIALSIFT_SI(setzero)(); }
  static V Eq(V a, V b) { return DIALSIFT_OP(cmpeq_epi8)(a, b); }
  static V Or(V a, V b) { return DIALSIFT_SI(or)(a, b); }
  static V And(V a, V b) { return DIALSIFT_SI(and)(a, b); }
  static V AndNot(V a, V b) { return DIALSIFT_SI(andnot)(a, b); }
  static V Sub(V a, V b) { return DIALSIFT_OP(sub_epi8)(a, b); }
  static V Min(V a, V b) { return DIALSIFT_OP(min_epu8)(a, b); }
  static std::uint32_t Bits(V v) {
    return static_cast<std::uint32_t>(DIALSIFT_OP(movemask_epi8)(v));
  }
  // The sum of the bytes of `counts`.
  static std::size_t Sum(V counts) {
    const V sums = DIALSIFT_OP(sad_epu8)(counts, Zero());
#if defined(DIALSIFT_SIEVE_AVX2)
    return static_cast<std::size_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                    _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
#else
    return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
#endif
  }
};

#undef DIALSIFT_OP
#undef DIALSIFT_SI

using V = Ops::V;
constexpr int kWidth = Ops::kWidth;

// A test's vector of the bytes at `p + offset` that pass it: one of `count` bytes, or with
// `count` 0 the range from bytes[0] over bytes[1].
inline V Passing(V v, int count, const V* bytes) {
  if (count == 0) {
    // A byte minus the low one lies in the range when it is at most the span, unsigned.
    const V d = Ops::Sub(v, bytes[0]);
    return Ops::Eq(Ops::Min(d, bytes[1]), d);
  }
  V passes = Ops::Eq(v, bytes[0]);
  if (count > 1) passes = Ops::Or(passes, Ops::Eq(v, bytes[1]));
  if (count > 2) passes = Ops::Or(passes, Ops::Eq(v, bytes[2]));
  return passes;
}

// A sieve's tests with their bytes spread over vectors, made once per kernel call, for the
// sieves the program uses: the kind of each test (its count of bytes, or 0 for a range), and
// whether any folds and whether there is a stop byte, are known here, so that nothing but
// the tests themselves is left in the loop.
template <bool kFolds, bool kStop, int... kKinds>
struct Fixed {
  static constexpr int kN = sizeof...(kKinds);
  static constexpr int kKind[kN] = {kKinds...};

  explicit Fixed(const SieveTests& tests) {
    for (int i = 0; i < kN; ++i) {
      const SieveTests::Probe& probe = tests.probes[i];
      offset[i] = probe.offset;
      if constexpr (kFolds) fold[i] = Ops::Set(probe.fold);
      for (int k = 0; k < (kKind[i] == 0 ? 2 : kKind[i]); ++k)
        bytes[i][k] = Ops::Set(probe.bytes[k]);
    }
    if constexpr (kStop) stop = Ops::Set(static_cast<unsigned char>(tests.stop));
  }

  static constexpr int kShape = ShapeOf(kN, kKind, kFolds, kStop);
  static constexpr bool kHasStop = kStop;

  // The places of the vector at `p` that pass, as bits.
  [[gnu::always_inline]] std::uint32_t At(const char* p) const {
    V all = Ops::Ones();
    [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
      ((all = Ops::And(all, Test<kKinds>(p, I))), ...);
    }
    (std::make_index_sequence<kN>());
    if constexpr (kStop) all = Ops::Or(all, Ops::Eq(Ops::Load(p), stop));
    return Ops::Bits(all);
  }

  template <int kKindOf>
  V Test(const char* p, std::size_t i) const {
    V v = Ops::Load(p + offset[i]);
    if constexpr (kFolds) v = Ops::Or(v, fold[i]);
    return Passing(v, kKindOf, bytes[i]);
  }

  int offset[kN];
  V fold[kN];
  V bytes[kN][3];  // only those a test compares with are set
  V stop;
};

// Any other sieve, its tests read from the tests as the loop goes.
struct AnySieve {
  explicit AnySieve(const SieveTests& tests) : tests(tests) {
    for (int i = 0; i < tests.probe_count; ++i) {
      fold[i] = Ops::Set(tests.probes[i].fold);
      for (int k = 0; k < 3; ++k) bytes[i][k] = Ops::Set(tests.probes[i].bytes[k]);
    }
    stop = Ops::Set(static_cast<unsigned char>(tests.stop));
  }

  std::uint32_t At(const char* p) const {
    V all = Ops::Ones();
    for (int i = 0; i < tests.probe_count; ++i) {
      const V v = Ops::Or(Ops::Load(p + tests.probes[i].offset), fold[i]);
      all = Ops::And(all, Passing(v, tests.probes[i].count, bytes[i]));
    }
    if (tests.stop >= 0) all = Ops::Or(all, Ops::Eq(Ops::Load(p), stop));
    return Ops::Bits(all);
  }

  const SieveTests& tests;
  V fold[kSieveMaxProbes];
  V bytes[kSieveMaxProbes][3];
  V stop;
};

// The places of the block of [p, p + 64) that pass, as bits.
template <typename Sieve>
[[gnu::always_inline]] inline std::uint64_t BlockBits(const Sieve& sieve, const char* p) {
  std::uint64_t bits = 0;
  for (int v = 0; v < kSieveBlockPlaces / kWidth; ++v) {
    bits |= static_cast<std::uint64_t>(sieve.At(p + std::ptrdiff_t{v} * kWidth)) << (v * kWidth);
  }
  return bits;
}

// The places of [p, end), fewer than 64, that pass, as bits: whole vectors, then one more
// that ends at `end`, its places before those left having been seen. A vector's bytes
// before `p` are readable.
template <typename Sieve>
std::uint64_t LastBlockBits(const Sieve& sieve, const char* p, const char* end) {
  std::uint64_t bits = 0;
  const char* q = p;
  for (; end - q >= kWidth; q += kWidth) {
    bits |= static_cast<std::uint64_t>(sieve.At(q)) << (q - p);
  }
  if (q < end) {
    const char* const base = end - kWidth;
    bits |= static_cast<std::uint64_t>(sieve.At(base) >> (q - base)) << (q - p);
  }
  return bits;
}

// A block is as many vectors as it holds places: one call of the kernel sieves a line of
// the list, or most of one, however wide the vectors.
template <typename Sieve>
bool NextBlockOf(const SieveTests& tests, const char* p, const char* end, SieveBlock& block) {
  const Sieve sieve(tests);
  for (; end - p >= kSieveBlockPlaces; p += kSieveBlockPlaces) {
    if (const std::uint64_t bits = BlockBits(sieve, p); bits != 0) {
      block = {p, bits, p + kSieveBlockPlaces};
      return true;
    }
  }
  if (p >= end) return false;
  const std::uint64_t bits = LastBlockBits(sieve, p, end);
  block = {p, bits, end};
  return bits != 0;
}

// Appends the places of `bits`, from `base`, to `places` at `n`.
inline void Append(const char* base, std::uint64_t bits, const char** places, int& n) {
  for (; bits != 0; bits &= bits - 1) places[n++] = base + __builtin_ctzll(bits);
}

template <typename Sieve>
int PlacesOf(const SieveTests& tests, const char*& p, const char* end, const char** places,
             int max) {
  const Sieve sieve(tests);
  int n = 0;
  for (; end - p >= kSieveBlockPlaces && n <= max - kSieveBlockPlaces; p += kSieveBlockPlaces) {
    Append(p, BlockBits(sieve, p), places, n);
  }
  if (p < end && end - p < kSieveBlockPlaces && n <= max - kSieveBlockPlaces) {
    Append(p, LastBlockBits(sieve, p, end), places, n);
    p = end;
  }
  return n;
}

template <typename Sieve>
const char* LastPlaceOf(const SieveTests& tests, const char* first, const char* end) {
  const Sieve sieve(tests);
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

// One byte wherever it stands: the CRs, the LFs or the stop bytes of a line sieve.
struct OneByte {
  V byte;
  std::uint32_t At(const char* p) const { return Ops::Bits(Ops::Eq(Ops::Load(p), byte)); }
};

// A line sieve's CRs, LFs and stop bytes of a block, as bits from its first place.
struct LineBits {
  std::uint64_t crs;
  std::uint64_t lfs;
  std::uint64_t stops;
};

#endif  // !DIALSIFT_SIEVE_BYTES

// Takes the places `keys` of the block at `base`, which ends at `block_end` (the run at
// `end`), with their lines, into `places` at `n`; `open` is the first place whose line end
// is not known yet.
[[gnu::always_inline]] inline void TakeLines(const char* base, std::uint64_t keys,
                                             std::uint64_t crs, std::uint64_t lfs,
                                             std::uint64_t stops, const char* block_end,
                                             const char* end, LinePlace* places, int& n, int& open,
                                             LineTally& tally) {
  // A CR right before a LF is no line end of its own; the LF after the block counts for it.
  const std::uint64_t next_lf = block_end < end && *block_end == '\n' ? 1 : 0;
  const std::uint64_t ends = lfs | (crs & ~((lfs >> 1) | (next_lf << 63)));
  const std::uint64_t breaks = crs | lfs | stops;
  if (breaks != 0) {
    const char* const first_break = base + __builtin_ctzll(breaks);
    for (; open < n; ++open) places[open].line_end = first_break;
  }
  for (; keys != 0; keys &= keys - 1) {
    const int bit = __builtin_ctzll(keys);
    const std::uint64_t below = (std::uint64_t{1} << bit) - 1;
    const std::uint64_t before = breaks & below;
    const std::uint64_t after = breaks & ~below;
    places[n] = {base + bit, before != 0 ? base + (64 - __builtin_clzll(before)) : tally.line_start,
                 after != 0 ? base + __builtin_ctzll(after) : nullptr,
                 tally.ends + static_cast<std::uint64_t>(__builtin_popcountll(ends & below))};
    ++n;
    if (after != 0) open = n;
  }
  tally.ends += static_cast<std::uint64_t>(__builtin_popcountll(ends));
  if (breaks != 0) tally.line_start = base + (64 - __builtin_clzll(breaks));
}

#if !defined(DIALSIFT_SIEVE_BYTES)

template <typename Sieve, bool kStop>
int LinePlacesOf(const SieveTests& tests, const char*& resume, const char* places_end,
                 const char* end, LinePlace* places, int max, LineTally& carried) {
  const Sieve sieve(tests);
  const OneByte cr{Ops::Set('\r')};
  const OneByte lf{Ops::Set('\n')};
  const OneByte stop{Ops::Set(static_cast<unsigned char>(tests.stop))};
  // Kept here, not behind the references: the places' stores might alias them.
  const char* p = resume;
  LineTally tally = carried;
  int n = 0;
  int open = 0;
  while (p < end && n <= max - kSieveBlockPlaces) {
    bool sieved = false;  // whether `keys` are the places of the block at `p` already
    std::uint64_t keys = 0;
    // The blocks of no places, after the last place's line has ended, are only counted, in a
    // byte counter a vector: a step adds at most 1 to a byte's, so they are summed within 255
    // steps. A step looks at the byte after its vector, for the LF of a CR, so the last
    // block is left to the masks below.
    if (open == n) {
      V counts = Ops::Zero();
      const char* const from = p;
      int steps = 0;
      while (end - p > kSieveBlockPlaces && places_end - p >= kSieveBlockPlaces) {
        keys = BlockBits(sieve, p);
        if (keys != 0) {
          sieved = true;
          break;
        }
        for (int v = 0; v < kSieveBlockPlaces / kWidth; ++v) {
          const char* const q = p + std::ptrdiff_t{v} * kWidth;
          const V bytes = Ops::Load(q);
          const V is_cr = Ops::Eq(bytes, cr.byte);
          const V is_end = Ops::Or(is_cr, Ops::Eq(bytes, lf.byte));
          const V is_pair = Ops::And(is_cr, Ops::Eq(Ops::Load(q + 1), lf.byte));
          counts = Ops::Sub(counts, Ops::AndNot(is_pair, is_end));
        }
        p += kSieveBlockPlaces;
        steps += kSieveBlockPlaces / kWidth;
        if (steps > 255 - kSieveBlockPlaces / kWidth) {
          tally.ends += Ops::Sum(counts);
          counts = Ops::Zero();
          steps = 0;
        }
      }
      tally.ends += Ops::Sum(counts);
      // Where the last line of the blocks passed over starts is looked for only if asked.
      if (p != from) tally.line_start = nullptr;
      if (p >= end) break;
    }
    // A block with places, or with the end of a place's line to find, or the last: as masks.
    LineBits bits;
    const char* block_end = end;
    if (end - p >= kSieveBlockPlaces) {
      block_end = p + kSieveBlockPlaces;
      bits = {BlockBits(cr, p), BlockBits(lf, p), kStop ? BlockBits(stop, p) : 0};
    } else {
      bits = {LastBlockBits(cr, p, end), LastBlockBits(lf, p, end),
              kStop ? LastBlockBits(stop, p, end) : 0};
    }
    if (sieved) {
      // Its places are known.
    } else if (places_end - p >= kSieveBlockPlaces) {
      keys = BlockBits(sieve, p);
    } else if (p < places_end) {
      keys = LastBlockBits(sieve, p, places_end);
    }
    TakeLines(p, keys, bits.crs, bits.lfs, bits.stops, block_end, end, places, n, open, tally);
    p = block_end;
  }
  carried = tally;
  resume = p;
  return n;
}

// The sieves of the program: the finders (one to three bytes, folded for the text search,
// stopping at a Ctrl-Z for the scan), FindFrom's, the line ends (with a Ctrl-Z or not), and
// the places where an exchange's shape may begin (with the home area code or any, of digits
// or any bytes).
using Finder1 = Fixed<false, true, 1>;
using Finder2 = Fixed<false, true, 1, 1>;
using Finder3 = Fixed<false, true, 1, 1, 1>;
using TextFinder1 = Fixed<true, true, 1>;
using TextFinder2 = Fixed<true, true, 1, 1>;
using TextFinder3 = Fixed<true, true, 1, 1, 1>;
using FindFrom1 = Fixed<false, false, 1>;
using FindFrom2 = Fixed<false, false, 1, 1>;
using LineEnds = Fixed<false, false, 2>;
using TextEnds = Fixed<false, false, 3>;
using HomeDigits = Fixed<false, false, 2, 3, 0, 0, 0>;
using AnyDigits = Fixed<false, false, 2, 0, 0, 0>;
using Home = Fixed<false, false, 2, 3>;

// Calls `run.template operator()<Sieve>()` with the one of `Sieves` that fits `tests`, or
// AnySieve.
template <typename... Sieves, typename Run>
auto DispatchAmong(const SieveTests& tests, Run&& run) {
  decltype(run.template operator()<AnySieve>()) result{};
  const bool fits =
      ((tests.shape == Sieves::kShape && (result = run.template operator()<Sieves>(), true)) ||
       ...);
  return fits ? result : run.template operator()<AnySieve>();
}

// DispatchAmong every sieve of the program: first those called for each line (the local
// search's for one line, FindFrom's), then those called for a block.
template <typename Run>
auto Dispatch(const SieveTests& tests, Run&& run) {
  return DispatchAmong<HomeDigits, FindFrom2, FindFrom1, AnyDigits, Home, LineEnds, TextEnds,
                       Finder1, Finder2, Finder3, TextFinder1, TextFinder2, TextFinder3>(tests,
                                                                                         run);
}

#endif  // !DIALSIFT_SIEVE_BYTES

}  // namespace

bool NextBlock(const SieveTests& tests, const char* first, const char* p, const char* end,
               SieveBlock& block) {
#if defined(DIALSIFT_SIEVE_BYTES)
  (void)first;
#else
  if (end - first >= kWidth) {
    return Dispatch(tests,
                    [&]<typename Sieve>() { return NextBlockOf<Sieve>(tests, p, end, block); });
  }
#if defined(DIALSIFT_SIEVE_AVX2)
  // Too few places for one step of 32: 16 at a time.
  return sieve_sse2::NextBlock(tests, first, p, end, block);
#endif
#endif
  // Fewer places than a vector holds: one by one, a block at a time.
  for (; p < end; p += kSieveBlockPlaces) {
    const char* const stop = end - p > kSieveBlockPlaces ? p + kSieveBlockPlaces : end;
    if (const std::uint64_t bits = PassingBytes(tests, p, stop); bits != 0) {
      block = {p, bits, stop};
      return true;
    }
  }
  return false;
}

int LinePlaces(const SieveTests& tests, const char* first, const char*& p, const char* places_end,
               const char* end, LinePlace* places, int max, LineTally& tally) {
#if defined(DIALSIFT_SIEVE_BYTES)
  (void)first;
#else
  if (places_end - first >= kWidth) {
    // Only the finders walk lines: their sieves alone have loops of their own.
    return DispatchAmong<Finder1, Finder2, Finder3, TextFinder1, TextFinder2, TextFinder3>(
        tests, [&]<typename Sieve>() {
          if constexpr (std::is_same_v<Sieve, AnySieve>) {
            return tests.stop >= 0
                       ? LinePlacesOf<AnySieve, true>(tests, p, places_end, end, places, max, tally)
                       : LinePlacesOf<AnySieve, false>(tests, p, places_end, end, places, max,
                                                       tally);
          } else {
            return LinePlacesOf<Sieve, Sieve::kHasStop>(tests, p, places_end, end, places, max,
                                                        tally);
          }
        });
  }
#if defined(DIALSIFT_SIEVE_AVX2)
  return sieve_sse2::LinePlaces(tests, first, p, places_end, end, places, max, tally);
#endif
#endif
  int n = 0;
  int open = 0;
  for (; p < end && n <= max - kSieveBlockPlaces;) {
    const char* const block_end = end - p > kSieveBlockPlaces ? p + kSieveBlockPlaces : end;
    std::uint64_t crs = 0;
    std::uint64_t lfs = 0;
    std::uint64_t stops = 0;
    for (const char* q = p; q < block_end; ++q) {
      const std::uint64_t bit = std::uint64_t{1} << (q - p);
      const auto c = static_cast<unsigned char>(*q);
      if (c == '\r') crs |= bit;
      if (c == '\n') lfs |= bit;
      if (tests.stop >= 0 && c == tests.stop) stops |= bit;
    }
    const std::uint64_t keys =
        p < places_end ? PassingBytes(tests, p, places_end < block_end ? places_end : block_end)
                       : 0;
    TakeLines(p, keys, crs, lfs, stops, block_end, end, places, n, open, tally);
    p = block_end;
  }
  return n;
}

int Places(const SieveTests& tests, const char* first, const char*& p, const char* end,
           const char** places, int max) {
#if defined(DIALSIFT_SIEVE_BYTES)
  (void)first;
#else
  if (end - first >= kWidth) {
    return Dispatch(tests,
                    [&]<typename Sieve>() { return PlacesOf<Sieve>(tests, p, end, places, max); });
  }
#if defined(DIALSIFT_SIEVE_AVX2)
  return sieve_sse2::Places(tests, first, p, end, places, max);
#endif
#endif
  int n = 0;
  for (; p < end && n <= max - kSieveBlockPlaces;) {
    const char* const stop = end - p > kSieveBlockPlaces ? p + kSieveBlockPlaces : end;
    Append(p, PassingBytes(tests, p, stop), places, n);
    p = stop;
  }
  return n;
}

const char* LastPlace(const SieveTests& tests, const char* first, const char* end) {
#if !defined(DIALSIFT_SIEVE_BYTES)
  if (end - first >= kWidth) {
    return Dispatch(tests, [&]<typename Sieve>() { return LastPlaceOf<Sieve>(tests, first, end); });
  }
#if defined(DIALSIFT_SIEVE_AVX2)
  return sieve_sse2::LastPlace(tests, first, end);
#endif
#endif
  for (const char* q = end; q > first;) {
    --q;
    if (Passes(tests, q)) return q;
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
  if (end - p < kWidth) {
#if defined(DIALSIFT_SIEVE_AVX2)
    return sieve_sse2::CountLineEnds(p, end);
#endif
  } else {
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
    // The last bytes: one vector that ends with the run, less the places counted already.
    // Short runs (a line between two hits, say) are the common call, so no loop of bytes.
    const char* const last = end - kWidth;
    const V v = Ops::Load(last);
    const std::uint32_t crs = Ops::Bits(Ops::Eq(v, cr));
    const std::uint32_t lfs = Ops::Bits(Ops::Eq(v, lf));
    const std::uint64_t line_ends = (crs | lfs) & ~(crs & (lfs >> 1));
    return ends +
           static_cast<std::size_t>(__builtin_popcountll(line_ends >> (p - last) << (p - last)));
  }
#endif
  for (; p < end; ++p) {
    if (*p == '\n' || (*p == '\r' && (p + 1 == end || p[1] != '\n'))) ++ends;
  }
  return ends;
}

}  // namespace DIALSIFT_SIEVE_NAMESPACE
}  // namespace dialsift
