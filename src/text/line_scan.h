// Fast scans for line ends in a run of bytes: the hot loop of every search.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dialsift {

/// The first CR or LF in [p, end), or `end`.
inline const char* FindLineEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    if (hits != 0) return p + __builtin_ctz(static_cast<unsigned>(hits));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (*p == '\r' || *p == '\n') return p;
  }
  return end;
}

/// The last CR or LF in [begin, end), or nullptr.
inline const char* FindLastLineEnd(const char* begin, const char* end) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - begin >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    if (hits != 0) return end - 16 + (31 - __builtin_clz(static_cast<unsigned>(hits)));
    end -= 16;
  }
#endif
  while (end > begin) {
    --end;
    if (*end == '\r' || *end == '\n') return end;
  }
  return nullptr;
}

/// The start of the line after the line end at `e` (a CR, a LF, or `end` for a line that ends
/// with the run): a CR LF is one line end, so both are stepped over when both are in the run.
inline const char* SkipLineEnd(const char* e, const char* end) {
  if (e >= end) return end;
  return *e == '\r' && e + 1 < end && e[1] == '\n' ? e + 2 : e + 1;
}

/// Steps over line ends in bytes that come in runs, one read after another: a CR that ends
/// one run and a LF that starts the next are one line end, as if the runs were one.
class LineEndStepper {
 public:
  /// The start of a run: past its first byte when that is the LF of a CR that ended the run
  /// before. An empty run leaves the question open.
  const char* StartOfRun(const char* p, const char* end) {
    if (p == end || !cr_ended_run_) return p;
    cr_ended_run_ = false;
    return *p == '\n' ? p + 1 : p;
  }
  /// SkipLineEnd at `e`, a CR or LF of a run that ends at `end`, noting a CR that ends it.
  const char* Skip(const char* e, const char* end) {
    cr_ended_run_ = *e == '\r' && e + 1 == end;
    return SkipLineEnd(e, end);
  }

 private:
  bool cr_ended_run_ = false;
};

/// The number of lines in a run of whole lines [begin, end), a last line without its end
/// included: CR, LF and CR LF each end one.
inline std::size_t CountLines(const char* begin, const char* end) {
  if (begin == end) return 0;
  // Every CR and LF ends a line, except a CR right before a LF: the pair ends one.
  std::size_t ends = 0;
  const char* p = begin;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  // Each step adds at most 1 to a byte's counter, so they are summed every 255 steps. A step
  // also looks at the byte after its 16, for the LF of a CR.
  constexpr int kStepsPerSum = 255;
  while (end - p > 16) {
    __m128i counts = _mm_setzero_si128();
    for (int step = 0; step < kStepsPerSum && end - p > 16; ++step, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
      const __m128i is_cr = _mm_cmpeq_epi8(v, cr);
      const __m128i is_end = _mm_or_si128(is_cr, _mm_cmpeq_epi8(v, lf));
      const __m128i is_pair = _mm_and_si128(is_cr, _mm_cmpeq_epi8(next, lf));
      counts = _mm_sub_epi8(counts, _mm_andnot_si128(is_pair, is_end));
    }
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    ends += static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
  }
#endif
  for (; p < end; ++p) {
    if (*p == '\n' || (*p == '\r' && (p + 1 == end || p[1] != '\n'))) ++ends;
  }
  const char last = end[-1];
  return ends + (last == '\r' || last == '\n' ? 0 : 1);
}

}  // namespace dialsift
