// The line rules of a list, over bytes that come in runs one after another (reads of a file,
// pieces of it): written once, for every reader of a list.
#pragma once

#include <cstddef>

#include "text/line_scan.h"
#include "text/short_text.h"

namespace dialsift {

/// The end-of-file mark of DOS text: what follows it is not part of the text.
inline constexpr char kCtrlZ = 26;

/// A run of whole lines in a reader's buffer: each ends at CR, LF or CR LF except the last,
/// which may also end at the end of the run (the end of the file, or a line cut at its bound).
struct LineBlock {
  const char* begin = nullptr;
  const char* end = nullptr;
};

/// Frames runs of bytes into lines: a line ends at CR, LF or CR LF, also where a CR ends one run
/// and a LF starts the next; a line is cut at 255 bytes and its rest skipped to its end; the
/// text's last line may have no end. Holds what a run leaves open for the next.
class LineFraming {
 public:
  /// What one run gives.
  struct Framed {
    /// The lines the run completes (none: begin == end), each given once.
    LineBlock lines;
    /// Where the line starts that the run leaves unfinished: carried in front of the next
    /// run (its first 255 bytes are all of it that count). The run's end when none is.
    const char* pending = nullptr;
    /// Bytes skipped as the rest of a cut line: [head, head_end) at the run's start (of a
    /// line cut before), [tail, tail_end) past the 255th byte of a line the run cut.
    const char* head = nullptr;
    const char* head_end = nullptr;
    const char* tail = nullptr;
    const char* tail_end = nullptr;
  };

  /// The framing of a run that begins just after `before`, a byte of the same text: a line
  /// begins after a LF, and after a CR unless a LF follows it; after any other byte the run
  /// begins inside a line that began earlier, whose rest is none of the run's.
  static LineFraming After(char before) {
    LineFraming f;
    if (before == '\r') {
      f.ends_.NoteCrEndedRun();
    } else if (before != '\n') {
      f.skipping_ = true;
    }
    return f;
  }

  /// Frames [begin, end): the line the run before left unfinished, then the bytes that follow
  /// it. At the text's end (`at_end`) its last line is given even without a line end.
  Framed Frame(const char* begin, const char* end, bool at_end) {
    const char* p = ends_.StartOfRun(begin, end);
    Framed f;
    f.head = f.head_end = f.tail = f.tail_end = p;
    if (skipping_) {
      const char* const e = FindLineEnd(p, end);
      f.head_end = e;
      if (e == end) {
        f.lines = {end, end};
        f.pending = f.tail = f.tail_end = end;
        return f;
      }
      p = ends_.Skip(e, end);
      skipping_ = false;
    }
    f.lines = {p, p};
    f.pending = f.tail = f.tail_end = p;
    if (const char* last = FindLastLineEnd(p, end)) {
      f.lines.end = f.pending = f.tail = f.tail_end = ends_.Skip(last, end);
    } else if (static_cast<std::size_t>(end - p) >= kShortTextMax) {
      f.lines.end = f.tail = p + kShortTextMax;
      f.pending = f.tail_end = end;
      skipping_ = true;
    }
    if (at_end && !skipping_) f.lines.end = f.pending = end;
    return f;
  }

  /// Whether the rest of a cut line is being skipped: the next run starts inside it.
  bool Skipping() const { return skipping_; }

 private:
  LineEndStepper ends_;
  bool skipping_ = false;
};

}  // namespace dialsift
