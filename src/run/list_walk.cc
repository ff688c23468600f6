#include "run/list_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/io_failure.h"
#include "run/archive_lists.h"

namespace dialsift {

namespace {

std::string Reason(int err) { return std::strerror(err); }

// A file's bytes from its descriptor, the head already read given back first.
class DescriptorSource : public ByteSource {
 public:
  DescriptorSource(int fd, std::string_view head) : fd_(fd), head_(head) {}

  std::size_t Read(char* to, std::size_t size) override {
    if (!head_.empty()) {
      const std::size_t n = std::min(size, head_.size());
      std::memcpy(to, head_.data(), n);
      head_.remove_prefix(n);
      return n;
    }
    for (;;) {
      const ssize_t n = ::read(fd_, to, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) throw ListReadFailure{Reason(errno)};
    }
  }

 private:
  int fd_;
  std::string_view head_;
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

class Walk {
 public:
  Walk(ListVisitor& visitor, TextReader& reader) : visitor_(visitor), reader_(reader) {}

  // The list `name` as given on the command line; false when the visitor ended the walk.
  bool Given(const std::string& name, bool several) {
    if (name == "-") {
      if (!visitor_.Opening(std::string(kStandardInputName))) return false;
      // Its bytes start where its offset stands, which is the caller's.
      return File(STDIN_FILENO, {std::string(kStandardInputName), several}, /*by_name=*/false);
    }
    if (!visitor_.Opening(name)) return false;
    const HeldFile file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.Fd() < 0) return Unreadable(name, errno);
    struct stat st {};
    if (::fstat(file.Fd(), &st) != 0) return Unreadable(name, errno);
    if (S_ISDIR(st.st_mode)) return Folder(file.Fd(), name);
    return File(file.Fd(), {name, several});
  }

  // The file `list`, open in `fd`, which the walk does not own; `by_name` when opened by its
  // name, so that a regular one is read from its first byte by its descriptor.
  bool File(int fd, FoundList list, bool by_name = true) {
    struct stat st {};
    list.streamed = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
    if (!ReadHead(fd, list.name, list.streamed)) return true;
    const std::string_view head(head_, head_size_);
    if (IsArchiveOrCompressed(head)) {
      if (!visitor_.WalksArchive(list)) return true;
      ArchiveInput input{fd, head, false};
      if (::lseek(fd, 0, SEEK_SET) == 0) input = {fd, {}, true};
      return WalkArchive(input, list, reader_, visitor_);
    }
    DescriptorSource source(fd, head);
    // A regular file is read by its descriptor, whose size says whether it is searched in
    // pieces; its head is read again from its first byte.
    if (by_name && !list.streamed) {
      if (!reader_.Open(list.name, fd)) return Unreadable(list.name, reader_.Error());
      source = DescriptorSource(fd, {});
    } else {
      reader_.Open(list.name, source);
    }
    try {
      const bool go_on = visitor_.Search(list, reader_, source);
      reader_.Close();
      return go_on;
    } catch (const ListReadFailure& failure) {
      reader_.Close();
      return Unreadable(list.name, failure.reason);
    } catch (const IoFailure& failure) {
      reader_.Close();
      return Unreadable(list.name, Reason(failure.err));
    }
  }

 private:
  bool Unreadable(const std::string& name, int err) { return Unreadable(name, Reason(err)); }
  bool Unreadable(const std::string& name, const std::string& reason) {
    visitor_.Unreadable(name, reason);
    return true;
  }

  // The head of the file: up to kSignatureBytes, fewer only at its end or, for a stream,
  // once its bytes rule out an archive: a pipe that stays open is searched as it comes.
  bool ReadHead(int fd, const std::string& name, bool streamed) {
    std::size_t have = 0;
    while (have < kSignatureBytes &&
           (!streamed || have == 0 || MayBeArchiveOrCompressed({head_, have}))) {
      const ssize_t n = ::read(fd, head_ + have, kSignatureBytes - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        Unreadable(name, errno);
        return false;
      }
      if (n == 0) break;
      have += static_cast<std::size_t>(n);
    }
    head_size_ = have;
    return true;
  }

  // The folder open in `fd` (which the walk does not own) named `name`.
  bool Folder(int fd, const std::string& name) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return Unreadable(name, errno);
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(own));
    if (!dir) {
      const int err = errno;
      ::close(own);
      return Unreadable(name, err);
    }
    struct Entry {
      std::string name;
      unsigned char type;
    };
    std::vector<Entry> entries;
    errno = 0;
    while (const dirent* e = ::readdir(dir.get())) {
      const std::string_view entry = e->d_name;
      if (entry != "." && entry != "..") entries.push_back({std::string(entry), e->d_type});
      errno = 0;
    }
    if (errno != 0) return Unreadable(name, errno);
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    const int at = ::dirfd(dir.get());
    for (const Entry& entry : entries) {
      const std::string path = JoinPath(name, entry.name);
      unsigned char type = entry.type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(at, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          Unreadable(path, errno);
          continue;
        }
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      // Links, devices, pipes and sockets below the top are no lists.
      if (type != DT_DIR && type != DT_REG) continue;
      if (type == DT_REG) {
        const ListVisitor::Taken taken = visitor_.Take({path, true});
        if (taken == ListVisitor::Taken::kEndWalk) return false;
        if (taken == ListVisitor::Taken::kYes) continue;
      }
      const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
      const HeldFile file(
          ::openat(at, entry.name.c_str(), type == DT_DIR ? flags | O_DIRECTORY : flags));
      if (file.Fd() < 0) {
        Unreadable(path, errno);
        continue;
      }
      const bool go_on = type == DT_DIR ? Folder(file.Fd(), path) : File(file.Fd(), {path, true});
      if (!go_on) return false;
    }
    return true;
  }

  ListVisitor& visitor_;
  TextReader& reader_;
  char head_[kSignatureBytes];
  std::size_t head_size_ = 0;
};

}  // namespace

HeldFile::~HeldFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string JoinPath(std::string_view folder, std::string_view entry) {
  std::string path(folder);
  if (!path.empty() && !path.ends_with('/')) path += '/';
  path += entry;
  return path;
}

bool WalkFile(int fd, const FoundList& list, TextReader& reader, ListVisitor& visitor) {
  Walk walk(visitor, reader);
  return walk.File(fd, list);
}

void WalkLists(const std::vector<std::string>& lists, ListVisitor& visitor) {
  TextReader reader;
  Walk walk(visitor, reader);
  if (lists.empty()) {
    walk.Given("-", false);
    return;
  }
  for (const std::string& name : lists) {
    if (!walk.Given(name, lists.size() > 1)) return;
  }
}

}  // namespace dialsift
