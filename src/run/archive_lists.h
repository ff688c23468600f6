// Archives and compressed files as lists, read through libarchive: the members of .zip,
// .lzh/.lha and .tar files, and the one list of a lone .gz, .bz2 or .xz stream.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "run/list_walk.h"
#include "text/text_file.h"

namespace dialsift {

/// How many of a file's first bytes SignatureOf needs to see (fewer only at its end).
inline constexpr std::size_t kSignatureBytes = 512;

/// Whether a file whose first bytes are `head` is read through the archive library: it begins
/// as a zip, LHA or tar archive or as a gzip, bzip2 or xz stream does. Anything else is a
/// plain list, whatever its bytes.
bool IsArchiveOrCompressed(std::string_view head);

/// Whether a file whose first bytes are `head` may yet prove to be one IsArchiveOrCompressed
/// takes, once more of it is read: false as soon as its bytes rule out every signature, so
/// that a stream need not wait for more before it is searched. A tar header is taken to hold
/// no line end in its member's name, before the name's NUL.
bool MayBeArchiveOrCompressed(std::string_view head);

/// The bytes of an archive or compressed file, as the archive library reads them.
struct ArchiveInput {
  int fd = -1;
  /// The bytes already read from `fd` that come first, `fd`'s offset just past them; empty when
  /// `fd` was sought back to 0. Dropped at the library's first seek.
  std::string_view head;
  /// `fd` can seek, which lets a zip be read from its central directory.
  bool seekable = false;
  /// The file's first bytes (up to kSignatureBytes), which tell what it is.
  std::string_view signature;
};

/// Hands `visitor` each list of the archive or compressed file `list` (its members as
/// "NAME:MEMBER", in archive order; a lone stream under the file's own name), reading each
/// through `reader`. A member that cannot be read is reported and the next one read, unless
/// the library cannot go on. False when the visitor ended the walk.
bool WalkArchive(const ArchiveInput& input, const FoundList& list, TextReader& reader,
                 ListVisitor& visitor);

}  // namespace dialsift
