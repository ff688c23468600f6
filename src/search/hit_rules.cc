#include "search/hit_rules.h"

#include <algorithm>
#include <array>

#include "text/short_text.h"

namespace dialsift {

namespace {

constexpr int kNone = kShapeSideOpen;

// Whether `before` + the `size` bytes at `at` + `after` stand in `line` for one of `shapes`.
bool IsShapedAt(std::string_view line, std::size_t at, std::size_t size,
                std::span<const Shape> shapes) {
  const int before = at > 0 ? static_cast<unsigned char>(line[at - 1]) : kNone;
  const std::size_t end = at + size;
  const int after = end < line.size() ? static_cast<unsigned char>(line[end]) : kNone;
  for (const Shape& shape : shapes) {
    if ((shape.before == kNone || shape.before == before) &&
        (shape.after == kNone || shape.after == after)) {
      return true;
    }
  }
  return false;
}

// Whether `before` + `x` + `after` occurs in `line` for any of `shapes`, found in one walk
// over the occurrences of `x` from its first, at `first`, without building the patterns.
bool HasAnyShape(std::string_view line, std::string_view x, std::span<const Shape> shapes,
                 std::size_t first) {
  for (std::size_t at = first; at != std::string_view::npos; at = FindFrom(x, line, at + 1)) {
    if (IsShapedAt(line, at, x.size(), shapes)) return true;
  }
  return false;
}

// Where `x` first starts in `line`, or npos; an empty line holds nothing, not even empty text.
std::size_t FirstIn(std::string_view line, std::string_view x) {
  return line.empty() ? std::string_view::npos : FindFrom(x, line);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The line number read after an exchange whose first occurrence starts at 0-based `first`:
// the 4 bytes from 4 places after its start (fewer at the end of the line).
bool HasNumberAfter(std::string_view line, std::size_t first) {
  const std::size_t number = first + 4;
  if (number >= line.size()) return false;  // nothing is not a number
  const std::string_view bytes = line.substr(number, 4);
  // Four digits, as a telephone number ends, pass without a parse.
  if (bytes.size() == 4 && IsDigit(bytes[0]) && IsDigit(bytes[1]) && IsDigit(bytes[2]) &&
      IsDigit(bytes[3])) {
    return true;
  }
  return IsNumeric(bytes);
}

constexpr std::array<Shape, 7> kAreaCodeShapes{
    {{'(', ')'}, {' ', ' '}, {' ', '-'}, {'.', ' '}, {'.', '-'}, {kNone, '-'}, {kNone, ' '}}};

constexpr std::array<Shape, 4> kExchangeShapes{{{'-', '-'}, {' ', '-'}, {' ', ' '}, {')', '-'}}};

constexpr std::array<Shape, 6> kExchangeShapesAnyAreaCode{
    {{'-', '-'}, {' ', '-'}, {' ', ' '}, {')', '-'}, {kNone, '-'}, {kNone, ' '}}};

}  // namespace

bool IsAreaCodeHit(std::string_view line, std::string_view area_code) {
  const std::size_t first = FirstIn(line, area_code);
  return first != std::string_view::npos && IsAreaCodeHitAt(line, area_code, first);
}

bool IsAreaCodeHitAt(std::string_view line, std::string_view area_code, std::size_t first) {
  // The walk starts at the first occurrence, found already.
  if (!HasAnyShape(line, area_code, kAreaCodeShapes, first)) return false;
  return first < 2 || (!IsDigit(line[first - 1]) && !IsDigit(line[first - 2]));
}

ExchangeRule ExchangeRule::WithHomeAreaCode() { return ExchangeRule(kExchangeShapes, true); }

ExchangeRule ExchangeRule::WithAnyAreaCode() {
  return ExchangeRule(kExchangeShapesAnyAreaCode, false);
}

bool HasRequiredAreaCode(std::string_view line, std::string_view area_code,
                         const ExchangeRule& rule) {
  return !rule.RequiresAreaCode() || FirstIn(line, area_code) != std::string_view::npos;
}

bool IsExchangeHit(std::string_view line, std::string_view exchange, std::string_view area_code,
                   const ExchangeRule& rule) {
  if (!HasRequiredAreaCode(line, area_code, rule)) return false;
  const std::size_t first = FirstIn(line, exchange);
  if (first == std::string_view::npos) return false;
  // The line number is read after the first occurrence, even when a later one is the shaped
  // one. It is the cheaper test, so it comes before the shapes.
  if (!HasNumberAfter(line, first)) return false;
  return HasAnyShape(line, exchange, rule.Shapes(), first);
}

bool IsExchangeHitAt(std::string_view line, std::string_view exchange, std::size_t at,
                     const ExchangeRule& rule) {
  // The first occurrence is at `at` or before it.
  return IsShapedAt(line, at, exchange.size(), rule.Shapes()) &&
         HasNumberAfter(line, line.substr(0, at + exchange.size()).find(exchange));
}

namespace {

// Where IsTextHit finds `text` in `line` upper-cased and padded with a blank each side, or
// npos on a miss; `padded` holds that line.
std::size_t PaddedTextHit(std::string_view line, std::string_view text, bool word_mode,
                          std::array<char, kShortTextMax + 2>& padded) {
  std::size_t n = 0;
  padded[n++] = ' ';
  const std::size_t body = std::min(line.size(), kShortTextMax);
  for (std::size_t i = 0; i < body; ++i) {
    padded[n++] = UpperCaseByte(line[i]);
  }
  padded[n++] = ' ';
  const std::string_view u(padded.data(), n);

  const std::size_t at = FindFrom(text, u);
  if (at == std::string_view::npos || !word_mode) return at;
  // A place outside u counts as a blank.
  const std::size_t end = at + text.size();
  const bool alone = (at == 0 || u[at - 1] == ' ') && (end >= u.size() || u[end] == ' ');
  return alone ? at : std::string_view::npos;
}

// The bytes a number is written with between its groups.
bool IsNumberSeparator(char c) { return c == ' ' || c == '-' || c == '.' || c == '/'; }

// The end of `digits` digits after at most two separators from `at` of `line`, or npos.
std::size_t DigitsAfter(std::string_view line, std::size_t at, std::size_t digits) {
  for (int skipped = 0; skipped < 2 && at < line.size() && IsNumberSeparator(line[at]); ++skipped) {
    ++at;
  }
  for (std::size_t i = 0; i < digits; ++i, ++at) {
    if (at >= line.size() || !IsDigit(line[at])) return std::string_view::npos;
  }
  return at;
}

}  // namespace

bool IsTextHit(std::string_view line, std::string_view text, bool word_mode) {
  // Room for a whole line and a blank on each side of it.
  std::array<char, kShortTextMax + 2> padded{};
  return PaddedTextHit(line, text, word_mode, padded) != std::string_view::npos;
}

std::optional<LinePart> TextHitPart(std::string_view line, std::string_view text, bool word_mode) {
  std::array<char, kShortTextMax + 2> padded{};
  const std::size_t at = PaddedTextHit(line, text, word_mode, padded);
  if (at == std::string_view::npos) return std::nullopt;
  // The padding is no byte of the line.
  const std::size_t body = std::min(line.size(), kShortTextMax);
  const std::size_t begin = at == 0 ? 0 : at - 1;
  const std::size_t end = std::min(at + text.size() - 1, body);
  if (begin >= end) return std::nullopt;
  return LinePart{begin, end};
}

std::optional<LinePart> AreaCodeHitPart(std::string_view line, std::string_view area_code) {
  const std::size_t first = FirstIn(line, area_code);
  if (first == std::string_view::npos || !IsAreaCodeHitAt(line, area_code, first)) {
    return std::nullopt;
  }
  std::size_t at = first;
  while (!IsShapedAt(line, at, area_code.size(), kAreaCodeShapes)) {
    at = FindFrom(area_code, line, at + 1);
  }
  LinePart part{at, at + area_code.size()};
  if (part.begin > 0 && line[part.begin - 1] == '(' && part.end < line.size() &&
      line[part.end] == ')') {
    --part.begin;
    ++part.end;
  }
  const std::size_t exchange = DigitsAfter(line, part.end, 3);
  const std::size_t four =
      exchange == std::string_view::npos ? exchange : DigitsAfter(line, exchange, 4);
  // Not part of a longer run of digits.
  if (four != std::string_view::npos && (four == line.size() || !IsDigit(line[four]))) {
    part.end = four;
  }
  return part;
}

std::optional<LinePart> ExchangeHitPart(std::string_view line, std::string_view exchange,
                                        std::string_view area_code, const ExchangeRule& rule) {
  if (!IsExchangeHit(line, exchange, area_code, rule)) return std::nullopt;
  const std::size_t first = FirstIn(line, exchange);
  return LinePart{first, std::min(first + 8, line.size())};
}

bool IsTextHitAt(std::string_view line, std::string_view text, bool word_mode, std::size_t first) {
  const std::size_t body = std::min(line.size(), kShortTextMax);
  const std::size_t end = first + text.size();
  if (first >= body || end > body) return false;
  if (!word_mode) return true;
  return (first == 0 || line[first - 1] == ' ') && (end == body || line[end] == ' ');
}

namespace {

bool IsWordByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x80 || b == '_' || (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') ||
         (b >= 'a' && b <= 'z');
}

// Whether `word` upper-cased stands at `at` of `line`.
bool IsFoldedAt(std::string_view line, std::string_view word, std::size_t at) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (UpperCaseByte(line[at + i]) != word[i]) return false;
  }
  return true;
}

// Whether the word at `at` has no word byte either side. A word of word bytes needs its
// neighbours not to be; grep -w asks the same of any.
bool IsWordAlone(std::string_view line, std::string_view word, std::size_t at) {
  const std::size_t end = at + word.size();
  return (at == 0 || !IsWordByte(line[at - 1])) && (end == line.size() || !IsWordByte(line[end]));
}

}  // namespace

bool IsWholeWordHit(std::string_view line, std::string_view word) {
  if (word.empty() || word.size() > line.size()) return false;
  for (std::size_t at = 0; at + word.size() <= line.size(); ++at) {
    if (IsFoldedAt(line, word, at)) return IsWholeWordHitAt(line, word, at);
  }
  return false;
}

bool IsWholeWordPlace(std::string_view line, std::string_view word, std::size_t at) {
  return at + word.size() <= line.size() && IsFoldedAt(line, word, at) &&
         IsWordAlone(line, word, at);
}

bool IsWholeWordHitAt(std::string_view line, std::string_view word, std::size_t first) {
  for (std::size_t at = first; at + word.size() <= line.size(); ++at) {
    if (at != first && !IsFoldedAt(line, word, at)) continue;
    if (IsWordAlone(line, word, at)) return true;
  }
  return false;
}

}  // namespace dialsift
