// Walking the list for a search: straight to the lines that can be hits where nothing needs
// to see every line, line by line with the progress mark where a terminal shows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "run/run_state.h"
#include "search/search_pass.h"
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

  /// False when every line must be tried (an empty or all-blank key).
  bool Filters() const { return !core_.empty(); }
  /// The first place in [p, end) where the key stands, or `end`.
  const char* Find(const char* p, const char* end) const;

 private:
  bool Matches(const char* at) const;

  std::string_view core_;
  bool fold_case_ = false;
};

/// Calls `visit(line, offset)` for every line of the open list that may be a hit, cut at 255
/// bytes, with the line's offset in the file; `finder` decides which lines can be. On a
/// console that shows progress, every line is read in turn after its progress step.
template <typename Visit>
void ScanList(RunState& state, int period, const CandidateFinder& finder, Visit&& visit) {
  TextReader& list = state.ListFile;
  if (state.console.ShowsProgress()) {
    while (!list.AtEnd()) {
      AdvanceSpinner(state, period, {});
      const std::string_view line = list.ReadLine(kShortTextMax);
      visit(line, list.LineOffset());
    }
    return;
  }
  LineBlock block;
  while (list.NextBlock(block)) {
    const char* p = block.begin;  // always the start of a line
    while (p < block.end) {
      const char* const candidate = finder.Filters() ? finder.Find(p, block.end) : p;
      if (candidate == block.end) break;
      const char* const before = FindLastLineEnd(p, candidate);
      const char* const start = before != nullptr ? before + 1 : p;
      const char* const end = FindLineEnd(candidate, block.end);
      const std::size_t length = static_cast<std::size_t>(end - start);
      visit(std::string_view(start, length < kShortTextMax ? length : kShortTextMax),
            list.OffsetOf(start));
      p = SkipLineEnd(end, block.end);
    }
  }
}

}  // namespace dialsift
