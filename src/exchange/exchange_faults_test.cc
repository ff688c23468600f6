// Rewrites of the exchange file that fail for real: a full, an inode-less and a read-only
// file system mounted in a private mount namespace of a child process, and a folder the
// writer may not write to. The old file stays whole and no temporary is left.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_failure.h"
#include "console/console.h"
#include "exchange/exchange.h"
#include "exchange/exchange_test_table.h"
#include "run/stops.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

using support::EnterPrivateTmpfs;
using support::FillDisk;
using support::FolderNames;
using support::InChild;
using support::kSkip;
using support::ReadFile;
using support::TempDir;
using support::WriteFile;

const std::string kOldFile = "908\r\n525\r\n\r\n231\r\n";

// In the child: the outcome of saving a table over ./dialsift.xch, then the file's bytes
// and the folder's names, as one text.
std::string SaveOutcome() {
  RecordingConsole console;
  ExchangeTable table = Table("908", {"525", "231", "100"});
  std::string outcome;
  try {
    SortAndSaveExchanges(table);
    outcome = "saved";
  } catch (const IoFailure& failure) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", failure.code);
    outcome = std::string("Runtime error ") + number + " at " + failure.location + ".";
  } catch (const Stop& stop) {
    ShowStop(console, stop);
    outcome = "stop: " + console.Text();
  }
  outcome += "|" + ReadFile("dialsift.xch") + "|";
  for (const std::string& name : FolderNames(".")) outcome += name + " ";
  return outcome;
}

struct FailureCase {
  const char* name;
  std::string tmpfs_options;            // empty: no file system of its own, the test's folder
  std::function<std::string()> damage;  // makes the file system fail; a skip reason or empty
  std::string outcome;
  std::string names = "dialsift.xch ";  // the folder afterwards
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailedRewrite : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedRewrite, LeavesOldFileAndNoTemporary) {
  const FailureCase& c = GetParam();
  TempDir dir;
  const std::string report = InChild([&]() -> std::string {
    std::string why;
    if (c.tmpfs_options.empty()) {
      if (::chdir(dir.Path().c_str()) != 0) return "chdir failed";
    } else {
      why = EnterPrivateTmpfs(dir.Path().string(), c.tmpfs_options);
      if (!why.empty()) return why;
    }
    WriteFile("dialsift.xch", kOldFile);
    why = c.damage();
    if (!why.empty()) return why;
    return SaveOutcome();
  });
  DIALSIFT_SKIP_IF_NOT_STAGED(report);
  EXPECT_EQ(report, c.outcome + "|" + kOldFile + "|" + c.names);
}

INSTANTIATE_TEST_SUITE_P(
    ExchangeFile, FailedRewrite,
    ::testing::Values(
        FailureCase{"DiskFullWhileWriting", "size=64k",
                    [] {
                      FillDisk();
                      return std::string();
                    },
                    "Runtime error 101 at write to dialsift.xch (No space left on device).",
                    "dialsift.xch filler "},
        // Room for the folder and the old file only: the temporary cannot be made.
        FailureCase{"NoInodeForTemporary", "size=64k,nr_inodes=2", [] { return std::string(); },
                    "Runtime error 101 at create of dialsift.xch (No space left on device)."},
        FailureCase{"ReadOnlyFileSystem", "size=64k",
                    [] {
                      if (::mount(nullptr, ".", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                        return std::string(kSkip) +
                               "read-only remount refused: " + std::strerror(errno);
                      }
                      return std::string();
                    },
                    "stop: *** ERROR ***  Disk Is Write-Protected\n"
                    "This program always writes to the disk\n"},
        FailureCase{"FolderNotWritable", "",
                    [] {
                      if (::chmod(".", 0555) != 0) {
                        return std::string("chmod failed: ") + std::strerror(errno);
                      }
                      // Root writes whatever the mode; it meets the mode as user nobody.
                      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                        return std::string(kSkip) +
                               "cannot become an unprivileged user: " + std::strerror(errno);
                      }
                      return std::string();
                    },
                    "Runtime error 013 at create of dialsift.xch (Permission denied)."}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace dialsift
