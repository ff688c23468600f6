// Line reading from arbitrary bytes with every bound: the lines agree with a reference
// splitter, none is longer than its bound, and the whole input is consumed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "text/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const char* const file = dialsift::fuzz::WriteScratch(bytes);
  for (const std::size_t bound : {std::size_t{3}, std::size_t{255}}) {
    dialsift::TextReader reader;
    if (!reader.Open(file)) std::abort();
    std::vector<std::string> lines;
    while (!reader.AtEnd()) {
      const std::string_view line = reader.ReadLine(bound);
      if (line.size() > bound) std::abort();
      lines.emplace_back(line);
    }
    if (!reader.ReadLine(bound).empty()) std::abort();
    if (lines != dialsift::fuzz::ReferenceLines(bytes, bound)) std::abort();
  }
  return 0;
}
