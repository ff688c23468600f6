#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/descriptor.h"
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

// The mode a newly created file gets here: 0666 less the umask.
mode_t DefaultMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Whether a refusal to set permission bits is the file system's, which cannot keep them (a
// DOS-formatted disk): the file then has the mode that file system gives every file.
bool ModesNotKept(int err) {
  if (err == EPERM || err == ENOTSUP) return true;
#if EOPNOTSUPP != ENOTSUP  // one number on Linux, two elsewhere
  if (err == EOPNOTSUPP) return true;
#endif
  return false;
}

}  // namespace

void WriteAll(int fd, std::string_view bytes, std::string_view name) {
  if (const int err = WriteEvery(fd, bytes); err != 0) throw MakeIoFailure(err, "write to", name);
}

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

AtomicFile::AtomicFile(const std::string& path, std::string shown_name)
    : target_(ResolveLinks(path)),
      shown_(shown_name.empty() ? target_ : std::move(shown_name)),
      folder_(FolderOf(target_)) {
  // A chunk and the line that passes it: never grown while written.
  pending_.reserve(kWriteChunk + 512);
}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() noexcept {
  fd_.Reset();
  if (created_ && !committed_) ::unlink(temp_.c_str());
  created_ = false;
  // Only now: an interrupt before the unlink must still find the name.
  if (registered_) SetInterruptTempFile(nullptr);
  registered_ = false;
}

AtomicFile::Created AtomicFile::Create() {
  const int err = TryCreate();
  if (err == EROFS) return Created::kWriteProtected;
  if (err != 0) throw MakeIoFailure(err, "create of", shown_);
  return Created::kOk;
}

int AtomicFile::TryCreate() {
  Discard();
  committed_ = false;
  pending_.clear();
  struct stat old {};
  const bool had_old = ::stat(target_.c_str(), &old) == 0;
  // Replacing the content is writing the file: where the user may not write it (root may),
  // the replacement fails as opening it for writing would. A read-only disk is told below.
  if (had_old && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0 &&
      (errno == EACCES || errno == EPERM)) {
    return errno;
  }
  const mode_t mode = had_old ? (old.st_mode & 07777) : DefaultMode();
  std::string base = target_.substr(folder_.size());
  if (base.size() > kMaxBaseInTempName) base.resize(kMaxBaseInTempName);
  temp_ = folder_ + "." + base + ".XXXXXX";
  {
    // From the making of the name to its registration: an interrupt must find it.
    const HeldSignals held;
    fd_.Reset(::mkostemp(temp_.data(), O_CLOEXEC));
    if (!fd_.IsOpen()) {
      const int err = errno;
      temp_.clear();
      return err;
    }
    SetInterruptTempFile(temp_.c_str());
    registered_ = true;
    created_ = true;
  }

  if (had_old && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
      ::fchown(fd_.Get(), old.st_uid, old.st_gid) != 0) {
    // Keeps what the system allows: the group alone, where the user is in it; otherwise
    // the new file is ours.
    [[maybe_unused]] const int group_kept = ::fchown(fd_.Get(), static_cast<uid_t>(-1), old.st_gid);
  }
  // After fchown, which may clear set-id bits.
  if (::fchmod(fd_.Get(), mode) != 0 && !ModesNotKept(errno)) {
    throw MakeIoFailure(errno, "change mode of", shown_);
  }
  return 0;
}

void AtomicFile::Write(std::string_view bytes) {
  if (pending_.size() + bytes.size() < kWriteChunk) {
    pending_.append(bytes);
    return;
  }
  // Gathered with what waits, the bytes are written where they stand, not copied.
  if (const int err = WriteEvery(fd_.Get(), pending_, bytes); err != 0) {
    throw MakeIoFailure(err, "write to", shown_);
  }
  pending_.clear();
}

void AtomicFile::WriteLine(std::string_view line, std::string_view end) {
  pending_.append(line).append(end);
  if (pending_.size() >= kWriteChunk) Flush();
}

void AtomicFile::Flush() {
  WriteAll(fd_.Get(), pending_, shown_);
  pending_.clear();
}

void AtomicFile::Commit(Durability durability, Ending ending) {
  const bool synced = durability == Durability::kSynced;
  Flush();
  if (synced && ::fsync(fd_.Get()) != 0) throw MakeIoFailure(errno, "sync of", shown_);
  if (const int err = fd_.Close(); err != 0) throw MakeIoFailure(err, "close of", shown_);

  // Opened before the rename so that the new name can be made durable; a folder we may not
  // read is still replaced in, just without that last sync.
  Descriptor folder;
  if (synced) {
    folder.Reset(
        ::open(folder_.empty() ? "." : folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  // A signal between the rename and the end would tell a finished run as interrupted.
  if (ending == Ending::kRunEnds) HoldInterruptsToExit();
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    throw MakeIoFailure(errno, "rename to", shown_);
  }
  committed_ = true;
  SetInterruptTempFile(nullptr);
  registered_ = false;
  if (folder.IsOpen() && ::fsync(folder.Get()) != 0 && errno != EINVAL) {
    throw MakeIoFailure(errno, "sync of folder of", shown_);
  }
}

}  // namespace dialsift
