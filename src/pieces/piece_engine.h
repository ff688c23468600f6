// Searching one list on every core: a pool of threads reads the pieces of a file at their
// offsets (a pipe is read in order, by one reader) and searches them into buffers of their
// own, and the results are handed on in list order, with the lines and line numbers one
// thread reading line by line would give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pool/usable_cores.h"
#include "pool/worker_pool.h"
#include "text/line_scan.h"
#include "text/short_text.h"
#include "text/text_file.h"

namespace dialsift {

/// The fewest threads the pieces go to; with fewer they are searched on the calling thread.
/// On two cores the thread that hands the pieces on shares them with the two that search,
/// and one thread alone was faster (71 MB, median s, one thread against pieces on 2 cores:
/// area 0.060 / 0.069, local 0.058 / 0.063; the classic area job 1.15 x its time on one).
inline constexpr unsigned kLeastSearchThreads = 3;

/// How a list is cut and spread.
struct PieceSettings {
  /// Bytes read for one piece: small enough that the pieces in flight on every core of a
  /// large machine, and what their searches found, stay within a few MiB.
  std::size_t piece_size = std::size_t{128} * 1024;
  /// Threads that search, at most; below kLeastSearchThreads the calling thread searches
  /// alone, 0 (or more than the pool runs) takes the pool's limit (the usable cores, or fewer).
  unsigned threads = 0;
  /// A list smaller than this is searched on the calling thread: starting threads would cost
  /// more than they gain. A list whose size is not known starts so and moves to the threads
  /// once this much has been read.
  std::uint64_t threshold = std::uint64_t{8} * 1024 * 1024;
  /// Pieces read and not yet handed on, at most; 0 takes threads + 2. Bounds the memory.
  std::size_t in_flight = 0;
  /// The lines a search's rule does not find are the ones handed on, every one of them.
  bool invert = false;
};

/// Where a piece stands in its list, as the pieces before it tell.
struct PieceStart {
  std::uint64_t first_line = 1;  // the number of its first line, from 1
  /// The list's first line end, where it is in this piece or one before.
  std::optional<LineEnd> line_end;
};

class PieceLedger;

/// What the search of one piece hands on: lines copied out of the piece, each with its line
/// (from 0 within the piece) and a group; or, where the search makes them, the bytes those
/// lines become in their output in place of the lines. Reused from piece to piece, so it keeps
/// its memory.
class PieceOutput {
 public:
  /// Hands on `line` (up to 255 bytes are kept), line `line_in_piece` of the piece, in `group`.
  void Add(std::string_view line, std::uint64_t line_in_piece, int group = 0);
  /// Hands on line `line_in_piece` of the piece, in `group`, as the bytes appended to Bytes()
  /// next (Formatted is set): the line itself is not kept.
  void AddFormatted(std::uint64_t line_in_piece, int group = 0);
  /// How many lines were handed on.
  std::size_t Size() const { return hits_.size(); }
  /// The `i`th line handed on, unless Formatted.
  std::string_view Line(std::size_t i) const {
    return std::string_view(bytes_).substr(hits_[i].offset, hits_[i].length);
  }
  /// The line within the piece of the `i`th line handed on (from 0).
  std::uint64_t LineInPiece(std::size_t i) const { return hits_[i].line; }
  /// The group of the `i`th line handed on.
  int Group(std::size_t i) const { return hits_[i].group; }
  /// Forgets every line and byte, keeping the memory.
  void Clear();
  /// Forgets the lines handed on from line `line_in_piece` of the piece on, and the bytes
  /// made of the lines.
  void DropLinesFrom(std::uint64_t line_in_piece);

  /// Where the piece starts, once the pieces before it are read (it waits for them, not for
  /// their searches); none where the run ends first.
  std::optional<PieceStart> Start() const;
  /// The bytes made of the lines, to which a search appends.
  std::string& Bytes() { return formatted_; }
  std::string_view Bytes() const { return formatted_; }
  /// Says that the lines are handed on as bytes (AddFormatted), from the first on.
  void MarkFormatted() { formatted_whole_ = true; }
  /// Whether the lines are handed on as bytes.
  bool Formatted() const { return formatted_whole_; }

 private:
  friend class PieceEngine;
  // A line's bytes in bytes_; for a formatted line, where its bytes begin in formatted_.
  struct Hit {
    std::size_t offset;
    std::size_t length;
    std::uint64_t line;
    int group;
  };
  void ClearFormatted();
  std::string bytes_;
  std::vector<Hit> hits_;
  std::string formatted_;
  bool formatted_whole_ = false;
  // Set by the engine for each piece: who tells where it starts.
  PieceLedger* ledger_ = nullptr;
  std::uint64_t piece_ = 0;  // its number in the run, from 0
};

/// One piece as it is handed on, in list order.
struct PieceDone {
  std::uint64_t first_line;   // the number of the piece's first line, from 1
  std::uint64_t lines;        // how many lines the piece holds (0 for one inside a long line)
  const PieceOutput& output;  // what its search handed on
  std::optional<LineEnd> first_line_end;  // the list's first line end, once one is read
  std::uint64_t bytes_read;               // of the list, through this piece
};

/// Bytes of a list that another reader took from it before the engine: they come first, and
/// the engine reads on after them, so that nothing is read twice or lost (a pipe).
struct ReadBefore {
  /// Every byte read so far, from the list's first, up to a Ctrl-Z.
  std::string_view bytes;
  /// The list ends with them: its end, or a Ctrl-Z, was read.
  bool ends_list = false;
};

/// Searches the lines of one piece: whole lines as TextReader::NextBlock gives them. Runs on
/// any thread, several pieces at once; an exception it throws reaches the caller of Run.
using PieceSearch = std::function<void(const LineBlock& lines, PieceOutput& out)>;
/// Takes one piece's output, always on the thread that called Run and in list order. False
/// stops the list: nothing after it is handed on.
using PieceDeliver = std::function<bool(const PieceDone& piece)>;

/// Calls `visit(line, index)` for each line of `block`, cut at 255 bytes, with its index from 0.
template <typename Visit>
void ForEachLine(const LineBlock& block, Visit&& visit) {
  std::uint64_t index = 0;
  for (const char* p = block.begin; p < block.end; ++index) {
    const char* const e = FindLineEnd(p, block.end);
    const auto length = static_cast<std::size_t>(e - p);
    visit(std::string_view(p, length < kShortTextMax ? length : kShortTextMax), index);
    p = SkipLineEnd(e, block.end);
  }
}

/// Runs searches over lists piece by piece, each piece a task of a worker pool (the process's
/// unless one is given), whose threads are started as the pieces need them and kept; its
/// buffers likewise. Not for use from several threads at once.
class PieceEngine {
 public:
  explicit PieceEngine(const PieceSettings& settings = {});
  PieceEngine(const PieceSettings& settings, WorkerPool& pool);
  ~PieceEngine();
  PieceEngine(const PieceEngine&) = delete;
  PieceEngine& operator=(const PieceEngine&) = delete;

  /// Searches the list open at `fd` (named `name` in failures): a regular file from its first
  /// byte, each piece read at its offset by the thread that searches it; anything else (a
  /// pipe, a FIFO) from where it stands, reading ahead, with `before` what was read of it
  /// already. Every line of the list goes to one `search` call, and each piece to `deliver`
  /// in order. A failed read throws IoFailure here once the lines before it were handed on:
  /// those of the pieces before the one that failed, but for a line that runs on into it.
  void Run(int fd, const std::string& name, const PieceSearch& search, const PieceDeliver& deliver,
           const ReadBefore& before = {});

  /// The settings in force, defaults filled in.
  const PieceSettings& Settings() const { return settings_; }
  /// How many threads its pool has started so far.
  unsigned StartedThreads() const;

 private:
  struct Slot;
  struct Reader;

  void RunFile(int fd, const std::string& name, std::uint64_t size, const PieceSearch& search,
               const PieceDeliver& deliver);
  void RunStream(int fd, const std::string& name, const PieceSearch& search,
                 const PieceDeliver& deliver, const ReadBefore& before);
  std::size_t EnsureSlots(std::size_t count);
  bool HandOn(Slot& slot, const PieceDeliver& deliver);

  PieceSettings settings_;
  WorkerPool& pool_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::unique_ptr<PieceLedger> ledger_;
  // Of the run going on: the lines handed on so far and the line end known.
  std::uint64_t lines_handed_ = 0;
  std::optional<LineEnd> line_end_;
};

}  // namespace dialsift
