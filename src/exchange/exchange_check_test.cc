// The "-NNN" exchange check, run through the built program in a folder of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace dialsift {
namespace {

using support::ReadFile;
using support::RunDialsift;
using support::TempDir;
using support::WriteFile;

// These texts are compared whole with the program's output, so every blank, newline and letter
// must agree with what it prints.
const std::string kBanner = "DIALSIFT.EXE  Version 1.4\n\n";
// The leading newline puts an empty line between a message, which ends its own line, and the hint.
const std::string kHelp = "\nFor help, read DIALSIFT.DOC\n";
const std::string kLocal = "The Exchnage Is A Local Number\n";
const std::string kNotLocal = "The Exchange Is Not A Local Number\n";
// Built from kHelp during start-up, so it must stay below it: globals in one source file are
// initialized in order.
const std::string kUnreadable = "*** ERROR ***  Unable to read file DIALSIFT.XCH\n" + kHelp;

struct CheckCase {
  const char* name;
  std::string argument;
  std::optional<std::string> file;  // no file when absent
  std::string shown;                // standard output after the banner and its blank line
};

// GoogleTest finds this by the namespace of CheckCase and shows the short name for a failed case
// instead of the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class ExchangeCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ExchangeCheck, AnswersAndLeavesFileUnchanged) {
  const CheckCase& c = GetParam();
  TempDir dir;
  // Tests presence, not content: an empty string still creates a file of zero bytes, while nullopt
  // leaves the folder empty.
  if (c.file) WriteFile(dir / "dialsift.xch", *c.file);
  const support::RunResult run = RunDialsift({c.argument}, dir.Path().string());
  EXPECT_EQ(run.out, kBanner + c.shown);
  EXPECT_EQ(run.status, 0);
  if (c.file) {
    // Catches a check that saves what it loaded: in MatchAfterManyLines, a rewrite would drop the
    // 5000 empty lines.
    EXPECT_EQ(ReadFile(dir / "dialsift.xch"), *c.file);
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    names.push_back(entry.path().filename().string());
  }
  // The listing needs no sorting because at most one name is expected; without a file, the run
  // must not create one either.
  EXPECT_EQ(names, c.file ? std::vector<std::string>{"dialsift.xch"} : std::vector<std::string>{});
}

// 908 is the home area code, 231 and 525 are the exchanges; 526 is in neither place.
const std::string kXch = "908\r\n231\r\n525\r\n";

// Each case name becomes part of a test name, so it must be unique and hold only letters, digits
// or underscores. The refusals pin the order of the tests in CheckExchange: 5x5 has three
// characters but fails as a number, 52 passes that and fails on length, and a dash alone leaves
// empty text, hence two blanks in its message. In CarriageReturnEnds the final CR ends the bytes
// read, so ReadLine must read again to rule out a following LF.
INSTANTIATE_TEST_SUITE_P(
    Runs, ExchangeCheck,
    ::testing::Values(
        CheckCase{"Local", "-525", kXch, kLocal},  // among the lines after the first
        CheckCase{"NotLocal", "-526", kXch, kNotLocal},
        CheckCase{"AreaCode", "-908", kXch, "908 Is your Area Code Number\n"},
        // Only the first line is the area code, even when it also stands further down.
        CheckCase{"AreaCodeAlsoListed", "-908", "908\r\n908\r\n", "908 Is your Area Code Number\n"},
        CheckCase{"AreaCodeNotLocalWhenFirst", "-231", "231\r\n525\r\n",
                  "231 Is your Area Code Number\n"},
        CheckCase{"BlankFirstLineMakesAreaCodeLocal", "-908", "\r\n908\r\n525\r\n", kLocal},
        CheckCase{"MatchAfterManyLines", "-999", "908\r\n" + std::string(5000, '\n') + "999\r\n",
                  kLocal},
        CheckCase{"TrailingBlankDoesNotMatch", "-525", "908\r\n525 \r\n", kNotLocal},
        CheckCase{"LeadingBlankDoesNotMatch", "-525", "908\r\n 525\r\n", kNotLocal},
        CheckCase{"TextAfterDoesNotMatch", "-525", "908\r\n525 NJ\r\n", kNotLocal},
        CheckCase{"TextAfterAreaCodeDoesNotMatch", "-908", "908 NJ\r\n525\r\n", kNotLocal},
        CheckCase{"LineFeedEnds", "-525", "908\n231\n525\n", kLocal},
        CheckCase{"LineFeedFirstLine", "-908", "908\n525\n", "908 Is your Area Code Number\n"},
        CheckCase{"CarriageReturnEnds", "-525", "908\r231\r525\r", kLocal},
        CheckCase{"LastLineWithoutEnd", "-525", "908\r\n525", kLocal},
        CheckCase{"CtrlZEndsFile", "-525", "908\r\n\032525\r\n", kNotLocal},
        CheckCase{"EmptyFile", "-525", "", kNotLocal},
        CheckCase{"SignedExchange", "-+12", "908\r\n+12\r\n", kLocal},
        CheckCase{"ArgumentUpperCased", "-$1f", "908\r\n$1f\r\n$1F\r\n", kLocal},
        CheckCase{"LowerCaseLineNotMatched", "-$1f", "908\r\n$1f\r\n", kNotLocal},
        CheckCase{"TwoDigits", "-52", kXch,
                  "*** ERROR ***  The Exchange Must Be A Three Digit Number\n" + kHelp},
        CheckCase{"FourDigits", "-5250", kXch,
                  "*** ERROR ***  The Exchange Must Be A Three Digit Number\n" + kHelp},
        CheckCase{"Letter", "-5x5", kXch,
                  "*** ERROR ***  Invalid Number 5X5 For Exchange\n" + kHelp},
        CheckCase{"DashAlone", "-", kXch, "*** ERROR ***  Invalid Number  For Exchange\n" + kHelp},
        CheckCase{"NumberCheckedBeforeFile", "-5x5", std::nullopt,
                  "*** ERROR ***  Invalid Number 5X5 For Exchange\n" + kHelp},
        CheckCase{"MissingFile", "-525", std::nullopt, kUnreadable}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// A folder can be opened for reading, so Open rejects it by its type with EISDIR. As that is not
// ENOENT, the upper-case name is not tried and the run reports the file as unreadable.
TEST(ExchangeCheckRun, FolderAsExchangeFileIsUnreadable) {
  TempDir dir;
  std::filesystem::create_directory(dir.Path() / "dialsift.xch");
  const support::RunResult run = RunDialsift({"-525"}, dir.Path().string());
  EXPECT_EQ(run.out, kBanner + kUnreadable);
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace dialsift
