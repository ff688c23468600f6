// The list searches: the area-code, local-exchange and text searches, and the end-of-search
// step they share.
#pragma once

#include <string>

#include "run/run_state.h"
#include "text/short_text.h"

namespace dialsift {

/// Writes the lines of the open list that hold `area_code` as a telephone area code to
/// name.AREACODE.
void ExtractAreaCode(RunState& state, const std::string& name, ShortText area_code);

/// Writes the local boards of the open list to name.LOC, grouped by exchange; loads and
/// rewrites the exchange file first and sets `key` to the home area code.
void SearchLocalExchanges(RunState& state, const std::string& name, ShortText& key);

/// Writes the lines of the open list that hold `text` (a whole word when it ends with a
/// double quote) to name.STR.
void ExtractText(RunState& state, const std::string& name, ShortText text);

/// Closes the list; when nothing was found, removes the empty result file and says so.
void FinishSearch(RunState& state, const std::string& name, const ShortText& key);

}  // namespace dialsift
