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

/// Opens the list, runs the search and finishes it: kSuccess when hits were saved,
/// kNothingFound otherwise. Throws the Stop of an unreadable list, a guard or the exchange file.
int RunSearch(Console& console, const SearchCommand& search);

}  // namespace dialsift
