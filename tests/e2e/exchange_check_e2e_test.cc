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

// Runs the program once per table row, each time in a fresh temporary folder, and compares its
// standard output and exit status exactly with what the row expects. A row gives the argument and
// the exchange file's bytes, or no file at all; the strings below are joined into the expected
// text. The shared test body also requires that the run leaves the file's bytes and the folder's
// contents as they were. A separate test covers a folder standing under the file's name, which a
// row cannot describe.
const std::string kBanner = "DIALSIFT.EXE  Version 1.4\n\n";
// The leading newline puts a blank line between an error line and this hint. Constants built from
// this one must stay below it, since strings in one source file are initialised in the order they
// are defined.
const std::string kHelp = "\nFor help, read DIALSIFT.DOC\n";
const std::string kLocal = "The Exchnage Is A Local Number\n";
const std::string kNotLocal = "The Exchange Is Not A Local Number\n";
const std::string kUnreadable = "*** ERROR ***  Unable to read file DIALSIFT.XCH\n" + kHelp;

std::string BadLine(const std::string& text, int line) {
  return "*** ERROR *** Invalid Number " + text + " At Line Number " + std::to_string(line) +
         " In DIALSIFT.XCH\n";
}
const std::string kNotSetUp = "*** ERROR ***  DIALSIFT.XCH not setup properly\n" + kHelp;

struct CheckCase {
  // Also becomes the test's name suffix, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::string argument;
  std::optional<std::string> file;  // no file when absent
  std::string shown;                // standard output after the banner and its blank line
  // 0 when the number is a listed exchange or the home area code, 1 when it is neither, 2 for
  // every error.
  int status;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CheckCase; failures then show the case's name.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class ExchangeCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ExchangeCheck, AnswersAndLeavesFileUnchanged) {
  const CheckCase& c = GetParam();
  TempDir dir;
  if (c.file) WriteFile(dir / "dialsift.xch", *c.file);
  const support::RunResult run = RunDialsift({c.argument}, dir.Path().string());
  EXPECT_EQ(run.out, kBanner + c.shown);
  EXPECT_EQ(run.status, c.status);
  // Byte equality matters most for unsorted files or files with blank lines, which a local search
  // would rewrite and this check must not.
  if (c.file) {
    EXPECT_EQ(ReadFile(dir / "dialsift.xch"), *c.file);
  }
  // At most one entry is expected, so the unspecified directory order needs no sorting; any extra
  // file left by the run fails the comparison.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, c.file ? std::vector<std::string>{"dialsift.xch"} : std::vector<std::string>{});
}

// 908 is the home area code, 231 and 525 the exchanges after it. Thus "-525" is local, "-526" is
// not, and "-908" gets the area code answer.
const std::string kXch = "908\r\n231\r\n525\r\n";

// The file is read as the local search reads it: blanks removed, blank lines skipped, the
// home area code from the first 3 bytes of its line, and the same stops.
INSTANTIATE_TEST_SUITE_P(
    Runs, ExchangeCheck,
    ::testing::Values(
        CheckCase{"Local", "-525", kXch, kLocal, 0},  // among the lines after the first
        CheckCase{"NotLocal", "-526", kXch, kNotLocal, 1},
        CheckCase{"AreaCode", "-908", kXch, "908 Is your Area Code Number\n", 0},
        // The home area code is the answer even when it also stands further down.
        CheckCase{"AreaCodeAlsoListed", "-908", "908\r\n908\r\n", "908 Is your Area Code Number\n",
                  0},
        CheckCase{"AreaCodeNotLocalWhenFirst", "-231", "231\r\n525\r\n",
                  "231 Is your Area Code Number\n", 0},
        CheckCase{"BlankFirstLinesSkipped", "-908", "\r\n   \r\n908\r\n525\r\n",
                  "908 Is your Area Code Number\n", 0},
        CheckCase{"ThreeBlanksMakeABlankLine", "-201", "   201\r\n908\r\n525\r\n", kNotLocal, 1},
        CheckCase{"MatchAfterManyLines", "-999", "908\r\n" + std::string(5000, '\n') + "999\r\n",
                  kLocal, 0},
        CheckCase{"TrailingBlankRemoved", "-231", "908\r\n231 \r\n", kLocal, 0},
        CheckCase{"LeadingBlankRemoved", "-525", "908\r\n 525\r\n", kLocal, 0},
        CheckCase{"BlanksBetweenDigitsRemoved", "-525", "908\r\n 5 2 5 \r\n", kLocal, 0},
        CheckCase{"TextAfterAreaCodeIgnored", "-908", "908 central\r\n525\r\n",
                  "908 Is your Area Code Number\n", 0},
        CheckCase{"OnlyThreeBytesOfAreaCodeRead", "-908", "9080\r\n525\r\n",
                  "908 Is your Area Code Number\n", 0},
        CheckCase{"UnsortedFileLeftAsItIs", "-231", "908 NJ\n\n525\n 231\n\n", kLocal, 0},
        CheckCase{"LineFeedEnds", "-525", "908\n231\n525\n", kLocal, 0},
        CheckCase{"LineFeedFirstLine", "-908", "908\n525\n", "908 Is your Area Code Number\n", 0},
        CheckCase{"CarriageReturnEnds", "-525", "908\r231\r525\r", kLocal, 0},
        CheckCase{"LastLineWithoutEnd", "-525", "908\r\n525", kLocal, 0},
        CheckCase{"SignedExchange", "-+12", "908\r\n+12\r\n", kLocal, 0},
        CheckCase{"ArgumentUpperCased", "-$1f", "908\r\n$1f\r\n$1F\r\n", kLocal, 0},
        CheckCase{"LowerCaseLineNotMatched", "-$1f", "908\r\n$1f\r\n", kNotLocal, 1},
        // Every fault the local search stops on stops the check too.
        CheckCase{"TextAfterExchange", "-525", "908\r\n525 NJ\r\n", BadLine("525NJ", 2), 2},
        CheckCase{"BadAreaCode", "-525", "9O8\r\n525\r\n", BadLine("9O8", 1), 2},
        CheckCase{"BadLineAfterTheMatch", "-525", "908\r\n525\r\n\r\n52\r\n", BadLine("52", 4), 2},
        CheckCase{"AreaCodeAlone", "-908", "908\r\n", BadLine("", 2), 2},
        CheckCase{"OnlyBlankLinesAfterAreaCode", "-908", "908\r\n\r\n  \r\n", kNotSetUp, 2},
        CheckCase{"CtrlZEndsFile", "-525", "908\r\n\032525\r\n", BadLine("", 2), 2},
        CheckCase{"EmptyFile", "-525", "", BadLine("", 1), 2},
        CheckCase{"TwoDigits", "-52", kXch,
                  "*** ERROR ***  The Exchange Must Be A Three Digit Number\n" + kHelp, 2},
        CheckCase{"FourDigits", "-5250", kXch,
                  "*** ERROR ***  The Exchange Must Be A Three Digit Number\n" + kHelp, 2},
        CheckCase{"Letter", "-5x5", kXch,
                  "*** ERROR ***  Invalid Number 5X5 For Exchange\n" + kHelp, 2},
        CheckCase{"DashAlone", "-", kXch, "*** ERROR ***  Invalid Number  For Exchange\n" + kHelp,
                  2},
        // The argument is judged before the file is even opened.
        CheckCase{"NumberCheckedBeforeFile", "-5x5", std::nullopt,
                  "*** ERROR ***  Invalid Number 5X5 For Exchange\n" + kHelp, 2},
        CheckCase{"LengthCheckedBeforeBadFile", "-52", "9O8\r\n",
                  "*** ERROR ***  The Exchange Must Be A Three Digit Number\n" + kHelp, 2},
        CheckCase{"MissingFile", "-525", std::nullopt, kUnreadable, 2}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

TEST(ExchangeCheckRun, FolderAsExchangeFileIsUnreadable) {
  TempDir dir;
  // The name exists but cannot be read as a file, and the answer must equal that for a missing
  // one. The valid argument "-525" gets past the number checks, so the result depends on the
  // folder alone.
  std::filesystem::create_directory(dir.Path() / "dialsift.xch");
  const support::RunResult run = RunDialsift({"-525"}, dir.Path().string());
  EXPECT_EQ(run.out, kBanner + kUnreadable);
  EXPECT_EQ(run.status, 2);
}

}  // namespace
}  // namespace dialsift
