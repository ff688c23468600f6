#include "text/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/io_failure.h"
#include "text/line_scan.h"

namespace dialsift {

namespace {

constexpr char kCtrlZ = 26;

}  // namespace

void TextReader::FreeBuffer::operator()(char* p) const { std::free(p); }

TextReader::TextReader()
    : storage_(static_cast<char*>(std::aligned_alloc(64, kCarrySize + kBufferSize))) {
  if (!storage_) throw std::bad_alloc();
  area_ = storage_.get() + kCarrySize;
  Reset();
}

TextReader::~TextReader() { Close(); }

void TextReader::Reset() {
  area_len_ = 0;
  area_offset_ = 0;
  carry_begin_ = area_;
  carry_offset_ = 0;
  partial_ = area_;
  partial_len_ = 0;
  partial_offset_ = 0;
  block_end_ = cursor_ = area_;
  line_offset_ = 0;
  line_ending_ = LineEnd::kCrLf;
  line_ending_seen_ = false;
  at_eof_ = skip_lf_ = skipping_ = false;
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
  // A folder opens but holds no text: refuse it here, as any read failure at the start.
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    error_ = S_ISDIR(st.st_mode) ? EISDIR : errno;
    Close();
    return false;
  }
  try {
    LoadBlock();
  } catch (const IoFailure&) {
    Close();
    return false;
  }
  return true;
}

void TextReader::Rewind() {
  if (::lseek(fd_, 0, SEEK_SET) < 0) throw MakeIoFailure(errno, "rewind of", name_);
  Reset();
}

void TextReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  Reset();
}

bool TextReader::LoadBlock() {
  for (;;) {
    // The start of a line cut off by the last read goes just before the read area, so the
    // line stands whole in front of its continuation. Past 255 bytes it only needs its end.
    const std::size_t keep = skipping_ ? 0 : std::min(partial_len_, kShortTextMax);
    std::memmove(area_ - keep, partial_, keep);
    carry_begin_ = area_ - keep;
    carry_offset_ = partial_offset_;
    partial_len_ = 0;
    const std::uint64_t read_offset = area_offset_ + area_len_;
    area_len_ = 0;
    area_offset_ = read_offset;
    partial_ = area_;

    if (at_eof_ || fd_ < 0) {
      if (keep == 0) return false;
      cursor_ = carry_begin_;
      block_end_ = area_;
      return true;
    }
    ssize_t n;
    do {
      n = ::read(fd_, area_, kBufferSize);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      error_ = errno;
      throw MakeIoFailure(error_, "read from", name_);
    }
    area_len_ = static_cast<std::size_t>(n);
    if (const void* z = std::memchr(area_, kCtrlZ, area_len_)) {
      area_len_ = static_cast<std::size_t>(static_cast<const char*>(z) - area_);
      at_eof_ = true;
    }
    if (n == 0) at_eof_ = true;
    const char* const end = area_ + area_len_;
    if (!line_ending_seen_) NoteLineEnding(end);
    const char* start = area_;
    if (skip_lf_ && start < end) {
      skip_lf_ = false;
      if (*start == '\n') ++start;
    }
    if (skipping_) {
      const char* e = FindLineEnd(start, end);
      if (e == end) {
        partial_ = end;
        continue;
      }
      skipping_ = false;
      start = e + 1;
      if (*e == '\r') {
        if (start == end) {
          skip_lf_ = true;
        } else if (*start == '\n') {
          ++start;
        }
      }
    }
    const char* const begin = keep > 0 ? carry_begin_ : start;
    if (const char* last = FindLastLineEnd(start, end)) {
      cursor_ = begin;
      block_end_ = last + 1;
      skip_lf_ = *last == '\r' && block_end_ == end;
      partial_ = block_end_;
      partial_len_ = static_cast<std::size_t>(end - block_end_);
      partial_offset_ = area_offset_ + static_cast<std::uint64_t>(block_end_ - area_);
      return true;
    }
    // No line end in what was read: the line goes on.
    const std::size_t length = keep + static_cast<std::size_t>(end - start);
    if (length >= kShortTextMax) {
      // Its first 255 bytes are all of it that counts: give them, skip the rest.
      cursor_ = begin;
      block_end_ = begin + kShortTextMax;
      skipping_ = true;
      partial_ = end;
      return true;
    }
    partial_ = begin;
    partial_len_ = length;
    partial_offset_ =
        keep > 0 ? carry_offset_ : area_offset_ + static_cast<std::uint64_t>(start - area_);
    if (length == 0 && at_eof_) return false;
  }
}

void TextReader::NoteLineEnding(const char* end) {
  const char* const e = FindLineEnd(area_, end);
  if (e == end) return;
  line_ending_seen_ = true;
  line_ending_ = *e == '\n' ? LineEnd::kLf : LineEnd::kCrLf;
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

TextWriter::TextWriter() : buffer_(new char[kBufferSize]) {}

TextWriter::~TextWriter() {
  if (fd_ >= 0) ::close(fd_);
}

TextWriter::Created TextWriter::Create(std::string name, mode_t mode, bool exclusive) {
  if (fd_ >= 0) ::close(fd_);
  name_ = std::move(name);
  used_ = 0;
  created_ = true;
  const int flags = O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  // Opened for reading too where the file allows it, so a writer can read back what it wrote.
  fd_ = ::open(name_.c_str(), O_RDWR | flags, mode);
  readable_ = fd_ >= 0;
  if (fd_ < 0 && errno == EACCES) fd_ = ::open(name_.c_str(), O_WRONLY | flags, mode);
  if (fd_ >= 0) {
    create_error_ = 0;
    return Created::kOk;
  }
  create_error_ = errno;
  return create_error_ == EROFS ? Created::kWriteProtected : Created::kFailed;
}

void TextWriter::Write(std::string_view bytes) {
  if (fd_ < 0) {
    throw MakeIoFailure(exit_status::kWriteNotOpen, create_error_ ? create_error_ : EBADF,
                        "write to", name_);
  }
  while (!bytes.empty()) {
    if (used_ == kBufferSize) Flush();
    const std::size_t n = std::min(bytes.size(), kBufferSize - used_);
    std::memcpy(buffer_.get() + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
  }
}

void TextWriter::WriteLine(std::string_view line) {
  Write(line);
  Write(line_end_);
}

void TextWriter::Flush() {
  std::size_t done = 0;
  while (done < used_) {
    const ssize_t n = ::write(fd_, buffer_.get() + done, used_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing is a full disk.
      const int err = n < 0 ? errno : ENOSPC;
      used_ = 0;
      throw MakeIoFailure(err, "write to", name_);
    }
    done += static_cast<std::size_t>(n);
  }
  used_ = 0;
}

void TextWriter::Sync() {
  Flush();
  if (::fsync(fd_) != 0) throw MakeIoFailure(errno, "sync of", name_);
}

void TextWriter::Close() {
  if (fd_ < 0) {
    if (created_) {
      throw MakeIoFailure(exit_status::kCloseNotOpen, create_error_ ? create_error_ : EBADF,
                          "close of", name_);
    }
    return;
  }
  try {
    Flush();
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    created_ = false;
    throw;
  }
  const int fd = fd_;
  fd_ = -1;
  created_ = false;
  if (::close(fd) != 0) throw MakeIoFailure(errno, "close of", name_);
}

}  // namespace dialsift
