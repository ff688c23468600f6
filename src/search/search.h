// The list searches: what each is asked to do, the guard that names its result, the searches
// themselves, and the end-of-search step they share. Each is given the open list and the
// console, and returns what it found.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "search/hit_sink.h"
#include "text/short_text.h"
#include "text/text_file.h"

namespace dialsift {

/// The boards of one area code, saved to the list's name with "." + the area code.
struct AreaCodeJob {
  /// The area code as typed, upper-cased; it passes the numeric test.
  ShortText area_code;
};

/// The local boards, grouped by exchange, saved to the list's name with ".LOC".
struct LocalJob {
  /// "NA": the home area code need not be in a line.
  bool any_area_code = false;
};

/// The lines that hold a text, saved to the list's name with ".STR".
struct TextJob {
  /// Upper-case text to find, without the quotes.
  ShortText text;
  /// Only where the text stands as a whole word, between blanks.
  bool word_mode = false;
};

/// The area-code search's result name for the list `list_name`, open in `list`. Throws the
/// guard's Stop when the result would be the list.
std::string GuardAreaCodeResult(const TextReader& list, const std::string& list_name,
                                const AreaCodeJob& job);
/// The text search's result name, as GuardAreaCodeResult.
std::string GuardTextResult(const TextReader& list, const std::string& list_name);
/// The local search's result name, as GuardAreaCodeResult; a list whose own extension is
/// ".LOC" is refused too.
std::string GuardLocalResult(const TextReader& list, const std::string& list_name);

/// Writes the lines of `list` that hold the job's area code as a telephone area code to
/// `result_name`.
SearchOutcome ExtractAreaCode(Console& console, TextReader& list, std::string result_name,
                              const AreaCodeJob& job);

/// Writes the local boards of `list` to `result_name`, grouped by exchange in the order of
/// `exchanges` (the exchange file's, sorted): the lines with one of them and, unless the job
/// says "NA", the home area code `home_area_code`.
SearchOutcome SearchLocalExchanges(Console& console, TextReader& list, std::string result_name,
                                   std::string_view home_area_code,
                                   const std::vector<ShortText>& exchanges, const LocalJob& job);

/// Writes the lines of `list` that hold the job's text to `result_name`.
SearchOutcome ExtractText(Console& console, TextReader& list, std::string result_name,
                          const TextJob& job);

/// After a search: clears the progress line; when nothing was found, writes `not_found`
/// after a line end.
void FinishSearch(Console& console, const SearchOutcome& outcome, std::string_view not_found);

}  // namespace dialsift
