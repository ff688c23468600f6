#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/interrupt.h"
#include "base/io_failure.h"

namespace dialsift {

namespace {

// Bytes gathered before they go to the temporary.
constexpr std::size_t kWriteChunk = std::size_t{64} * 1024;
// As many links as the system itself follows before it gives up.
constexpr int kMaxLinkHops = 40;
// Room left in a file name for the temporary's dot and suffix.
constexpr std::size_t kMaxBaseInTempName = 200;

// The folder part of `path` with its trailing "/", or empty for a bare name.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Six name characters that differ between processes and between calls.
std::string UniqueSuffix() {
  static std::uint64_t counter = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t x =
      (static_cast<std::uint64_t>(::getpid()) << 32) ^ static_cast<std::uint64_t>(now.tv_nsec) ^
      (static_cast<std::uint64_t>(now.tv_sec) << 20) ^ (++counter * 0x9E3779B97F4A7C15u);
  // splitmix64 finaliser: spreads every input bit over the whole word.
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9u;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBu;
  x ^= x >> 31;
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s;
  for (int i = 0; i < 6; ++i) {
    s += kChars[x % 62];
    x /= 62;
  }
  return s;
}

// The mode a newly created file gets here: 0666 less the umask.
mode_t DefaultMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A descriptor closed on scope exit.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n;
    while ((n = ::readlink(current.c_str(), link.data(), link.size())) >= 0 &&
           static_cast<std::size_t>(n) == link.size()) {
      link.resize(link.size() * 2);  // the link grew since lstat
    }
    if (n <= 0) throw MakeIoFailure(n < 0 ? errno : ENOENT, "reading of link", current);
    link.resize(static_cast<std::size_t>(n));
    if (link.front() == '/') {
      current = std::move(link);
    } else {
      current = FolderOf(current);
      current += link;
    }
  }
  throw MakeIoFailure(ELOOP, "reading of link", path);
}

AtomicFile::AtomicFile(const std::string& path)
    : target_(ResolveLinks(path)), folder_(FolderOf(target_)) {}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (created_ && !committed_) ::unlink(temp_.c_str());
  created_ = false;
  // Only now: an interrupt before the unlink must still find the name.
  if (registered_) SetInterruptTempFile(nullptr);
  registered_ = false;
}

AtomicFile::Created AtomicFile::Create() {
  Discard();
  committed_ = false;
  pending_.clear();
  struct stat old {};
  const bool had_old = ::stat(target_.c_str(), &old) == 0;
  // Replacing the content is writing the file: where the user may not write it (root may),
  // the replacement fails as opening it for writing would. A read-only disk is told below.
  if (had_old && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0 &&
      (errno == EACCES || errno == EPERM)) {
    throw MakeIoFailure(errno, "create of", target_);
  }
  const mode_t mode = had_old ? (old.st_mode & 07777) : DefaultMode();
  std::string base = target_.substr(folder_.size());
  if (base.size() > kMaxBaseInTempName) base.resize(kMaxBaseInTempName);

  for (int attempt = 0;; ++attempt) {
    temp_ = folder_ + "." + base + "." + UniqueSuffix();
    SetInterruptTempFile(temp_.c_str());
    registered_ = true;
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) break;
    const int err = errno;
    if (err == EEXIST && attempt < 100) continue;
    SetInterruptTempFile(nullptr);
    registered_ = false;
    temp_.clear();
    if (err == EROFS) return Created::kWriteProtected;
    throw MakeIoFailure(err, "create of", target_);
  }
  created_ = true;

  if (had_old && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    // Keeps the owner where the system allows it; otherwise the new file is ours.
    [[maybe_unused]] const int owner_kept = ::fchown(fd_, old.st_uid, old.st_gid);
  }
  // After fchown, which may clear set-id bits.
  if (::fchmod(fd_, mode) != 0) throw MakeIoFailure(errno, "change mode of", target_);
  return Created::kOk;
}

void AtomicFile::Write(std::string_view bytes) {
  pending_.append(bytes);
  if (pending_.size() >= kWriteChunk) Flush();
}

void AtomicFile::Flush() {
  std::size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw MakeIoFailure(n < 0 ? errno : ENOSPC, "write to", target_);
    done += static_cast<std::size_t>(n);
  }
  pending_.clear();
}

void AtomicFile::Commit() {
  Flush();
  if (::fsync(fd_) != 0) throw MakeIoFailure(errno, "sync of", target_);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw MakeIoFailure(errno, "close of", target_);

  // Opened before the rename so that the new name can be made durable; a folder we may not
  // read is still replaced in, just without that last sync.
  Descriptor folder;
  folder.fd = ::open(folder_.empty() ? "." : folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    throw MakeIoFailure(errno, "rename to", target_);
  }
  committed_ = true;
  SetInterruptTempFile(nullptr);
  registered_ = false;
  if (folder.fd >= 0 && ::fsync(folder.fd) != 0 && errno != EINVAL) {
    throw MakeIoFailure(errno, "sync of folder of", target_);
  }
}

}  // namespace dialsift
