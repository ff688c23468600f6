// The result files' names, and the guards that keep a result from overwriting its list.
#pragma once

#include <string>
#include <string_view>

#include "base/stop.h"
#include "text/short_text.h"
#include "text/text_file.h"

namespace dialsift {

/// The name a list's results are named after: `list_name` itself, unless the name, made
/// absolute from `working_folder` and cleaned ("." and ".." and repeated "/" taken out, links
/// not followed), lies under /dev/ or /proc/ but not under /dev/shm/: a list the system makes
/// up (/dev/stdin, /dev/fd/63, /proc/self/fd/0) has its results in the working folder, named
/// after its last component. A relative name with no `working_folder` known stays as it is.
std::string ResultBaseName(std::string_view list_name, std::string_view working_folder);
/// ResultBaseName in the working folder of this process.
std::string ResultBaseName(std::string_view list_name);

/// The area-code search's result name: the list's name with "." + the upper-cased area code.
std::string AreaCodeResultName(std::string_view list_name, std::string_view area_code);
/// The text search's result name: the list's name with ".STR".
std::string TextResultName(std::string_view list_name);
/// The local search's result name: the list's name with ".LOC".
std::string LocalResultNameOf(std::string_view list_name);

/// Whether `a` equals `b` with the letters a-z and A-Z taken alike.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

/// Whether `name` names the open `list` itself (same device and inode), a link included.
bool IsTheListFile(const TextReader& list, const std::string& name);

/// Whether the result `result_name` would be the list `list_name`, open in `list`: the same
/// name (case ignored) or the same file.
bool ResultIsTheList(const TextReader& list, const std::string& list_name,
                     const std::string& result_name);

/// Whether the list name's extension (ExtensionOf) is ".LOC", case ignored.
bool HasLocalExtension(std::string_view list_name);

/// A guard's stop, tone first: `first` and `second`.
Stop ResultGuardStop(std::string first, std::string second);

}  // namespace dialsift
