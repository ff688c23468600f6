#include "run/filter_hint.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <variant>

#include "base/descriptor.h"
#include "run/archive_lists.h"

namespace dialsift {

namespace {

// The first bytes of the regular file `name`: a pipe or a device is not read again.
std::optional<std::string> HeadOfFile(const std::string& name) {
  const Descriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.IsOpen()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes(kSignatureBytes, '\0');
  const ssize_t n = PreadFull(fd.Get(), bytes.data(), bytes.size(), 0);
  if (n <= 0) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(n));
  return bytes;
}

// The filter form's job options for the classic job, its values from the words as typed.
std::string FilterJob(const SearchCommand& search, const std::vector<std::string>& words) {
  if (std::holds_alternative<AreaCodeJob>(search.job)) return "--area " + ShellWord(words.at(1));
  if (const auto* local = std::get_if<LocalJob>(&search.job)) {
    return local->any_area_code ? "--local --na" : "--local";
  }
  // The words of the text as given, joined as the classic form joins them, its quotes off.
  std::string text;
  for (std::size_t i = 1; i < words.size(); ++i) text += (i > 1 ? " " : "") + words[i];
  if (!text.empty() && text.front() == '"') text.erase(0, 1);
  const bool word = std::get<TextJob>(search.job).word_mode;
  if (word && !text.empty() && text.back() == '"') text.pop_back();
  // The filter form's whole word ends at any byte that is no letter or digit; the classic
  // one at a blank alone.
  return (word ? "--classic --word " : "--text ") + ShellWord(text);
}

}  // namespace

std::string ShellWord(const std::string& word) {
  const bool bare = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("_./:=,+%@-", c) != nullptr;
  });
  if (bare) return word;
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::optional<std::string> FilterFormHint(const SearchCommand& search,
                                          const std::vector<std::string>& words,
                                          ClassicEnding ending) {
  const std::string& list = search.list_name;
  std::string what;
  struct stat st {};
  if (::stat(list.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    what = ShellWord(list) + " is a folder; to search folders and archives";
  } else if (const auto head = HeadOfFile(list); head && IsArchiveOrCompressed(*head)) {
    what = ShellWord(list) + " is an archive or compressed; to search folders and archives";
  } else if (ending == ClassicEnding::kResultNotWritable) {
    what = "no result can be written beside " + ShellWord(list) +
           "; to search without writing anything";
  } else {
    return std::nullopt;
  }
  return what + ": dialsift " + FilterJob(search, words) + " " + ShellWord(list);
}

}  // namespace dialsift
