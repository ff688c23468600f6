// Run control: one job per run, chosen by the command; the one place that decides what the
// end of a run shows and which status it ends with.
#pragma once

#include <string>
#include <vector>

#include "console/console.h"
#include "run/command.h"

namespace dialsift {

/// Runs the job the command tail `words` asks for and returns the exit status. Every way the
/// run ends, stops and fatal I/O failures included, comes back here with the console restored.
int RunProgram(Console& console, const std::vector<std::string>& words);

}  // namespace dialsift
