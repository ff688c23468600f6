// Why a list, a folder or an archive cannot be read, or read no further: a value that says
// what failed and with which error, handed on as it is, made into words only where it is told.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace dialsift {

struct ListFailure {
  enum class Kind {
    kSystem,             // a system call failed with `err`
    kFolderMoved,        // a folder is no longer the one the walk came down from
    kInputIsOutput,      // the list is the file standard output goes to
    kArchive,            // the archive library refused it, in its own words (`detail`)
    kArchiveUnreadable,  // the library refused it, and said nothing
    kNoArchiveLibrary,   // the library could not be loaded (`detail`: why)
    kTooDeep,            // an archive nested deeper than the walk opens
    kBadTarHeader,       // a tar's magic, its header checksum wrong
    kGzipCrc,            // a gzip stream's data against its trailer's CRC-32 (`found`, `stored`)
    kNoUnar,             // no unar to read an archive of format `detail`
    kLsarNotRun,         // lsar could not be started: `err`
    kLsarRefused,        // lsar ended with `status` on an archive of format `detail`
    kUnarNotRun,         // unar could not be started: `err`
    kUnarFailed,         // unar ended with `status`
    kUnarChecksum,       // lsar's test of the member: `detail`, its checksum failed
    kUnarTest,           // lsar's test of the member: `detail`
    kNoTemporaryFile,    // the temporary file for unar could not be made: `err`
    kTooLargeForUnar,    // larger than the copy unar may be given
    kTemporaryWrite,     // writing the temporary file for unar failed: `err`
  };

  Kind kind = Kind::kSystem;
  int err = 0;
  int status = 0;
  std::uint32_t found = 0;
  std::uint32_t stored = 0;
  std::string detail;
  /// The failure ended an archive's read: what followed it was not searched.
  bool rest_not_searched = false;

  /// A failure of `kind` with the system's error `err`.
  static ListFailure System(int err, Kind kind = Kind::kSystem) {
    ListFailure f;
    f.kind = kind;
    f.err = err;
    return f;
  }
  static ListFailure Of(Kind kind, std::string detail = {}) {
    ListFailure f;
    f.kind = kind;
    f.detail = std::move(detail);
    return f;
  }
  /// A helper program's failure of `kind`, ended with `status`.
  static ListFailure Ended(Kind kind, int status, std::string detail = {}) {
    ListFailure f = Of(kind, std::move(detail));
    f.status = status;
    return f;
  }

  /// The reason as a message tells it, after the list's name.
  std::string Text() const;
};

}  // namespace dialsift
