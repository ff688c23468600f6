/*
 * Finds the first Ctrl-Z in a list and reports the bytes behind it when they hold a line of text.
 * EndMarkScan does the judging and keeps its state from call to call, so a list may come in pieces
 * of any size. EndMarkWatch feeds it while a reader pulls from a source, and Finish drains the
 * rest; the EndMarkNotice functions feed it from a descriptor or from one buffer.
 */
#include "run/end_mark.h"

#include <cstring>
#include <memory>

#include "base/descriptor.h"

namespace dialsift {

namespace {

bool IsPrintable(char c) { return c >= ' ' && c <= '~'; }

constexpr std::size_t kRestReadSize = std::size_t{64} << 10;

}  // namespace

void EndMarkScan::Add(std::string_view bytes) {
  if (marked_) {
    AddAfterMark(bytes);
    return;
  }
  const std::size_t z = bytes.find(kCtrlZ);
  if (z == std::string_view::npos) return;
  marked_ = true;
  AddAfterMark(bytes.substr(z + 1));
}

void EndMarkScan::AddAfterMark(std::string_view bytes) {
  // Counted before the early return, so the total goes on growing once text is found. For "A",
  // Ctrl-Z, CR, LF, "B" it is 3, and the B after the LF is the text.
  after_ += bytes.size();
  if (text_) return;
  for (const char c : bytes) {
    if (after_line_end_ && IsPrintable(c)) {
      text_ = true;
      return;
    }
    // Kept between calls: a line end closing one piece and a printable byte opening the next still
    // count as text.
    after_line_end_ = c == '\r' || c == '\n';
  }
}

std::optional<std::string> EndMarkScan::Notice() const {
  if (!text_) return std::nullopt;
  return std::to_string(after_) +
         " bytes after the end-of-file mark (Ctrl-Z) not searched: a concatenated stream, or "
         "text after the list's end";
}

std::size_t EndMarkWatch::Read(char* to, std::size_t size) {
  const std::size_t n = source_.Read(to, size);
  scan_.Add({to, n});
  return n;
}

std::optional<std::string> EndMarkWatch::Finish(const TextReader& reader) {
  if (!reader.EndMarkOffset()) return std::nullopt;
  const auto buffer = std::make_unique<char[]>(kRestReadSize);
  // This class's own Read, so that each piece also reaches the scan.
  while (Read(buffer.get(), kRestReadSize) != 0) {
  }
  return scan_.Notice();
}

std::optional<std::uint64_t> MarkInLastPiece(int fd, std::uint64_t read_through,
                                             std::size_t piece_size) {
  // With 100000 bytes read in pieces of 65536 this looks from 34464 on; a list shorter than a
  // piece is read from 0.
  const std::uint64_t from = read_through > piece_size ? read_through - piece_size : 0;
  const auto buffer = std::make_unique<char[]>(piece_size);
  const ssize_t n = PreadFull(fd, buffer.get(), static_cast<std::size_t>(read_through - from),
                              static_cast<off_t>(from));
  if (n <= 0) return std::nullopt;
  const void* const z = std::memchr(buffer.get(), kCtrlZ, static_cast<std::size_t>(n));
  if (z == nullptr) return std::nullopt;
  return from + static_cast<std::uint64_t>(static_cast<const char*>(z) - buffer.get());
}

std::optional<std::string> EndMarkNotice(const TextReader& reader, std::size_t piece_size) {
  if (reader.Descriptor() < 0) return std::nullopt;
  std::optional<std::uint64_t> mark = reader.EndMarkOffset();
  // Read in pieces, the list ended where the last piece handed on holds its first Ctrl-Z.
  if (!mark && piece_size != 0) {
    mark = MarkInLastPiece(reader.Descriptor(), reader.BytesRead(), piece_size);
  }
  if (!mark) return std::nullopt;
  EndMarkScan scan;
  // A mark fed by hand puts the scan behind it, so the bytes from mark + 1 on are the ones
  // counted.
  scan.Add(std::string_view(&kCtrlZ, 1));
  const auto buffer = std::make_unique<char[]>(kRestReadSize);
  for (auto at = static_cast<off_t>(*mark + 1);;) {
    const ssize_t n = PreadSome(reader.Descriptor(), buffer.get(), kRestReadSize, at);
    // A rest that cannot be read is left untold: the text before the mark was searched.
    if (n <= 0) break;
    scan.Add({buffer.get(), static_cast<std::size_t>(n)});
    at += n;
  }
  return scan.Notice();
}

std::optional<std::string> EndMarkNotice(std::string_view bytes) {
  EndMarkScan scan;
  scan.Add(bytes);
  return scan.Notice();
}

}  // namespace dialsift
