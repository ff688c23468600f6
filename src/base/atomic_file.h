// Whole-file replacement: new content goes to a temporary file beside the real one and
// takes its place by rename only when complete, so a failure leaves the old file as it was.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/descriptor.h"

namespace dialsift {

/// The file `path` resolves to, following symbolic links (relative ones from the link's
/// folder); a missing last target is returned as the name to create. Throws IoFailure on a
/// link loop or an unreadable link.
std::string ResolveLinks(const std::string& path);

/// Writes all of `bytes` to the descriptor `fd`; a failure throws IoFailure "write to " +
/// `name` (a write that takes nothing is a full disk).
void WriteAll(int fd, std::string_view bytes, std::string_view name);

/// A replacement of one file's content. Without Commit, destruction removes the temporary
/// and the file stays untouched. Failures throw IoFailure, except the read-only disk at
/// creation, which Create reports.
class AtomicFile {
 public:
  /// Outcome of Create: only the read-only disk is told apart; other failures throw.
  enum class Created { kOk, kWriteProtected };
  /// Whether Commit forces the content and the new name to the disk first.
  enum class Durability { kSynced, kUnsynced };
  /// Whether the run is over once the new content is in place: then Commit holds the
  /// interrupt signals from just before the rename to the process's end.
  enum class Ending { kRunGoesOn, kRunEnds };

  /// Names the file to replace; if it is a symbolic link, the file it leads to is replaced
  /// and the link kept. Failures name `shown_name`, or the file replaced when it is empty.
  /// Nothing is created yet.
  explicit AtomicFile(const std::string& path, std::string shown_name = {});
  /// Removes the temporary unless committed.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  /// Creates the temporary (exclusively, in the target's folder) with the old file's owner
  /// and permission bits where the system allows them, registered for removal on an
  /// interrupt before a handler can run. An existing file the user may not write fails as
  /// creating it for writing would, before anything is made.
  Created Create();
  /// Create, but a temporary that cannot be made is told by its system error (0: made)
  /// rather than thrown; the caller decides what it means.
  int TryCreate();
  /// Adds `bytes` to the new content.
  void Write(std::string_view bytes);
  /// Write(line) then Write(end), in one step.
  void WriteLine(std::string_view line, std::string_view end);
  /// Renames the new content over the file; with kSynced it forces the content to the disk
  /// first and syncs the folder after.
  void Commit(Durability durability = Durability::kSynced, Ending ending = Ending::kRunGoesOn);

  /// The temporary's name; empty before Create.
  const std::string& TempPath() const { return temp_; }

 private:
  void Flush();
  void Discard() noexcept;

  std::string target_;
  std::string shown_;
  std::string folder_;  // the target's folder, with its trailing "/", or empty
  std::string temp_;
  std::string pending_;
  Descriptor fd_;
  bool created_ = false;
  bool registered_ = false;
  bool committed_ = false;
};

}  // namespace dialsift
