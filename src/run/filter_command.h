// The filter form's command: dialsift's searches over many lists, with grep's conventions,
// parsed once from the arguments as the shell gave them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "search/grep_printer.h"
#include "search/number_search.h"
#include "search/search.h"

namespace dialsift {

/// When the output is coloured, as grep's --color says.
enum class ColorWhen {
  kNever,
  kAlways,
  /// Standard output a terminal, TERM set and not "dumb".
  kAuto,
};

/// An --include (true) or --exclude (false) pattern, as given.
struct NameGlob {
  std::string glob;
  bool include = false;
};

/// One of the searches a filter form's run makes.
using FilterJob = std::variant<AreaCodeJob, LocalJob, TextJob, NumberJob>;

/// A search in the filter form.
struct FilterCommand {
  /// The searches, in the order given, one local search at most: a line is a hit when any of
  /// them finds it.
  std::vector<FilterJob> jobs;
  /// --classic: the classic form's rules for numbers and words.
  bool classic = false;
  /// The exchange file named with --xch; none: the one in the working folder.
  std::optional<std::string> exchange_file;
  /// The lists as given; empty stands for standard input alone.
  std::vector<std::string> lists;
  FilterOutput output = FilterOutput::kLines;
  NamePrefix names = NamePrefix::kAuto;
  bool line_numbers = false;
  /// -o: the part of each hit line that made it one, not the line.
  bool only_matching = false;
  /// -v, --invert-match: the lines the job does not find are the hit lines.
  bool invert_match = false;
  /// --color, --colour: grep's default colours for the names, the line numbers, the
  /// separators and the parts of a line that make it a hit.
  ColorWhen color = ColorWhen::kNever;
  /// -m, --max-count: a list's search ends after this many hit lines; none: no end.
  std::optional<std::uint64_t> max_count;
  /// -A, -B, -C (and -NUM): the lines shown around each hit line; none given, no "--" either.
  std::optional<LineContext> context;
  /// The threads asked for; 0 when --threads was not given.
  int threads = 0;
  /// -a, --binary-files=text: the hit lines of a list that is no text shown as any others.
  bool binary_as_text = false;
  /// --progress (true) or --no-progress (false), the last given; none: the progress line is
  /// drawn where standard error is a terminal and standard output a file or /dev/null.
  std::optional<bool> progress;
  /// -s: no messages about lists that are missing or cannot be read.
  bool no_messages = false;
  /// -Z: a NUL after each name shown, in place of the ':' or the line end.
  bool null_after_name = false;
  /// --include and --exclude, in the order given.
  std::vector<NameGlob> file_globs;
  /// --exclude-dir.
  std::vector<std::string> folder_globs;
};

/// Whether `command` leaves out the file or folder `name`, as grep does: a list named on the
/// command line (`given`) when the pattern fits its whole name or a part after a '/', one
/// found in a folder or an archive by its base name. Of --include and --exclude the last that
/// fits decides; none fitting, a file is left out when the first given was an --include.
bool SkipsName(const FilterCommand& command, std::string_view name, bool folder, bool given);

/// --help anywhere: the usage screen, with the filter form's synopsis.
struct FilterHelp {};
/// --version anywhere: the program's name and version.
struct FilterVersion {};
/// A command line the filter form refuses: the line after "dialsift: ", or empty where
/// getopt has written its own line already.
struct FilterUsageError {
  std::string problem;
};

using FilterParse = std::variant<FilterCommand, FilterHelp, FilterVersion, FilterUsageError>;

/// Whether the program's arguments (argv[1] on) ask for the filter form: the first begins with
/// "--" and is not "--help" or "--version" alone, or a word before a lone "--" is a job option
/// spelled in full (--local, --area, --text, --word, --number, alone or with "=VALUE"), unless
/// the second word begins with a double quote (a classic text search).
bool IsFilterForm(const std::vector<std::string>& arguments);

/// What the filter form's `arguments` (argv[1] on) ask for. Writes getopt's own line to
/// standard error for an unknown option or a missing value.
FilterParse ParseFilterCommand(const std::vector<std::string>& arguments);

}  // namespace dialsift
