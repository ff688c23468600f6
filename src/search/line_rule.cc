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

namespace {

// Where each rule's finder sees its key in one block of lines, sieved once for the whole
// block, then asked of its lines in order: the union of the rules' candidates, each rule asked
// only where its own scan would ask it.
class BlockKeys {
 public:
  BlockKeys(std::span<const std::unique_ptr<LineRule>> rules, const LineBlock& block)
      : rules_(rules), keys_(rules.size()) {
    for (std::size_t i = 0; i < rules.size(); ++i) {
      const CandidateFinder& finder = rules[i]->Finder();
      if (!finder.Filters()) continue;
      CandidateFinder::Places places = finder.PlacesIn(block.begin, block.end);
      while (const char* const at = places.Next()) {
        // A Ctrl-Z ends the text before any line asked of; a key without one is not there.
        if (*at != kCtrlZ || !finder.StopsAtCtrlZ()) keys_[i].places.push_back(at);
      }
    }
  }

  // Whether a rule finds `line` (cut at 255 bytes) a hit; lines are asked of in block order.
  bool AnyHits(std::string_view line) {
    const char* const cut_end = line.data() + line.size();
    for (std::size_t i = 0; i < rules_.size(); ++i) {
      const LineRule& rule = *rules_[i];
      if (!rule.Finder().Filters()) {
        if (rule.HitsAt(line, std::string_view::npos)) return true;
        continue;
      }
      Keys& keys = keys_[i];
      while (keys.next < keys.places.size() && keys.places[keys.next] < line.data()) ++keys.next;
      if (keys.next == keys.places.size()) continue;
      // As the finder in the line as cut: its first place, where the key ends within it.
      const char* const at = keys.places[keys.next];
      if (at + rule.Finder().KeySize() > cut_end) continue;
      if (rule.HitsAt(line, static_cast<std::size_t>(at - line.data()))) return true;
    }
    return false;
  }

 private:
  struct Keys {
    std::vector<const char*> places;
    std::size_t next = 0;
  };
  std::span<const std::unique_ptr<LineRule>> rules_;
  std::vector<Keys> keys_;
};

}  // namespace

void ScanForAnyRule(TextReader& list, Sink& sink, std::span<const std::unique_ptr<LineRule>> rules,
                    const PieceSettings& pieces) {
  // Every line is visited, and taken when a rule finds it a hit (or, inverted, when none does).
  const bool invert = pieces.invert;
  const CandidateFinder every_line;
  if (!WalksInPieces(list, pieces)) {
    std::optional<BlockKeys> keys;
    ContextLines shown(sink);
    Sink& to = shown.Wanted() ? static_cast<Sink&>(shown) : sink;
    ScanList(
        list, every_line, to,
        [&](std::string_view line, std::size_t /*key_at*/, auto line_number) {
          return keys->AnyHits(line) == invert || to.Matched(line, line_number(), kNoGroup);
        },
        [&](const LineBlock& block) { keys.emplace(rules, block); }, &shown);
    return;
  }
  WalkForHits(list, sink, pieces,
              [&](const LineBlock& block, const PieceShown& shown, PieceOutput& out) {
                BlockKeys keys(rules, block);
                AddHits(
                    block, every_line,
                    [&](std::string_view line, std::size_t /*key_at*/) {
                      return keys.AnyHits(line) != invert;
                    },
                    shown, out);
              });
}

}  // namespace dialsift
