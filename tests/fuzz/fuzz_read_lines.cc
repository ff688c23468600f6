// Line reading from arbitrary bytes with every bound: the lines agree with a reference
// splitter, none is longer than its bound, and the whole input is consumed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/text_file.h"

namespace {

std::vector<std::string> ReferenceLines(std::string bytes, std::size_t bound) {
  if (const std::size_t z = bytes.find('\x1a'); z != std::string::npos) bytes.resize(z);
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t end = bytes.find_first_of("\r\n", i);
    const std::size_t stop = end == std::string::npos ? bytes.size() : end;
    lines.push_back(bytes.substr(i, std::min(stop - i, bound)));
    i = stop;
    if (i < bytes.size()) {
      i += (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
    }
  }
  return lines;
}

const std::string& ScratchFile() {
  static const std::string name = [] {
    char pattern[] = "/tmp/dialsift-fuzz-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) std::abort();
    ::close(fd);
    return std::string(pattern);
  }();
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::FILE* f = std::fopen(ScratchFile().c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  for (const std::size_t bound : {std::size_t{3}, std::size_t{255}}) {
    dialsift::TextReader reader;
    if (!reader.Open(ScratchFile())) std::abort();
    std::vector<std::string> lines;
    while (!reader.AtEnd()) {
      const std::string_view line = reader.ReadLine(bound);
      if (line.size() > bound) std::abort();
      lines.emplace_back(line);
    }
    if (!reader.ReadLine(bound).empty()) std::abort();
    if (lines != ReferenceLines(bytes, bound)) std::abort();
  }
  return 0;
}
