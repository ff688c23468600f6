#include "search/line_rule.h"

#include <algorithm>

#include "search/number_search.h"
#include "search/piece_walk.h"

namespace dialsift {

std::unique_ptr<LineRule> LineRule::Numbers(const NumberQuery& query) {
  std::unique_ptr<LineRule> rule(new LineRule(Kind::kNumbers));
  rule->query_ = query;
  rule->keyed_by_area_ = !query.AreaKey().empty();
  rule->finder_ = NumberFinder(rule->query_);
  return rule;
}

std::unique_ptr<LineRule> LineRule::WholeWord(const ShortText& word) {
  std::unique_ptr<LineRule> rule(new LineRule(Kind::kWholeWord));
  rule->key_ = word;
  rule->finder_ = CandidateFinder::ForText(rule->key_.View());
  return rule;
}

std::unique_ptr<LineRule> LineRule::Text(const TextJob& job) {
  std::unique_ptr<LineRule> rule(new LineRule(Kind::kText));
  rule->key_ = job.text;
  rule->word_mode_ = job.word_mode;
  rule->finder_ = CandidateFinder::ForText(rule->key_.View());
  return rule;
}

std::unique_ptr<LineRule> LineRule::AreaCode(const ShortText& area_code) {
  std::unique_ptr<LineRule> rule(new LineRule(Kind::kAreaCode));
  rule->key_ = area_code;
  rule->finder_ = CandidateFinder::Exact(rule->key_.View());
  return rule;
}

std::unique_ptr<LineRule> LineRule::Exchanges(const std::vector<ShortText>& exchanges,
                                              std::string_view area_code,
                                              const ExchangeRule& rule) {
  std::unique_ptr<LineRule> made(new LineRule(Kind::kExchanges));
  made->key_ = ShortText(area_code);
  made->exchanges_.emplace(exchanges, rule);
  // As the local scan: only lines with the home area code, where the rule requires it.
  if (rule.RequiresAreaCode()) made->finder_ = CandidateFinder::Exact(made->key_.View());
  return made;
}

bool LineRule::HitsAt(std::string_view line, std::size_t key_at) const {
  switch (kind_) {
    case Kind::kNumbers:
      return IsNumberLineHit(line, query_, keyed_by_area_ ? key_at : std::string_view::npos);
    case Kind::kWholeWord:
      return IsWholeWordHitFrom(line, key_.View(), key_at);
    case Kind::kText:
      return IsTextHitFrom(line, key_.View(), word_mode_, key_at);
    case Kind::kAreaCode:
      return IsAreaCodeHitFrom(line, key_.View(), key_at);
    case Kind::kExchanges:
      // The finder saw to the home area code, within the line as cut.
      return exchanges_->HitsAny(line);
  }
  return false;
}

void ScanForAnyRule(TextReader& list, Sink& sink, std::span<const std::unique_ptr<LineRule>> rules,
                    const PieceSettings& pieces) {
  ScanForHits(
      list, sink, CandidateFinder(),
      [&](std::string_view line, std::size_t /*key_at*/) {
        return std::any_of(rules.begin(), rules.end(),
                           [&](const std::unique_ptr<LineRule>& rule) { return rule->Hits(line); });
      },
      pieces);
}

}  // namespace dialsift
