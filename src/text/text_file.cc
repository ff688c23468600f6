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
  framing_ = LineFraming();
  at_eof_ = has_read_ = ctrl_z_to_caller_ = ended_ = first_line_end_known_ = false;
}

bool TextReader::Open(std::string name) {
  Close();
  name_ = std::move(name);
  const int fd = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  owned_.Reset(fd);
  fd_ = fd;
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
  return true;
}

void TextReader::Open(std::string name, int fd, std::string_view head, bool whole) {
  Close();
  name_ = std::move(name);
  fd_ = fd;
  head_ = head;
  head_is_whole_ = whole;
}

void TextReader::Open(std::string name, ByteSource& source) {
  Close();
  name_ = std::move(name);
  source_ = &source;
}

void TextReader::Close() {
  owned_.Reset();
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
    const bool at_end = at_eof_ || (fd_ < 0 && source_ == nullptr);
    if (!at_end) ReadArea();
    const LineFraming::Framed framed = framing_.Frame(pending_, read_end_, at_end);
    if (ctrl_z_to_caller_ && !at_end && EndsAtSkippedCtrlZ(framed)) continue;
    pending_ = framed.pending;
    if (framed.lines.begin != framed.lines.end) {
      cursor_ = framed.lines.begin;
      block_end_ = framed.lines.end;
      return true;
    }
    if (at_end) return false;
    // A line shorter than the cut, its end not read yet: it is carried into the next read.
  }
}

// The bytes skipped as the rest of a cut line are never handed out: a Ctrl-Z among them ends
// the text there. One at the run's start ends it before the run's lines (true: none are
// given); one past a cut the run made ends it after them.
bool TextReader::EndsAtSkippedCtrlZ(const LineFraming::Framed& framed) {
  if (const char* const z = FindCtrlZ(framed.head, framed.head_end); z != nullptr) {
    end_mark_ = OffsetOf(z);
    pending_ = read_end_ = z;
    at_eof_ = true;
    return true;
  }
  if (const char* const z = FindCtrlZ(framed.tail, framed.tail_end); z != nullptr) {
    end_mark_ = OffsetOf(z);
    at_eof_ = true;
  }
  return false;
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
