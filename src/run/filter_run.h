// Run control of the filter form: the exchange file, the walk over the lists, the searches
// and what they write, and the status the run ends with, as grep's.
#pragma once

#include <string>
#include <vector>

#include "run/filter_command.h"

namespace dialsift {

/// Runs the filter form's `command` and returns the exit status: 2 when any error happened
/// (unless --quiet found a hit), else 0 when a line was selected, else 1.
int RunFilter(const FilterCommand& command);

/// Writes a refused command line's two lines to standard error and returns 2.
int RefuseFilterCommand(const FilterUsageError& error);

}  // namespace dialsift
