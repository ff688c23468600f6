// The local-exchange search's scan: the boards whose number has one of the local exchanges,
// found in one read of the list however many exchanges there are.
#pragma once

#include <string_view>
#include <vector>

#include "search/hit_rules.h"
#include "search/hit_sink.h"
#include "text/short_text.h"
#include "text/text_file.h"

namespace dialsift {

/// Reads `list` once and hands `sink`, for each of `exchanges` in turn (a repeated one
/// again), a group of the lines that hit it, in list order, as `rule` decides with the home
/// area code `area_code`.
void ScanForExchanges(TextReader& list, HitSink& sink, const std::vector<ShortText>& exchanges,
                      std::string_view area_code, const ExchangeRule& rule);

}  // namespace dialsift
