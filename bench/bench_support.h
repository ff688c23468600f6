// What the benchmark programs share: reading a generated list, splitting it as the reader
// does, and timing a job over rounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "text/short_text.h"

namespace dialsift::bench {

inline std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(1);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lines of `text` as the reader gives them: CR, LF or CR LF ends one, cut at 255 bytes.
inline std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(at, std::min(end - at, kShortTextMax)));
    at = end;
    if (at < text.size()) at += text.compare(at, 2, "\r\n") == 0 ? 2 : 1;
  }
  return lines;
}

// The arguments of a benchmark given `files` files and then an optional count of rounds
// (default 9): false, after the usage is printed, when there are too few or too many.
inline bool ParseArgs(int argc, char** argv, int files, const char* usage, int& rounds) {
  if (argc < files + 1 || argc > files + 2) {
    std::fprintf(stderr, "usage: %s\n", usage);
    return false;
  }
  rounds = argc == files + 2 ? std::max(1, std::atoi(argv[files + 1])) : 9;
  return true;
}

template <typename Job>
double MedianSeconds(int rounds, Job&& job) {
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    job();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// What a job found, so that two ways of doing it can be seen to agree.
struct Found {
  std::uint64_t hits = 0;
  std::uint64_t sum = 0;  // of line number * 1009 + group over the hits
  bool operator==(const Found&) const = default;
};

inline void Row(const char* job, double seconds, double base, const std::string& note) {
  std::printf("| %-44s | %8.4f | %7.2f | %s |\n", job, seconds, base > 0 ? seconds / base : 1.0,
              note.c_str());
}

}  // namespace dialsift::bench
