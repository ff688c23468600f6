// What the three searches share: the progress mark, the result file and its name, the guards
// that keep a result from overwriting the list, and the report of a saved result.
#pragma once

#include <string>
#include <string_view>

#include "run/run_state.h"
#include "text/short_text.h"
#include "text/text_file.h"

namespace dialsift {

/// The progress mark's shapes, indexed by SpinnerIndex.
inline constexpr std::string_view kSpinnerShapes = "\\|/-\\|/-";

/// Lines per step of the progress mark in the area-code search.
inline constexpr int kAreaCodePeriod = 200;
/// Lines per step of the progress mark in the local search.
inline constexpr int kLocalPeriod = 200;
/// Lines per step of the progress mark in the text search.
inline constexpr int kTextPeriod = 150;

/// Shows the progress mark followed by `suffix`, then counts the line; the mark moves one
/// shape every `period` lines.
void AdvanceSpinner(RunState& state, int period, std::string_view suffix);

/// Creates or truncates the result file `name`; a read-only file system stops the run. Any
/// other failure surfaces at the first write or the close.
void CreateResultFile(RunState& state, TextWriter& result, const std::string& name);

/// The area-code search's result name: the list's name with "." + the upper-cased area code.
std::string AreaCodeResultName(std::string_view list_name, std::string_view area_code);
/// The text search's result name: the list's name with ".STR".
std::string TextResultName(std::string_view list_name);
/// The local search's result name: the list's name with ".LOC".
std::string LocalResultNameOf(std::string_view list_name);

/// Whether `a` equals `b` with the letters a-z and A-Z taken alike.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

/// Whether `name` names the open list file itself (same device and inode), a link included.
bool IsTheListFile(const RunState& state, const std::string& name);

/// Whether the result `result_name` would be the list: the same name (case ignored) or the
/// same file.
bool ResultIsTheList(const RunState& state, const std::string& result_name);

/// Whether the list name's extension (ExtensionOf) is ".LOC", case ignored.
bool HasLocalExtension(std::string_view list_name);

/// A guard's stop: closes the list, sounds the tone, writes `first` and `second`, ends the run.
[[noreturn]] void StopResultGuard(RunState& state, std::string_view first, std::string_view second);

/// The summary after hits: ends the line and writes "Saved List to " + `result_name`.
void ReportSaved(RunState& state, std::string_view result_name);

}  // namespace dialsift
