// Archives for the tests, written by the library the program reads them with.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"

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

/// The offset of the first member's data in a zip the library wrote.
inline std::size_t FirstMemberData(const std::string& zip) {
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(zip[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(zip[at + 1])) << 8;
  };
  return 30 + u16(26) + u16(28);
}

inline std::string Le(std::uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

inline std::uint32_t Crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char c : data) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

inline std::uint16_t Crc16(const std::string& data) {
  std::uint16_t crc = 0;
  for (const char c : data) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k)
      crc = static_cast<std::uint16_t>((crc >> 1) ^ ((crc & 1) ? 0xA001 : 0));
  }
  return crc;
}

/// A zip of stored members, by hand, so that a member can claim a method the library lacks
/// (6, implode): `methods[i]` for member i; `flags` the general-purpose flags of every member
/// (0x800: the names are UTF-8).
inline std::string HandZip(const std::vector<Member>& members, const std::vector<int>& methods,
                           std::uint32_t flags = 0) {
  std::string local;
  std::string central;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    const auto size = static_cast<std::uint32_t>(m.data.size());
    const std::string fields = Le(20, 2) + Le(flags, 2) +
                               Le(static_cast<std::uint32_t>(methods[i]), 2) + Le(0, 2) +
                               Le(0x21, 2) + Le(Crc32(m.data), 4) + Le(size, 4) + Le(size, 4) +
                               Le(static_cast<std::uint32_t>(m.name.size()), 2) + Le(0, 2);
    const auto offset = static_cast<std::uint32_t>(local.size());
    local += "PK\x03\x04" + fields + m.name + m.data;
    central += "PK\x01\x02" + Le(20, 2) + fields + Le(0, 2) + Le(0, 2) + Le(0, 2) + Le(0, 4) +
               Le(offset, 4) + m.name;
  }
  const auto count = static_cast<std::uint32_t>(members.size());
  return local + central + "PK\x05\x06" + Le(0, 2) + Le(0, 2) + Le(count, 2) + Le(count, 2) +
         Le(static_cast<std::uint32_t>(central.size()), 4) +
         Le(static_cast<std::uint32_t>(local.size()), 4) + Le(0, 2);
}

/// An LHA archive of level-0 headers with stored members ("-lh0-", or `method` for all).
inline std::string HandLzh(const std::vector<Member>& members,
                           const std::string& method = "-lh0-") {
  std::string out;
  for (const Member& m : members) {
    const auto size = static_cast<std::uint32_t>(m.data.size());
    std::string header = method + Le(size, 4) + Le(size, 4) + Le(0x21210000, 4) + "\x20" +
                         std::string(1, '\0') + static_cast<char>(m.name.size()) + m.name +
                         Le(Crc16(m.data), 2);
    unsigned sum = 0;
    for (const char c : header) sum += static_cast<unsigned char>(c);
    out += static_cast<char>(header.size());
    out += static_cast<char>(sum & 0xFF);
    out += header + m.data;
  }
  return out + std::string(1, '\0');
}

/// An ARC archive of stored members (method 2), each header as the format has it: Ctrl-Z,
/// the method, a 13-byte name field, sizes, a DOS date and time and the CRC-16 of the data.
inline std::string HandArc(const std::vector<Member>& members) {
  std::string out;
  for (const Member& m : members) {
    std::string name = m.name.substr(0, 12);
    name.resize(13, '\0');
    const auto size = static_cast<std::uint32_t>(m.data.size());
    out += std::string("\x1a\x02") + name + Le(size, 4) + Le(0x5021, 2) + Le(0, 2) +
           Le(Crc16(m.data), 2) + Le(size, 4) + m.data;
  }
  return out + std::string("\x1a\0", 2);
}

/// A ZOO archive of stored members: the archive's header, then one old-style (type 1)
/// directory entry before each member's data, chained by offset, and an empty last entry.
inline std::string HandZoo(const std::vector<Member>& members) {
  const std::string tag = Le(0xFDC4A7DC, 4);
  std::string text = "ZOO 2.10 Archive.\x1a";
  text.resize(20, '\0');
  std::string out = text + tag + Le(34, 4) + Le(static_cast<std::uint32_t>(-34), 4) + "\x02" +
                    std::string(1, '\0');
  const auto entry = [&](std::uint32_t next, std::uint32_t data_at, const Member& m) {
    std::string name = m.name.substr(0, 12);
    name.resize(13, '\0');
    const auto size = static_cast<std::uint32_t>(m.data.size());
    return tag + "\x01" + std::string(1, '\0') + Le(next, 4) + Le(data_at, 4) + Le(0x5021, 2) +
           Le(0, 2) + Le(Crc16(m.data), 2) + Le(size, 4) + Le(size, 4) + "\x01" +
           std::string(3, '\0') + Le(0, 4) + Le(0, 2) + name;
  };
  constexpr std::uint32_t kEntrySize = 51;
  for (const Member& m : members) {
    const auto data_at = static_cast<std::uint32_t>(out.size()) + kEntrySize;
    out += entry(data_at + static_cast<std::uint32_t>(m.data.size()), data_at, m) + m.data;
  }
  return out + entry(0, 0, {"", ""});
}

/// Whether the unar helpers are to be found on the PATH, for a test of what the filter form
/// reads through them: false when the run hides them on purpose (DIALSIFT_NO_UNAR set); a
/// machine that lacks them otherwise cannot stage the test.
#define DIALSIFT_UNAR_EXPECTED(expected)                                                \
  do {                                                                                  \
    (expected) = std::getenv("DIALSIFT_NO_UNAR") == nullptr;                            \
    if ((expected) &&                                                                   \
        std::system("command -v lsar >/dev/null && command -v unar >/dev/null") != 0) { \
      DIALSIFT_CANNOT_STAGE("unar is not installed (apt-get install unar)");            \
    }                                                                                   \
  } while (false)

}  // namespace dialsift::support
