#include "search/list_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dialsift {

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

CandidateFinder CandidateFinder::Exact(std::string_view needle) {
  CandidateFinder f;
  f.core_ = needle;
  return f;
}

CandidateFinder CandidateFinder::ForText(std::string_view text) {
  CandidateFinder f;
  const std::size_t first = text.find_first_not_of(' ');
  if (first != std::string_view::npos) {
    f.core_ = text.substr(first, text.find_last_not_of(' ') - first + 1);
  }
  f.fold_case_ = true;
  return f;
}

bool CandidateFinder::Matches(const char* at) const {
  for (std::size_t i = 0; i < core_.size(); ++i) {
    if ((fold_case_ ? UpperCaseByte(at[i]) : at[i]) != core_[i]) return false;
  }
  return true;
}

const char* CandidateFinder::Find(const char* p, const char* end) const {
#if defined(DIALSIFT_AVX2)
  if (path_ == ScanPath::kAvx2) return FindAvx2(p, end);
#endif
  return FindSse2(p, end);
}

#if defined(DIALSIFT_AVX2)
const char* CandidateFinder::FindAvx2(const char* p, const char* end) const {
  const std::size_t span = core_.size() - 1;
  if (end - p <= static_cast<std::ptrdiff_t>(span)) return end;
  const char* const last_start = end - span;
  // As FindSse2, 32 places at a time; it takes the last places.
  const std::size_t at[3] = {0, span / 2, span};
  __m256i bytes[3];
  __m256i fold[3];
  for (int i = 0; i < 3; ++i) {
    const char c = core_[at[i]];
    const char f = fold_case_ && IsLetter(c) ? 0x20 : 0;
    bytes[i] = _mm256_set1_epi8(static_cast<char>(c | f));
    fold[i] = _mm256_set1_epi8(f);
  }
  while (last_start - p >= 32) {
    __m256i all = _mm256_set1_epi8(-1);
    for (int i = 0; i < 3; ++i) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at[i]));
      all = _mm256_and_si256(all, _mm256_cmpeq_epi8(_mm256_or_si256(v, fold[i]), bytes[i]));
    }
    auto hits = static_cast<unsigned>(_mm256_movemask_epi8(all));
    while (hits != 0) {
      const char* const at = p + __builtin_ctz(hits);
      if (Matches(at)) return at;
      hits &= hits - 1;
    }
    p += 32;
  }
  return FindSse2(p, end);
}
#endif

const char* CandidateFinder::FindSse2(const char* p, const char* end) const {
  const std::size_t span = core_.size() - 1;  // from the first byte compared to the last
  if (end - p <= static_cast<std::ptrdiff_t>(span)) return end;
  const char* const last_start = end - span;  // one past the last place the key fits
#if defined(__SSE2__)
  // Three bytes of the key, its first, middle and last, sieve 16 places at a time (for a key
  // of up to 3 bytes that is all of it). A letter is compared with its case bit set, so
  // either case passes.
  struct Sieve {
    __m128i bytes, fold;
    std::size_t at;
  };
  auto sieve = [&](std::size_t at) {
    const char c = core_[at];
    const char fold = fold_case_ && IsLetter(c) ? 0x20 : 0;
    return Sieve{_mm_set1_epi8(static_cast<char>(c | fold)), _mm_set1_epi8(fold), at};
  };
  const Sieve sieves[3] = {sieve(0), sieve(span / 2), sieve(span)};
  while (last_start - p >= 16) {
    __m128i all = _mm_set1_epi8(-1);
    for (const Sieve& s : sieves) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + s.at));
      all = _mm_and_si128(all, _mm_cmpeq_epi8(_mm_or_si128(v, s.fold), s.bytes));
    }
    auto hits = static_cast<unsigned>(_mm_movemask_epi8(all));
    while (hits != 0) {
      const char* const at = p + __builtin_ctz(hits);
      if (Matches(at)) return at;
      hits &= hits - 1;
    }
    p += 16;
  }
#endif
  const char first = core_[0];
  for (; p < last_start; ++p) {
    const char c = fold_case_ ? UpperCaseByte(*p) : *p;
    if (c == first && Matches(p)) return p;
  }
  return end;
}

}  // namespace dialsift
