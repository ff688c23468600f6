// The list searches: what each is asked to do, the searches themselves, and the end-of-search
// step they share. Each is given the open list and the console, and returns what it found.
#pragma once

#include <string>
#include <string_view>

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

/// Writes the lines of `list` (named `list_name`) that hold the job's area code as a
/// telephone area code. Throws the guard's Stop when the result would be the list.
SearchOutcome ExtractAreaCode(Console& console, TextReader& list, const std::string& list_name,
                              const AreaCodeJob& job);

/// Loads dialsift.xch, rewrites it sorted, and writes the local boards of `list`, grouped by
/// exchange in ascending order. Throws the Stop of a guard or of a bad exchange file.
SearchOutcome SearchLocalExchanges(Console& console, TextReader& list, const std::string& list_name,
                                   const LocalJob& job);

/// Writes the lines of `list` that hold the job's text. Throws the guard's Stop when the
/// result would be the list.
SearchOutcome ExtractText(Console& console, TextReader& list, const std::string& list_name,
                          const TextJob& job);

/// After a search: clears the progress line; when nothing was found, writes `not_found`
/// after a line end.
void FinishSearch(Console& console, const SearchOutcome& outcome, std::string_view not_found);

}  // namespace dialsift
