/*
 * Turns a list's name into the names of its result files, and tells whether such a name would hit
 * the list itself. ResultBaseName settles which name and folder to build on, and the three naming
 * functions then put their own extension on it. ResultIsTheList checks a finished name against the
 * list, first by spelling and then by file identity, which needs the list still open.
 */
#include "search/result_guard.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace dialsift {

std::string ResultBaseName(std::string_view list_name, std::string_view working_folder) {
  std::string absolute;
  if (!list_name.starts_with('/')) {
    if (!working_folder.starts_with('/')) return std::string(list_name);
    absolute = working_folder;
    absolute += '/';
  }
  absolute += list_name;
  std::vector<std::string_view> parts;
  for (std::string_view rest = absolute; !rest.empty();) {
    const std::size_t slash = std::min(rest.find('/'), rest.size());
    const std::string_view part = rest.substr(0, slash);
    // The last part has no slash after it, so slash + 1 would lie past the end; the clamp leaves
    // `rest` empty, which ends the loop.
    rest.remove_prefix(std::min(slash + 1, rest.size()));
    if (part == "..") {
      // A ".." at the root stays at the root: "/../../dev/stdin" gives the parts dev and stdin.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
  }
  // /dev/shm holds files users make; the rest of /dev and /proc the system makes up.
  const bool made_up =
      parts.size() >= 2 && ((parts[0] == "dev" && parts[1] != "shm") || parts[0] == "proc");
  // The cleaned path only decides the case: a name that is not made up goes back as it was given,
  // dots and all.
  return std::string(made_up ? parts.back() : list_name);
}

std::string ResultBaseName(std::string_view list_name) {
  if (list_name.starts_with('/')) return ResultBaseName(list_name, {});
  std::string folder(PATH_MAX, '\0');
  // On failure the folder ends up empty, and the other overload then returns a relative name
  // unchanged.
  if (::getcwd(folder.data(), folder.size()) == nullptr) folder.clear();
  folder.resize(std::strlen(folder.c_str()));
  return ResultBaseName(list_name, folder);
}

std::string AreaCodeResultName(std::string_view list_name, std::string_view area_code) {
  // The extension is bounded as any key: a 255-byte area code loses its last byte to the dot.
  ShortText extension(".");
  extension += UpperCaseText(area_code).View();
  return ChangeExtension(list_name, extension.View());
}

std::string TextResultName(std::string_view list_name) {
  return ChangeExtension(list_name, ".STR");
}

std::string LocalResultNameOf(std::string_view list_name) {
  return ChangeExtension(list_name, ".LOC");
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperCaseByte(a[i]) != UpperCaseByte(b[i])) return false;
  }
  return true;
}

bool IsTheListFile(const TextReader& list_file, const std::string& name) {
  struct stat list {};
  struct stat other {};
  if (!list_file.IsOpen() || ::fstat(list_file.Descriptor(), &list) != 0) return false;
  // stat follows links, so a link to the list counts as the list. A result that does not exist yet
  // fails here and cannot be the same file.
  if (::stat(name.c_str(), &other) != 0) return false;
  return list.st_dev == other.st_dev && list.st_ino == other.st_ino;
}

bool ResultIsTheList(const TextReader& list, const std::string& list_name,
                     const std::string& result_name) {
  return EqualIgnoringCase(result_name, list_name) || IsTheListFile(list, result_name);
}

bool HasLocalExtension(std::string_view list_name) {
  return EqualIgnoringCase(ExtensionOf(list_name), ".LOC");
}

Stop ResultGuardStop(std::string first, std::string second) {
  return Stop{Stop::Form::kToneFirst, {std::move(first), std::move(second)}};
}

}  // namespace dialsift
