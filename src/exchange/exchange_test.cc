/*
 * Runs the exchange file's load and save against real files in temporary folders and compares
 * results byte for byte. Tables of cases feed small helpers: one group writes bytes, loads them
 * and checks either the exact stop message or the parsed table; another loads, saves and checks
 * the file left behind. Loading fills an ExchangeTable that also carries the head lines, the line
 * ending and the bytes read, and the later save relies on these to decide whether a rewrite is
 * needed. Inodes and timestamps show whether a file was replaced or left alone. A pipe with a
 * pausing writer stands in for input that arrives in pieces.
 */
#include "exchange/exchange.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "console/console.h"
#include "exchange/exchange_test_table.h"
#include "run/stops.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

using support::FolderNames;
using support::ReadFile;
using support::TempDir;
using support::WriteFile;

// Plain strings let googletest compare and print the lists directly against literals in the cases.
std::vector<std::string> Strings(const std::vector<ShortText>& texts) {
  std::vector<std::string> out;
  for (const ShortText& t : texts) out.push_back(t.Str());
  return out;
}

// What LoadExchangeList made of a file: the console text of its stop, or the table.
struct Loaded {
  bool stopped = false;
  std::string shown;  // console text of the stop
  // Holds the tones as well as the text, written as marks such as {tone 2000}, so the order of
  // sound and message can be checked.
  std::string transcript;
  std::string key;
  std::vector<std::string> exchanges;
};

// Loads `bytes` as a file of its own. When the load stops, the assignment to `table` never
// happens, so `key` and `exchanges` come from a default table and only the console fields tell
// what went wrong.
Loaded LoadBytes(const std::string& bytes) {
  TempDir dir;
  WriteFile(dir / "dialsift.xch", bytes);
  RecordingConsole console;
  ExchangeFile file;
  // EXPECT and not ASSERT, because a fatal googletest assertion can only be used in a function
  // returning void.
  EXPECT_TRUE(file.Open(dir / "dialsift.xch"));
  ExchangeTable table;
  Loaded loaded;
  try {
    table = LoadExchangeList(file);
  } catch (const Stop& stop) {
    // The stop itself prints nothing here until ShowStop writes it to the recording console, so
    // this must come before the console is read below.
    ShowStop(console, stop);
    loaded.stopped = true;
  }
  loaded.shown = console.Text();
  loaded.transcript = console.Transcript();
  loaded.key = table.HomeAreaCode.Str();
  loaded.exchanges = Strings(table.Exchanges);
  return loaded;
}

// The message for a rejected line: BadLine("5x5", 4) gives "*** ERROR *** Invalid Number 5x5 At
// Line Number 4 In DIALSIFT.XCH". With empty text, as at the end of the file, two blanks stand
// between "Number" and "At".
std::string BadLine(const std::string& text, int line) {
  return "*** ERROR *** Invalid Number " + text + " At Line Number " + std::to_string(line) +
         " In DIALSIFT.XCH\n";
}

const std::string kNotSetUp =
    "*** ERROR ***  DIALSIFT.XCH not setup properly\n\nFor help, read DIALSIFT.DOC\n";

struct RejectCase {
  const char* name;
  std::string bytes;
  std::string shown;
};

// Googletest finds this by argument-dependent lookup and prints the case's name in place of a dump
// of the struct's contents.
void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class LoadRejects : public ::testing::TestWithParam<RejectCase> {};

// The whole console text is compared, so an extra message or a missing line end fails the test
// too.
TEST_P(LoadRejects, StopsWithExactMessage) {
  const Loaded loaded = LoadBytes(GetParam().bytes);
  EXPECT_TRUE(loaded.stopped);
  EXPECT_EQ(loaded.shown, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    ExchangeFile, LoadRejects,
    ::testing::Values(
        RejectCase{"EmptyFile", "", BadLine("", 1)},
        RejectCase{"OnlyBlankLines", "\r\n   \r\n\r\n", BadLine("", 3)},
        RejectCase{"ThreeBlanksThenDigitsIsBlank", "   908\r\n", BadLine("", 1)},
        RejectCase{"AreaCodeAloneWithLineEnd", "908\r\n", BadLine("", 2)},
        RejectCase{"AreaCodeAloneWithoutLineEnd", "908", BadLine("", 2)},
        RejectCase{"AreaCodeAloneAfterBlankLines", "\r\n\r\n908\r\n", BadLine("", 4)},
        // The end of the file is told before a bad area code.
        RejectCase{"BadAreaCodeAloneReportsNextLine", "9O8\r\n", BadLine("", 2)},
        RejectCase{"LeadingBlankCutsAreaCode", " 908\r\n525\r\n", BadLine("90", 1)},
        RejectCase{"AreaCodeWithLetter", "9O8\r\n525\r\n", BadLine("9O8", 1)},
        RejectCase{"AreaCodeTooShort", "90\r\n525\r\n", BadLine("90", 1)},
        RejectCase{"AreaCodeBlanksRemoved", "\r\n9 x\r\n525\r\n", BadLine("9x", 2)},
        RejectCase{"BlankInsideAreaCodeShortensIt", "9 8\r\n525\r\n", BadLine("98", 1)},
        RejectCase{"ExchangeOfFourDigits", "908\r\n5250\r\n", BadLine("5250", 2)},
        RejectCase{"ExchangeWithLetter", "908\r\n525\r\n52x\r\n", BadLine("52x", 3)},
        RejectCase{"ExchangeTooShortAfterBlankRemoval", "908\r\n 5 2 \r\n", BadLine("52", 2)},
        RejectCase{"ExchangeWithTabIsNotBlank", "908\r\n5\t25\r\n", BadLine("5\t25", 2)},
        RejectCase{"BlankLinesCountedBetweenExchanges", "908\r\n525\r\n\r\n   \r\n12\r\n",
                   BadLine("12", 5)},
        RejectCase{"BlankFirstLinesCounted", "\r\n  \r\n908\r\n\r\n5x5\r\n", BadLine("5x5", 5)},
        RejectCase{"LineFeedEndsCounted", "908\n525\n\n5x5\n", BadLine("5x5", 4)},
        RejectCase{"CarriageReturnEndsCounted", "908\r525\r\r5x5\r", BadLine("5x5", 4)},
        RejectCase{"MixedEndsCounted", "908\n\r\n\r525\r\n52\n", BadLine("52", 5)},
        RejectCase{"OnlyBlankLinesAfterAreaCode", "908\r\n\r\n   \r\n", kNotSetUp},
        RejectCase{"CtrlZRightAfterAreaCode", "908\r\n\032525\r\n", BadLine("", 2)},
        RejectCase{"CtrlZAfterBlankLine", "908\r\n\r\n\032525\r\n", kNotSetUp}),
    [](const ::testing::TestParamInfo<RejectCase>& info) { return info.param.name; });

struct AcceptCase {
  const char* name;
  std::string bytes;
  std::string key;
  std::vector<std::string> exchanges;
};

void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.name; }

class LoadAccepts : public ::testing::TestWithParam<AcceptCase> {};

// Exchanges are expected in file order with repeats kept; sorting belongs to the save, not to the
// load.
TEST_P(LoadAccepts, FillsTableInFileOrder) {
  const Loaded loaded = LoadBytes(GetParam().bytes);
  EXPECT_FALSE(loaded.stopped) << loaded.shown;
  EXPECT_EQ(loaded.shown, "");
  EXPECT_EQ(loaded.key, GetParam().key);
  EXPECT_EQ(loaded.exchanges, GetParam().exchanges);
}

// These cases fix how lenient the load is. Text after the first three bytes of the area code line
// is ignored, so "9080" gives 908, while an exchange is read from its whole line with blanks
// removed, so " 5 2 5 " gives 525. The numeric test also lets through "+12", "$1F" and "-07";
// tightening it to digits would break files accepted here.
INSTANTIATE_TEST_SUITE_P(
    ExchangeFile, LoadAccepts,
    ::testing::Values(
        AcceptCase{"CrLf", "908\r\n525\r\n231\r\n", "908", {"525", "231"}},
        AcceptCase{"LineFeed", "908\n525\n231\n", "908", {"525", "231"}},
        AcceptCase{"CarriageReturn", "908\r525\r231", "908", {"525", "231"}},
        AcceptCase{"TextAfterAreaCode", "908 NJ\r\n525\r\n", "908", {"525"}},
        AcceptCase{"OnlyThreeBytesOfAreaCodeRead", "9080\r\n525\r\n", "908", {"525"}},
        AcceptCase{"BlankFirstLines", "\r\n \r\n908\r\n525\r\n", "908", {"525"}},
        AcceptCase{"ThreeBlanksMakeBlankLine", "   201\r\n908\r\n525\r\n", "908", {"525"}},
        AcceptCase{"BlanksBetweenDigits", "908\r\n 5 2 5 \r\n", "908", {"525"}},
        AcceptCase{
            "BlankLinesSkipped", "908\r\n\r\n525\r\n   \r\n\r\n231\r\n\r\n", "908", {"525", "231"}},
        AcceptCase{"DuplicatesKept", "908\r\n525\r\n231\r\n525\r\n", "908", {"525", "231", "525"}},
        AcceptCase{"NumericTestNotDigitsOnly", "+12\r\n$1F\r\n-07\r\n", "+12", {"$1F", "-07"}},
        AcceptCase{"CtrlZEndsFile", "908\r\n525\r\n\032231\r\n", "908", {"525"}},
        AcceptCase{"LastLineWithoutEnd", "908\r\n525\r\n231", "908", {"525", "231"}}),
    [](const ::testing::TestParamInfo<AcceptCase>& info) { return info.param.name; });

// The two stops place their tone differently: before the text for a bad line, but between the
// setup message and its help line for a file not set up. Comparing positions in the transcript
// pins that order, which the console text alone cannot show.
TEST(LoadExchangeList, StopsSoundToneBeforeBadLineAndAfterSetupMessage) {
  const Loaded bad = LoadBytes("908\r\n5x5\r\n");
  const std::size_t bad_tone = bad.transcript.find("{tone 2000}");
  ASSERT_NE(bad_tone, std::string::npos);
  EXPECT_LT(bad_tone, bad.transcript.find("*** ERROR ***"));

  const Loaded setup = LoadBytes("908\r\n\r\n");
  const std::size_t setup_tone = setup.transcript.find("{tone 2000}");
  ASSERT_NE(setup_tone, std::string::npos);
  EXPECT_GT(setup_tone, setup.transcript.find("not setup properly"));
  EXPECT_LT(setup_tone, setup.transcript.find("For help"));
}

// More exchanges than the old fixed table held, in an order the sort must undo.
std::vector<std::string> ManyExchanges() {
  std::vector<std::string> exchanges;
  // Gives 100, 819, 638 and so on. As 7919 shares no factor with 900, the first 900 values are
  // each number from 100 to 999 once, and the other 600 repeat the first 600, so the list is
  // unsorted and holds duplicates. Each value has three digits, which makes text order the same as
  // number order.
  for (int i = 0; i < 1500; ++i) exchanges.push_back(std::to_string(100 + (i * 7919) % 900));
  return exchanges;
}

TEST(LoadExchangeList, KeepsEveryExchangeBeyondThreeHundred) {
  const std::vector<std::string> exchanges = ManyExchanges();
  std::string bytes = "908\r\n";
  for (const std::string& e : exchanges) bytes += e + "\r\n";
  const Loaded loaded = LoadBytes(bytes);
  EXPECT_FALSE(loaded.stopped) << loaded.shown;
  // Compared with the unsorted list, so a load that dropped, sorted or merged entries would fail.
  EXPECT_EQ(loaded.exchanges, exchanges);
}

TEST(LoadExchangeList, BadLineBeyondThreeHundredHasItsNumber) {
  std::string bytes = "908\r\n";
  for (int i = 0; i < 400; ++i) bytes += "525\r\n";
  bytes += "5x5\r\n";
  // One area code line and 400 good exchanges come first, so the bad line is number 1 + 400 + 1 =
  // 402.
  EXPECT_EQ(LoadBytes(bytes).shown, BadLine("5x5", 402));
}

// The exchange file from a pipe, its writer pausing after each of `pieces`, so that most
// reads end where a piece does: what ReadExchangeList made of it.
struct PipedLoad {
  // Kept as a verdict because ReadExchangeList reports a bad line as a value, where
  // LoadExchangeList raises a stop.
  ExchangeListVerdict verdict;
  ExchangeTable table;
};

// Feeds the pieces from a second thread while this one reads. The writer closes its end when
// finished, since the reader sees the end of the file only once no write end is open.
PipedLoad LoadFromPipe(const std::vector<std::string>& pieces) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // Captures `fds` and `pieces` by reference, so the thread must be joined before this function
  // returns.
  std::thread writer([&] {
    for (const std::string& piece : pieces) {
      if (::write(fds[1], piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(fds[1]);
  });
  PipedLoad load;
  ExchangeFile file;
  // Opening by /dev/fd gives ExchangeFile a path to the pipe, so the ordinary Open is exercised
  // rather than a special entry for descriptors.
  EXPECT_TRUE(file.Open("/dev/fd/" + std::to_string(fds[0])));
  load.verdict = ReadExchangeList(file, load.table);
  // The read end stays open until the writer is done. A load that stops early would otherwise risk
  // leaving the writer with a pipe no one reads, and a write to that raises SIGPIPE.
  writer.join();
  ::close(fds[0]);
  return load;
}

// The file is read once, as it comes: a CR LF split between two reads is one line end, the
// head lines and the bytes the rewrite is compared with are those read.
TEST(ExchangeFileRead, LinesSplitBetweenReadsAreTheLinesOfTheWhole) {
  // Each CR LF is cut between two pieces. Joined, they read "  ", "908 home", "525", an empty line
  // and "231"; the skipped blank line and the full area code line are both kept as head lines,
  // without their ends.
  const PipedLoad good = LoadFromPipe({"  \r", "\n908 home\r", "\n525\r", "\n\r", "\n231"});
  EXPECT_EQ(good.verdict.kind, ExchangeListVerdict::Kind::kOk);
  EXPECT_EQ(good.table.HomeAreaCode.Str(), "908");
  EXPECT_EQ(Strings(good.table.Exchanges), (std::vector<std::string>{"525", "231"}));
  EXPECT_EQ(good.table.HeadLines, (std::vector<std::string>{"  ", "908 home"}));
  EXPECT_EQ(good.table.LineEnding, LineEnd::kCrLf);
  EXPECT_EQ(good.table.FileBytes, "  \r\n908 home\r\n525\r\n\r\n231");

  // Here a piece begins with the LF that ends the line before it, and the first line end seen
  // decides the table's ending.
  const PipedLoad lf = LoadFromPipe({"908", "\n525\n", "231\n"});
  EXPECT_EQ(lf.table.LineEnding, LineEnd::kLf);
  EXPECT_EQ(lf.table.HeadLines, std::vector<std::string>{"908"});

  // Counted as two line ends, the split CR LF would put the bad line at 3.
  const PipedLoad bad = LoadFromPipe({"908\r", "\n5x5\r\n"});
  EXPECT_EQ(bad.verdict.kind, ExchangeListVerdict::Kind::kBadLine);
  EXPECT_EQ(bad.verdict.lineNumber, 2);
  EXPECT_EQ(bad.verdict.text.Str(), "5x5");
}

// The rewrite is decided on the bytes the load read, not on a second look at the file.
TEST(ExchangeFileRead, RewriteIsComparedWithTheBytesRead) {
  TempDir dir;
  const std::string path = dir / "dialsift.xch";
  WriteFile(path, "908\r\n231\r\n525\r\n");
  ExchangeFile file;
  ASSERT_TRUE(file.Open(path));
  ExchangeTable table = LoadExchangeList(file);
  // Stands for a change by someone else between load and save. The bytes read were already sorted,
  // so the save has nothing to write and must leave the new content alone.
  WriteFile(path, "changed since\r\n");
  SortAndSaveExchanges(table);
  EXPECT_EQ(ReadFile(path), "changed since\r\n");

  // Read unsorted, then sorted by another hand: still replaced, as the bytes read said.
  WriteFile(path, "908\r\n525\r\n231\r\n");
  ASSERT_TRUE(file.Open(path));
  table = LoadExchangeList(file);
  WriteFile(path, "908\r\n231\r\n525\r\n");
  struct stat before {
  }, after{};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  SortAndSaveExchanges(table);
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // The content is the same before and after, so only a new inode can show that the file was
  // replaced.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadFile(path), "908\r\n231\r\n525\r\n");
}

// The table a save starts from and the file it should leave.
std::string SaveAndRead(const TempDir& dir, ExchangeTable table) {
  SortAndSaveExchanges(table, dir / "dialsift.xch");
  return ReadFile(dir / "dialsift.xch");
}

struct RewriteCase {
  const char* name;
  std::string bytes;
  std::string rewritten;  // the same bytes when the file needs no rewrite
};

void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class Rewrite : public ::testing::TestWithParam<RewriteCase> {};

// What a write would disturb: replacing the file gives a new inode, writing into it moves its
// times, and creating or renaming a temporary moves the folder's modification time even if the
// temporary is gone afterwards.
struct Stamp {
  ino_t inode;
  timespec modified, changed, folder_modified;
};

Stamp StampOf(const std::string& file, const std::string& folder) {
  struct stat st {
  }, dir{};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(::stat(folder.c_str(), &dir), 0);
  return {st.st_ino, st.st_mtim, st.st_ctim, dir.st_mtim};
}

// The C struct has no comparison of its own. This operator lies outside the namespace of timespec,
// so googletest's templates would not find it; the checks below therefore use EXPECT_TRUE with ==
// and not EXPECT_EQ.
bool operator==(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A load and a save, as the local search does them: the head kept, the exchanges sorted one
// to a line, line ends as the file's first; a file that already reads so is not touched.
TEST_P(Rewrite, KeepsTheHeadAndTheLineEndsAndWritesOnlyWhenNeeded) {
  const RewriteCase& c = GetParam();
  TempDir dir;
  const std::string path = dir / "dialsift.xch";
  WriteFile(path, c.bytes);
  // Times in the past, so that any write, a temporary's included, would show.
  const timespec past[2] = {{978307200, 0}, {978307200, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
  // Set after the file is written, as creating it updates the folder's own modification time.
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.Path().c_str(), past, 0), 0);
  // Taken after the times are set, because utimensat itself moves the change time, which cannot be
  // set back to a chosen value.
  const Stamp before = StampOf(path, dir.Path());

  ExchangeFile file;
  ASSERT_TRUE(file.Open(path));
  ExchangeTable table = LoadExchangeList(file);
  // No path is given, yet the file in the temporary folder is expected to change: the save goes
  // back to where the table was loaded from.
  SortAndSaveExchanges(table);

  // The table is left sorted even when the file needs no rewrite, so later users of it may count
  // on the order.
  EXPECT_TRUE(std::is_sorted(table.Exchanges.begin(), table.Exchanges.end()));
  EXPECT_EQ(ReadFile(path), c.rewritten);
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"dialsift.xch"});
  const Stamp after = StampOf(path, dir.Path());
  // Equal bytes in the case mean "no rewrite expected", and then nothing may move, not even the
  // folder's time. Otherwise the file must be a new one, not the old one overwritten.
  if (c.rewritten == c.bytes) {
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_TRUE(after.modified == before.modified);
    EXPECT_TRUE(after.changed == before.changed);
    EXPECT_TRUE(after.folder_modified == before.folder_modified) << "a temporary was made";
  } else {
    EXPECT_NE(after.inode, before.inode);
  }
}

// A rewrite can be due even when the exchanges are in order: a missing last line end, a lone CR as
// line end, or anything from a Ctrl-Z on makes the bytes differ from what the save would write.
// Sorting goes by bytes, so "$1F" and "-07" come before "100". Blank lines among the exchanges
// vanish and duplicates stay: 525, a blank line, " 2 3 1" and 525 become 231, 525, 525.
INSTANTIATE_TEST_SUITE_P(
    ExchangeFile, Rewrite,
    ::testing::Values(
        RewriteCase{"SortedAndBlanksRemoved", "908\r\n525\r\n\r\n 2 3 1\r\n525\r\n",
                    "908\r\n231\r\n525\r\n525\r\n"},
        RewriteCase{"TextAfterAreaCodeKept", "908 central jersey\r\n525\r\n231\r\n",
                    "908 central jersey\r\n231\r\n525\r\n"},
        RewriteCase{"SkippedLeadingLinesKept", "\r\n   201 was home\r\n908 NJ\r\n525\r\n231\r\n",
                    "\r\n   201 was home\r\n908 NJ\r\n231\r\n525\r\n"},
        RewriteCase{"LongHeadLineKeptWhole", "908" + std::string(300, 'x') + "\r\n525\r\n100\r\n",
                    "908" + std::string(300, 'x') + "\r\n100\r\n525\r\n"},
        RewriteCase{"LineFeedFile", "\n908 NJ\n525\n\n231\n", "\n908 NJ\n231\n525\n"},
        // The first line end decides; every line is then ended so, the head's included.
        RewriteCase{"MixedEndsFirstLineFeed", "908\n525\r\n\r231\r\n", "908\n231\n525\n"},
        RewriteCase{"MixedEndsFirstCrLf", "\r\n908\n525\n231\r", "\r\n908\r\n231\r\n525\r\n"},
        RewriteCase{"CarriageReturnsBecomeCrLf", "908\r525\r231\r", "908\r\n231\r\n525\r\n"},
        RewriteCase{"NumericTestNotDigitsOnly", "+12\n525\n$1F\n-07\n100\n",
                    "+12\n$1F\n-07\n100\n525\n"},
        RewriteCase{"LastLineGetsItsEnd", "908\r\n231\r\n525", "908\r\n231\r\n525\r\n"},
        RewriteCase{"NothingAfterCtrlZ", "908\r\n231\r\n\032525\r\n", "908\r\n231\r\n"},
        RewriteCase{"SortedCrLfUntouched", "908\r\n231\r\n525\r\n525\r\n",
                    "908\r\n231\r\n525\r\n525\r\n"},
        RewriteCase{"SortedLineFeedUntouched", "908\n231\n525\n", "908\n231\n525\n"},
        RewriteCase{"SortedWithHeadUntouched", "\n  \n908 central\n231\n",
                    "\n  \n908 central\n231\n"}),
    [](const ::testing::TestParamInfo<RewriteCase>& info) { return info.param.name; });

TEST(SortAndSaveExchanges, WritesEveryExchangeOfALargeTable) {
  TempDir dir;
  WriteFile(dir / "dialsift.xch", "old\r\n");
  // Built by hand, so it has no head lines or line ending from a file. The save is then expected
  // to write the bare area code first and to end lines with CR LF.
  ExchangeTable table;
  table.HomeAreaCode = ShortText("908");
  std::vector<std::string> exchanges = ManyExchanges();
  for (const std::string& e : exchanges) table.Exchanges.emplace_back(e);
  std::sort(exchanges.begin(), exchanges.end());
  std::string expected = "908\r\n";
  for (const std::string& e : exchanges) expected += e + "\r\n";
  EXPECT_EQ(SaveAndRead(dir, table), expected);
}

TEST(SortAndSaveExchanges, KeepsPermissionBits) {
  // 0444 is the one mode here without the owner's write bit, and so the one that needs the private
  // mounts below.
  for (const mode_t mode : {0600, 0640, 0604, 0751, 0444}) {
    TempDir dir;
    WriteFile(dir / "dialsift.xch", "908\r\n525\r\n");
    ASSERT_EQ(::chmod((dir / "dialsift.xch").c_str(), mode), 0);
    // Only root may replace a file it may not write; an ordinary user is root over their own
    // files in a user namespace of their own.
    const std::string report = support::InChild([&]() -> std::string {
      if ((mode & 0200) == 0) {
        if (std::string why = support::EnterPrivateMounts(); !why.empty()) return why;
      }
      SaveAndRead(dir, Table("908", {"231"}));
      return {};
    });
    DIALSIFT_SKIP_IF_NOT_STAGED(report);
    EXPECT_EQ(report, "") << std::oct << mode;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "dialsift.xch").c_str(), &st), 0);
    // The mask drops the file type from st_mode but keeps the setuid, setgid and sticky bits, so a
    // save that added one of these would fail as well.
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
  }
}

// Two links in a row lead to the file: dialsift.xch to lists/hop, and that to data/real.xch, which
// means lists/data/real.xch. Renaming a temporary over the name given would replace the first link
// with a plain file and leave the real list unsorted.
TEST(SortAndSaveExchanges, ReplacesTheFileALinkLeadsToAndKeepsTheLinks) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() / "lists" / "data");
  WriteFile(dir / "lists/data/real.xch", "908\r\n525\r\n");
  ::chmod((dir / "lists/data/real.xch").c_str(), 0640);
  // A relative link is read from the link's folder, not from the working folder.
  std::filesystem::create_symlink("data/real.xch", dir.Path() / "lists" / "hop");
  std::filesystem::create_symlink("lists/hop", dir.Path() / "dialsift.xch");

  EXPECT_EQ(SaveAndRead(dir, Table("908", {"525", "231"})), "908\r\n231\r\n525\r\n");
  // Reading the links themselves, and not what they lead to, shows that both are still links with
  // their old targets.
  EXPECT_EQ(std::filesystem::read_symlink(dir.Path() / "dialsift.xch"), "lists/hop");
  EXPECT_EQ(std::filesystem::read_symlink(dir.Path() / "lists" / "hop"), "data/real.xch");
  EXPECT_EQ(ReadFile(dir / "lists/data/real.xch"), "908\r\n231\r\n525\r\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "lists/data/real.xch").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Each folder on the way is listed, since a temporary could be left beside a link as well as
  // beside the real file.
  EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"dialsift.xch", "lists"}));
  EXPECT_EQ(FolderNames(dir.Path() / "lists"), (std::vector<std::string>{"data", "hop"}));
  EXPECT_EQ(FolderNames(dir.Path() / "lists" / "data"), std::vector<std::string>{"real.xch"});
}

}  // namespace
}  // namespace dialsift
