// The archives of the BBS era that the archive library does not read (ARC, PAK, ZOO, ARJ),
// read through the unar package's helpers: lsar lists the members, unar writes one to a pipe.
// Both are run by their names on the PATH with argument vectors, never through a shell; the
// archive is handed over as an open file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/descriptor.h"
#include "run/list_failure.h"
#include "text/text_file.h"

namespace dialsift {

/// The format of an archive read through unar, by its first bytes ("ARC", "PAK", "ZOO",
/// "ARJ"), or none.
std::optional<std::string_view> UnarFormatOf(std::string_view head);

/// A member of such an archive, as lsar lists it.
struct UnarMember {
  std::uint64_t index = 0;
  /// As lsar gives it (UTF-8), control characters shown as '?'.
  std::string name;
  /// Why its bytes are not those stored (a checksum that fails), as lsar's test found; none
  /// when they are.
  std::optional<ListFailure> failure;
};

/// The largest archive copied to a temporary file to be read by unar: one inside another
/// archive, or one from a pipe.
inline constexpr std::uint64_t kUnarCopyLimit = std::uint64_t{256} << 20;

/// An archive as lsar lists it: its members in archive order, folders left out, and the unar
/// program found on the PATH beside lsar to write them.
struct UnarListing {
  std::string unar;
  std::vector<UnarMember> members;
};

/// The listing of the archive of `format` open in `fd` (a regular file); or why it cannot be
/// listed (no unar installed, an archive lsar refuses).
std::variant<UnarListing, ListFailure> ListUnarArchive(int fd, std::string_view format);

/// The bytes of one member as unar writes them to a pipe. A run of unar that fails, or a
/// member whose test failed, is a ListFailure at the end of its bytes; a run still going
/// when this goes is ended.
class UnarMemberSource final : public ByteSource {
 public:
  UnarMemberSource(int fd, const std::string& unar, const UnarMember& member);
  ~UnarMemberSource() override;
  UnarMemberSource(const UnarMemberSource&) = delete;
  UnarMemberSource& operator=(const UnarMemberSource&) = delete;
  std::size_t Read(char* to, std::size_t size) override;

 private:
  Descriptor pipe_;
  pid_t child_ = -1;
  int spawn_error_ = 0;
  std::optional<ListFailure> failure_;
};

/// Copies the bytes of `source` to a temporary file under TMPDIR (or /tmp), removed at once
/// and held open: its descriptor, or why not (too large, no room).
std::variant<int, ListFailure> CopyToTemporaryFile(ByteSource& source);

}  // namespace dialsift
