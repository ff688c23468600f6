// What makes a line of a BBS list a hit in each search, one line at a time. Every driver,
// however it walks the list, asks these and nothing else.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace dialsift {

/// True when `area_code` stands in `line` in an area-code shape ("(x)", " x ", " x-", ".x ",
/// ".x-", "x-", "x ") and its first occurrence, if it starts at the third byte or later, has no
/// decimal digit one or two places before it ("1908-555-1234" is a hit, "1-908-555-1234" not).
bool IsAreaCodeHit(std::string_view line, std::string_view area_code);

/// IsAreaCodeHit for a line whose first occurrence of `area_code` starts at 0-based `first`.
bool IsAreaCodeHitAt(std::string_view line, std::string_view area_code, std::size_t first);

/// IsAreaCodeHit for a line in which a finder saw `area_code` first stand at `key_at`, or
/// npos where it looked for nothing: a place whose code ends past the line (cut) is no hit.
inline bool IsAreaCodeHitFrom(std::string_view line, std::string_view area_code,
                              std::size_t key_at) {
  return key_at == std::string_view::npos
             ? IsAreaCodeHit(line, area_code)
             : key_at + area_code.size() <= line.size() && IsAreaCodeHitAt(line, area_code, key_at);
}

/// A byte that may stand on one side of a shape, or kShapeSideOpen for that side left open.
/// Every byte, NUL included, is a real character of a line, so "open" lies outside the bytes.
inline constexpr int kShapeSideOpen = -1;

/// The bytes a code stands between in one of its shapes.
struct Shape {
  int before;
  int after;
};

/// The rule of the local search: the telephone-number shapes an exchange stands in, and
/// whether the line must hold the home area code. Chosen once for a search.
class ExchangeRule {
 public:
  /// With the home area code: "-x-", " x-", " x ", ")x-", the area code required.
  static ExchangeRule WithHomeAreaCode();
  /// With any area code ("NA"): those shapes and "x-", "x ", no area code required.
  static ExchangeRule WithAnyAreaCode();

  /// Whether a hit line must hold the home area code.
  bool RequiresAreaCode() const { return requires_area_code_; }
  /// The shapes an exchange stands in.
  std::span<const Shape> Shapes() const { return shapes_; }

 private:
  ExchangeRule(std::span<const Shape> shapes, bool requires_area_code)
      : shapes_(shapes), requires_area_code_(requires_area_code) {}
  std::span<const Shape> shapes_;
  bool requires_area_code_;
};

/// True unless `rule` requires the home area code and `line` lacks `area_code`.
bool HasRequiredAreaCode(std::string_view line, std::string_view area_code,
                         const ExchangeRule& rule);

/// True when `exchange` stands in `line` in one of the rule's shapes, the line holds
/// `area_code` where the rule requires it, and the 4 bytes starting 4 places after the first
/// occurrence of `exchange` pass the numeric test.
bool IsExchangeHit(std::string_view line, std::string_view exchange, std::string_view area_code,
                   const ExchangeRule& rule);

/// IsExchangeHit for a line that holds the area code where the rule requires it, decided at
/// one occurrence of `exchange`, the one starting at `at`: true when that occurrence stands in
/// one of the rule's shapes and the number after the first occurrence passes. An exchange hits
/// a line just when this holds at one of its occurrences.
bool IsExchangeHitAt(std::string_view line, std::string_view exchange, std::size_t at,
                     const ExchangeRule& rule);

/// True when upper-case `text` occurs in `line` (its first 255 bytes) upper-cased and padded
/// with one blank each side; with `word_mode` only when the first occurrence stands between
/// blanks, positions outside the padded line counting as blanks.
bool IsTextHit(std::string_view line, std::string_view text, bool word_mode);

/// IsTextHit for a `text` with no blank at either end, whose first occurrence in `line`
/// upper-cased starts at `first` (which may end past the 255th byte): the blanks the line
/// is padded with cannot be part of that occurrence, so the line is neither copied nor
/// searched again.
bool IsTextHitAt(std::string_view line, std::string_view text, bool word_mode, std::size_t first);

/// IsTextHit for a line in which a finder of `text` without its end blanks saw it first stand
/// at `key_at`, or npos where it looked for nothing.
inline bool IsTextHitFrom(std::string_view line, std::string_view text, bool word_mode,
                          std::size_t key_at) {
  // Where the text has no blank at its ends, the finder saw where it first stands.
  const bool found_whole = !text.empty() && text.front() != ' ' && text.back() != ' ';
  return found_whole && key_at != std::string_view::npos
             ? IsTextHitAt(line, text, word_mode, key_at)
             : IsTextHit(line, text, word_mode);
}

/// True when upper-case `word` stands in `line` with neither neighbour a word byte (a letter,
/// a digit, '_', or any byte from 0x80, the code page's letters), at any of its occurrences,
/// a-z folded: the filter form's whole-word rule.
bool IsWholeWordHit(std::string_view line, std::string_view word);

/// Whether upper-case `word` stands at `at` of `line` as a whole word.
bool IsWholeWordPlace(std::string_view line, std::string_view word, std::size_t at);

/// IsWholeWordHit for a line whose first occurrence of `word` upper-cased starts at `first`.
bool IsWholeWordHitAt(std::string_view line, std::string_view word, std::size_t first);

/// IsWholeWordHit for a line in which a finder saw `word` first stand at `key_at`, or npos
/// where it looked for nothing.
inline bool IsWholeWordHitFrom(std::string_view line, std::string_view word, std::size_t key_at) {
  // Where the word has no blank at its ends, the finder saw where it first stands.
  const bool found_whole = !word.empty() && word.front() != ' ' && word.back() != ' ';
  return found_whole && key_at != std::string_view::npos && key_at + word.size() <= line.size()
             ? IsWholeWordHitAt(line, word, key_at)
             : IsWholeWordHit(line, word);
}

/// [begin, end) of a line: the part of it a rule looked at to make it a hit.
struct LinePart {
  std::size_t begin = 0;
  std::size_t end = 0;
};

/// Where IsAreaCodeHit finds `line` a hit: the area code at the first place it stands in a
/// shape, its parentheses around it, and the number after it where one follows as lists
/// write it (a separator or two, three digits, a separator, four digits); none on a miss.
std::optional<LinePart> AreaCodeHitPart(std::string_view line, std::string_view area_code);

/// Where IsExchangeHit finds `line` a hit: the exchange's first occurrence and the four bytes
/// read 4 places after it, as far as the line goes; none on a miss.
std::optional<LinePart> ExchangeHitPart(std::string_view line, std::string_view exchange,
                                        std::string_view area_code, const ExchangeRule& rule);

/// Where IsTextHit finds `line` a hit: the first occurrence of `text` in the line upper-cased
/// and padded, less the padding; none on a miss.
std::optional<LinePart> TextHitPart(std::string_view line, std::string_view text, bool word_mode);

}  // namespace dialsift
