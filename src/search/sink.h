// Where a search's hits go. The walk over a list and the local search's groups talk to this
// alone; what becomes of a hit (a result file and an echo, a count, a name) is the sink's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "text/text_file.h"

namespace dialsift {

/// The group of a hit that belongs to none: every hit of the area-code and text searches.
inline constexpr std::size_t kNoGroup = std::numeric_limits<std::size_t>::max();

/// The lines around each hit a sink shows beside it: up to `before` lines before it and
/// `after` after it.
struct LineContext {
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  bool Wanted() const { return before != 0 || after != 0; }
};

/// Makes the bytes a sink takes for its hits of no group, on whichever thread found them,
/// several at once: every call is const. One format is made, whatever the sink's outputs.
class HitFormat {
 public:
  virtual ~HitFormat() = default;
  /// Whether the bytes need the hit's line number, or the list's first line end: the pieces
  /// before the hit's must then be read first.
  virtual bool NeedsStart() const = 0;
  /// Whether Append can make the bytes where the list's first line end is `line_end` (none:
  /// not known yet); where not, the hits come to Matched.
  virtual bool Appends(std::optional<LineEnd> /*line_end*/) const { return true; }
  /// Appends to `out` what hit `line`, line `line_number` of the list (no number where
  /// NeedsStart is false), becomes; `line_end` is the list's first line end, where it is known.
  virtual void Append(std::string_view line, std::uint64_t line_number,
                      std::optional<LineEnd> line_end, std::string& out) const = 0;
};

/// Hits whose bytes the sink's HitFormat made where they were found.
struct FormattedHits {
  std::string_view bytes;  // every hit's, in list order
  std::uint64_t hits = 0;
};

/// Takes a search's hits. Every call comes from one thread, for one list after another; within
/// a list, Begin, then Progress and Matched as the search comes to them, then Finish.
class Sink {
 public:
  virtual ~Sink() = default;

  /// Before anything of `list` is read.
  virtual void Begin(const TextReader& list) = 0;
  /// A hit: `line` (cut at 255 bytes, valid during the call) is line `line_number` (from 1)
  /// of the list, in `group`: kNoGroup, or for the local search the index of its exchange,
  /// every group's hits in list order, the groups one after another in the exchanges' order
  /// once the list is read. Returns whether the search is to go on.
  virtual bool Matched(std::string_view line, std::uint64_t line_number, std::size_t group) = 0;
  /// The search has come to line `line_number` (from 1), never back; with `read_next`, the
  /// lines read so far end there and the list is read again next (a line visited last may
  /// come again so).
  virtual void Progress(std::uint64_t line_number, bool read_next) = 0;
  /// Whether Progress is to come before each line the search looks at, as well as where the
  /// list is read next; asked once per list, after Begin.
  virtual bool ProgressEveryLine() const = 0;
  /// The lines it wants around each hit of no group; asked once per list, after Begin. Each
  /// such line then comes to Context, in list order among the hits, none twice, none that is
  /// a hit; lines further from the hits may come too.
  virtual LineContext ContextWanted() const { return {}; }
  /// A line that is no hit, `line_number` of the list, as ContextWanted asks; returns whether
  /// the search is to go on.
  virtual bool Context(std::string_view /*line*/, std::uint64_t /*line_number*/) { return true; }
  /// What makes the bytes of its hits of no group where they are found, so that they come to
  /// Formatted in place of Matched; none (every hit to Matched) unless it has one. Asked once
  /// per list, after Begin; it lives until Finish.
  virtual const HitFormat* Formatter() const { return nullptr; }
  /// Hits made bytes of by Formatter, in list order among the others; returns whether the search
  /// is to go on.
  virtual bool Formatted(const FormattedHits& /*hits*/) { return true; }
  /// After the last hit of `list`; what the search found is told here.
  virtual void Finish(const TextReader& list) = 0;
};

}  // namespace dialsift
