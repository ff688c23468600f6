// What a list holds after its end mark: the Ctrl-Z that ends a DOS text, after which a
// concatenated stream or a list with text past its end mark still holds lines nobody searched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/text_file.h"

namespace dialsift {

/// Looks at a list's bytes as they come, from its first byte: after its first Ctrl-Z, how
/// many bytes follow and whether a line end followed by a printable byte is among them.
class EndMarkScan {
 public:
  void Add(std::string_view bytes);
  /// The message for the bytes after the mark when they hold text; none otherwise.
  std::optional<std::string> Notice() const;
  bool Marked() const { return marked_; }

 private:
  // Bytes after the mark, which the scan is in from then on.
  void AddAfterMark(std::string_view bytes);

  bool marked_ = false;
  bool text_ = false;
  bool after_line_end_ = false;
  std::uint64_t after_ = 0;
};

/// A list's source, its bytes seen by an EndMarkScan on their way to the reader; the rest
/// after the reader stopped is read by Finish.
class EndMarkWatch final : public ByteSource {
 public:
  explicit EndMarkWatch(ByteSource& source) : source_(source) {}
  std::size_t Read(char* to, std::size_t size) override;
  /// After the search of a list read as far as its end mark: the rest read, and the message
  /// for it, if it holds text.
  std::optional<std::string> Finish(const TextReader& reader);

 private:
  ByteSource& source_;
  EndMarkScan scan_;
};

/// The message for a list read by `reader` from a regular file's descriptor, its text ended at
/// a Ctrl-Z: what follows the mark, read where it lies. `piece_size`, when not 0: the list
/// was read to its end in pieces of that size, whose last one holds the mark if one ended it.
std::optional<std::string> EndMarkNotice(const TextReader& reader, std::size_t piece_size = 0);

/// The offset of the first Ctrl-Z in the `piece_size` bytes of the file open in `fd` before
/// `read_through`, if one is there.
std::optional<std::uint64_t> MarkInLastPiece(int fd, std::uint64_t read_through,
                                             std::size_t piece_size);

/// The message for a list whose bytes are all in `bytes`.
std::optional<std::string> EndMarkNotice(std::string_view bytes);

}  // namespace dialsift
