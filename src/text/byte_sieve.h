// Byte sieves: the places in a run of bytes where given bytes may stand, found 16 or 32
// places a step, with the lines they stand in where asked, and the count of line ends. The
// one home of the program's vector code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "text/byte_sieve_kernel.h"

namespace dialsift {

/// How many places a sieve tests a step: 16 (SSE2, or one by one where there is none) or
/// 32 (AVX2).
enum class SieveWidth { kSse2, kAvx2 };

/// The widest width this machine runs, asked of the processor.
SieveWidth DetectSieveWidth();

/// The width the sieves run at on this machine, chosen once at start-up. Until it is set
/// (a sieve during the start-up of statics) it reads kSse2, which runs everywhere.
inline const SieveWidth kMachineSieveWidth = DetectSieveWidth();

/// The places a sieve passes: those where every test holds, or where its stop byte stands.
/// A place's tests read the bytes from MinOffset() to MaxOffset() places from it.
class ByteSieve {
 public:
  /// Passes every place; tests narrow it.
  constexpr ByteSieve() = default;

  /// The byte `offset` places from the place, with the bits of `fold` set, is `byte`.
  constexpr ByteSieve& Is(int offset, char byte, unsigned char fold = 0) {
    return Add({offset, fold, 1, {static_cast<unsigned char>(byte), 0, 0}});
  }
  /// The byte `offset` places from the place is one of `bytes` (one to three).
  constexpr ByteSieve& IsOneOf(int offset, std::initializer_list<char> bytes) {
    SieveTests::Probe probe{offset, 0, 0, {0, 0, 0}};
    for (const char b : bytes) {
      if (probe.count < 3) probe.bytes[probe.count++] = static_cast<unsigned char>(b);
    }
    return Add(probe);
  }
  /// The byte `offset` places from the place lies in [low, high], as unsigned bytes.
  constexpr ByteSieve& InRange(int offset, char low, char high) {
    const auto lo = static_cast<unsigned char>(low);
    return Add(
        {offset, 0, 0, {lo, static_cast<unsigned char>(static_cast<unsigned char>(high) - lo), 0}});
  }
  /// A place where `byte` stands passes whatever the tests say.
  constexpr ByteSieve& StopsAt(char byte) {
    tests_.stop = static_cast<unsigned char>(byte);
    tests_.shape = ShapeOf(tests_);
    return *this;
  }

  /// The tests as the kernels read them.
  constexpr const SieveTests& Tests() const { return tests_; }
  /// The lowest offset a test reads, 0 at most.
  constexpr int MinOffset() const { return min_offset_; }
  /// The highest offset a test reads, 0 at least.
  constexpr int MaxOffset() const { return max_offset_; }

 private:
  // More tests than there is room for: the last ones are dropped, which only passes more
  // places; no sieve of the program has that many.
  constexpr ByteSieve& Add(const SieveTests::Probe& probe) {
    if (tests_.probe_count == kSieveMaxProbes) return *this;
    tests_.probes[tests_.probe_count++] = probe;
    tests_.folds = tests_.folds || probe.fold != 0;
    tests_.shape = ShapeOf(tests_);
    if (probe.offset < min_offset_) min_offset_ = probe.offset;
    if (probe.offset > max_offset_) max_offset_ = probe.offset;
    return *this;
  }

  SieveTests tests_{{}, 0, false, -1, ShapeOf(0, nullptr, false, false)};
  int min_offset_ = 0;
  int max_offset_ = 0;
};

/// The places of [first, end) that `sieve` passes, one after another in place order. The
/// bytes the places' tests read must be readable.
class SieveWalk {
 public:
  /// A walk over [first, end) at `width`, which the machine must run.
  SieveWalk(const ByteSieve& sieve, const char* first, const char* end,
            SieveWidth width = kMachineSieveWidth)
      : tests_(&sieve.Tests()), first_(first), resume_(first), end_(end), width_(width) {}

  /// The next place that passes, or nullptr when none is left.
  const char* Next() {
    while (bits_ == 0) {
      if (!Refill()) return nullptr;
    }
    const char* const place = base_ + __builtin_ctzll(bits_);
    bits_ &= bits_ - 1;
    return place;
  }

  /// Leaves out the places before `p`.
  void SkipTo(const char* p) {
    if (p >= resume_) {
      bits_ = 0;
      resume_ = p;
    } else if (p > base_) {
      bits_ = bits_ >> (p - base_) << (p - base_);
    }
  }

 private:
  bool Refill() {
    if (resume_ >= end_) return false;
    SieveBlock block;
    const bool found = width_ == SieveWidth::kAvx2
                           ? sieve_avx2::NextBlock(*tests_, first_, resume_, end_, block)
                           : sieve_sse2::NextBlock(*tests_, first_, resume_, end_, block);
    if (!found) {
      resume_ = end_;
      return false;
    }
    base_ = block.base;
    bits_ = block.bits;
    resume_ = block.resume;
    return true;
  }

  const SieveTests* tests_;
  const char* first_;
  const char* resume_;  // where the next block starts
  const char* end_;
  const char* base_ = nullptr;  // the place of bit 0 of bits_
  std::uint64_t bits_ = 0;      // the places of the current block not yet given
  SieveWidth width_;
};

/// The places of [first, end) that `sieve` passes, as SieveWalk gives them, sieved many
/// blocks ahead: for a walk over a whole run, where a SieveWalk would call the kernel once
/// for every place or two (the line ends of a list, say); SieveWalk for the first place or few.
class SieveScan {
 public:
  /// A scan over [first, end) at `width`, which the machine must run.
  SieveScan(const ByteSieve& sieve, const char* first, const char* end,
            SieveWidth width = kMachineSieveWidth)
      : tests_(&sieve.Tests()), first_(first), resume_(first), end_(end), width_(width) {}
  SieveScan(const SieveScan&) = delete;
  SieveScan& operator=(const SieveScan&) = delete;

  /// The next place that passes, or nullptr when none is left.
  const char* Next() {
    while (at_ == count_) {
      if (!Refill()) return nullptr;
    }
    return places_[at_++];
  }

  /// Leaves out the places before `p`.
  void SkipTo(const char* p) {
    while (at_ < count_ && places_[at_] < p) ++at_;
    if (at_ == count_ && p > resume_) resume_ = p;
  }

 private:
  static constexpr int kPlaces = 256;

  bool Refill() {
    if (resume_ >= end_) return false;
    at_ = 0;
    count_ = width_ == SieveWidth::kAvx2
                 ? sieve_avx2::Places(*tests_, first_, resume_, end_, places_, kPlaces)
                 : sieve_sse2::Places(*tests_, first_, resume_, end_, places_, kPlaces);
    return count_ > 0;
  }

  const SieveTests* tests_;
  const char* first_;
  const char* resume_;  // where the next sieving starts
  const char* end_;
  SieveWidth width_;
  int at_ = 0;     // the next of places_ to give
  int count_ = 0;  // the places sieved, in places_
  const char* places_[kPlaces];
};

/// The places of [first, places_end) that `sieve` passes, as SieveScan gives them, each with
/// the line of [first, end) it stands in and the line ends before it, found in the same pass
/// over the bytes: for a walk that must know the number of every line it visits. A line
/// breaks at a CR, a LF and the sieve's stop byte; a place whose line end lies past the bytes
/// sieved so far has none.
class SieveLineScan {
 public:
  /// A scan at `width`, which the machine must run; `places_end` is at most `end`.
  SieveLineScan(const ByteSieve& sieve, const char* first, const char* places_end, const char* end,
                SieveWidth width = kMachineSieveWidth)
      : tests_(&sieve.Tests()),
        first_(first),
        resume_(first),
        places_end_(places_end),
        end_(end),
        kernel_(width == SieveWidth::kAvx2 ? &sieve_avx2::LinePlaces : &sieve_sse2::LinePlaces),
        tally_{0, first} {}
  SieveLineScan(const SieveLineScan&) = delete;
  SieveLineScan& operator=(const SieveLineScan&) = delete;

  /// The next place that passes, or nullptr when none is left.
  const LinePlace* Next() {
    while (at_ == count_) {
      if (!Refill()) return nullptr;
    }
    return &places_[at_++];
  }

  /// The line ends (a CR LF one) of the whole run, once Next() has said none is left.
  std::uint64_t LineEnds() const { return tally_.ends; }

 private:
  static constexpr int kPlaces = 192;

  // A call may find no place in what it sieves; only the end of the run ends the scan.
  bool Refill() {
    if (resume_ >= end_) return false;
    count_ = kernel_(*tests_, first_, resume_, places_end_, end_, places_, kPlaces, tally_);
    at_ = 0;
    return true;
  }

  const SieveTests* tests_;
  const char* first_;
  const char* resume_;  // where the next sieving starts
  const char* places_end_;
  const char* end_;
  int (*kernel_)(const SieveTests&, const char*, const char*&, const char*, const char*, LinePlace*,
                 int, LineTally&);  // the width's, chosen once
  LineTally tally_;
  int at_ = 0;     // the next of places_ to give
  int count_ = 0;  // the places sieved, in places_
  LinePlace places_[kPlaces];
};

/// The last place of [first, end) that `sieve` passes, or nullptr; at `width`.
inline const char* LastPlace(const ByteSieve& sieve, const char* first, const char* end,
                             SieveWidth width = kMachineSieveWidth) {
  return width == SieveWidth::kAvx2 ? sieve_avx2::LastPlace(sieve.Tests(), first, end)
                                    : sieve_sse2::LastPlace(sieve.Tests(), first, end);
}

/// The line ends in [p, end): every CR and LF, a CR LF one; a CR at `end - 1` counts.
inline std::size_t CountLineEnds(const char* p, const char* end,
                                 SieveWidth width = kMachineSieveWidth) {
  return width == SieveWidth::kAvx2 ? sieve_avx2::CountLineEnds(p, end)
                                    : sieve_sse2::CountLineEnds(p, end);
}

}  // namespace dialsift
