// Bounded text, the numeric test and the result-name rule: the primitives every search,
// argument and exchange is made of.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/byte_sieve.h"

namespace dialsift {

/// The most bytes a ShortText holds; longer text is cut there without an error.
inline constexpr std::size_t kShortTextMax = 255;

/// 0 to 255 bytes with an explicit length, for the texts whose bound is their rule (keys,
/// exchange lines); bytes are plain unsigned values, none special. It converts to and from
/// other text only when asked, so each cut at 255 is one a reader can see.
class ShortText {
 public:
  ShortText() = default;
  /// Keeps the first 255 bytes of `text`.
  explicit ShortText(std::string_view text);

  /// The bytes held.
  std::string_view View() const { return {bytes_.data(), size_}; }
  /// The bytes held, as a string of their own.
  std::string Str() const { return std::string(View()); }
  /// How many bytes are held.
  std::size_t Size() const { return size_; }
  /// Whether no byte is held.
  bool Empty() const { return size_ == 0; }
  /// The byte at 1-based `position`, which must lie inside the text.
  char At(std::size_t position) const { return bytes_[position - 1]; }

  /// Appends `text`, keeping the first 255 bytes of the whole.
  ShortText& operator+=(std::string_view text);

  /// Equal length and equal bytes.
  friend bool operator==(const ShortText& a, const ShortText& b) { return a.View() == b.View(); }
  /// Byte by byte as unsigned values; a prefix sorts before the longer text.
  friend std::strong_ordering operator<=>(const ShortText& a, const ShortText& b) {
    return a.View() <=> b.View();
  }

 private:
  std::array<char, kShortTextMax> bytes_{};
  std::uint8_t size_ = 0;
};

/// Concatenation bounded to 255 bytes.
ShortText operator+(ShortText a, std::string_view b);

/// 0-based start of the first `sub` in `s` at or after `from`, or npos, as
/// std::string_view::find gives it; quicker for the short texts of a list line. It sieves at
/// `width`, which the machine must run.
std::size_t FindFrom(std::string_view sub, std::string_view s, std::size_t from = 0,
                     SieveWidth width = kMachineSieveWidth);

/// 1-based start of the first `sub` in `s`, or 0. Empty `s` gives 0; empty `sub` in a
/// non-empty `s` gives 1.
int FindText(std::string_view sub, std::string_view s);

/// Up to `count` bytes of `s` from 1-based `index` on; index below 1 counts as 1, past the
/// end or a negative count gives empty text.
ShortText CopyText(std::string_view s, int index, int count);

/// Removes `count` bytes from 1-based `index` on, cut at the end of `s`.
void DeleteText(ShortText& s, int index, int count);

/// `c` with a-z turned to A-Z; every other byte unchanged.
inline char UpperCaseByte(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

/// `s` with a-z turned to A-Z; every other byte unchanged.
ShortText UpperCaseText(std::string_view s);

/// `s` without any occurrence of `ch`.
ShortText RemoveChar(char ch, std::string_view s);

/// The extension of `name`'s last path component (after the last "/"): from its last "." to
/// the end, or empty when it has no "." but a leading one (".nj" is a name, not an extension).
std::string_view ExtensionOf(std::string_view name);

/// `name` with ExtensionOf(name) replaced by `ext`, or `ext` appended when it has none. The
/// folder part stays as given. Works on whole names: a path is never cut.
std::string ChangeExtension(std::string_view name, std::string_view ext);

/// Outcome of ParseInteger: the value, and 0 or the 1-based position where parsing stopped.
struct ParsedInteger {
  std::int32_t value = 0;
  int errorPosition = 0;
  bool Ok() const { return errorPosition == 0; }
};

/// Strict integer parse: leading blanks, an optional sign, then decimal digits (magnitude at
/// most 2,147,483,647) or "$" and hex digits (at most 32 significant bits), nothing after.
ParsedInteger ParseInteger(std::string_view s);

/// The numeric test: ParseInteger succeeds.
inline bool IsNumeric(std::string_view s) { return ParseInteger(s).Ok(); }

}  // namespace dialsift
