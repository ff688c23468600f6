// The filter form's searches by number and by whole word: a line's telephone numbers read as
// numbers (number_rule.h), a word as grep -w finds it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pieces/piece_engine.h"
#include "search/hit_rules.h"
#include "search/list_scan.h"
#include "search/number_rule.h"
#include "search/sink.h"
#include "text/short_text.h"
#include "text/text_file.h"

namespace dialsift {

/// The lines that hold one telephone number, in any shape.
struct NumberJob {
  /// Ten digits, or seven: the exchange and the four digits of a number with any area code.
  PhoneNumber number;
};

/// A number with the area code `area_code`, which must be three digits.
NumberQuery AreaCodeQuery(std::string_view area_code);
/// A number with one of `exchanges` and, unless `any_area_code`, `home_area_code`.
NumberQuery LocalQuery(std::string_view home_area_code, const std::vector<ShortText>& exchanges,
                       bool any_area_code);
/// The number `number`.
NumberQuery NumberQueryFor(const NumberJob& job);

/// The finder of the lines that may hold a number that answers `query`: those with the bytes
/// every such number holds as it stands. It looks into `query`, which must outlive it.
CandidateFinder NumberFinder(const NumberQuery& query);

/// Hands `sink` the lines of `list` with a number that answers `query`; a long list is
/// searched in pieces as `pieces` says.
void ScanForNumbers(TextReader& list, Sink& sink, const NumberQuery& query,
                    const PieceSettings& pieces = {});

/// Hands `sink` the lines of `list` in which upper-case `word` stands as a whole word
/// (IsWholeWordHit), as ScanForNumbers.
void ScanForWholeWord(TextReader& list, Sink& sink, std::string_view word,
                      const PieceSettings& pieces = {});

/// The parts of a hit line that -o shows, as they stand in the line: each number that answers
/// a query, or each place of a whole word or of a text; of several searches, the leftmost
/// part of any of them, the longest where two begin at one place, then the next after it.
class MatchParts {
 public:
  static MatchParts OfNumbers(const NumberQuery& query);
  /// Upper-case `word`, found as IsWholeWordHit finds it.
  static MatchParts OfWord(std::string_view word);
  /// Upper-case `text`, a-z folded, its places one after another.
  static MatchParts OfText(std::string_view text);
  /// The parts of each of `searches`, as grep -o shows those of several patterns.
  static MatchParts OfAny(std::vector<MatchParts> searches);
  /// What the classic rules look at in a hit line: the area code in its shape and the number
  /// after it (AreaCodeHitPart), a local exchange and the four bytes read after it
  /// (ExchangeHitPart) for each exchange hit, a text or word where it first stands
  /// (TextHitPart).
  static MatchParts OfClassicAreaCode(std::string_view area_code);
  static MatchParts OfClassicExchanges(const std::vector<ShortText>& exchanges,
                                       std::string_view area_code, const ExchangeRule& rule);
  static MatchParts OfClassicWord(std::string_view word);

  /// Calls `take(part)` for each part of `line`, in order.
  void ForEach(std::string_view line, const std::function<void(std::string_view)>& take) const;

 private:
  enum class Kind { kNumbers, kWord, kText, kAny, kClassicArea, kClassicExchange, kClassicWord };
  // [begin, end) of a line.
  struct Part {
    std::size_t begin;
    std::size_t end;
  };
  MatchParts(Kind kind, NumberQuery query, std::string_view key)
      : kind_(kind), query_(query), key_(key) {}
  // The first part of `line` that begins at `from` or after it.
  std::optional<Part> First(std::string_view line, std::size_t from) const;

  Kind kind_;
  NumberQuery query_;
  std::string key_;
  std::vector<MatchParts> searches_;  // kAny's
  std::string area_code_;             // kClassicExchange's, with its rule
  std::optional<ExchangeRule> rule_;
};

}  // namespace dialsift
