#include "text/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "text/io_failure.h"

namespace dialsift {

namespace {

constexpr char kCtrlZ = 26;

// Index of the first CR or LF in [p, p + n), or n.
std::size_t FindLineEnd(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == '\r' || p[i] == '\n') return i;
  }
  return n;
}

}  // namespace

void TextReader::FreeBuffer::operator()(char* p) const { std::free(p); }

TextReader::TextReader() : buffer_(static_cast<char*>(std::aligned_alloc(64, kBufferSize))) {
  if (!buffer_) throw std::bad_alloc();
}

TextReader::~TextReader() { Close(); }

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
    Fill();
  } catch (const IoFailure&) {
    Close();
    return false;
  }
  return true;
}

void TextReader::Rewind() {
  if (::lseek(fd_, 0, SEEK_SET) < 0) throw MakeIoFailure(errno, "rewind of", name_);
  pos_ = end_ = 0;
  buffer_offset_ = line_offset_ = 0;
  ctrl_z_seen_ = false;
}

void TextReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pos_ = end_ = 0;
  buffer_offset_ = line_offset_ = 0;
  ctrl_z_seen_ = false;
}

bool TextReader::Fill() {
  if (pos_ < end_) return true;
  buffer_offset_ += end_;
  pos_ = end_ = 0;
  if (ctrl_z_seen_ || fd_ < 0) return false;
  ssize_t n;
  do {
    n = ::read(fd_, buffer_.get(), kBufferSize);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    error_ = errno;
    throw MakeIoFailure(error_, "read from", name_);
  }
  end_ = static_cast<std::size_t>(n);
  if (const void* z = std::memchr(buffer_.get(), kCtrlZ, end_)) {
    end_ = static_cast<std::size_t>(static_cast<const char*>(z) - buffer_.get());
    ctrl_z_seen_ = true;
  }
  return end_ > 0;
}

bool TextReader::AtEnd() { return !Fill(); }

std::string_view TextReader::ReadLine(std::size_t bound) {
  bound = std::min(bound, kShortTextMax);
  line_offset_ = buffer_offset_ + pos_;
  std::size_t copied = 0;  // bytes gathered in line_ when the line crosses a refill
  bool gathered = false;
  while (Fill()) {
    const char* p = buffer_.get() + pos_;
    const std::size_t avail = end_ - pos_;
    const std::size_t len = FindLineEnd(p, avail);
    if (len == avail) {
      const std::size_t take = std::min(avail, bound - copied);
      std::memcpy(line_ + copied, p, take);
      copied += take;
      gathered = true;
      pos_ = end_;
      continue;
    }
    std::string_view line;
    if (gathered) {
      const std::size_t take = std::min(len, bound - copied);
      std::memcpy(line_ + copied, p, take);
      copied += take;
      line = {line_, copied};
    } else {
      line = {p, std::min(len, bound)};
    }
    pos_ += len;
    const char end = buffer_.get()[pos_++];
    if (end == '\r') {
      if (pos_ == end_ && !gathered) {
        // The LF that may follow is in the next block: keep the line before refilling.
        std::memcpy(line_, line.data(), line.size());
        line = {line_, line.size()};
      }
      if (Fill() && buffer_.get()[pos_] == '\n') ++pos_;
    }
    return line;
  }
  return {line_, copied};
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
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  fd_ = ::open(name_.c_str(), flags, mode);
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
  Write("\r\n");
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
