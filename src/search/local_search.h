// The local-exchange search's scan: the boards whose number has one of the local exchanges,
// found in one read of the list however many exchanges there are.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "pieces/piece_engine.h"
#include "search/exchange_groups.h"
#include "search/exchange_matcher.h"
#include "search/hit_rules.h"
#include "search/sink.h"
#include "text/short_text.h"
#include "text/text_file.h"

namespace dialsift {

/// Reads `list` once and hands `sink`, for each of `exchanges` in turn (a repeated one
/// again), the lines that hit it in list order, as the group of its index, as `rule` decides
/// with the home area code `area_code`. Hit lines past `held_bytes` wait in a temporary file.
/// A long list is searched in pieces as `pieces` says (WalksInPieces), with no thread count on
/// kLocalSearchThreads at most.
void ScanForExchanges(TextReader& list, Sink& sink, const std::vector<ShortText>& exchanges,
                      std::string_view area_code, const ExchangeRule& rule,
                      std::size_t held_bytes = ExchangeGroups::kHeldBytes,
                      const PieceSettings& pieces = {});

/// Reads `list` once and hands `sink` each line that `matcher` finds a hit in, once and in list
/// order, in no group (kNoGroup): nothing is held, nothing written. `area_code` and `rule` are
/// the matcher's; one matcher serves list after list. A long list is searched in pieces as
/// `pieces` says (WalksInPieces), each piece with a copy of `matcher`.
void ScanForLocalLines(TextReader& list, Sink& sink, ExchangeMatcher& matcher,
                       std::string_view area_code, const ExchangeRule& rule,
                       const PieceSettings& pieces = {});

}  // namespace dialsift
