// Line-oriented text files: the list and exchange files read line by line, result and
// exchange files written with CR LF line ends.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "text/short_text.h"

namespace dialsift {

/// Reads a text file line by line. A line ends at CR LF, CR or LF; a Ctrl-Z ends the file;
/// bytes of a line past the bound are skipped. Read failures throw IoFailure.
class TextReader {
 public:
  /// Read buffer size; a multiple of the page size, 64-byte aligned.
  static constexpr std::size_t kBufferSize = 256 * 1024;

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
  /// The system error of the last failed Open.
  int Error() const { return error_; }
  int Descriptor() const { return fd_; }
  const std::string& Name() const { return name_; }

 private:
  bool Fill();

  struct FreeBuffer {
    void operator()(char* p) const;
  };
  std::unique_ptr<char, FreeBuffer> buffer_;
  std::string name_;
  int fd_ = -1;
  int error_ = 0;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t buffer_offset_ = 0;  // file offset of buffer_[0]
  std::uint64_t line_offset_ = 0;
  bool ctrl_z_seen_ = false;
  char line_[kShortTextMax]{};
};

/// Writes a text file through a buffer. Failures throw IoFailure at the write or close
/// where they surface.
class TextWriter {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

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
  /// Writes `line` followed by CR LF.
  void WriteLine(std::string_view line);
  /// Writes `bytes` as they are.
  void Write(std::string_view bytes);
  /// Flushes and forces the bytes to the disk.
  void Sync();
  /// Flushes and closes.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  const std::string& Name() const { return name_; }

 private:
  void Flush();

  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  std::string name_;
  int fd_ = -1;
  int create_error_ = 0;  // why Create failed, reported at the first write or the close
  bool created_ = false;  // Create was called
};

}  // namespace dialsift
