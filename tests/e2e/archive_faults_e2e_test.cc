// Archives and compressed lists that are damaged or not what their first bytes promise: each
// failure told for the list it hits, every list that can still be read searched.
#include <archive.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/archive_fixture.h"
#include "support/filter_run.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

using support::FilterRun;
using support::FilterRunSetup;
using support::FirstMemberData;
using support::ReadFile;
using support::RunFilter;
using support::TempDir;
using support::WriteArchive;
using support::WriteFile;

const std::string kSouth = "SOUTH JERSEY         (908) 231-1234\n";

// `lines` copies of a board line, numbered so that a member compresses yet stays long.
std::string Boards(const std::string& name, int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text +=
        name + " BBS " + std::to_string(i) + "   (908) 231-" + std::to_string(1000 + i) + "\r\n";
  }
  return text;
}

// A compressed stream is a tar only when its first block is a tar header; a block of zeros
// is the start of one list, counted like any other.
TEST(ArchiveFaultsE2eTest, CompressedStreamIsATarOnlyByItsHeader) {
  TempDir dir;
  WriteArchive(dir / "z.gz", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP,
               {{"data", std::string(512, '\0') + "\n" + kSouth}});
  WriteArchive(dir / "none.gz", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP, {{"data", "NORTH\n"}});
  WriteArchive(dir / "empty.bz2", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_BZIP2, {{"data", ""}});
  WriteArchive(dir / "t.tgz", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_GZIP,
               {{"A.TXT", kSouth}, {"B.TXT", "NORTH\n"}});
  const FilterRun one = RunFilter({"--text", "south", "-c", "z.gz"}, dir.Path());
  EXPECT_EQ(one.out, "1\n");
  EXPECT_EQ(one.status, 0);
  const FilterRun all =
      RunFilter({"--text", "south", "-c", "z.gz", "none.gz", "empty.bz2", "t.tgz"}, dir.Path());
  EXPECT_EQ(all.out, "z.gz:1\nnone.gz:0\nempty.bz2:0\nt.tgz:A.TXT:1\nt.tgz:B.TXT:0\n");
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(all.status, 0);
}

// A tar whose header has the magic but a wrong checksum is said to be one, then searched as
// one list; the same inside a compressed stream.
TEST(ArchiveFaultsE2eTest, TarWithABrokenHeaderChecksumIsTold) {
  TempDir dir;
  WriteArchive(dir / "good.tar", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE,
               {{"A.TXT", "\n" + kSouth}});
  std::string tar = ReadFile(dir / "good.tar");
  tar[0] = 'B';  // the name's first byte, outside the checksum field
  WriteFile(dir / "bad.tar", tar);
  WriteArchive(dir / "bad.tgz", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP, {{"data", tar}});
  const FilterRun r =
      RunFilter({"--text", "south", "-c", "good.tar", "bad.tar", "bad.tgz"}, dir.Path());
  EXPECT_EQ(r.out, "good.tar:A.TXT:1\nbad.tar:1\nbad.tgz:1\n");
  const std::string told =
      ": tar header checksum is wrong: not read as a tar, searched as one list\n";
  EXPECT_EQ(r.err, "dialsift: bad.tar" + told + "dialsift: bad.tgz" + told);
  EXPECT_EQ(r.status, 2);
}

// A member whose data cannot be inflated: an error for it alone where the zip can seek; from
// a pipe the message says what was left unsearched. A zip cut short says the same.
TEST(ArchiveFaultsE2eTest, CorruptZipMemberHidesNoOtherMember) {
  TempDir dir;
  WriteArchive(dir / "good.zip", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
               {{"A.TXT", Boards("ALPHA", 60)},
                {"B.TXT", Boards("BRAVO", 60)},
                {"C.TXT", Boards("CHARLIE", 60)}});
  std::string zip = ReadFile(dir / "good.zip");
  // The first deflate block's type made the reserved one.
  zip[FirstMemberData(zip)] = static_cast<char>(zip[FirstMemberData(zip)] | 0x06);
  WriteFile(dir / "c3.zip", zip);
  const FilterRun seek = RunFilter({"--area", "908", "-c", "c3.zip"}, dir.Path());
  EXPECT_EQ(seek.out, "c3.zip:B.TXT:60\nc3.zip:C.TXT:60\n");
  EXPECT_EQ(seek.err, "dialsift: c3.zip:A.TXT: ZIP decompression failed (-3)\n");
  EXPECT_EQ(seek.status, 2);

  const FilterRun piped = RunFilter({"--area", "908", "-c"}, dir.Path(), zip,
                                    FilterRunSetup{.piped_input = true, .environment = {}});
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(piped.err,
            "dialsift: (standard input):A.TXT: ZIP decompression failed (-3); the rest of the "
            "archive was not searched\n");
  EXPECT_EQ(piped.status, 2);

  const std::string good = ReadFile(dir / "good.zip");
  WriteFile(dir / "cut.zip", good.substr(0, good.size() / 2));
  const FilterRun cut = RunFilter({"--area", "908", "-c", "cut.zip"}, dir.Path());
  EXPECT_TRUE(cut.out.starts_with("cut.zip:A.TXT:60\n")) << cut.out;
  EXPECT_NE(cut.err.find("; the rest of the archive was not searched\n"), std::string::npos)
      << cut.err;
  EXPECT_EQ(cut.status, 2);
}

// A checksum that does not match its data is an error for that list, whichever filter or
// member holds it; a gzip of two members is no such error.
TEST(ArchiveFaultsE2eTest, ChecksumFailureIsAnErrorForItsList) {
  TempDir dir;
  const std::string list = Boards("SOUTH", 3);
  WriteArchive(dir / "good.gz", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP, {{"data", list}});
  std::string gz = ReadFile(dir / "good.gz");
  WriteFile(dir / "two.gz", gz + gz);
  gz[gz.size() - 8] = static_cast<char>(gz[gz.size() - 8] ^ 0x01);  // the trailer's CRC
  WriteFile(dir / "crc.gz", gz);
  WriteFile(dir / "crc.zip", support::HandZip({{"A.TXT", list}, {"B.TXT", list}}, {0, 0}));
  std::string zip = ReadFile(dir / "crc.zip");
  zip[30 + 5] = 'X';  // A.TXT's first stored byte
  WriteFile(dir / "crc.zip", zip);
  const FilterRun r =
      RunFilter({"--area", "908", "-c", "good.gz", "two.gz", "crc.gz", "crc.zip"}, dir.Path());
  EXPECT_EQ(r.out, "good.gz:3\ntwo.gz:6\ncrc.zip:B.TXT:3\n");
  EXPECT_NE(r.err.find("dialsift: crc.gz: gzip bad CRC: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("dialsift: crc.zip:A.TXT: ZIP bad CRC: "), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 2);
  // The hits of a list whose check fails at its end are shown before its error.
  const std::string big = Boards("SOUTH", 20000);
  WriteArchive(dir / "big.gz", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP, {{"data", big}});
  std::string big_gz = ReadFile(dir / "big.gz");
  big_gz[big_gz.size() - 8] = static_cast<char>(big_gz[big_gz.size() - 8] ^ 0x01);
  WriteFile(dir / "big.gz", big_gz);
  const FilterRun lines = RunFilter({"--area", "908", "big.gz"}, dir.Path());
  EXPECT_GT(lines.out.size(), 0U);
  EXPECT_NE(lines.err.find("dialsift: big.gz: gzip bad CRC: "), std::string::npos) << lines.err;
  EXPECT_EQ(lines.status, 2);
}

}  // namespace
}  // namespace dialsift
