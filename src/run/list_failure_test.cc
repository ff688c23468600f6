/*
 * Checks the wording of failures by building each through the factory functions, as a caller
 * would, and comparing Text() with the full expected string. One table holds the pairs, and a
 * single loop runs through it. Every kind has a row; kSystem and kArchive have a second one, for
 * the note on the unsearched rest.
 */
#include "run/list_failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace dialsift {
namespace {

using Kind = ListFailure::Kind;

// Each failure in the words its message gives after the list's name, with the errors, statuses,
// checksums and formats it carries put in their places.
TEST(ListFailureTest, EachFailureIsToldInItsWords) {
  struct Case {
    ListFailure failure;
    std::string text;
  };
  // Of() fills in only the kind and the detail, so the two sums are set by hand. The stored 0xff
  // is short on purpose of the check: it must come out padded, as 0x000000ff.
  ListFailure crc = ListFailure::Of(Kind::kGzipCrc);
  crc.found = 0x1234abcd;
  crc.stored = 0xff;
  // The note must follow the library's own words after a semicolon, with the detail left
  // unchanged.
  ListFailure cut = ListFailure::Of(Kind::kArchive, "Truncated input file (needed 10 bytes)");
  cut.rest_not_searched = true;
  // System() without a kind gives kSystem, so this shows the same note after an errno's text.
  ListFailure lost = ListFailure::System(EIO);
  lost.rest_not_searched = true;
  // Rows made from an errno expect the C library's English strerror text, so they hold only where
  // the platform words these errors this way. A new kind needs a row here, as nothing else in the
  // test notices that it is missing.
  const std::vector<Case> cases = {
      {ListFailure::System(ENOENT), "No such file or directory"},
      {lost, "Input/output error; the rest of the archive was not searched"},
      {ListFailure::Of(Kind::kFolderMoved), "folder moved while it was searched"},
      {ListFailure::Of(Kind::kInputIsOutput), "input file is also the output"},
      {ListFailure::Of(Kind::kArchive, "ZIP decompression failed (-3)"),
       "ZIP decompression failed (-3)"},
      {cut, "Truncated input file (needed 10 bytes); the rest of the archive was not searched"},
      {ListFailure::Of(Kind::kArchiveUnreadable), "cannot be read"},
      {ListFailure::Of(Kind::kNoArchiveLibrary, "libarchive.so.13: cannot open shared object"),
       "libarchive.so.13: cannot open shared object"},
      {ListFailure::Of(Kind::kTooDeep), "an archive inside 4 others: not opened"},
      {ListFailure::Of(Kind::kBadTarHeader),
       "tar header checksum is wrong: not read as a tar, searched as one list"},
      {crc, "gzip bad CRC: 0x1234abcd should be 0x000000ff"},
      {ListFailure::Of(Kind::kNoUnar, "ARC"), "ARC archive; install unar to read it"},
      {ListFailure::System(ENOEXEC, Kind::kLsarNotRun), "lsar cannot be run: Exec format error"},
      {ListFailure::Ended(Kind::kLsarRefused, 1, "ZOO"),
       "ZOO archive that lsar cannot read (status 1)"},
      {ListFailure::System(EACCES, Kind::kUnarNotRun), "unar cannot be run: Permission denied"},
      {ListFailure::Ended(Kind::kUnarFailed, 143), "unar could not extract it (status 143)"},
      {ListFailure::Of(Kind::kUnarChecksum, "wrong_checksum"),
       "checksum failed (unar: wrong_checksum)"},
      {ListFailure::Of(Kind::kUnarTest, "truncated"), "unar: truncated"},
      {ListFailure::System(EROFS, Kind::kNoTemporaryFile),
       "no temporary file for unar: Read-only file system"},
      {ListFailure::Of(Kind::kTooLargeForUnar), "larger than 256 MiB: not copied for unar to read"},
      {ListFailure::System(ENOSPC, Kind::kTemporaryWrite),
       "temporary file for unar: No space left on device"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all the wrong phrases, each
  // shown beside the expected one.
  for (const Case& c : cases) EXPECT_EQ(c.failure.Text(), c.text);
}

}  // namespace
}  // namespace dialsift
