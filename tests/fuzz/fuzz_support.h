// Pieces shared by the fuzz targets: a scratch file that holds the input, a property check,
// and the reference line splitter the readers are held to.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dialsift::fuzz {

/// This run's own scratch file, made on first use and removed when the run ends normally.
inline const char* ScratchFile() {
  // A plain array, so that it is still there when the exit handler runs.
  static char path[] = "/tmp/dialsift-fuzz-XXXXXX";
  static const bool made = [] {
    const int fd = ::mkstemp(path);
    if (fd < 0) std::abort();
    ::close(fd);
    std::atexit([] { ::unlink(path); });
    return true;
  }();
  (void)made;
  return path;
}

/// Writes `bytes` to the scratch file exactly and returns its path.
inline const char* WriteScratch(std::string_view bytes) {
  std::FILE* f = std::fopen(ScratchFile(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return ScratchFile();
}

/// `bytes` copied into a heap block of exactly their size, so that a read past them is a
/// finding.
struct ExactCopy {
  explicit ExactCopy(std::string_view bytes) : block(new char[bytes.size()]), size(bytes.size()) {
    if (size > 0) std::memcpy(block.get(), bytes.data(), size);
  }
  std::string_view View() const { return {block.get(), size}; }
  std::unique_ptr<char[]> block;
  std::size_t size;
};

/// Aborts the run, naming the property `what`, unless `ok`.
inline void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
  }
}

/// The lines a reader gives for `bytes`, each cut to `bound` bytes: the file ends at its first
/// Ctrl-Z, CR LF, CR and LF each end a line, and no empty line follows a final line end.
inline std::vector<std::string> ReferenceLines(std::string bytes,
                                               std::size_t bound = std::string::npos) {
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

}  // namespace dialsift::fuzz
