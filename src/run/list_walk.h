// The filter form's lists: files, standard input, folders walked in name order, and the
// members of archives and compressed files, each handed over as an open reader in turn.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/descriptor_budget.h"
#include "run/list_failure.h"
#include "text/text_file.h"

namespace dialsift {

/// The name standard input is given in output and messages.
inline constexpr std::string_view kStandardInputName = "(standard input)";

/// A list's descriptor that `budget` opened, given back to it with its holder.
class HeldFile {
 public:
  HeldFile(int fd, DescriptorBudget& budget) : fd_(fd), budget_(budget) {}
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
  DescriptorBudget& budget_;
};

/// The descriptors a walk holds, a fixed number however deep its folders go.
struct WalkDescriptors {
  /// The folders from the top down that stay open while the walk is below them; those
  /// deeper are closed and opened again through ".." on the way back.
  std::size_t held_folders = 16;
  /// Shared with the threads that open the lists the walk hands them: the walk's own opens
  /// wait on it when the table is full. None: they fail at once.
  DescriptorBudget* budget = nullptr;

  /// For a process with `free` descriptors left.
  static WalkDescriptors For(std::size_t free, DescriptorBudget* budget);
  /// At most this many are open at once for the walk: its folders held, the one it reads,
  /// the list it opens, and a folder named on the command line.
  std::size_t Most() const { return held_folders + 3; }
};

/// What a list is, decided once where it is opened.
enum class ListKind {
  /// A regular file opened by its name: read by its descriptor from its first byte, in pieces
  /// where it is long.
  kFile,
  /// Read in order as its bytes come: a pipe, a terminal, standard input.
  kRead,
  /// A member of an archive, or the one list of a compressed stream.
  kMember,
};

/// A list as the walk hands it over.
struct FoundList {
  /// As output names it: the path as given or walked, "ARCHIVE:MEMBER", or kStandardInputName.
  std::string name;
  /// Found in a folder or an archive with members, or one of several lists given: a part of a
  /// collection, whose hits want their list's name.
  bool in_collection = false;
  /// Read from a pipe, a terminal or another file that is no regular one (or from an archive
  /// in one): its bytes may come slowly, so it is searched as they come.
  bool streamed = false;
  /// How it is read, once it is opened.
  ListKind kind = ListKind::kFile;
  /// Of a regular file, as it was when opened.
  std::uint64_t size = 0;
};

/// A file the walk opened, looked at once: what it is, its size, its first bytes.
struct OpenedList {
  FoundList list;
  /// Open on the file; not owned.
  int fd = -1;
  /// Its first bytes as read once (up to kSignatureBytes, fewer only at its end or where a
  /// stream's first bytes rule out an archive), the descriptor's offset just past them.
  std::string head;
  /// The head is every byte: its read met the file's end.
  bool whole = false;
};

/// Receives what a walk finds, in list order.
class ListVisitor {
 public:
  virtual ~ListVisitor() = default;
  /// Searches `list`, open in `reader` on `source` with nothing read yet (so the visitor may
  /// read `source` itself instead); false ends the walk. Reads may throw ListFailure, which
  /// the walk reports through Unreadable and goes on.
  virtual bool Search(const FoundList& list, TextReader& reader, ByteSource& source) = 0;
  /// The walk opens `name`, as given (standard input by its name), next: a pipe may hold it
  /// there until its writer comes. False ends the walk before.
  virtual bool Opening(const std::string& /*name*/) { return true; }
  /// A list, folder or archive named `name` that cannot be read, or read no further.
  virtual void Unreadable(const std::string& name, const ListFailure& failure) = 0;
  /// What becomes of a regular file found in a folder, not opened yet: `entry` of the folder
  /// open in `folder`, for a look at it that walks no path. Asked only of a file whose name is
  /// short enough to open (below PATH_MAX).
  enum class Taken {
    kNo,       // the walk opens and walks it
    kYes,      // the visitor opens it by its name and walks it (WalkFile)
    kEndWalk,  // nothing more is to be walked
  };
  virtual Taken Take(const FoundList& /*list*/, int /*folder*/, const char* /*entry*/) {
    return Taken::kNo;
  }
  /// Whether the archive or compressed file `opened` is walked now; one that is not is left
  /// to the visitor, to walk later (its descriptor is the walk's, closed after this).
  virtual bool WalksArchive(const OpenedList& /*opened*/) { return true; }
  /// Likewise for a plain list that is a regular file: whether Search has it now.
  virtual bool WalksList(const OpenedList& /*opened*/) { return true; }
  /// Whether the file or folder `name` is left out: by its name as given when `given` (named on
  /// the command line, opened to learn which it is), else by its base name, unopened.
  virtual bool Skips(std::string_view /*name*/, bool /*folder*/, bool /*given*/) { return false; }
};

/// Walks `lists` (empty: standard input) in the order given, "-" standing for standard input:
/// a folder depth-first, each folder's entries in byte order of their names, hidden ones
/// included, symbolic links below the top skipped; a file by its signature as a plain list, a
/// compressed list, or an archive of lists. Stops when the visitor says so.
void WalkLists(const std::vector<std::string>& lists, ListVisitor& visitor,
               const WalkDescriptors& descriptors = {});

/// Looks at the file open in `fd` (the caller keeps it), found as `list`, once: its kind
/// (`from_start`: opened by its name, so that a regular one is read from its first byte), its
/// size (from `known`, where the caller has its status already) and its head, read from where
/// its offset stands. 0, or the errno that stopped it.
int OpenList(int fd, FoundList list, bool from_start, OpenedList& opened,
             const struct stat* known = nullptr);

/// Walks a file OpenList looked at, as the walk does a file it opened: by its head a plain
/// list read through `reader`, or an archive or compressed file. Nothing of it is read again.
/// False when the visitor ended the walk.
bool WalkOpenedList(const OpenedList& opened, TextReader& reader, ListVisitor& visitor);

/// "FOLDER/ENTRY", without a doubled "/".
std::string JoinPath(std::string_view folder, std::string_view entry);

}  // namespace dialsift
