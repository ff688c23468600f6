// The archives of the BBS era the archive library does not read (ARC, ARJ), read through the
// unar package's helpers; without them, each such archive an error that names the package.
#include <archive.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/archive_fixture.h"
#include "support/filter_run.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

using support::FilterRun;
using support::FilterRunSetup;
using support::HandArc;
using support::HandZip;
using support::RunFilter;
using support::TempDir;
using support::WriteArchive;
using support::WriteFile;

const std::string kSouth = "SOUTH JERSEY         (908) 231-1234";
const std::string kShore = "SHORE LINE           (908) 526-9913";
const std::string kNorth = "NORTH JERSEY         (201) 525-1111";

const std::string kMissing = ": ARC archive; install unar to read it\n";

// A PATH with none of the helpers on it.
FilterRunSetup WithoutUnar(const TempDir& dir) {
  std::filesystem::create_directories(dir / "empty-path");
  return FilterRunSetup{.piped_input = false, .environment = {{"PATH", dir / "empty-path"}}};
}

// ARC members each a list, from a file, from a pipe and inside a zip (copied to a temporary
// file for unar); a member whose CRC fails is an error for it; a name's control bytes are
// shown as '?'.
TEST(UnarArchivesE2eTest, ArcMembersAreListsWhereverTheArchiveIs) {
  bool expected = false;
  DIALSIFT_UNAR_EXPECTED(expected);
  TempDir dir;
  const std::string arc =
      HandArc({{"A.TXT", kSouth + "\r\n" + kNorth + "\r\n"}, {"B\x01.TXT", kShore + "\r\n"}});
  WriteFile(dir / "LISTS.ARC", arc);
  WriteFile(dir / "in.zip", HandZip({{"OLD/LISTS.ARC", arc}}, {0}));
  const FilterRun r = RunFilter({"--area", "908", "LISTS.ARC", "in.zip"}, dir.Path());
  if (!expected) {
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "dialsift: LISTS.ARC" + kMissing + "dialsift: in.zip:OLD/LISTS.ARC" + kMissing);
    EXPECT_EQ(r.status, 2);
    return;
  }
  EXPECT_EQ(r.out, "LISTS.ARC:A.TXT:" + kSouth + "\nLISTS.ARC:B?.TXT:" + kShore +
                       "\nin.zip:OLD/LISTS.ARC:A.TXT:" + kSouth +
                       "\nin.zip:OLD/LISTS.ARC:B?.TXT:" + kShore + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  const FilterRun piped = RunFilter({"--area", "908", "-c"}, dir.Path(), arc,
                                    FilterRunSetup{.piped_input = true, .environment = {}});
  EXPECT_EQ(piped.out, "(standard input):A.TXT:1\n(standard input):B?.TXT:1\n");
  // Nothing is left in the temporary folder.
  std::filesystem::create_directories(dir / "tmp");
  const FilterRun inner =
      RunFilter({"--area", "908", "-c", "in.zip"}, dir.Path(), "",
                FilterRunSetup{.piped_input = false, .environment = {{"TMPDIR", dir / "tmp"}}});
  EXPECT_EQ(inner.out, "in.zip:OLD/LISTS.ARC:A.TXT:1\nin.zip:OLD/LISTS.ARC:B?.TXT:1\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));

  std::string bad = arc;
  bad[2 + 13 + 14 + 1] = 'X';  // a byte of A.TXT's data
  WriteFile(dir / "BAD.ARC", bad);
  const FilterRun crc = RunFilter({"--area", "908", "-c", "BAD.ARC"}, dir.Path());
  EXPECT_EQ(crc.out, "BAD.ARC:B?.TXT:1\n");
  EXPECT_EQ(crc.err, "dialsift: BAD.ARC:A.TXT: checksum failed (unar: wrong_checksum)\n");
  EXPECT_EQ(crc.status, 2);

  // In a folder, each read on a thread of its own: the bytes of one thread.
  std::filesystem::create_directories(dir / "tree");
  for (const char* name : {"BAD.ARC", "LISTS.ARC", "in.zip"}) {
    std::filesystem::copy_file(dir / name, dir / ("tree/" + std::string(name)));
  }
  for (const char* threads : {"-j1", "-j4"}) {
    const FilterRun tree = RunFilter({"--area", "908", "-c", threads, "tree"}, dir.Path());
    EXPECT_EQ(tree.out,
              "tree/BAD.ARC:B?.TXT:1\ntree/LISTS.ARC:A.TXT:1\ntree/LISTS.ARC:B?.TXT:1\n"
              "tree/in.zip:OLD/LISTS.ARC:A.TXT:1\ntree/in.zip:OLD/LISTS.ARC:B?.TXT:1\n")
        << threads;
    EXPECT_EQ(tree.err, "dialsift: tree/BAD.ARC:A.TXT: checksum failed (unar: wrong_checksum)\n")
        << threads;
    EXPECT_EQ(tree.status, 2) << threads;
  }
}

// An ARJ archive made by Debian's arj and a ZOO one by the test support: their members
// searched.
TEST(UnarArchivesE2eTest, ArjAndZooMembersAreLists) {
  bool expected = false;
  DIALSIFT_UNAR_EXPECTED(expected);
  TempDir dir;
  WriteFile(dir / "A.TXT", kSouth + "\r\n");
  WriteFile(dir / "B.TXT", kNorth + "\r\n");
  if (std::system(("cd " + support::ShellQuote(dir.Path().string()) +
                   " && arj a LISTS.ARJ A.TXT B.TXT >/dev/null 2>&1")
                      .c_str()) != 0) {
    DIALSIFT_CANNOT_STAGE("arj cannot make an archive (apt-get install arj)");
  }
  WriteFile(dir / "LISTS.ZOO",
            support::HandZoo({{"A.TXT", kSouth + "\r\n"}, {"B.TXT", kNorth + "\r\n"}}));
  const FilterRun r = RunFilter({"--area", "908", "-c", "LISTS.ARJ", "LISTS.ZOO"}, dir.Path());
  if (!expected) {
    EXPECT_EQ(r.err,
              "dialsift: LISTS.ARJ: ARJ archive; install unar to read it\n"
              "dialsift: LISTS.ZOO: ZOO archive; install unar to read it\n");
    EXPECT_EQ(r.status, 2);
    return;
  }
  EXPECT_EQ(r.out, "LISTS.ARJ:A.TXT:1\nLISTS.ARJ:B.TXT:0\nLISTS.ZOO:A.TXT:1\nLISTS.ZOO:B.TXT:0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// With no unar on the PATH each such archive is an error naming the package, never a silent
// nothing; plain lists and the archive library's archives are searched as ever. The classic
// form reads a file that begins with Ctrl-Z as an empty list.
TEST(UnarArchivesE2eTest, WithoutUnarEachSuchArchiveIsAnError) {
  TempDir dir;
  WriteFile(dir / "LISTS.ARC", HandArc({{"A.TXT", kSouth + "\r\n"}}));
  WriteFile(dir / "nj.txt", kSouth + "\r\n");
  WriteArchive(dir / "nj.zip", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
               {{"NJ.TXT", kSouth + "\r\n"}});
  const FilterRun r = RunFilter({"--area", "908", "-c", "LISTS.ARC", "nj.txt", "nj.zip"},
                                dir.Path(), "", WithoutUnar(dir));
  EXPECT_EQ(r.out, "nj.txt:1\nnj.zip:NJ.TXT:1\n");
  EXPECT_EQ(r.err, "dialsift: LISTS.ARC" + kMissing);
  EXPECT_EQ(r.status, 2);
  // A list that begins with Ctrl-Z and no ARC header is an empty list.
  WriteFile(dir / "empty.txt", "\x1a\r\n" + kSouth + "\r\n");
  const FilterRun empty = RunFilter({"--area", "908", "-c", "empty.txt"}, dir.Path());
  EXPECT_EQ(empty.out, "0\n");
  EXPECT_EQ(empty.status, 1);

  const FilterRun classic = RunFilter({"LISTS.ARC", "908"}, dir.Path());
  EXPECT_NE(classic.out.find("No 908 Areacode Found"), std::string::npos) << classic.out;
  EXPECT_EQ(classic.status, 1);
}

}  // namespace
}  // namespace dialsift
