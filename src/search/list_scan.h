// Walking the list for a search: block by block, straight to the lines that can be hits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "search/hit_sink.h"
#include "text/line_scan.h"
#include "text/text_file.h"

namespace dialsift {

/// Finds, in a run of bytes, the places a search key may stand: every true occurrence, and
/// only those (its bytes compared as the search compares them).
class CandidateFinder {
 public:
  /// Every line is a candidate.
  CandidateFinder() = default;
  /// `needle` byte for byte, as the area code is looked for.
  static CandidateFinder Exact(std::string_view needle);
  /// Upper-case `text` as the text search looks for it: a-z stand for A-Z. Blanks at its
  /// ends are left out, since the blanks a line is padded with may supply them.
  static CandidateFinder ForText(std::string_view text);

  /// The same finder, scanning with `path` (which the machine must run) in place of the
  /// machine's best.
  CandidateFinder WithPath(ScanPath path) const {
    CandidateFinder f = *this;
    f.path_ = path;
    return f;
  }

  /// False when every line must be tried (an empty or all-blank key).
  bool Filters() const { return !core_.empty(); }
  /// The first place in [p, end) where the key stands, or `end`.
  const char* Find(const char* p, const char* end) const;

 private:
  bool Matches(const char* at) const;
  const char* FindSse2(const char* p, const char* end) const;
#if defined(DIALSIFT_AVX2)
  DIALSIFT_TARGET_AVX2 const char* FindAvx2(const char* p, const char* end) const;
#endif

  std::string_view core_;
  bool fold_case_ = false;
  ScanPath path_ = kScanPath;
};

/// Calls `visit(line)` for every line of `list` that may be a hit, cut at 255 bytes, in list
/// order; `finder` decides which lines can be. Before each read of the list the sink flushes
/// the console; where the sink shows progress, the mark stands as it would had every line been
/// read in turn: as before the line visited, and at the end of each block as before its last.
template <typename Sink, typename Visit>
void ScanList(TextReader& list, const CandidateFinder& finder, Sink& sink, Visit&& visit) {
  const bool counting = sink.CountsLines();
  std::uint64_t line_number = 0;  // of the line that starts at `counted`
  LineBlock block;
  for (sink.BeforeRead(); list.NextBlock(block); sink.BeforeRead()) {
    const char* counted = block.begin;
    std::uint64_t visited = 0;    // the number of the last line visited in this block
    const char* p = block.begin;  // always the start of a line
    while (p < block.end) {
      const char* const candidate = finder.Filters() ? finder.Find(p, block.end) : p;
      if (candidate == block.end) break;
      const char* const before = FindLastLineEnd(p, candidate);
      const char* const start = before != nullptr ? before + 1 : p;
      const char* const end = FindLineEnd(candidate, block.end);
      if (counting) {
        line_number += CountLines(counted, start);
        counted = start;
        visited = line_number + 1;
        sink.Progress(visited);
      }
      const std::size_t length = static_cast<std::size_t>(end - start);
      visit(std::string_view(start, length < kShortTextMax ? length : kShortTextMax));
      p = SkipLineEnd(end, block.end);
    }
    if (counting) {
      line_number += CountLines(counted, block.end);
      if (line_number > visited) sink.Progress(line_number);
    }
  }
}

}  // namespace dialsift
