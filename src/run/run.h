// Run control: start-up, argument pick-up and classification, and dispatch to one job.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "run/run_state.h"
#include "text/short_text.h"

namespace dialsift {

/// The words of the command tail from the program's arguments (argv[1] on): a non-empty
/// first argument is one word as typed; the rest are joined with blanks and split at bytes
/// 0 to 32.
std::vector<std::string> CommandTailWords(const std::vector<std::string>& arguments);

/// Runs one job for the command tail `words` and returns the exit status. Every way the
/// run ends, stops and fatal I/O failures included, comes back here with the console restored.
int RunProgram(Console& console, std::vector<std::string> words);

/// Sets the run flags from state.SearchKey (argument 2, upper-cased) and assembles a text
/// search's key; stops with "Wrong Syntax" when argument 2 is none of the forms.
void ClassifySearchKey(RunState& state);

/// Classifies `key` (argument 2, upper-cased), opens the list file `name`, runs one search
/// and finishes it.
void RunSearch(RunState& state, ShortText key, const std::string& name);

}  // namespace dialsift
