#include "search/number_search.h"

#include <algorithm>

#include "search/hit_rules.h"
#include "search/list_scan.h"
#include "search/piece_walk.h"

namespace dialsift {

NumberQuery AreaCodeQuery(std::string_view area_code) {
  NumberQuery query;
  std::copy_n(area_code.begin(), std::min<std::size_t>(3, area_code.size()), query.area.begin());
  return query;
}

NumberQuery LocalQuery(std::string_view home_area_code, const std::vector<ShortText>& exchanges,
                       bool any_area_code) {
  NumberQuery query = AreaCodeQuery(home_area_code);
  query.kind = NumberQuery::Kind::kLocal;
  query.any_area = any_area_code;
  query.local = LocalExchanges(exchanges);
  return query;
}

NumberQuery NumberQueryFor(const NumberJob& job) {
  NumberQuery query;
  query.kind = NumberQuery::Kind::kNumber;
  query.number = job.number;
  return query;
}

void ScanForNumbers(TextReader& list, Sink& sink, const NumberQuery& query,
                    const PieceSettings& pieces) {
  // Each kind of hit holds bytes of its own as they stand: the finder goes straight to lines
  // with them. A local number of any area code has none.
  const std::string_view area = query.AreaKey();
  const CandidateFinder finder = !area.empty() ? CandidateFinder::Exact(area)
                                 : query.kind == NumberQuery::Kind::kNumber
                                     ? CandidateFinder::Exact(query.number.Four())
                                     : CandidateFinder();
  const bool keyed_by_area = !area.empty();
  ScanForHits(
      list, sink, finder,
      [&](std::string_view line, std::size_t key_at) {
        return IsNumberLineHit(line, query, keyed_by_area ? key_at : std::string_view::npos);
      },
      pieces);
}

void ScanForWholeWord(TextReader& list, Sink& sink, std::string_view word,
                      const PieceSettings& pieces) {
  // Where the word has no blank at its ends, the finder saw where it first stands.
  const bool found_whole = !word.empty() && word.front() != ' ' && word.back() != ' ';
  ScanForHits(
      list, sink, CandidateFinder::ForText(word),
      [&](std::string_view line, std::size_t key_at) {
        return found_whole && key_at != std::string_view::npos &&
                       key_at + word.size() <= line.size()
                   ? IsWholeWordHitAt(line, word, key_at)
                   : IsWholeWordHit(line, word);
      },
      pieces);
}

MatchParts MatchParts::OfNumbers(const NumberQuery& query) {
  return MatchParts(Kind::kNumbers, query, {});
}

MatchParts MatchParts::OfWord(std::string_view word) { return MatchParts(Kind::kWord, {}, word); }

MatchParts MatchParts::OfText(std::string_view text) { return MatchParts(Kind::kText, {}, text); }

void MatchParts::ForEach(std::string_view line,
                         const std::function<void(std::string_view)>& take) const {
  if (kind_ == Kind::kNumbers) {
    ForEachPhoneNumber(line, [&](const PhoneNumber& n) {
      if (IsNumberHit(n, query_)) take(line.substr(n.begin, n.end - n.begin));
      return true;
    });
    return;
  }
  const std::string_view key = key_;
  if (key.empty()) return;
  for (std::size_t at = 0; at + key.size() <= line.size();) {
    const bool here = kind_ == Kind::kWord
                          ? IsWholeWordPlace(line, key, at)
                          : UpperCaseText(line.substr(at, key.size())).View() == key;
    if (!here) {
      ++at;
      continue;
    }
    take(line.substr(at, key.size()));
    at += key.size();
  }
}

}  // namespace dialsift
