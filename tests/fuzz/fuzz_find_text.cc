// FindText against std::string_view::find under its empty-text rules; the input is split
// at its first byte's value into the text sought and the text searched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/short_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = data[0] % (all.size() + 1);
  const std::string_view sub = all.substr(0, cut);
  const std::string_view s = all.substr(cut);
  const std::size_t p = s.find(sub);
  const int expected = s.empty() ? 0 : (p == std::string_view::npos ? 0 : static_cast<int>(p) + 1);
  if (dialsift::FindText(sub, s) != expected) std::abort();
  const std::size_t from = size > 1 ? data[1] % (s.size() + 2) : 0;
  if (dialsift::FindFrom(sub, s, from) != s.find(sub, from)) std::abort();
  // The machine's width above; SSE2 here, which other machines take.
  if (dialsift::FindFrom(sub, s, from, dialsift::SieveWidth::kSse2) != s.find(sub, from)) {
    std::abort();
  }
  return 0;
}
