// The classic form pointing the way: where a classic search meets what only the filter form
// reads (a folder, an archive) or a place it cannot write its result, the filter form's
// command for the same job, in the user's own words.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run/command.h"

namespace dialsift {

/// How the classic run of a search ended, as far as a hint cares.
enum class ClassicEnding {
  kOther,
  /// Its result could not be written: a read-only disk, or a place the user may not write.
  kResultNotWritable,
};

/// The line (without "dialsift: " and the line end) that names the filter form's command for
/// `search`, given as the command tail `words`, when its list is a folder or an archive or
/// compressed file (by its first bytes), or when `ending` says the result could not be
/// written; none otherwise.
std::optional<std::string> FilterFormHint(const SearchCommand& search,
                                          const std::vector<std::string>& words,
                                          ClassicEnding ending);

/// `word` as a POSIX shell reads it back: bare when it holds only bytes no shell treats
/// specially, else in single quotes.
std::string ShellWord(const std::string& word);

}  // namespace dialsift
