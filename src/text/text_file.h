// Line-oriented text files: the list and exchange files read line by line, or block by
// block for the searches.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/descriptor.h"
#include "text/byte_sieve.h"
#include "text/line_framing.h"
#include "text/line_scan.h"
#include "text/short_text.h"

namespace dialsift {

/// How a file's lines end: the list's own style is kept in what is written from it.
enum class LineEnd { kCrLf, kLf };

/// The places where a line ends (CR, LF) or the text does (Ctrl-Z).
inline constexpr ByteSieve kLineEndsOrCtrlZ = [] {
  ByteSieve sieve;
  sieve.IsOneOf(0, {'\r', '\n', kCtrlZ});
  return sieve;
}();

/// Where a TextReader's bytes come from when it does not open a file itself: standard input,
/// a member of an archive.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  /// Reads up to `size` bytes into `to`: how many, 0 at the end. Failures throw.
  virtual std::size_t Read(char* to, std::size_t size) = 0;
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

  /// Opens `name` for reading, closing any file open before; nothing is read yet, so a pipe's
  /// writer need not have written. False when it cannot be opened or is a folder; Error() then
  /// holds the system error.
  bool Open(std::string name);
  /// Reads the first bytes, unless read already: false when that read fails (Error() then
  /// holds why), so that a file that cannot be read at all is told from one that fails later.
  bool ReadFirstBlock();
  /// Reads the regular file open at `fd`, named `name`, from its first byte, closing any file
  /// open before. The descriptor stays the caller's: it must stay open while this reads, and
  /// Close leaves it open. Nothing is read yet. False when the file cannot be read from its
  /// first byte; Error() then holds the system error.
  bool Open(std::string name, int fd);
  /// Reads the regular file open at `fd` as Open(name, fd) does, its first bytes `head`
  /// read already (the descriptor's offset just past them) and given first: they are not read
  /// again, and nothing more is read when they are `whole`, the file's every byte. `head`
  /// must outlive the reading.
  void Open(std::string name, int fd, std::string_view head, bool whole);
  /// Reads the bytes of `source`, named `name`, closing any file open before; the source must
  /// outlive the reading. Nothing is read yet; reads fail as the source's reads do.
  void Open(std::string name, ByteSource& source);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  /// True at the physical end or at a Ctrl-Z.
  bool AtEnd();
  /// The next line, at most `bound` bytes; empty at the end. The view is valid until the
  /// next call on this reader, AtEnd included.
  std::string_view ReadLine(std::size_t bound = kShortTextMax);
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
  /// How many bytes of the file were read so far, a Ctrl-Z and what follows it not counted,
  /// or as far as another reader of it has noted (NoteBytesRead), if that is further.
  std::uint64_t BytesRead() const {
    return std::max(area_offset_ + static_cast<std::uint64_t>(read_end_ - area_), read_elsewhere_);
  }
  /// Another reader of the same file has read it through `bytes`.
  void NoteBytesRead(std::uint64_t bytes) { read_elsewhere_ = std::max(read_elsewhere_, bytes); }
  /// Byte offset in the file of `line_start`, the start of a line in the current block.
  std::uint64_t OffsetOf(const char* line_start) const {
    return line_start < area_
               ? carry_offset_ + static_cast<std::uint64_t>(line_start - carry_begin_)
               : area_offset_ + static_cast<std::uint64_t>(line_start - area_);
  }
  /// LF when the first line end read so far is a LF alone, else CR LF (also before any line
  /// end has been read: a CR alone, or no line end, counts as CR LF).
  LineEnd LineEnding() const { return first_line_end_.value_or(LineEnd::kCrLf); }
  /// The first line end read so far, or none while no line end has been read.
  std::optional<LineEnd> FirstLineEnd() const { return first_line_end_; }
  /// Before any line is given: every byte read so far (ReadFirstBlock's), up to a Ctrl-Z, for
  /// another reader of the list to go on from.
  std::string_view PendingBytes() const {
    return {carry_begin_, static_cast<std::size_t>(read_end_ - carry_begin_)};
  }
  /// Where the text ended at a Ctrl-Z: its offset in the file, once read; none otherwise.
  std::optional<std::uint64_t> EndMarkOffset() const { return end_mark_; }
  /// Whether the first read of the file held a NUL byte: the mark of a file that is no text.
  bool FirstBlockHasNul() const { return first_block_has_nul_; }
  /// A UTF-8 byte-order mark at the file's start is no part of its text: for the file opened
  /// last, before its first read.
  void SkipByteOrderMark() { skip_byte_order_mark_ = true; }
  /// True once the end of the file, or a Ctrl-Z, has been read.
  bool ReadToEnd() const { return at_eof_; }
  /// Takes `end` as the first line end, as another reader of the same bytes found it, unless
  /// one was read here already.
  void NoteFirstLineEnd(LineEnd end) {
    if (!first_line_end_) first_line_end_ = end;
  }
  /// The system error of the last failed Open.
  int Error() const { return error_; }
  /// The descriptor read, or -1 for a source's bytes: a regular file's first byte is the
  /// first the reader gives, so another reader of it may read it from there by offset.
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
  bool EndsAtSkippedCtrlZ(const LineFraming::Framed& framed);
  void Reset();

  struct FreeBuffer {
    void operator()(char* p) const;
  };
  std::unique_ptr<char, FreeBuffer> storage_;
  char* area_ = nullptr;  // kBufferSize bytes read from the file, after kCarrySize of carry
  std::string name_;
  int fd_ = -1;                   // read; owned_'s or the caller's
  dialsift::Descriptor owned_;    // the one the reader opened, closed with it
  ByteSource* source_ = nullptr;  // read in place of fd_ when set
  std::string_view head_;         // the file's first bytes, read by the opener, given first
  bool head_is_whole_ = false;    // and they are all of it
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
  std::uint64_t read_elsewhere_ = 0;  // of the file, by another reader
  std::optional<LineEnd> first_line_end_;
  LineFraming framing_;
  bool at_eof_ = false;    // nothing more to read: the end, or a Ctrl-Z
  bool has_read_ = false;  // a read has succeeded since the file was opened
  bool first_block_has_nul_ = false;
  bool skip_byte_order_mark_ = false;
  std::optional<std::uint64_t> end_mark_;  // the offset of the Ctrl-Z that ended the text
  bool ctrl_z_to_caller_ = false;      // the blocks are not cut at a Ctrl-Z: the caller cuts them
  bool ended_ = false;                 // the caller met the Ctrl-Z: nothing more is given
  bool first_line_end_known_ = false;  // the first line end, or a Ctrl-Z before any, was read
};

}  // namespace dialsift
