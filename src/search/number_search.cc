/*
 * Turns number and word searches into scans of a list, and finds the parts of a line that answer a
 * search. A NumberQuery serves twice in a scan: NumberFinder takes from it the bytes that pick
 * candidate lines, and IsNumberLineHit then decides on each. MatchParts holds one search, or
 * several joined by OfAny; ForEach walks a line by asking First for the next part from the end of
 * the last one.
 */
#include "search/number_search.h"

#include <algorithm>
#include <utility>

#include "search/hit_rules.h"
#include "search/list_scan.h"
#include "search/piece_walk.h"

namespace dialsift {

// `kind` stays kArea. A longer code is cut to three bytes; a shorter one leaves zero bytes behind
// it, which equal no digit, so no number answers.
NumberQuery AreaCodeQuery(std::string_view area_code) {
  NumberQuery query;
  std::copy_n(area_code.begin(), std::min<std::size_t>(3, area_code.size()), query.area.begin());
  return query;
}

NumberQuery LocalQuery(std::string_view home_area_code, const std::vector<ShortText>& exchanges,
                       bool any_area_code) {
  // The area code is filled in even with any_area_code, when AreaKey() and IsNumberHit both ignore
  // it.
  NumberQuery query = AreaCodeQuery(home_area_code);
  query.kind = NumberQuery::Kind::kLocal;
  query.any_area = any_area_code;
  query.local = LocalExchanges(exchanges);
  return query;
}

// Whether job.number has an area code decides between a ten-digit and a seven-digit search.
NumberQuery NumberQueryFor(const NumberJob& job) {
  NumberQuery query;
  query.kind = NumberQuery::Kind::kNumber;
  query.number = job.number;
  return query;
}

CandidateFinder NumberFinder(const NumberQuery& query) {
  // Each kind of hit holds bytes of its own as they stand: the finder goes straight to lines
  // with them. A local number of any area code has none.
  const std::string_view area = query.AreaKey();
  if (!area.empty()) return CandidateFinder::Exact(area);
  // A seven-digit query looks for its last four digits alone, as the separator before them varies:
  // "231-4470", "231 4470" and "231.4470" share only "4470" and the exchange.
  if (query.kind == NumberQuery::Kind::kNumber) return CandidateFinder::Exact(query.number.Four());
  return CandidateFinder();
}

void ScanForNumbers(TextReader& list, Sink& sink, const NumberQuery& query,
                    const PieceSettings& pieces) {
  // key_at is a place of the area code only when the finder was given one; for a seven-digit
  // number it points at the four digits. The place must be the code's first in the line, as
  // HasHitWithArea only walks forward from it.
  const bool keyed_by_area = !query.AreaKey().empty();
  ScanForHits(
      list, sink, NumberFinder(query),
      [&](std::string_view line, std::size_t key_at) {
        return IsNumberLineHit(line, query, keyed_by_area ? key_at : std::string_view::npos);
      },
      pieces);
}

void ScanForWholeWord(TextReader& list, Sink& sink, std::string_view word,
                      const PieceSettings& pieces) {
  ScanForHits(
      list, sink, CandidateFinder::ForText(word),
      [&](std::string_view line, std::size_t key_at) {
        return IsWholeWordHitFrom(line, word, key_at);
      },
      pieces);
}

MatchParts MatchParts::OfNumbers(const NumberQuery& query) {
  return MatchParts(Kind::kNumbers, query, {});
}

MatchParts MatchParts::OfWord(std::string_view word) { return MatchParts(Kind::kWord, {}, word); }

// First compares `text` with upper-cased bytes of the line, so it has to come in upper case to be
// found.
MatchParts MatchParts::OfText(std::string_view text) { return MatchParts(Kind::kText, {}, text); }

MatchParts MatchParts::OfAny(std::vector<MatchParts> searches) {
  MatchParts any(Kind::kAny, {}, {});
  any.searches_ = std::move(searches);
  return any;
}

MatchParts MatchParts::OfClassicAreaCode(std::string_view area_code) {
  return MatchParts(Kind::kClassicArea, {}, area_code);
}

MatchParts MatchParts::OfClassicExchanges(const std::vector<ShortText>& exchanges,
                                          std::string_view area_code, const ExchangeRule& rule) {
  // One search per exchange, each with its own area_code_ and rule_; First dereferences rule_ for
  // this kind, so it must be set here.
  std::vector<MatchParts> each;
  for (const ShortText& exchange : exchanges) {
    MatchParts parts(Kind::kClassicExchange, {}, exchange.View());
    parts.area_code_ = area_code;
    parts.rule_ = rule;
    each.push_back(std::move(parts));
  }
  return OfAny(std::move(each));
}

MatchParts MatchParts::OfClassicWord(std::string_view word) {
  return MatchParts(Kind::kClassicWord, {}, word);
}

// Parts come in line order and never overlap: the text "ABAB" in "ABABAB" gives one part, [0, 4).
// `take` gets views into `line`, valid only as long as its bytes are.
void MatchParts::ForEach(std::string_view line,
                         const std::function<void(std::string_view)>& take) const {
  // A part is never empty, so each one found moves the search on.
  for (std::optional<Part> part = First(line, 0); part; part = First(line, part->end)) {
    take(line.substr(part->begin, part->end - part->begin));
  }
}

std::optional<MatchParts::Part> MatchParts::First(std::string_view line, std::size_t from) const {
  switch (kind_) {
    case Kind::kNumbers:
      // A number that does not answer is passed over whole, from its end, so no piece of it is
      // read as another number.
      for (std::optional<PhoneNumber> n = NextPhoneNumber(line, from); n;
           n = NextPhoneNumber(line, n->end)) {
        if (IsNumberHit(*n, query_)) return Part{n->begin, n->end};
      }
      return std::nullopt;
    case Kind::kAny: {
      std::optional<Part> first;
      for (const MatchParts& search : searches_) {
        const std::optional<Part> part = search.First(line, from);
        // The leftmost part wins, and of two that begin together the longer: in "908-231-4470" a
        // number's [0, 12) beats the text 908's [0, 3). ForEach goes on from 12, so the shorter
        // one is not given as well.
        if (part && (!first || part->begin < first->begin ||
                     (part->begin == first->begin && part->end > first->end))) {
          first = part;
        }
      }
      return first;
    }
    case Kind::kClassicArea:
    case Kind::kClassicExchange:
    case Kind::kClassicWord: {
      // One part a line at most, where the rule looked.
      const std::optional<LinePart> part = kind_ == Kind::kClassicArea ? AreaCodeHitPart(line, key_)
                                           : kind_ == Kind::kClassicExchange
                                               ? ExchangeHitPart(line, key_, area_code_, *rule_)
                                               : TextHitPart(line, key_, /*word_mode=*/true);
      // The rule reads the whole line whatever `from` is and gives the same part again; dropping
      // it once `from` has passed its beginning is what ends ForEach.
      if (!part || part->begin < from) return std::nullopt;
      return Part{part->begin, part->end};
    }
    case Kind::kWord:
    case Kind::kText:
      break;
  }
  const std::string_view key = key_;
  // An empty key would match everywhere with length zero, and ForEach would never move on.
  if (key.empty()) return std::nullopt;
  // Adding to `at` instead of subtracting from line.size() keeps the unsigned bound right when the
  // line is shorter than the key.
  for (std::size_t at = from; at + key.size() <= line.size(); ++at) {
    if (kind_ == Kind::kWord ? IsWholeWordPlace(line, key, at)
                             : UpperCaseText(line.substr(at, key.size())).View() == key) {
      return Part{at, at + key.size()};
    }
  }
  return std::nullopt;
}

}  // namespace dialsift
