// Archives for the tests, written by the library the program reads them with.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dialsift::support {

/// A member of an archive the tests write: a name ending in '/' is a folder.
struct Member {
  std::string name;
  std::string data;
};

/// Writes the archive `path`: `format` (ARCHIVE_FORMAT_ZIP, _TAR_USTAR, _RAW) through
/// `filter` (ARCHIVE_FILTER_NONE, _GZIP, _BZIP2, _XZ), its members in order.
inline void WriteArchive(const std::string& path, int format, int filter,
                         const std::vector<Member>& members) {
  struct archive* a = archive_write_new();
  archive_write_set_format(a, format);
  archive_write_add_filter(a, filter);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
  for (const Member& m : members) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_filetype(e, m.name.ends_with('/') ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    if (!m.data.empty()) archive_write_data(a, m.data.data(), m.data.size());
    archive_entry_free(e);
  }
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
  archive_write_free(a);
}

}  // namespace dialsift::support
