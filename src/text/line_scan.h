// Fast scans for line ends in a run of bytes: the hot loop of every search.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// AVX2 bodies are compiled for every x86-64 and run only where the machine has AVX2, so the
// program still runs on any x86-64.
#if defined(__x86_64__) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define DIALSIFT_AVX2 1
#include <immintrin.h>
#define DIALSIFT_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define DIALSIFT_TARGET_AVX2
#endif

namespace dialsift {

/// The vector instructions a scan uses: SSE2 (or plain bytes where there is none), or AVX2.
enum class ScanPath { kSse2, kAvx2 };

/// The path this machine runs best, asked of the processor once.
inline ScanPath DetectScanPath() {
#if defined(DIALSIFT_AVX2)
  __builtin_cpu_init();  // may run before the constructors that would call it
  if (__builtin_cpu_supports("avx2")) return ScanPath::kAvx2;
#endif
  return ScanPath::kSse2;
}

/// The path the scans take on this machine. Until it is set (a scan during the start-up of
/// statics) it reads kSse2, which runs everywhere.
inline const ScanPath kScanPath = DetectScanPath();

// Line ends are a line apart at most, too near for AVX2 to pay for its call.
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

/// `ends` plus the line ends in [p, end), a CR LF one: CountLines with SSE2, without the
/// last line that has no end.
inline std::size_t CountLinesSse2(const char* p, const char* end, std::size_t ends = 0) {
  // Every CR and LF ends a line, except a CR right before a LF: the pair ends one.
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
  return ends;
}

#if defined(DIALSIFT_AVX2)
/// CountLinesSse2 with AVX2.
DIALSIFT_TARGET_AVX2 inline std::size_t CountLinesAvx2(const char* p, const char* end,
                                                       std::size_t ends = 0) {
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  // As CountLinesSse2, 32 bytes a step.
  constexpr int kStepsPerSum = 255;
  while (end - p > 32) {
    __m256i counts = _mm256_setzero_si256();
    for (int step = 0; step < kStepsPerSum && end - p > 32; ++step, p += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
      const __m256i is_cr = _mm256_cmpeq_epi8(v, cr);
      const __m256i is_end = _mm256_or_si256(is_cr, _mm256_cmpeq_epi8(v, lf));
      const __m256i is_pair = _mm256_and_si256(is_cr, _mm256_cmpeq_epi8(next, lf));
      counts = _mm256_sub_epi8(counts, _mm256_andnot_si256(is_pair, is_end));
    }
    const __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
    ends += static_cast<std::size_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                     _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
  }
  return CountLinesSse2(p, end, ends);
}
#endif

/// The number of lines in a run of whole lines [begin, end), a last line without its end
/// included: CR, LF and CR LF each end one.
inline std::size_t CountLines(const char* begin, const char* end) {
  if (begin == end) return 0;
#if defined(DIALSIFT_AVX2)
  const std::size_t ends =
      kScanPath == ScanPath::kAvx2 ? CountLinesAvx2(begin, end) : CountLinesSse2(begin, end);
#else
  const std::size_t ends = CountLinesSse2(begin, end);
#endif
  const char last = end[-1];
  return ends + (last == '\r' || last == '\n' ? 0 : 1);
}

}  // namespace dialsift
