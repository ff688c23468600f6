// What makes a line of a BBS list a hit in each search, one line at a time. Every driver,
// however it walks the list, asks these and nothing else.
#pragma once

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dialsift {

/// True when `area_code` stands in `line` in an area-code shape ("(x)", " x ", " x-", ".x ",
/// ".x-", "x-", "x ") and its first occurrence, if it starts at the third byte or later, has no
/// decimal digit one or two places before it ("1908-555-1234" is a hit, "1-908-555-1234" not).
bool IsAreaCodeHit(std::string_view line, std::string_view area_code);

/// True unless the home area code is required (`any_area_code` false) and missing from `line`.
bool HasRequiredAreaCode(std::string_view line, std::string_view area_code, bool any_area_code);

/// True when `exchange` stands in `line` in a telephone-number shape ("-x-", " x-", " x ",
/// ")x-", and with `any_area_code` also "x-", "x "), the line holds `area_code` unless
/// `any_area_code`, and the 4 bytes starting 4 places after the first occurrence of
/// `exchange` pass the numeric test.
bool IsExchangeHit(std::string_view line, std::string_view exchange, std::string_view area_code,
                   bool any_area_code);

/// IsExchangeHit for a line that holds `area_code` unless `any_area_code`, decided at one
/// occurrence of `exchange`, the one starting at `at`: true when that occurrence stands in a
/// telephone-number shape and the number after the first occurrence passes. An exchange hits
/// a line just when this holds at one of its occurrences.
bool IsExchangeHitAt(std::string_view line, std::string_view exchange, std::size_t at,
                     bool any_area_code);

/// True when upper-case `text` occurs in `line` (its first 255 bytes) upper-cased and padded
/// with one blank each side; with `word_mode` only when the first occurrence stands between
/// blanks, positions outside the padded line counting as blanks.
bool IsTextHit(std::string_view line, std::string_view text, bool word_mode);

/// Calls `visit(code)` for the 3 bytes before each "-" or blank of `line`, in line order,
/// repeats included; with `digit_last` only for those whose last byte is a decimal digit.
/// Every shape an exchange hit needs puts a "-" or blank right after the exchange, so a
/// 3-byte exchange hits only if it is among these (and, ending in a digit, among the fewer).
template <typename Visit>
void ForEachExchangeCandidate(std::string_view line, bool digit_last, Visit&& visit) {
  auto wanted = [&](std::size_t i) {
    return (line[i] == '-' || line[i] == ' ') &&
           (!digit_last || (line[i - 1] >= '0' && line[i - 1] <= '9'));
  };
  std::size_t i = 3;
#if defined(__SSE2__)
  const __m128i dash = _mm_set1_epi8('-');
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i any = _mm_set1_epi8(static_cast<char>(digit_last ? 0 : -1));
  // The places i to i + 15 that are wanted, as bits.
  auto sieve = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + at));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + at - 1));
    const __m128i d = _mm_sub_epi8(before, zero);
    const __m128i digit = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(d, nine), d), any);
    const __m128i separator = _mm_or_si128(_mm_cmpeq_epi8(v, dash), _mm_cmpeq_epi8(v, blank));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(separator, digit)));
  };
  auto visit_bits = [&](std::size_t at, unsigned bits) {
    for (; bits != 0; bits &= bits - 1) {
      visit(line.substr(at + static_cast<std::size_t>(__builtin_ctz(bits)) - 3, 3));
    }
  };
  if (line.size() >= 3 + 16) {
    for (; i + 16 <= line.size(); i += 16) visit_bits(i, sieve(i));
    // The last places in one more sieve that overlaps the one before; its places already
    // seen are dropped.
    if (i < line.size()) {
      const std::size_t at = line.size() - 16;
      visit_bits(at, sieve(at) >> (i - at) << (i - at));
    }
    return;
  }
#endif
  for (; i < line.size(); ++i) {
    if (wanted(i)) visit(line.substr(i - 3, 3));
  }
}

}  // namespace dialsift
