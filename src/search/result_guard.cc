#include "search/result_guard.h"

#include <sys/stat.h>

namespace dialsift {

std::string AreaCodeResultName(std::string_view list_name, std::string_view area_code) {
  return ChangeExtension(list_name, (ShortText(".") + UpperCaseText(area_code)).View());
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
