// Archives inside archives: opened to a depth of four, each member named by the path through
// them, each level's failures told where they happen.
#include <archive.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/archive_fixture.h"
#include "support/filter_run.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

using support::FilterRun;
using support::HandZip;
using support::ReadFile;
using support::RunFilter;
using support::TempDir;
using support::WriteArchive;
using support::WriteFile;

const std::string kSouth = "SOUTH JERSEY         (908) 231-1234";

// The bytes of an archive of `members` as the library writes it.
std::string ArchiveBytes(const TempDir& dir, int format, int filter,
                         const std::vector<support::Member>& members) {
  WriteArchive(dir / "scratch", format, filter, members);
  return ReadFile(dir / "scratch");
}

TEST(ArchiveNestingE2eTest, ArchivesInsideArchivesAreOpenedFourDeep) {
  TempDir dir;
  const std::string list = kSouth + "\r\n";
  const std::string tgz =
      ArchiveBytes(dir, ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_GZIP, {{"T.TXT", list}});
  const std::string gz =
      ArchiveBytes(dir, ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_BZIP2, {{"data", list}});
  const std::string inner = ArchiveBytes(dir, ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                                         {{"Z.TXT", list}, {"LISTS.TGZ", tgz}});
  WriteFile(dir / "outer.zip",
            HandZip({{"INNER.ZIP", inner}, {"ONE.BZ2", gz}, {"A.TXT", list}}, {0, 0, 0}));
  WriteArchive(dir / "outer.tgz", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_GZIP,
               {{"in/INNER.ZIP", inner}});
  const FilterRun r = RunFilter({"--area", "908", "outer.zip", "outer.tgz"}, dir.Path());
  EXPECT_EQ(r.out, "outer.zip:INNER.ZIP:Z.TXT:" + kSouth +
                       "\nouter.zip:INNER.ZIP:LISTS.TGZ:T.TXT:" + kSouth +
                       "\nouter.zip:ONE.BZ2:" + kSouth + "\nouter.zip:A.TXT:" + kSouth +
                       "\nouter.tgz:in/INNER.ZIP:Z.TXT:" + kSouth +
                       "\nouter.tgz:in/INNER.ZIP:LISTS.TGZ:T.TXT:" + kSouth + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // Four archives deep: searched; a fifth inside them: an error for it alone.
  std::string nest = HandZip({{"L1.TXT", list}}, {0});
  for (int depth = 2; depth <= 5; ++depth) {
    nest = HandZip({{"D" + std::to_string(depth) + ".ZIP", nest}, {"A.TXT", list}}, {0, 0});
  }
  WriteFile(dir / "deep.zip", nest);
  const FilterRun deep = RunFilter({"--area", "908", "-c", "deep.zip"}, dir.Path());
  EXPECT_EQ(deep.out,
            "deep.zip:D5.ZIP:D4.ZIP:D3.ZIP:A.TXT:1\n"
            "deep.zip:D5.ZIP:D4.ZIP:A.TXT:1\n"
            "deep.zip:D5.ZIP:A.TXT:1\n"
            "deep.zip:A.TXT:1\n");
  EXPECT_EQ(deep.err,
            "dialsift: deep.zip:D5.ZIP:D4.ZIP:D3.ZIP:D2.ZIP: an archive inside 4 others: not "
            "opened\n");
  EXPECT_EQ(deep.status, 2);
}

// A bad member of an archive inside another: its error, the rest of that inner archive told
// as not searched (it cannot seek), and the outer archive's next members searched.
TEST(ArchiveNestingE2eTest, FailureInsideAnInnerArchiveStaysThere) {
  TempDir dir;
  const std::string list = kSouth + "\r\n";
  std::string inner = HandZip({{"A.TXT", list}, {"B.TXT", list}}, {0, 8});
  WriteFile(dir / "outer.zip", HandZip({{"INNER.ZIP", inner}, {"C.TXT", list}}, {0, 0}));
  const FilterRun r = RunFilter({"--area", "908", "-c", "outer.zip"}, dir.Path());
  EXPECT_EQ(r.out, "outer.zip:INNER.ZIP:A.TXT:1\nouter.zip:C.TXT:1\n");
  EXPECT_TRUE(r.err.starts_with("dialsift: outer.zip:INNER.ZIP:B.TXT: ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("; the rest of the archive was not searched\n")) << r.err;
  EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace dialsift
