// The text search: the lines that hold a text, or a whole word, case of a-z ignored.
#pragma once

#include <string_view>

#include "run/run_state.h"
#include "text/text_file.h"

namespace dialsift {

/// Writes one text hit: the line to the console over the progress mark, then to `result`.
void ReportTextHit(RunState& state, TextWriter& result, std::string_view line);

}  // namespace dialsift
