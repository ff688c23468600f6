// What a byte sieve asks of each place, as plain data, and the kernels that answer it: one
// source (byte_sieve_kernel.cc) compiled once for SSE2 and once for AVX2.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dialsift {

/// The most tests a sieve puts to each place.
inline constexpr int kSieveMaxProbes = 5;

/// A sieve's tests as the kernels read them; built by ByteSieve.
struct SieveTests {
  /// One test: the byte `offset` places from the place (before it when negative), with the
  /// bits of `fold` set, equals one of `count` bytes, or with `count` 0 lies in
  /// [bytes[0], bytes[0] + bytes[1]].
  struct Probe {
    int offset;
    unsigned char fold;
    unsigned char count;
    unsigned char bytes[3];
  };
  Probe probes[kSieveMaxProbes];
  int probe_count;
  /// Whether any test has bits to set.
  bool folds;
  /// A byte that passes wherever it stands, whatever the tests say, or -1 for none.
  int stop;
  /// ShapeOf the tests, by which the kernels pick their loop.
  int shape;
};

/// What the kernels' loops are made for: the kind of each test (its count of bytes, 0 for a
/// range), whether any folds, whether there is a stop byte; one number for each shape.
constexpr int ShapeOf(int count, const int* kinds, bool folds, bool stop) {
  int shape = count;
  for (int i = 0; i < count; ++i) shape = shape * 4 + kinds[i];
  return (shape * 2 + (folds ? 1 : 0)) * 2 + (stop ? 1 : 0);
}

/// ShapeOf `tests`.
constexpr int ShapeOf(const SieveTests& tests) {
  int kinds[kSieveMaxProbes] = {};
  for (int i = 0; i < tests.probe_count; ++i) kinds[i] = tests.probes[i].count;
  return ShapeOf(tests.probe_count, kinds, tests.folds, tests.stop >= 0);
}

/// The most places a step of a walk covers.
inline constexpr int kSieveBlockPlaces = 64;

/// A step of a walk: the places from `base` whose bits are set, and where to go on from.
struct SieveBlock {
  const char* base;
  std::uint64_t bits;
  const char* resume;
};

/// A place a line sieve passed, with the line it stands in.
struct LinePlace {
  const char* place;
  /// Just past the last CR, LF or stop byte before the place, or where the sieving started;
  /// nullptr when that lies before the bytes the call sieved in full.
  const char* line_start;
  /// The first CR, LF or stop byte at or after the place; nullptr when it lies past the bytes
  /// the call sieved.
  const char* line_end;
  /// The line ends (a CR LF one) from where the sieving started to the place.
  std::uint64_t ends_before;
};

/// What a line sieve knows of the bytes it has gone over, carried from call to call.
struct LineTally {
  /// Their line ends, a CR LF one.
  std::uint64_t ends;
  /// Just past their last CR, LF or stop byte, or where the sieving started; nullptr for
  /// not known.
  const char* line_start;
};

// The kernels, declared once for each width; each reads only bytes that the tests of the
// places in [first, end) read. The AVX2 ones run only where the machine has AVX2.
#define DIALSIFT_SIEVE_KERNELS                                                                \
  /** The first block at or after `p` that holds places of [p, end) that pass, `first` */     \
  /** being the first place of the whole walk; false when none is left. */                    \
  bool NextBlock(const SieveTests& tests, const char* first, const char* p, const char* end,  \
                 SieveBlock& block);                                                          \
  /** Up to `max` (at least 64) places of [p, end) that pass, in order, into `places`: */     \
  /** their count, 0 only at the end; `p` moves on past the bytes sieved. */                  \
  int Places(const SieveTests& tests, const char* first, const char*& p, const char* end,     \
             const char** places, int max);                                                   \
  /** Places as Places gives those of [p, places_end), with their lines in [p, end), which */ \
  /** it goes over in the same pass: `tally` is carried on over the bytes sieved. */          \
  int LinePlaces(const SieveTests& tests, const char* first, const char*& p,                  \
                 const char* places_end, const char* end, LinePlace* places, int max,         \
                 LineTally& tally);                                                           \
  /** The last place of [first, end) that passes, or nullptr. */                              \
  const char* LastPlace(const SieveTests& tests, const char* first, const char* end);         \
  /** The CRs and LFs in [p, end), less each CR right before a LF. */                         \
  std::size_t CountLineEnds(const char* p, const char* end);

namespace sieve_sse2 {
DIALSIFT_SIEVE_KERNELS
}  // namespace sieve_sse2

namespace sieve_avx2 {
DIALSIFT_SIEVE_KERNELS
}  // namespace sieve_avx2

#undef DIALSIFT_SIEVE_KERNELS

}  // namespace dialsift
