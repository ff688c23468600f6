// Line-oriented text files: the list and exchange files read line by line, result and
// exchange files written with CR LF line ends.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "text/byte_sieve.h"
#include "text/line_scan.h"
#include "text/short_text.h"

namespace dialsift {

/// How a file's lines end: the list's own style is kept in what is written from it.
enum class LineEnd { kCrLf, kLf };

/// The end-of-file mark of DOS text: what follows it is not part of the text.
inline constexpr char kCtrlZ = 26;

/// The places where a line ends (CR, LF) or the text does (Ctrl-Z).
inline constexpr ByteSieve kLineEndsOrCtrlZ = [] {
  ByteSieve sieve;
  sieve.IsOneOf(0, {'\r', '\n', kCtrlZ});
  return sieve;
}();

/// A run of whole lines in a reader's buffer: each ends at CR, LF or CR LF except the last,
/// which may also end at the end of the run (the end of the file, or a line cut at its bound).
struct LineBlock {
  const char* begin = nullptr;
  const char* end = nullptr;
};

/// Reads a text file line by line, or block by block for the searches. A line ends at CR LF,
/// CR or LF; a Ctrl-Z ends the file; bytes of a line past 255 are skipped. Read failures
/// throw IoFailure.
class TextReader {
 public:
  /// Read size: large enough that a read call costs little per byte, small enough to stay in
  /// the cache while the searches go over it; a multiple of the page size.
  static constexpr std::size_t kBufferSize = std::size_t{256} * 1024;

  TextReader();
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  /// Opens `name` for reading, closing any file open before. False when it cannot be opened
  /// or cannot be read as a file (a folder, say); Error() then holds the system error.
  bool Open(std::string name);
  /// Starts reading again from the first byte.
  void Rewind();
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  /// True at the physical end or at a Ctrl-Z.
  bool AtEnd();
  /// The next line, at most `bound` bytes; empty at the end. The view is valid until the
  /// next call on this reader, AtEnd included.
  std::string_view ReadLine(std::size_t bound = kShortTextMax);
  /// ReadLine as a ShortText.
  ShortText ReadTextLine(std::size_t bound = kShortTextMax) { return ShortText(ReadLine(bound)); }
  /// Byte offset in the file of the start of the line last read.
  std::uint64_t LineOffset() const { return line_offset_; }
  /// The lines not yet read, as one or more blocks: false at the end. A line longer than 255
  /// bytes may stand with bytes past its 255th that belong to it, never with another line's.
  /// Valid until the next call on this reader.
  bool NextBlock(LineBlock& block);
  /// From the next read on, the reader no longer looks for a Ctrl-Z in what it hands out
  /// (it still does in the bytes it skips): a block may hold one, and the caller, which
  /// looks at each byte of a block before it asks for the next, calls EndAt at the first.
  /// For a reader read block by block; it saves a pass over the bytes.
  void LeaveCtrlZToCaller() { ctrl_z_to_caller_ = true; }
  /// Ends the text at `z`, a Ctrl-Z in the current block: nothing more is given.
  void EndAt(const char* z);
  /// Byte offset in the file of `line_start`, the start of a line in the current block.
  std::uint64_t OffsetOf(const char* line_start) const {
    return line_start < area_
               ? carry_offset_ + static_cast<std::uint64_t>(line_start - carry_begin_)
               : area_offset_ + static_cast<std::uint64_t>(line_start - area_);
  }
  /// LF when the first line end read so far is a LF alone, else CR LF (also before any line
  /// end has been read: a CR alone, or no line end, counts as CR LF).
  LineEnd LineEnding() const { return first_line_end_.value_or(LineEnd::kCrLf); }
  /// The system error of the last failed Open.
  int Error() const { return error_; }
  int Descriptor() const { return fd_; }
  const std::string& Name() const { return name_; }

 private:
  // A cache line: the buffer starts on one, and so does the read area after the carry room,
  // so the kernel's copy into it goes in whole lines.
  static constexpr std::size_t kAlignment = 64;
  // Room before the read area for the start of a line the last read cut off: its first 255
  // bytes are all of it that is kept.
  static constexpr std::size_t kCarrySize =
      (kShortTextMax + kAlignment - 1) / kAlignment * kAlignment;

  bool LoadBlock();
  const char* FindCtrlZ(const char* p, const char* end) const;
  void CarryPendingLine();
  void ReadArea();
  bool SkipRestOfCutLine();
  bool GiveLinesThrough(const char* last_end);
  bool GiveCutLine();
  bool GiveLastLine();
  void Reset();

  struct FreeBuffer {
    void operator()(char* p) const;
  };
  std::unique_ptr<char, FreeBuffer> storage_;
  char* area_ = nullptr;  // kBufferSize bytes read from the file, after kCarrySize of carry
  std::string name_;
  int fd_ = -1;
  int error_ = 0;
  // The bytes held: [carry_begin_, area_) carried from the read before, then
  // [area_, read_end_) from the last read, cut at a Ctrl-Z.
  char* carry_begin_ = nullptr;
  const char* read_end_ = nullptr;
  std::uint64_t carry_offset_ = 0;  // file offsets of carry_begin_ and of area_
  std::uint64_t area_offset_ = 0;
  // The start of the first line not yet given, whose bytes read so far run to read_end_
  // (read_end_ itself when none is pending).
  const char* pending_ = nullptr;
  const char* cursor_ = nullptr;  // the current block, read up to cursor_
  const char* block_end_ = nullptr;
  std::uint64_t line_offset_ = 0;
  std::optional<LineEnd> first_line_end_;
  LineEndStepper line_ends_;
  bool at_eof_ = false;    // nothing more to read: the end, or a Ctrl-Z
  bool skipping_ = false;  // the line last given was cut at 255; the rest of it is being skipped
  bool ctrl_z_to_caller_ = false;      // the blocks are not cut at a Ctrl-Z: the caller cuts them
  bool ended_ = false;                 // the caller met the Ctrl-Z: nothing more is given
  bool first_line_end_known_ = false;  // the first line end, or a Ctrl-Z before any, was read
};

/// Writes a text file through a buffer. Failures throw IoFailure at the write or close
/// where they surface.
class TextWriter {
 public:
  /// Write size: a result of any length goes out in few write calls, in little memory.
  static constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

  /// Outcome of Create: only the write-protected disk is told apart at this point.
  enum class Created { kOk, kWriteProtected, kFailed };

  TextWriter();
  /// Closes without reporting; call Close to learn of a failure.
  ~TextWriter();
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  /// Creates or truncates `name` (with `exclusive`, fails if it exists). After kFailed the
  /// first write ends the run with 105 and the close with 103, naming the creation's reason.
  Created Create(std::string name, mode_t mode = 0666, bool exclusive = false);
  /// Writes `line` followed by the line end (CR LF unless set otherwise).
  void WriteLine(std::string_view line);
  /// The line end WriteLine writes from now on.
  void SetLineEnd(LineEnd end) { line_end_ = end == LineEnd::kLf ? "\n" : "\r\n"; }
  /// Writes `bytes` as they are.
  void Write(std::string_view bytes);
  /// Flushes and forces the bytes to the disk.
  void Sync();
  /// Flushes and closes.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  /// Whether the open file can also be read (a file without read permission cannot).
  bool Readable() const { return readable_; }
  int Descriptor() const { return fd_; }
  const std::string& Name() const { return name_; }

 private:
  void Flush();

  std::unique_ptr<char[]> buffer_;
  std::string_view line_end_ = "\r\n";
  std::size_t used_ = 0;
  std::string name_;
  int fd_ = -1;
  int create_error_ = 0;  // why Create failed, reported at the first write or the close
  bool created_ = false;  // Create was called
  bool readable_ = false;
};

}  // namespace dialsift
