#include "search/local_search.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pool/worker_pool.h"
#include "search/classic_printer.h"
#include "search/exchange_groups.h"
#include "search/list_scan.h"
#include "search/piece_walk.h"
#include "search/result_guard.h"
#include "search/search.h"

namespace dialsift {

namespace {

// Matchers for the pieces searched at once: a matcher keeps state from line to line, so each
// piece takes one of its own, copied from the first, and gives it back for the next.
class MatcherPool {
 public:
  explicit MatcherPool(const ExchangeMatcher& first) : first_(first) {}

  template <typename Use>
  void With(Use&& use) {
    std::unique_ptr<ExchangeMatcher> matcher;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        matcher = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!matcher) matcher = std::make_unique<ExchangeMatcher>(first_);
    use(*matcher);
    const std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(matcher));
  }

 private:
  const ExchangeMatcher& first_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<ExchangeMatcher>> free_;
};

// Only lines with the home area code can be hits where the rule requires it: the finder goes
// straight to them, and says where the code stands, which must be within the line as cut.
CandidateFinder FinderFor(std::string_view area_code, const ExchangeRule& rule) {
  return rule.RequiresAreaCode() ? CandidateFinder::Exact(area_code) : CandidateFinder();
}

// The matcher over the lines of one block: where every line is visited, the block's places
// are sieved once; where the finder picks a few lines, each of them is sieved alone.
class LineMatcher {
 public:
  LineMatcher(ExchangeMatcher& matcher, const CandidateFinder& finder, const LineBlock& block)
      : matcher_(matcher) {
    if (!finder.Filters()) places_.emplace(matcher, block.begin, block.end);
  }

  template <typename Hit>
  void operator()(std::string_view line, Hit&& hit) {
    if (places_) {
      matcher_.ForEachHit(line, *places_, hit);
    } else {
      matcher_.ForEachHit(line, hit);
    }
  }

 private:
  ExchangeMatcher& matcher_;
  std::optional<ExchangePlaces> places_;
};

bool AreaCodeWithinCut(std::string_view line, std::string_view area_code, std::size_t key_at) {
  return key_at == std::string_view::npos || key_at + area_code.size() <= line.size();
}

// Hands `hit(line, line_number, group)`, on this thread and in list order, each group the
// local rule finds in a line of `list` (with `once`, a line's first group alone), in pieces
// where `in_pieces` (WalksInPieces with `pieces`); false from it stops the walk. With
// `context`, which `hit` hands the hits to, the lines around them go to the sink too.
template <typename Hit>
void ScanForLocal(TextReader& list, Sink& sink, ExchangeMatcher& matcher,
                  std::string_view area_code, const ExchangeRule& rule, bool once, bool in_pieces,
                  const PieceSettings& pieces, const Hit& hit, ContextLines* context = nullptr) {
  const CandidateFinder key = FinderFor(area_code, rule);
  // Inverted, every line is visited, and a line the rule finds no group in is taken.
  const CandidateFinder finder = pieces.invert ? CandidateFinder() : key;
  const auto rule_groups = [&](LineMatcher& match, std::string_view line, std::size_t key_at,
                               const auto& take) {
    if (!AreaCodeWithinCut(line, area_code, key_at)) return;
    bool taken = false;
    match(line, [&](std::size_t group) {
      if (once && taken) return;
      taken = true;
      take(group);
    });
  };
  const auto groups_of = [&](LineMatcher& match, std::string_view line, std::size_t key_at,
                             const auto& take) {
    if (!pieces.invert) {
      rule_groups(match, line, key_at, take);
      return;
    }
    bool found = false;
    if (const std::optional<std::size_t> at = key.KeyIn(line)) {
      rule_groups(match, line, *at, [&](std::size_t /*group*/) { found = true; });
    }
    if (!found) take(std::size_t{0});
  };
  if (!in_pieces) {
    std::optional<LineMatcher> match;
    ScanList(
        list, finder, sink,
        [&](std::string_view line, std::size_t key_at, auto line_number) {
          bool go_on = true;
          groups_of(*match, line, key_at, [&](std::size_t group) {
            if (go_on) go_on = hit(line, line_number(), group);
          });
          return go_on;
        },
        [&](const LineBlock& block) { match.emplace(matcher, key, block); }, context);
    return;
  }
  MatcherPool matchers(matcher);
  PieceShown shown;
  shown.context = context != nullptr ? context->Asked() : LineContext{};
  WalkInPieces(
      list, sink, pieces,
      [&](const LineBlock& block, PieceOutput& out) {
        matchers.With([&](ExchangeMatcher& piece_matcher) {
          LineMatcher match(piece_matcher, key, block);
          AddPieceLines(block, shown, out, [&](auto& to) {
            BlockScanned scanned;
            ScanBlock(
                block, finder, 0, /*stops=*/false,
                [&](std::string_view line, std::size_t key_at, auto& line_in_piece) {
                  groups_of(match, line, key_at,
                            [&](std::size_t group) { to.Matched(line, line_in_piece(), group); });
                  return true;
                },
                &scanned);
            return scanned;
          });
        });
      },
      [&](std::string_view line, std::uint64_t line_number, int group) {
        return hit(line, line_number, static_cast<std::size_t>(group));
      });
}

}  // namespace

void ScanForExchanges(TextReader& list, Sink& sink, const std::vector<ShortText>& exchanges,
                      std::string_view area_code, const ExchangeRule& rule, std::size_t held_bytes,
                      const PieceSettings& pieces) {
  ExchangeMatcher matcher(exchanges, rule);
  // No more than the pool runs: on fewer cores the list is walked as it is without the cap.
  PieceSettings settings = pieces;
  if (settings.threads == 0) {
    settings.threads = std::min(kLocalSearchThreads, WorkerPool::OfProcess().MaxThreads());
  }
  const bool in_pieces = WalksInPieces(list, settings);
  // The pieces in flight take their share of the memory the held lines may have, as many as
  // every core would hold: the same lines spill however many threads search.
  ExchangeGroups groups(in_pieces ? held_bytes - std::min(held_bytes / 2, PieceMemory(pieces))
                                  : held_bytes);
  ScanForLocal(list, sink, matcher, area_code, rule, /*once=*/false, in_pieces, settings,
               [&](std::string_view line, std::uint64_t line_number, std::size_t group) {
                 groups.Add(group, line, line_number);
                 return true;
               });
  // The groups in the exchanges' order, each line in list order: nothing is read twice.
  groups.ForEach([&](std::size_t group, std::string_view line, std::uint64_t line_number) {
    return sink.Matched(line, line_number, group);
  });
}

void ScanForLocalLines(TextReader& list, Sink& sink, ExchangeMatcher& matcher,
                       std::string_view area_code, const ExchangeRule& rule,
                       const PieceSettings& pieces) {
  const bool in_pieces = WalksInPieces(list, pieces);
  // The mark stands at each hit before it is shown, as where the lines are read one by one.
  const bool every_line = in_pieces && sink.ProgressEveryLine();
  ContextLines shown(sink);
  // From a piece the hit is no longer in a block: only its number counts.
  Sink& to = shown.Wanted() && !in_pieces ? static_cast<Sink&>(shown) : sink;
  ScanForLocal(
      list, shown.Wanted() ? static_cast<Sink&>(shown) : sink, matcher, area_code, rule,
      /*once=*/true, in_pieces, pieces,
      [&](std::string_view line, std::uint64_t line_number, std::size_t /*group*/) {
        if (every_line) sink.Progress(line_number, /*read_next=*/false);
        return to.Matched(line, line_number, kNoGroup);
      },
      &shown);
}

std::string GuardLocalResult(const TextReader& list, const std::string& list_name) {
  std::string result_name = LocalResultNameOf(ResultBaseName(list_name));
  if (HasLocalExtension(list_name) || IsTheListFile(list, result_name)) {
    throw ResultGuardStop("*** ERROR ***  Do not use " + list_name + " to extract local numbers",
                          "Rename the extension .LOC to a different extension before using.");
  }
  return result_name;
}

PrintSettings PrintSettingsFor(const LocalJob& /*job*/, std::string result_name) {
  return {.result_name = std::move(result_name),
          .period = kLocalPeriod,
          .echo_first = false,
          .wipe_mark_at_end = true,
          .not_found = "No Local BBS Found"};
}

ExchangeRule ExchangeRuleFor(const LocalJob& job) {
  return job.any_area_code ? ExchangeRule::WithAnyAreaCode() : ExchangeRule::WithHomeAreaCode();
}

SearchOutcome SearchLocalExchanges(Console& console, TextReader& list, std::string result_name,
                                   std::string_view home_area_code,
                                   const std::vector<ShortText>& exchanges, const LocalJob& job,
                                   const PieceSettings& pieces) {
  ClassicPrinter printer(console, PrintSettingsFor(job, std::move(result_name)));
  printer.Begin(list);
  ScanForExchanges(list, printer, exchanges, home_area_code, ExchangeRuleFor(job),
                   ExchangeGroups::kHeldBytes, pieces);
  printer.Finish(list);
  return {printer.ResultName(), printer.Found()};
}

}  // namespace dialsift
