// What makes a line of a BBS list a hit in each search, one line at a time. Every driver,
// however it walks the list, asks these and nothing else.
#pragma once

#include <cstddef>
#include <string_view>

namespace dialsift {

/// True when `area_code` stands in `line` in an area-code shape ("(x)", " x ", " x-", ".x ",
/// ".x-", "x-", "x ") and its first occurrence has no decimal digit one or two places before it.
bool IsAreaCodeHit(std::string_view line, std::string_view area_code);

/// True unless the home area code is required (`any_area_code` false) and missing from `line`.
bool HasRequiredAreaCode(std::string_view line, std::string_view area_code, bool any_area_code);

/// True when `exchange` stands in `line` in a telephone-number shape ("-x-", " x-", " x ",
/// ")x-", and with `any_area_code` also "x-", "x "), the line holds `area_code` unless
/// `any_area_code`, and the 4 bytes starting 4 places after the first occurrence of
/// `exchange` pass the numeric test.
bool IsExchangeHit(std::string_view line, std::string_view exchange, std::string_view area_code,
                   bool any_area_code);

/// True when upper-case `text` occurs in `line` padded with one blank each side, upper-cased
/// and cut at 255 bytes; with `word_mode` only when the first occurrence stands between
/// blanks, positions outside the padded line counting as blanks.
bool IsTextHit(std::string_view line, std::string_view text, bool word_mode);

/// Calls `visit(code)` for the 3 bytes before each "-" or blank of `line`, in line order,
/// repeats included. Every shape an exchange hit needs puts a "-" or blank right after the
/// exchange, so a 3-byte exchange hits only if it is among these.
template <typename Visit>
void ForEachExchangeCandidate(std::string_view line, Visit&& visit) {
  for (std::size_t i = 3; i < line.size(); ++i) {
    if (line[i] == '-' || line[i] == ' ') visit(line.substr(i - 3, 3));
  }
}

}  // namespace dialsift
