// The archive library, loaded when the first archive or compressed file is to be read instead
// of linked: a run that reads none never maps it, nor the dozen libraries it brings.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>

namespace dialsift {

// The library's functions that the archive walk calls, each named once: the table's member,
// its type (taken from the library's own prototype) and the symbol looked up all come from it.
#define DIALSIFT_ARCHIVE_FUNCTIONS(X)  \
  X(archive_read_new)                  \
  X(archive_read_free)                 \
  X(archive_read_support_format_zip)   \
  X(archive_read_support_format_lha)   \
  X(archive_read_support_format_tar)   \
  X(archive_read_support_format_raw)   \
  X(archive_read_support_format_empty) \
  X(archive_read_support_filter_gzip)  \
  X(archive_read_support_filter_bzip2) \
  X(archive_read_support_filter_xz)    \
  X(archive_read_set_seek_callback)    \
  X(archive_read_set_read_callback)    \
  X(archive_read_set_callback_data)    \
  X(archive_read_open1)                \
  X(archive_read_next_header)          \
  X(archive_read_data)                 \
  X(archive_format)                    \
  X(archive_filter_count)              \
  X(archive_filter_code)               \
  X(archive_error_string)              \
  X(archive_errno)                     \
  X(archive_entry_pathname)            \
  X(archive_entry_pathname_utf8)       \
  X(archive_entry_filetype)

/// Pointers to the archive library's functions, by the names and prototypes of its header.
struct ArchiveFunctions {
#define DIALSIFT_ARCHIVE_POINTER(name) decltype(&::name) name = nullptr;
  DIALSIFT_ARCHIVE_FUNCTIONS(DIALSIFT_ARCHIVE_POINTER)
#undef DIALSIFT_ARCHIVE_POINTER
};

/// The name the build found the archive library by, which the loader looks it up by.
extern const char* const kArchiveLibraryName;

/// The archive library opened by name, with every function of ArchiveFunctions looked up, or
/// why that failed; closed with the object.
class ArchiveLibrary {
 public:
  /// Opens the library `name` (a soname or a path) and looks up its functions.
  explicit ArchiveLibrary(const char* name);
  ~ArchiveLibrary();
  ArchiveLibrary(const ArchiveLibrary&) = delete;
  ArchiveLibrary& operator=(const ArchiveLibrary&) = delete;

  /// The functions, or null when the library or one of its functions could not be found.
  const ArchiveFunctions* Functions() const { return handle_ != nullptr ? &functions_ : nullptr; }
  /// Why the library could not be used, as the loader says it; empty when it can.
  const std::string& Failure() const { return failure_; }

 private:
  void* handle_ = nullptr;
  ArchiveFunctions functions_;
  std::string failure_;
};

/// The process's archive library (kArchiveLibraryName), loaded by the first call from
/// whichever thread makes it, the others waiting; a failure stays the answer for the run.
const ArchiveLibrary& LoadedArchiveLibrary();

}  // namespace dialsift
