// The list searches: what each is asked to do, the guard that names its result, how each is
// shown, and the searches themselves. Each is given the open list and the console, and
// returns what it found.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "pieces/piece_engine.h"
#include "search/classic_printer.h"
#include "search/hit_rules.h"
#include "search/sink.h"
#include "text/short_text.h"
#include "text/text_file.h"

namespace dialsift {

/// Lines per step of the progress mark in the area-code and local searches.
inline constexpr int kAreaCodePeriod = 200;
inline constexpr int kLocalPeriod = 200;
/// Lines per step of the progress mark in the text search.
inline constexpr int kTextPeriod = 150;

/// What a search found: its result file's name, and whether anything was saved there.
struct SearchOutcome {
  std::string result_name;
  bool found = false;
};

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

/// How the classic printer shows the area-code search, saving to `result_name`: hits wipe
/// the mark, "No CODE Areacode Found" when there are none.
PrintSettings PrintSettingsFor(const AreaCodeJob& job, std::string result_name);
/// How it shows the local search: hits wipe the mark, and so does the summary; "No Local BBS
/// Found" when there are none.
PrintSettings PrintSettingsFor(const LocalJob& job, std::string result_name);
/// How it shows the text search: hits are echoed over the mark; "String TEXT Not found" (a
/// whole word's text with its closing quote) when there are none.
PrintSettings PrintSettingsFor(const TextJob& job, std::string result_name);
/// The rule a line of the local search hits by: with the home area code, or with any.
ExchangeRule ExchangeRuleFor(const LocalJob& job);

/// Hands `sink` the lines of `list` that hold `area_code` as a telephone area code; a long
/// list is searched in pieces as `pieces` says (WalksInPieces).
void ScanForAreaCode(TextReader& list, Sink& sink, const ShortText& area_code,
                     const PieceSettings& pieces = {});
/// The threads that search the pieces of one list in a text or word search: its lines are
/// looked at faster than pieces go to other threads and come back in order, even with the
/// threads reading their own pieces (71 MB, 15 cores, median s, one thread against pieces on
/// every core: text 0.023 / 0.032 classic, 0.019 / 0.023 filter; word 0.021 / 0.027
/// classic, 0.020 / 0.021 filter), so one.
inline constexpr unsigned kTextSearchThreads = 1;
/// The threads that search the pieces of one list in the local search: the calling thread,
/// which takes each piece's hits into their groups, sets its pace, and more threads only hold
/// more pieces in flight (71 MB, 15 cores, ms the read of the list took, median of 4: 3
/// threads 22.5, 4: 19.9, 6: 17.3, 8: 17.7, 10: 17.5, 15: 18.3).
inline constexpr unsigned kLocalSearchThreads = 8;

/// Hands `sink` the lines of `list` that hold the job's text, as ScanForAreaCode.
void ScanForText(TextReader& list, Sink& sink, const TextJob& job,
                 const PieceSettings& pieces = {});

/// Writes the lines of `list` that hold the job's area code as a telephone area code to
/// `result_name`.
SearchOutcome ExtractAreaCode(Console& console, TextReader& list, std::string result_name,
                              const AreaCodeJob& job, const PieceSettings& pieces = {});

/// Writes the local boards of `list` to `result_name`, grouped by exchange in the order of
/// `exchanges` (the exchange file's, sorted): the lines with one of them and, unless the job
/// says "NA", the home area code `home_area_code`; `pieces` with no thread count takes
/// kLocalSearchThreads at most.
SearchOutcome SearchLocalExchanges(Console& console, TextReader& list, std::string result_name,
                                   std::string_view home_area_code,
                                   const std::vector<ShortText>& exchanges, const LocalJob& job,
                                   const PieceSettings& pieces = {});

/// Writes the lines of `list` that hold the job's text to `result_name`; `pieces` with no
/// thread count takes kTextSearchThreads.
SearchOutcome ExtractText(Console& console, TextReader& list, std::string result_name,
                          const TextJob& job, const PieceSettings& pieces = {});

}  // namespace dialsift
