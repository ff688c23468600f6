#include "text/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/descriptor.h"
#include "base/io_failure.h"
#include "text/line_scan.h"

namespace dialsift {

void TextReader::FreeBuffer::operator()(char* p) const { std::free(p); }

TextReader::TextReader()
    : storage_(static_cast<char*>(std::aligned_alloc(kAlignment, kCarrySize + kBufferSize))) {
  if (!storage_) throw std::bad_alloc();
  area_ = storage_.get() + kCarrySize;
  Reset();
}

TextReader::~TextReader() { Close(); }

void TextReader::Reset() {
  carry_begin_ = area_;
  read_end_ = pending_ = cursor_ = block_end_ = area_;
  carry_offset_ = area_offset_ = line_offset_ = read_elsewhere_ = 0;
  first_line_end_.reset();
  end_mark_.reset();
  first_block_has_nul_ = skip_byte_order_mark_ = false;
  line_ends_ = LineEndStepper();
  at_eof_ = skipping_ = has_read_ = ctrl_z_to_caller_ = ended_ = first_line_end_known_ = false;
}

bool TextReader::Open(std::string name) {
  Close();
  name_ = std::move(name);
  const int fd = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  fd_ = fd;
  owns_fd_ = true;
  // A folder opens but holds no text: refuse it here, as any read failure at the start.
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    error_ = S_ISDIR(st.st_mode) ? EISDIR : errno;
    Close();
    return false;
  }
  return true;
}

bool TextReader::ReadFirstBlock() {
  if (has_read_) return true;
  try {
    LoadBlock();
  } catch (const IoFailure&) {
    return false;
  }
  return true;
}

bool TextReader::Open(std::string name, int fd) {
  Close();
  name_ = std::move(name);
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    error_ = errno;
    return false;
  }
  fd_ = fd;
  owns_fd_ = false;
  return true;
}

void TextReader::Open(std::string name, int fd, std::string_view head, bool whole) {
  Close();
  name_ = std::move(name);
  fd_ = fd;
  owns_fd_ = false;
  head_ = head;
  head_is_whole_ = whole;
}

void TextReader::Open(std::string name, ByteSource& source) {
  Close();
  name_ = std::move(name);
  source_ = &source;
}

void TextReader::Close() {
  if (fd_ >= 0 && owns_fd_) ::close(fd_);
  fd_ = -1;
  source_ = nullptr;
  head_ = {};
  head_is_whole_ = false;
  Reset();
}

// The next block: whole lines up to the last line end read, or the first 255 bytes of a line
// whose end is not in the buffer, or the last line of the file. False at the end.
bool TextReader::LoadBlock() {
  if (ended_) return false;
  for (;;) {
    CarryPendingLine();
    if (at_eof_ || (fd_ < 0 && source_ == nullptr)) return GiveLastLine();
    ReadArea();
    pending_ = line_ends_.StartOfRun(pending_, read_end_);
    if (skipping_ && !SkipRestOfCutLine()) continue;
    if (const char* last = FindLastLineEnd(pending_, read_end_)) return GiveLinesThrough(last);
    if (static_cast<std::size_t>(read_end_ - pending_) >= kShortTextMax) return GiveCutLine();
    // A line shorter than the cut, its end not read yet: it is carried into the next read.
  }
}

// The first Ctrl-Z in [p, end), or nullptr.
const char* TextReader::FindCtrlZ(const char* p, const char* end) const {
  return static_cast<const char*>(std::memchr(p, kCtrlZ, static_cast<std::size_t>(end - p)));
}

void TextReader::EndAt(const char* z) {
  end_mark_ = OffsetOf(z);
  cursor_ = block_end_ = z;
  ended_ = true;
}

// The start of the pending line goes just before the read area, so that it stands whole in
// front of its continuation. Past 255 bytes only its end still matters.
void TextReader::CarryPendingLine() {
  const std::size_t keep = std::min(static_cast<std::size_t>(read_end_ - pending_), kShortTextMax);
  // The bytes dropped are never handed out: a Ctrl-Z among them is looked for here.
  if (ctrl_z_to_caller_ && !at_eof_) {
    if (const char* const z = FindCtrlZ(pending_ + keep, read_end_); z != nullptr) {
      end_mark_ = OffsetOf(z);
      at_eof_ = true;
    }
  }
  carry_offset_ = OffsetOf(pending_);
  area_offset_ += static_cast<std::uint64_t>(read_end_ - area_);
  carry_begin_ = area_ - keep;
  std::memmove(carry_begin_, pending_, keep);
  pending_ = carry_begin_;
  read_end_ = area_;
}

// One read into the area, cut at a Ctrl-Z. The first line end of the file is noted there.
void TextReader::ReadArea() {
  ssize_t n;
  bool last = false;  // the bytes given are the file's last
  if (source_ != nullptr) {
    n = static_cast<ssize_t>(source_->Read(area_, kBufferSize));
  } else {
    // The head read already fills the start of the area, as the first read would have.
    const std::size_t head = head_.size();
    if (head != 0) std::memcpy(area_, head_.data(), head);
    head_ = {};
    last = std::exchange(head_is_whole_, false);
    n = last ? 0 : ReadSome(fd_, area_ + head, kBufferSize - head);
    if (n >= 0) n += static_cast<ssize_t>(head);
  }
  if (n < 0) {
    error_ = errno;
    throw MakeIoFailure(error_, "read from", name_);
  }
  std::size_t length = static_cast<std::size_t>(n);
  if (!has_read_) {
    first_block_has_nul_ = std::memchr(area_, '\0', length) != nullptr;
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (skip_byte_order_mark_ && std::string_view(area_, length).starts_with(kByteOrderMark)) {
      // Offsets stay the file's: its first byte given is the one after the mark.
      length -= kByteOrderMark.size();
      std::memmove(area_, area_ + kByteOrderMark.size(), length);
      area_offset_ = kByteOrderMark.size();
    }
  }
  has_read_ = true;
  const char* const z = ctrl_z_to_caller_ ? nullptr : FindCtrlZ(area_, area_ + length);
  if (z != nullptr) end_mark_ = OffsetOf(z);
  read_end_ = z != nullptr ? z : area_ + length;
  at_eof_ = last || n == 0 || z != nullptr;
  if (!first_line_end_known_) {
    // Where the caller finds the Ctrl-Z, one may stand before the first line end.
    const char* const e = SieveWalk(kLineEndsOrCtrlZ, area_, read_end_).Next();
    if (e != nullptr) {
      first_line_end_known_ = true;
      if (*e != kCtrlZ) first_line_end_ = *e == '\n' ? LineEnd::kLf : LineEnd::kCrLf;
    }
  }
}

// Steps past the rest of the line last given cut at 255 bytes: false while its end is not
// yet read.
bool TextReader::SkipRestOfCutLine() {
  const char* e = FindLineEnd(pending_, read_end_);
  if (ctrl_z_to_caller_) {
    // The skipped bytes are never handed out: a Ctrl-Z among them ends the text here.
    const char* const z = FindCtrlZ(pending_, e);
    if (z != nullptr) {
      end_mark_ = OffsetOf(z);
      pending_ = read_end_ = z;
      at_eof_ = true;
      skipping_ = false;
      return false;
    }
  }
  if (e == read_end_) {
    pending_ = read_end_;
    return false;
  }
  pending_ = line_ends_.Skip(e, read_end_);
  skipping_ = false;
  return true;
}

// Gives the pending line and every line after it up to `last_end`, the last line end read.
bool TextReader::GiveLinesThrough(const char* last_end) {
  cursor_ = pending_;
  block_end_ = pending_ = line_ends_.Skip(last_end, read_end_);
  return true;
}

// Gives the first 255 bytes of the pending line, which has no end in the buffer; the rest
// of it is skipped.
bool TextReader::GiveCutLine() {
  cursor_ = pending_;
  block_end_ = pending_ + kShortTextMax;
  // The rest is skipped, never handed out: a Ctrl-Z in it ends the text there.
  if (const char* const z = ctrl_z_to_caller_ ? FindCtrlZ(block_end_, read_end_) : nullptr;
      z != nullptr) {
    end_mark_ = OffsetOf(z);
    pending_ = read_end_;
    at_eof_ = true;
    return true;
  }
  pending_ = read_end_;
  skipping_ = true;
  return true;
}

// Gives what is pending at the end of the file: a last line without a line end, if any.
bool TextReader::GiveLastLine() {
  if (pending_ == read_end_) return false;
  cursor_ = pending_;
  block_end_ = pending_ = read_end_;
  return true;
}

bool TextReader::NextBlock(LineBlock& block) {
  if (cursor_ == block_end_ && !LoadBlock()) return false;
  block.begin = cursor_;
  block.end = block_end_;
  cursor_ = block_end_;
  return true;
}

bool TextReader::AtEnd() { return cursor_ == block_end_ && !LoadBlock(); }

std::string_view TextReader::ReadLine(std::size_t bound) {
  if (cursor_ == block_end_ && !LoadBlock()) return {};
  const char* const p = cursor_;
  const char* const e = FindLineEnd(p, block_end_);
  line_offset_ = OffsetOf(p);
  cursor_ = SkipLineEnd(e, block_end_);
  return {p, std::min(static_cast<std::size_t>(e - p), std::min(bound, kShortTextMax))};
}

}  // namespace dialsift
