// Walking the list for a search: block by block, straight to the lines that can be hits.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "search/context_lines.h"
#include "search/sink.h"
#include "text/byte_sieve.h"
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

  /// The same finder, sieving at `width` (which the machine must run) in place of the
  /// machine's best.
  CandidateFinder WithWidth(SieveWidth width) const {
    CandidateFinder f = *this;
    f.width_ = width;
    return f;
  }

  /// False when every line must be tried (an empty or all-blank key).
  bool Filters() const { return !core_.empty(); }
  /// Whether the places include every Ctrl-Z, so that the scan can end the text there
  /// itself: unless the key holds one.
  bool StopsAtCtrlZ() const { return core_.find(kCtrlZ) == std::string_view::npos; }
  /// The size of the key the places are those of.
  std::size_t KeySize() const { return core_.size(); }

  /// The places of a run where the key stands, one after another; the finder and the run
  /// must outlive it.
  class Places {
   public:
    /// The next place, or nullptr when none is left.
    const char* Next() {
      while (const char* const at = sieve_.Next()) {
        if (finder_.Matches(at) || (*at == kCtrlZ && finder_.StopsAtCtrlZ())) return at;
      }
      return nullptr;
    }
    /// Leaves out the places before `p`.
    void SkipTo(const char* p) { sieve_.SkipTo(p); }

   private:
    friend class CandidateFinder;
    Places(const CandidateFinder& finder, const char* p, const char* last_end)
        : finder_(finder), sieve_(finder.sieve_, p, last_end, finder.width_) {}
    const CandidateFinder& finder_;
    SieveScan sieve_;
  };

  /// The places of a run where the key stands, as Places gives them, each with its line and
  /// the line ends before it, counted in the same pass; the finder and the run must outlive it.
  class LinePlaces {
   public:
    /// The next place, or nullptr when none is left.
    const LinePlace* Next() {
      while (const LinePlace* const at = sieve_.Next()) {
        if (finder_.Matches(at->place) || (*at->place == kCtrlZ && finder_.StopsAtCtrlZ())) {
          return at;
        }
      }
      return nullptr;
    }
    /// The line ends of the whole run, once Next() has said none is left.
    std::uint64_t LineEnds() const { return sieve_.LineEnds(); }

   private:
    friend class CandidateFinder;
    LinePlaces(const CandidateFinder& finder, const char* p, const char* last_end, const char* end)
        : finder_(finder), sieve_(finder.sieve_, p, last_end, end, finder.width_) {}
    const CandidateFinder& finder_;
    SieveLineScan sieve_;
  };

  /// PlacesIn(p, end) with the lines of [p, end); Filters() must hold.
  LinePlaces LinePlacesIn(const char* p, const char* end) const {
    const auto room = static_cast<std::size_t>(end - p);
    return LinePlaces(*this, p, room < core_.size() ? p : end - (core_.size() - 1), end);
  }

  /// The places in [p, end) where the key stands, and where a Ctrl-Z does where
  /// StopsAtCtrlZ(); Filters() must hold.
  Places PlacesIn(const char* p, const char* end) const {
    const auto room = static_cast<std::size_t>(end - p);
    return Places(*this, p, room < core_.size() ? p : end - (core_.size() - 1));
  }
  /// The first place of PlacesIn(p, end), or `end`.
  const char* Find(const char* p, const char* end) const {
    const char* const at = PlacesIn(p, end).Next();
    return at != nullptr ? at : end;
  }
  /// Where the key first stands in `line`, as a scan hands it to the line's visit: npos when
  /// the finder filters nothing; none when the line is no candidate.
  std::optional<std::size_t> KeyIn(std::string_view line) const {
    if (!Filters()) return std::string_view::npos;
    const char* const end = line.data() + line.size();
    const char* const at = Find(line.data(), end);
    if (at == end) return std::nullopt;
    return static_cast<std::size_t>(at - line.data());
  }

 private:
  bool Matches(const char* at) const {
    for (std::size_t i = 0; i < core_.size(); ++i) {
      if ((fold_case_ ? UpperCaseByte(at[i]) : at[i]) != core_[i]) return false;
    }
    return true;
  }
  void BuildSieve();

  std::string_view core_;
  bool fold_case_ = false;
  ByteSieve sieve_;  // the places where the key's first, middle and last bytes stand
  SieveWidth width_ = kMachineSieveWidth;
};

template <typename Lines>
concept LeavesCtrlZToCaller = requires(Lines& list, const char* z) {
  list.LeaveCtrlZToCaller();
  list.EndAt(z);
};

/// Where ScanBlock left a block: the number of its last line, and where its text ends (at a
/// Ctrl-Z, or the block's end).
struct BlockScanned {
  std::uint64_t last_number = 0;
  const char* text_end = nullptr;
};

/// Calls `visit(line, key_at, line_number)` for every line of `block` that may be a hit, cut
/// at 255 bytes, in order, while `visit` returns true; `line_number()` gives the line's number,
/// the block's first line being `first_number`. `finder` decides
/// which lines can be. `key_at` is where the finder's key first stands in the line, or npos
/// when the finder filters nothing; a place whose key does not end within the cut says only
/// that the line's first 255 bytes lack it. With `stops` (the finder's places include every
/// Ctrl-Z) the text ends at the first Ctrl-Z. False when `visit` stopped; else, with
/// `scanned`, says where the block was left.
template <typename Visit>
bool ScanBlock(const LineBlock& block, const CandidateFinder& finder, std::uint64_t first_number,
               bool stops, Visit&& visit, BlockScanned* scanned = nullptr) {
  const ByteSieve& line_ends = stops ? kLineEndsOrCtrlZ : kLineEnds;
  const char* text_end = block.end;        // at a Ctrl-Z, where one stands in the block
  std::uint64_t ends_before_text_end = 0;  // the line ends of [block.begin, text_end)
  auto ends_text = [&](const char* e) { return stops && e != block.end && *e == kCtrlZ; };
  // Visits the line [start, end), number `number`: false when the walk is to stop.
  auto line = [&](const char* start, const char* end, std::size_t key_at, std::uint64_t number) {
    auto number_of_line = [number] { return number; };
    const std::size_t length = static_cast<std::size_t>(end - start);
    return visit(std::string_view(start, length < kShortTextMax ? length : kShortTextMax), key_at,
                 number_of_line);
  };
  if (finder.Filters()) {
    // The sieve counts the lines as it goes, so a line passed over costs no second look.
    CandidateFinder::LinePlaces candidates = finder.LinePlacesIn(block.begin, block.end);
    const char* p = block.begin;  // always the start of a line
    bool all_sieved = true;
    while (const LinePlace* const candidate = candidates.Next()) {
      if (candidate->place < p) continue;  // in the line visited last
      if (ends_text(candidate->place)) {
        text_end = candidate->place;
        ends_before_text_end = candidate->ends_before;
        all_sieved = false;
        break;
      }
      const char* start = candidate->line_start;
      if (start == nullptr) {
        const char* const before = FindLastLineEnd(p, candidate->place);
        start = before != nullptr ? before + 1 : p;
      }
      const char* end = candidate->line_end;
      if (end == nullptr) {
        end = SieveWalk(line_ends, candidate->place, block.end).Next();
        if (end == nullptr) end = block.end;
      }
      if (!line(start, end, static_cast<std::size_t>(candidate->place - start),
                first_number + candidate->ends_before)) {
        return false;
      }
      if (ends_text(end)) {
        text_end = end;
        ends_before_text_end = candidate->ends_before;
        all_sieved = false;
        break;
      }
      p = SkipLineEnd(end, block.end);
    }
    if (all_sieved) {
      ends_before_text_end = candidates.LineEnds();
      // The last bytes, too few for the key to start at, were no places of the walk.
      if (stops) {
        const std::size_t span = finder.KeySize() - 1;
        const char* tail = block.end - std::min<std::size_t>(span, block.end - block.begin);
        if (tail < p) tail = p;
        if (const void* z = std::memchr(tail, kCtrlZ, static_cast<std::size_t>(block.end - tail))) {
          text_end = static_cast<const char*>(z);
          ends_before_text_end -= CountLineEnds(text_end, block.end);
        }
      }
    }
  } else {
    SieveScan ends(line_ends, block.begin, block.end);
    std::uint64_t number = first_number;
    for (const char* start = block.begin; start < block.end; ++number) {
      const char* end = ends.Next();
      if (end == nullptr) end = block.end;
      if (ends_text(end)) {
        if (start < end) {
          if (!line(start, end, std::string_view::npos, number)) return false;
          ++number;
        }
        text_end = end;
        break;
      }
      if (!line(start, end, std::string_view::npos, number)) return false;
      start = SkipLineEnd(end, block.end);
      ends.SkipTo(start);
    }
    if (scanned != nullptr) *scanned = {number - 1, text_end};
    return true;
  }
  if (scanned != nullptr) {
    // A last line without its end counts too.
    const bool open_line = text_end != block.begin && text_end[-1] != '\r' && text_end[-1] != '\n';
    *scanned = {first_number - 1 + ends_before_text_end + (open_line ? 1 : 0), text_end};
  }
  return true;
}

/// Takes the block ScanList is about to visit the lines of; NoBlockHook takes no notice.
struct NoBlockHook {
  void operator()(const LineBlock& /*block*/) const {}
};

/// Calls `visit(line, key_at, line_number)` for every line of `list` that may be a hit, as
/// ScanBlock does for each block, the numbers running on over the list, and `on_block(block)`
/// before the visits of each block. `list` gives its lines as blocks (TextReader::NextBlock).
/// The sink hears of the last line of each block once the walk is done with it and, where it
/// asks for that, of each line visited before it is. The walk looks at every byte, so where
/// `list` lets it and the finder's places include a Ctrl-Z, it ends the text there itself.
/// With `context` (the visits' hits go to it), it hears where each block starts and ends.
template <typename Lines, typename Visit, typename OnBlock = NoBlockHook>
void ScanList(Lines& list, const CandidateFinder& finder, Sink& sink, Visit&& visit,
              OnBlock&& on_block = {}, ContextLines* context = nullptr) {
  if (context != nullptr && !context->Wanted()) context = nullptr;
  const bool every_line = sink.ProgressEveryLine();
  bool stops = false;
  if constexpr (LeavesCtrlZToCaller<Lines>) {
    stops = finder.StopsAtCtrlZ();
    if (stops) list.LeaveCtrlZToCaller();
  }
  std::uint64_t line_number = 0;  // of the lines before the block
  LineBlock block;
  while (list.NextBlock(block)) {
    on_block(static_cast<const LineBlock&>(block));
    if (context != nullptr) context->StartBlock(block, line_number + 1);
    BlockScanned scanned;
    const bool went_on = ScanBlock(
        block, finder, line_number + 1, stops,
        [&](std::string_view line, std::size_t key_at, auto& number) {
          if (every_line) sink.Progress(number(), /*read_next=*/false);
          return visit(line, key_at, number);
        },
        &scanned);
    if (!went_on) return;
    if (context != nullptr && !context->EndBlock(scanned.text_end, scanned.last_number)) return;
    if constexpr (LeavesCtrlZToCaller<Lines>) {
      if (scanned.text_end != block.end) list.EndAt(scanned.text_end);
    }
    line_number = scanned.last_number;
    // A list whose text a Ctrl-Z ends before its first line has no line to tell of.
    if (line_number > 0) sink.Progress(line_number, /*read_next=*/true);
  }
}

}  // namespace dialsift
