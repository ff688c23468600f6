// Walking the list for a search: block by block, straight to the lines that can be hits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "search/sink.h"
#include "text/line_scan.h"
#include "text/short_text.h"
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

/// Calls `visit(line, line_number)` for every line of `block` that may be a hit, cut at 255
/// bytes, in order, while `visit` returns true; `line_number()` gives the line's number, the
/// block's first line being `first_number`, counted only when asked for. False when `visit`
/// stopped; else, with `last_number`, sets it to the number of the block's last line.
template <typename Visit>
bool ScanBlock(const LineBlock& block, const CandidateFinder& finder, std::uint64_t first_number,
               Visit&& visit, std::uint64_t* last_number = nullptr) {
  // A line start whose number is known: moved on to a line when its number is asked for,
  // and from a visited line to the next, so that only lines passed over are counted.
  const char* known = block.begin;
  std::uint64_t known_number = first_number;
  const char* p = block.begin;  // always the start of a line
  while (p < block.end) {
    const char* const candidate = finder.Filters() ? finder.Find(p, block.end) : p;
    if (candidate == block.end) break;
    const char* const before = FindLastLineEnd(p, candidate);
    const char* const start = before != nullptr ? before + 1 : p;
    const char* const end = FindLineEnd(candidate, block.end);
    // Most lines visited are no hit: where no one asks, they are counted with the block.
    auto number = [&] {
      if (known != start) {
        known_number += CountLines(known, start);
        known = start;
      }
      return known_number;
    };
    const std::size_t length = static_cast<std::size_t>(end - start);
    if (!visit(std::string_view(start, length < kShortTextMax ? length : kShortTextMax), number)) {
      return false;
    }
    p = SkipLineEnd(end, block.end);
    if (known == start) {
      known = p;
      ++known_number;
    }
  }
  if (last_number != nullptr) *last_number = known_number - 1 + CountLines(known, block.end);
  return true;
}

/// Calls `visit(line, line_number)` for every line of `list` that may be a hit, as ScanBlock
/// does for each block, the numbers running on over the list. `list` gives its lines as
/// blocks (TextReader::NextBlock). The sink hears of the last line of each block once the
/// walk is done with it and, where it asks for that, of each line visited before it is.
template <typename Lines, typename Visit>
void ScanList(Lines& list, const CandidateFinder& finder, Sink& sink, Visit&& visit) {
  const bool every_line = sink.ProgressEveryLine();
  std::uint64_t line_number = 0;  // of the lines before the block
  LineBlock block;
  while (list.NextBlock(block)) {
    const bool went_on = ScanBlock(
        block, finder, line_number + 1,
        [&](std::string_view line, auto& number) {
          if (every_line) sink.Progress(number(), /*read_next=*/false);
          return visit(line, number);
        },
        &line_number);
    if (!went_on) return;
    sink.Progress(line_number, /*read_next=*/true);
  }
}

}  // namespace dialsift
