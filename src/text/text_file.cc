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
  carry_offset_ = area_offset_ = line_offset_ = 0;
  first_line_end_.reset();
  line_ends_ = LineEndStepper();
  at_eof_ = skipping_ = ctrl_z_to_caller_ = ended_ = first_line_end_known_ = false;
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

// The next block: whole lines up to the last line end read, or the first 255 bytes of a line
// whose end is not in the buffer, or the last line of the file. False at the end.
bool TextReader::LoadBlock() {
  if (ended_) return false;
  for (;;) {
    CarryPendingLine();
    if (at_eof_ || fd_ < 0) return GiveLastLine();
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
  cursor_ = block_end_ = z;
  ended_ = true;
}

// The start of the pending line goes just before the read area, so that it stands whole in
// front of its continuation. Past 255 bytes only its end still matters.
void TextReader::CarryPendingLine() {
  const std::size_t keep = std::min(static_cast<std::size_t>(read_end_ - pending_), kShortTextMax);
  // The bytes dropped are never handed out: a Ctrl-Z among them is looked for here.
  if (ctrl_z_to_caller_ && !at_eof_ && FindCtrlZ(pending_ + keep, read_end_) != nullptr) {
    at_eof_ = true;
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
  do {
    n = ::read(fd_, area_, kBufferSize);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    error_ = errno;
    throw MakeIoFailure(error_, "read from", name_);
  }
  const std::size_t length = static_cast<std::size_t>(n);
  const char* const z = ctrl_z_to_caller_ ? nullptr : FindCtrlZ(area_, area_ + length);
  read_end_ = z != nullptr ? z : area_ + length;
  at_eof_ = n == 0 || z != nullptr;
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
  if (ctrl_z_to_caller_ && FindCtrlZ(block_end_, read_end_) != nullptr) {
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
