// Several searches in one read of a list: each search's rule asked of a line alone, and a scan
// that takes a line when any of them finds it.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pieces/piece_engine.h"
#include "search/exchange_matcher.h"
#include "search/hit_rules.h"
#include "search/list_scan.h"
#include "search/number_rule.h"
#include "search/search.h"
#include "search/sink.h"
#include "text/short_text.h"
#include "text/text_file.h"

namespace dialsift {

/// One search's rule for a line: the finder its own scan goes to lines with, and the rule that
/// scan asks there. Its finder looks into it, so it stays where it was made.
class LineRule {
 public:
  /// A number that answers `query` (number_rule.h).
  static std::unique_ptr<LineRule> Numbers(const NumberQuery& query);
  /// Upper-case `word` as IsWholeWordHit finds it.
  static std::unique_ptr<LineRule> WholeWord(const ShortText& word);
  /// The classic text or word rule of `job` (IsTextHit).
  static std::unique_ptr<LineRule> Text(const TextJob& job);
  /// The classic area-code rule (IsAreaCodeHit).
  static std::unique_ptr<LineRule> AreaCode(const ShortText& area_code);
  /// The classic local rule: one of `exchanges` as IsExchangeHit finds it (through an
  /// ExchangeMatcher, in one look at the line), with the home area code `area_code` where
  /// `rule` requires it.
  static std::unique_ptr<LineRule> Exchanges(const std::vector<ShortText>& exchanges,
                                             std::string_view area_code, const ExchangeRule& rule);

  LineRule(const LineRule&) = delete;
  LineRule& operator=(const LineRule&) = delete;
  ~LineRule() = default;

  /// The finder of the lines that may be hits, as the search's own scan has it.
  const CandidateFinder& Finder() const { return finder_; }
  /// Whether `line` is a hit, the finder having seen the key first stand at `key_at` (npos
  /// where it looks for none).
  bool HitsAt(std::string_view line, std::size_t key_at) const;

 private:
  enum class Kind { kNumbers, kWholeWord, kText, kAreaCode, kExchanges };
  explicit LineRule(Kind kind) : kind_(kind) {}

  Kind kind_;
  ShortText key_;
  bool word_mode_ = false;
  NumberQuery query_;
  bool keyed_by_area_ = false;
  std::optional<ExchangeMatcher> exchanges_;
  CandidateFinder finder_;
};

/// Hands `sink` each line of `list` that one of `rules` finds, once and in list order, as
/// ScanForHits does: in pieces where WalksInPieces says so, the other lines with
/// `pieces.invert`. Each block's places of every rule's key are sieved once, and a rule is
/// asked of a line only where its finder saw its key there.
void ScanForAnyRule(TextReader& list, Sink& sink, std::span<const std::unique_ptr<LineRule>> rules,
                    const PieceSettings& pieces);

}  // namespace dialsift
