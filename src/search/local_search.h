// The local-exchange search: the boards whose number has one of the local exchanges, grouped
// by exchange, found in one read of the list however many exchanges there are.
#pragma once

#include <string_view>
#include <vector>

#include "run/run_state.h"
#include "text/short_text.h"
#include "text/text_file.h"

namespace dialsift {

/// Reads the open list once and writes, for each of `exchanges` in turn (a repeated one
/// again), an empty line and the lines that hit it, in list order, to `result` and the
/// console. The home area code `area_code` must be in a hit line unless `any_area_code`.
void ScanForExchanges(RunState& state, TextWriter& result, const std::vector<ShortText>& exchanges,
                      std::string_view area_code, bool any_area_code);

/// Writes one line of an exchange group over the wiped progress mark, to `result` too unless
/// it is null; the group's first line comes after an empty line.
void ReportExchangeHit(RunState& state, TextWriter* result, std::string_view line);

}  // namespace dialsift
