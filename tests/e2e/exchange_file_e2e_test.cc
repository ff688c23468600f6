// dialsift.xch through the built program: what the local search's rewrite leaves, when it
// writes nothing at all, a file the user may not write, and the DOS name of a copied setup.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace dialsift {
namespace {

using support::Crlf;
using support::InChild;
using support::kHead;
using support::ReadFile;
using support::RunDialsift;
using support::TempDir;
using support::WriteFile;

constexpr const char* kSkip = "SKIP ";
const std::string kBoard = "(908) 525-1234 BOARD A";
const std::string kFound = kHead + "\n" + kBoard + "\n\nSaved List to nj.LOC\n";

std::string Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& name : names) joined += name + " ";
  return joined;
}

struct RewriteCase {
  const char* name;
  std::string bytes;
  std::string rewritten;
};

void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class RewriteRun : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteRun, KeepsTheHeadAndTheLineEnds) {
  const RewriteCase& c = GetParam();
  TempDir dir;
  WriteFile(dir / "nj.txt", Crlf({kBoard}));
  WriteFile(dir / "dialsift.xch", c.bytes);
  const support::RunResult r = RunDialsift({"nj.txt"}, dir.Path());
  EXPECT_EQ(r.out, kFound);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir / "dialsift.xch"), c.rewritten);
  EXPECT_EQ(ReadFile(dir / "nj.LOC"), Crlf({"", kBoard}));
  EXPECT_EQ(Names(dir.Path()), "dialsift.xch nj.LOC nj.txt ");
}

INSTANTIATE_TEST_SUITE_P(
    ExchangeFile, RewriteRun,
    ::testing::Values(
        RewriteCase{"NotesAfterTheAreaCodeKept", "908 central jersey\r\n525\r\n\r\n231 \r\n",
                    "908 central jersey\r\n231\r\n525\r\n"},
        RewriteCase{"SkippedLeadingLinesKept", "\r\n   old code 201\r\n908\r\n 5 2 5\r\n100\r\n",
                    "\r\n   old code 201\r\n908\r\n100\r\n525\r\n"},
        RewriteCase{"LineFeedFileStaysLineFeed", "908 NJ\n\n525\n231\n", "908 NJ\n231\n525\n"},
        RewriteCase{"CarriageReturnFileGetsCrLf", "908\r525\r231\r", "908\r\n231\r\n525\r\n"}),
    [](const ::testing::TestParamInfo<RewriteCase>& info) { return info.param.name; });

bool operator==(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A file already as the rewrite would leave it is not written: same inode, same times.
TEST(ExchangeFileRun, SortedFileIsNotWritten) {
  for (const std::string bytes :
       {"908\r\n231\r\n525\r\n", "\n908 NJ\n231\n525\n", "   note\r\n908 central\r\n525\r\n"}) {
    TempDir dir;
    WriteFile(dir / "nj.txt", Crlf({kBoard}));
    WriteFile(dir / "dialsift.xch", bytes);
    const timespec past[2] = {{978307200, 0}, {978307200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "dialsift.xch").c_str(), past, 0), 0);
    struct stat before {
    }, after{};
    ASSERT_EQ(::stat((dir / "dialsift.xch").c_str(), &before), 0);

    const support::RunResult r = RunDialsift({"nj.txt"}, dir.Path());
    EXPECT_EQ(r.out, kFound);
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(::stat((dir / "dialsift.xch").c_str(), &after), 0);
    EXPECT_EQ(ReadFile(dir / "dialsift.xch"), bytes);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(after.st_mtim == before.st_mtim);
    EXPECT_TRUE(after.st_ctim == before.st_ctim);
    EXPECT_EQ(Names(dir.Path()), "dialsift.xch nj.LOC nj.txt ");
  }
}

using support::BecomeOrdinaryUser;

// A file of mode 0444: an ordinary user's search ends as creating the file for writing would
// when it must change, and runs as usual when it need not; the check only reads it.
TEST(ExchangeFileRun, ReadOnlyFileIsRewrittenOnlyByWhoMayWriteIt) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string bytes;
    std::string out;
    int status;
    std::string names;
  } cases[] = {
      {"must change",
       {"nj.txt"},
       "908\r\n525\r\n231\r\n",
       kHead + "Runtime error 013 at create of dialsift.xch (Permission denied).\n",
       13,
       "dialsift.xch nj.txt "},
      {"already sorted",
       {"nj.txt"},
       "908\r\n231\r\n525\r\n",
       kFound,
       0,
       "dialsift.xch nj.LOC nj.txt "},
      {"check",
       {"-231"},
       "908\r\n525\r\n231\r\n",
       kHead + "The Exchnage Is A Local Number\n",
       0,
       "dialsift.xch nj.txt "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "nj.txt", Crlf({kBoard}));
    WriteFile(dir / "dialsift.xch", c.bytes);
    ASSERT_EQ(::chmod((dir / "dialsift.xch").c_str(), 0444), 0);
    // The folder is the user's to write in: only the file itself is refused.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    const std::string report = InChild([&]() -> std::string {
      if (std::string why = BecomeOrdinaryUser(); !why.empty()) return why;
      const support::RunResult r = RunDialsift(c.args, dir.Path());
      return std::to_string(r.status) + "|" + r.out + "|" + ReadFile(dir / "dialsift.xch") + "|" +
             Names(dir.Path());
    });
    DIALSIFT_SKIP_IF_NOT_STAGED(report);
    EXPECT_EQ(report, std::to_string(c.status) + "|" + c.out + "|" + c.bytes + "|" + c.names)
        << c.name;
  }
}

// Root may write any file: its search rewrites a file of mode 0444, which keeps that mode.
// An ordinary user is root over their own files in a user namespace of their own.
TEST(ExchangeFileRun, RootRewritesAReadOnlyFile) {
  TempDir dir;
  WriteFile(dir / "nj.txt", Crlf({kBoard}));
  WriteFile(dir / "dialsift.xch", "908\r\n525\r\n231\r\n");
  ASSERT_EQ(::chmod((dir / "dialsift.xch").c_str(), 0444), 0);
  const std::string report = InChild([&]() -> std::string {
    if (std::string why = support::EnterPrivateMounts(); !why.empty()) return why;
    const support::RunResult r = RunDialsift({"nj.txt"}, dir.Path());
    return std::to_string(r.status) + "|" + r.out;
  });
  DIALSIFT_SKIP_IF_NOT_STAGED(report);
  EXPECT_EQ(report, "0|" + kFound);
  EXPECT_EQ(ReadFile(dir / "dialsift.xch"), "908\r\n231\r\n525\r\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "dialsift.xch").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// A setup copied from a DOS disk has DIALSIFT.XCH: where there is no dialsift.xch, that file
// is read, checked and rewritten, by the search and the check alike.
TEST(ExchangeFileRun, DosNamedFileIsUsedWhereThereIsNoOther) {
  TempDir dir;
  WriteFile(dir / "nj.txt", Crlf({kBoard}));
  WriteFile(dir / "DIALSIFT.XCH", "908 NJ\r\n525\r\n\r\n231\r\n");
  const auto check = RunDialsift({"-231"}, dir.Path());
  EXPECT_EQ(check.out, kHead + "The Exchnage Is A Local Number\n");
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(ReadFile(dir / "DIALSIFT.XCH"), "908 NJ\r\n525\r\n\r\n231\r\n");

  const auto search = RunDialsift({"nj.txt"}, dir.Path());
  EXPECT_EQ(search.out, kFound);
  EXPECT_EQ(search.status, 0);
  EXPECT_EQ(ReadFile(dir / "DIALSIFT.XCH"), "908 NJ\r\n231\r\n525\r\n");
  EXPECT_EQ(Names(dir.Path()), "DIALSIFT.XCH nj.LOC nj.txt ");

  // Its faults are told as ever.
  WriteFile(dir / "DIALSIFT.XCH", "908\r\n52\r\n");
  for (const std::string arg : {"nj.txt", "-525"}) {
    const auto r = RunDialsift({arg}, dir.Path());
    EXPECT_EQ(r.out, kHead + "*** ERROR *** Invalid Number 52 At Line Number 2 In DIALSIFT.XCH\n")
        << arg;
    EXPECT_EQ(r.status, 2) << arg;
  }
  EXPECT_EQ(ReadFile(dir / "DIALSIFT.XCH"), "908\r\n52\r\n");
}

TEST(ExchangeFileRun, LowerCaseNameComesFirst) {
  TempDir dir;
  WriteFile(dir / "nj.txt", Crlf({kBoard}));
  WriteFile(dir / "DIALSIFT.XCH", "201\r\n999\r\n");
  WriteFile(dir / "dialsift.xch", "908\r\n525\r\n231\r\n");
  const auto search = RunDialsift({"nj.txt"}, dir.Path());
  EXPECT_EQ(search.out, kFound);
  EXPECT_EQ(ReadFile(dir / "dialsift.xch"), "908\r\n231\r\n525\r\n");
  EXPECT_EQ(ReadFile(dir / "DIALSIFT.XCH"), "201\r\n999\r\n");
  EXPECT_EQ(RunDialsift({"-999"}, dir.Path()).out, kHead + "The Exchange Is Not A Local Number\n");

  // A dialsift.xch that cannot be read is not passed over for the other name.
  std::filesystem::remove(dir.Path() / "dialsift.xch");
  std::filesystem::create_symlink("missing.xch", dir.Path() / "dialsift.xch");
  const auto r = RunDialsift({"-999"}, dir.Path());
  EXPECT_EQ(r.out, kHead +
                       "*** ERROR ***  Unable to read file DIALSIFT.XCH\n\n"
                       "For help, read DIALSIFT.DOC\n");
  EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace dialsift
