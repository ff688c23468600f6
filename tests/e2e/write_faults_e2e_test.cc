// Writes that fail for real through the built program: the exchange file's rewrite on a full
// or a read-only file system (a tmpfs in a private mount namespace of a child process), and
// every write past a file-size limit. The run ends as the failure says, the exchange file as
// it was and no temporary left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace dialsift {
namespace {

using support::EnterPrivateTmpfs;
using support::FillDisk;
using support::InChild;
using support::kSkip;
using support::ReadFile;
using support::TempDir;
using support::WriteFile;

const std::string kOldFile = "908\r\n525\r\n\r\n231\r\n";

std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct RunCase {
  const char* name;
  bool read_only;  // else the disk is full
  std::string out;
  int status;
  std::string names;  // the folder afterwards: no temporary, no result file
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class FailedRewriteRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(FailedRewriteRun, LocalSearchEndsWithOldFileKept) {
  const RunCase& c = GetParam();
  TempDir dir;
  const std::string report = InChild([&]() -> std::string {
    std::string why = EnterPrivateTmpfs(dir.Path().string(), "size=64k");
    if (!why.empty()) return why;
    WriteFile("nj.txt", "BOARD A (908) 525-1234\r\n");
    WriteFile("dialsift.xch", kOldFile);
    if (!c.read_only) {
      FillDisk();
    } else if (::mount(nullptr, ".", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return std::string(kSkip) + "read-only remount refused: " + std::strerror(errno);
    }
    const support::RunResult run = support::RunDialsift({"nj.txt"}, ".");
    std::string names;
    for (const std::string& name : Names(".")) names += name + " ";
    return std::to_string(run.status) + "|" + run.out + "|" + ReadFile("dialsift.xch") + "|" +
           names;
  });
  DIALSIFT_SKIP_IF_NOT_STAGED(report);
  EXPECT_EQ(report, std::to_string(c.status) + "|" + c.out + "|" + kOldFile + "|" + c.names);
}

INSTANTIATE_TEST_SUITE_P(
    ExchangeFile, FailedRewriteRun,
    ::testing::Values(
        RunCase{"DiskFull", false,
                "DIALSIFT.EXE  Version 1.4\n\n"
                "Runtime error 101 at write to dialsift.xch (No space left on device).\n",
                101, "dialsift.xch filler nj.txt "},
        RunCase{"ReadOnly", true,
                "DIALSIFT.EXE  Version 1.4\n\n*** ERROR ***  Disk Is Write-Protected\n"
                "This program always writes to the disk\n",
                2, "dialsift.xch nj.txt "}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// Under a file-size limit (ulimit -f) of 100 bytes, in a child with SIGXFSZ at its default,
// which would kill the run: a write past the limit must fail instead and end the run with
// 101, the exchange file and an earlier result as they were and no temporary left, the
// rewrite's or a result's.
TEST(FileSizeLimit, WritePastItEndsWith101AndLeavesNoTemporary) {
  std::string unsorted = "908\r\n";
  for (int e = 999; e >= 900; --e) unsorted += std::to_string(e) + "\r\n";
  std::vector<std::string> list;
  for (int i = 0; i < 20; ++i) list.push_back("(908) 525-1234 BOARD " + std::to_string(i));
  const std::string head = "DIALSIFT.EXE  Version 1.4\n\n";
  std::string groups = "\n";
  for (const std::string& line : list) groups += line + "\n";
  const struct {
    const char* name;
    std::string exchanges;
    std::vector<std::string> args;
    std::string out;
    std::string names;
    std::string earlier;  // a result there before the run
  } cases[] = {
      {"rewrite",
       unsorted,
       {"nj.txt"},
       head + "Runtime error 101 at write to dialsift.xch (File too large).\n",
       "dialsift.xch nj.txt ",
       ""},
      // The exchange file needs no rewrite; the result is written at its close.
      {"local result",
       "908\r\n525\r\n",
       {"nj.txt"},
       head + groups + "Runtime error 101 at write to nj.LOC (File too large).\n",
       "dialsift.xch nj.LOC nj.txt ",
       "nj.LOC"},
      {"area-code result",
       "908\r\n525\r\n",
       {"nj.txt", "908"},
       head + groups.substr(1) + "Runtime error 101 at write to nj.908 (File too large).\n",
       "dialsift.xch nj.908 nj.txt ",
       "nj.908"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "nj.txt", support::Crlf(list));
    WriteFile(dir / "dialsift.xch", c.exchanges);
    if (!c.earlier.empty()) WriteFile(dir / c.earlier, "EARLIER RESULT\r\n");
    const std::string report = InChild([&]() -> std::string {
      ::signal(SIGXFSZ, SIG_DFL);
      const rlimit limit{100, 100};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
      const support::RunResult run = support::RunDialsift(c.args, dir.Path());
      std::string names;
      for (const std::string& name : Names(dir.Path())) names += name + " ";
      return std::to_string(run.status) + " " + std::to_string(run.signal) + "|" + run.out + "|" +
             names;
    });
    EXPECT_EQ(report, "101 0|" + c.out + "|" + c.names) << c.name;
    EXPECT_EQ(ReadFile(dir / "dialsift.xch"), c.exchanges) << c.name;
    if (!c.earlier.empty()) {
      EXPECT_EQ(ReadFile(dir / c.earlier), "EARLIER RESULT\r\n") << c.name;
    }
  }
}

}  // namespace
}  // namespace dialsift
