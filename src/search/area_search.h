// The area-code search: the lines whose telephone number has a given area code.
#pragma once

#include <string_view>

#include "run/run_state.h"
#include "text/text_file.h"

namespace dialsift {

/// Writes one area-code hit: wipes the progress mark, then the line to `result` and the console.
void ReportAreaCodeHit(RunState& state, TextWriter& result, std::string_view line);

}  // namespace dialsift
