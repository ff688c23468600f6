#include "run/list_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>

#include "base/descriptor.h"
#include "base/io_failure.h"
#include "run/archive_lists.h"

namespace dialsift {

namespace {

// A file's bytes from its descriptor, the head already read given back first; nothing more
// when the head is `whole`.
class DescriptorSource : public ByteSource {
 public:
  DescriptorSource(int fd, std::string_view head, bool whole = false)
      : fd_(fd), head_(head), whole_(whole) {}

  std::size_t Read(char* to, std::size_t size) override {
    if (!head_.empty()) {
      const std::size_t n = std::min(size, head_.size());
      std::memcpy(to, head_.data(), n);
      head_.remove_prefix(n);
      return n;
    }
    if (whole_) return 0;
    const ssize_t n = ReadSome(fd_, to, size);
    if (n < 0) throw ListFailure::System(errno);
    return static_cast<std::size_t>(n);
  }

 private:
  int fd_;
  std::string_view head_;
  bool whole_;
};

// A folder's entry, by name and the type its folder gives it.
struct Entry {
  std::string name;
  unsigned char type;
};

// The entries of the folder open in `fd`, in byte order of their names; an errno when they
// cannot be read. Read by the descriptor itself, so that reading a folder takes no other.
int ReadEntries(int fd, std::vector<Entry>& entries) {
  alignas(dirent64) char buffer[32768];
  for (;;) {
    const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
      const std::string_view entry = e->d_name;
      if (entry != "." && entry != "..") entries.push_back({std::string(entry), e->d_type});
      at += e->d_reclen;
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return 0;
}

// A folder on the way down: what is left of it, and its descriptor while it is held.
struct Level {
  std::vector<Entry> entries;
  std::size_t next = 0;
  Descriptor fd;  // none once let go
  dev_t dev = 0;
  ino_t ino = 0;
  std::size_t name_length = 0;  // of the walk's path, as this folder's name
};

// The folders on the way down, closed however the walk ends.
struct Levels {
  std::vector<Level> stack;
};

class Walk {
 public:
  Walk(ListVisitor& visitor, TextReader& reader, const WalkDescriptors& descriptors = {})
      : visitor_(visitor), reader_(reader), descriptors_(descriptors) {}

  // The list `name` as given on the command line; false when the visitor ended the walk.
  bool Given(const std::string& name, bool several) {
    if (name == "-") {
      if (!visitor_.Opening(std::string(kStandardInputName))) return false;
      // Its bytes start where its offset stands, which is the caller's.
      return File(STDIN_FILENO, {std::string(kStandardInputName), several}, /*by_name=*/false);
    }
    if (!visitor_.Opening(name)) return false;
    const Descriptor file(OpenOwn(AT_FDCWD, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file.IsOpen()) return Unreadable(name, errno);
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0) return Unreadable(name, errno);
    if (visitor_.Skips(name, S_ISDIR(st.st_mode), true)) return true;
    if (S_ISDIR(st.st_mode)) return Folder(file.Get(), name);
    return File(file.Get(), {name, several}, true, &st);
  }

  // The file `list`, open in `fd`, which the walk does not own; `by_name` when opened by its
  // name, so that a regular one is read from its first byte by its descriptor. `known`: its
  // status, where the walk has it.
  bool File(int fd, FoundList list, bool by_name = true, const struct stat* known = nullptr) {
    OpenedList opened;
    if (const int err = OpenList(fd, std::move(list), by_name, opened, known); err != 0) {
      return Unreadable(opened.list.name, err);
    }
    return Opened(opened);
  }

  // A file OpenList looked at.
  bool Opened(const OpenedList& opened) {
    const FoundList& list = opened.list;
    const int fd = opened.fd;
    const std::string_view head = opened.head;
    if (IsArchiveOrCompressed(head)) {
      if (!visitor_.WalksArchive(opened)) return true;
      // A regular file goes on from its head; another file that can seek (standard input
      // from a file) is read again from its first byte.
      ArchiveInput input{fd, head, list.kind == ListKind::kFile, head};
      if (list.kind != ListKind::kFile && ::lseek(fd, 0, SEEK_SET) == 0) {
        input = {fd, {}, true, head};
      }
      return WalkArchive(input, list, reader_, visitor_);
    }
    if (list.kind == ListKind::kFile && !visitor_.WalksList(opened)) return true;
    DescriptorSource source(fd, head, list.kind == ListKind::kFile && opened.whole);
    // A regular file is read by its descriptor, whose size says whether it is searched in
    // pieces.
    if (list.kind == ListKind::kFile) {
      reader_.Open(list.name, fd, head, opened.whole);
    } else {
      reader_.Open(list.name, source);
    }
    try {
      const bool go_on = visitor_.Search(list, reader_, source);
      reader_.Close();
      return go_on;
    } catch (const ListFailure& failure) {
      reader_.Close();
      return Unreadable(list.name, failure);
    } catch (const IoFailure& failure) {
      reader_.Close();
      return Unreadable(list.name, ListFailure::System(failure.err));
    }
  }

 private:
  bool Unreadable(const std::string& name, int err) {
    return Unreadable(name, ListFailure::System(err));
  }
  bool Unreadable(const std::string& name, const ListFailure& failure) {
    visitor_.Unreadable(name, failure);
    return true;
  }

  int OpenOwn(int at, const char* name, int flags) const {
    return descriptors_.budget != nullptr ? descriptors_.budget->OpenOwn(at, name, flags)
                                          : ::openat(at, name, flags);
  }

  // The folder open in `fd` (which the walk does not own) named `name`, depth-first without
  // recursion: the memory is one path and the entries left on each level, and the
  // descriptors those of the top levels held and of the folder being read.
  bool Folder(int fd, const std::string& name) {
    path_ = name;
    Levels levels;
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return Unreadable(name, errno);
    Enter(levels, own);
    while (!levels.stack.empty()) {
      Level& level = levels.stack.back();
      if (level.next == level.entries.size()) {
        Leave(levels);
        continue;
      }
      const Entry entry = std::move(level.entries[level.next++]);
      const int at = level.fd.Get();
      path_.resize(level.name_length);
      if (!path_.empty() && !path_.ends_with('/')) path_ += '/';
      path_ += entry.name;
      unsigned char type = entry.type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(at, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          Unreadable(path_, errno);
          continue;
        }
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      // Links, devices, pipes and sockets below the top are no lists.
      if (type != DT_DIR && type != DT_REG) continue;
      if (visitor_.Skips(entry.name, type == DT_DIR, false)) continue;
      // A name too long for the system to open is opened here, from its folder.
      if (type == DT_REG && path_.size() < PATH_MAX) {
        const ListVisitor::Taken taken = visitor_.Take({path_, true}, at, entry.name.c_str());
        if (taken == ListVisitor::Taken::kEndWalk) return false;
        if (taken == ListVisitor::Taken::kYes) continue;
      }
      const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
      if (type == DT_DIR) {
        const int sub = OpenOwn(at, entry.name.c_str(), flags | O_DIRECTORY);
        if (sub < 0) {
          Unreadable(path_, errno);
          continue;
        }
        Enter(levels, sub);
        continue;
      }
      const Descriptor file(OpenOwn(at, entry.name.c_str(), flags));
      if (!file.IsOpen()) {
        Unreadable(path_, errno);
        continue;
      }
      // The visitor may keep the name; the path goes on changing.
      if (!File(file.Get(), {std::string(path_), true})) return false;
    }
    return true;
  }

  // Goes down into the folder open in `fd` (which the walk owns from now), named path_.
  void Enter(Levels& levels, int fd) {
    Level level;
    level.fd.Reset(fd);
    level.name_length = path_.size();
    struct stat st {};
    const int err = ::fstat(fd, &st) == 0 ? ReadEntries(fd, level.entries) : errno;
    if (err != 0) {
      Unreadable(path_, err);
      return;
    }
    level.dev = st.st_dev;
    level.ino = st.st_ino;
    levels.stack.push_back(std::move(level));
    // Only the top levels stay open above the one being read.
    const std::size_t depth = levels.stack.size();
    if (depth >= 2 && depth - 2 >= descriptors_.held_folders) {
      levels.stack[depth - 2].fd.Reset();
    }
  }

  // Goes back up from the folder whose entries are done, opening its parent again where it
  // was closed: through "..", and only when that is still the folder the walk came from.
  void Leave(Levels& levels) {
    const Descriptor done = std::move(levels.stack.back().fd);
    levels.stack.pop_back();
    if (!levels.stack.empty() && !levels.stack.back().fd.IsOpen()) {
      Level& parent = levels.stack.back();
      int err = 0;
      if (done.IsOpen()) {
        const int up = OpenOwn(done.Get(), "..", O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOCTTY);
        err = up < 0 ? errno : 0;
        parent.fd.Reset(up);
      }
      struct stat st {};
      const bool same = parent.fd.IsOpen() && ::fstat(parent.fd.Get(), &st) == 0 &&
                        st.st_dev == parent.dev && st.st_ino == parent.ino;
      if (!same) {
        parent.fd.Reset();
        // Its entries left are lost; told once for the folder that has some.
        if (parent.next < parent.entries.size()) {
          Unreadable(path_.substr(0, parent.name_length),
                     err != 0 ? ListFailure::System(err)
                              : ListFailure::Of(ListFailure::Kind::kFolderMoved));
          parent.next = parent.entries.size();
        }
      }
    }
  }

  ListVisitor& visitor_;
  TextReader& reader_;
  WalkDescriptors descriptors_;
  std::string path_;  // of the entry the folder walk is at
};

}  // namespace

HeldFile::~HeldFile() {
  if (fd_ >= 0) budget_.Close(fd_);
}

WalkDescriptors WalkDescriptors::For(std::size_t free, DescriptorBudget* budget) {
  // A sixteenth of what is left, from one to sixteen: deeper trees pay an open on the way
  // back, shallower ones nothing.
  return {std::clamp<std::size_t>(free / 16, 1, 16), budget};
}

std::string JoinPath(std::string_view folder, std::string_view entry) {
  std::string path(folder);
  if (!path.empty() && !path.ends_with('/')) path += '/';
  path += entry;
  return path;
}

int OpenList(int fd, FoundList list, bool from_start, OpenedList& opened,
             const struct stat* known) {
  struct stat st {};
  if (known != nullptr) st = *known;
  const bool regular = (known != nullptr || ::fstat(fd, &st) == 0) && S_ISREG(st.st_mode);
  list.streamed = !regular;
  list.kind = regular && from_start ? ListKind::kFile : ListKind::kRead;
  list.size = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  opened.list = std::move(list);
  opened.fd = fd;
  // Up to kSignatureBytes, fewer only at its end or, for a stream, once its bytes rule out an
  // archive: a pipe that stays open is searched as it comes.
  std::string& head = opened.head;
  head.resize(kSignatureBytes);
  std::size_t have = 0;
  while (have < kSignatureBytes &&
         (regular || have == 0 || MayBeArchiveOrCompressed({head.data(), have}))) {
    const ssize_t n = ReadSome(fd, head.data() + have, kSignatureBytes - have);
    if (n < 0) return errno;
    if (n == 0) {
      opened.whole = true;
      break;
    }
    have += static_cast<std::size_t>(n);
  }
  head.resize(have);
  return 0;
}

bool WalkOpenedList(const OpenedList& opened, TextReader& reader, ListVisitor& visitor) {
  Walk walk(visitor, reader);
  return walk.Opened(opened);
}

void WalkLists(const std::vector<std::string>& lists, ListVisitor& visitor,
               const WalkDescriptors& descriptors) {
  TextReader reader;
  Walk walk(visitor, reader, descriptors);
  if (lists.empty()) {
    walk.Given("-", false);
    return;
  }
  for (const std::string& name : lists) {
    if (!walk.Given(name, lists.size() > 1)) return;
  }
}

}  // namespace dialsift
