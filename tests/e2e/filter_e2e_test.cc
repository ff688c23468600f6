// The filter form end to end: its command line, the lists it walks (folders, standard input,
// archives), what it writes to standard output and error, and its statuses beside grep's.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/archive_fixture.h"
#include "support/board_lines.h"
#include "support/filter_run.h"
#include "support/read_fault.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

using support::Crlf;
using support::Difference;
using support::FilterRun;
using support::InChild;
using support::ReadFile;
using support::RunFilter;
using support::TempDir;
using support::WriteFile;

const std::string kTryHelp = "Try 'dialsift --help' for more information.\n";

// Runs the binary with `args` in `cwd` under the supervisor with `faults`: standard output and
// error through one pipe in the order written, standard input from /dev/null, TERM removed.
support::FaultedRun RunBothStreamsWithFaults(const std::vector<std::string>& args,
                                             const std::string& cwd,
                                             const support::SyscallFaults& faults) {
  const std::string binary = support::BinaryPath();
  return support::RunSupervised(faults, [&](const int fds[2]) {
    ::dup2(fds[1], 2);
    support::ExecDialsift(args, cwd, binary, fds);
  });
}

// --- Archive fixtures ---------------------------------------------------------------------

using support::HandLzh;
using support::HandZip;
using support::WriteArchive;

// --- A small collection -------------------------------------------------------------------

const std::vector<std::string> kNj = {
    "SOUTH JERSEY BBS     (908) 555-1234",
    "NORTH JERSEY         (201) 525-1111",
    "CAPE SOUTHERN AND SOUTH (609) 555-0000",
    "THE 908 LINE         908-525-4321",
};
const std::vector<std::string> kPa = {
    "PHILLY SOUTH         (215) 555-9999",
    "PITTSBURGH           (412) 525-2222",
};

// A tree: a plain list, a .zip of two lists, a .gz of one, a sub-folder, a hidden file and a
// link (skipped below the top), and an exchange file: 908 home, 525 and 555 local.
struct Collection {
  TempDir dir;
  Collection() {
    std::filesystem::create_directories(dir / "tree/sub");
    WriteFile(dir / "tree/nj.txt", Crlf(kNj));
    WriteFile(dir / "tree/sub/.hidden", Crlf({kPa[0]}));
    WriteArchive(dir / "tree/lists.zip", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                 {{"DIR/", ""}, {"DIR/PA.TXT", Crlf(kPa)}, {"NJ2.TXT", Crlf({kNj[3]})}});
    WriteArchive(dir / "tree/pa.gz", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP,
                 {{"data", Crlf(kPa)}});
    ::symlink("../nj.txt", (dir / "tree/sub/link").c_str());
    WriteFile(dir / "dialsift.xch", "908\r\n555\r\n525\r\n");
  }
  std::string Path() const { return dir.Path().string(); }
};

TEST(FilterE2eTest, EachJobOverAFolderWithAZipAGzAndAPlainList) {
  const Collection c;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"--text", "south", "tree"},
       "tree/lists.zip:DIR/PA.TXT:" + kPa[0] + "\n" + "tree/nj.txt:" + kNj[0] + "\n" +
           "tree/nj.txt:" + kNj[2] + "\n" + "tree/pa.gz:" + kPa[0] + "\n" +
           "tree/sub/.hidden:" + kPa[0] + "\n"},
      // The whole word looks at the first occurrence only.
      {{"--word", "south", "tree/nj.txt"}, kNj[0] + "\n"},
      {{"--area", "908", "tree"},
       "tree/lists.zip:NJ2.TXT:" + kNj[3] + "\n" + "tree/nj.txt:" + kNj[0] + "\n" +
           "tree/nj.txt:" + kNj[3] + "\n"},
      // A line that hits two exchanges is one line.
      {{"--local", "tree/"},
       "tree/lists.zip:NJ2.TXT:" + kNj[3] + "\n" + "tree/nj.txt:" + kNj[0] + "\n" +
           "tree/nj.txt:" + kNj[3] + "\n"},
      {{"--local", "--na", "-h", "tree"},
       kPa[0] + "\n" + kPa[1] + "\n" + kNj[3] + "\n" + kNj[0] + "\n" + kNj[1] + "\n" + kNj[2] +
           "\n" + kNj[3] + "\n" + kPa[0] + "\n" + kPa[1] + "\n" + kPa[0] + "\n"},
      {{"--text", "south", "-c", "tree"},
       "tree/lists.zip:DIR/PA.TXT:1\ntree/lists.zip:NJ2.TXT:0\ntree/nj.txt:2\ntree/pa.gz:1\n"
       "tree/sub/.hidden:1\n"},
      {{"--text", "south", "-l", "tree"},
       "tree/lists.zip:DIR/PA.TXT\ntree/nj.txt\ntree/pa.gz\ntree/sub/.hidden\n"},
      // One list alone: no name, unless -H.
      {{"--area", "908", "-n", "tree/nj.txt"}, "1:" + kNj[0] + "\n4:" + kNj[3] + "\n"},
      {{"--area", "908", "-nH", "tree/nj.txt"},
       "tree/nj.txt:1:" + kNj[0] + "\ntree/nj.txt:4:" + kNj[3] + "\n"},
      {{"--text=philly", "--count", "tree/pa.gz"}, "1\n"},
      // An archive with members names them even alone.
      {{"--text", "philly", "tree/lists.zip"}, "tree/lists.zip:DIR/PA.TXT:" + kPa[0] + "\n"},
      // Given twice, searched twice, in the order given; a link given is followed.
      {{"--are", "201", "tree/pa.gz", "tree/sub/link", "tree/pa.gz", "tree/sub/link"},
       "tree/sub/link:" + kNj[1] + "\ntree/sub/link:" + kNj[1] + "\n"},
      {{"--text", "south", "-q", "tree"}, ""},
  };
  for (Case k : cases) {
    // The rules of the classic form, as they stand there.
    k.args.emplace_back("--classic");
    const FilterRun r = RunFilter(k.args, c.Path());
    EXPECT_EQ(r.out, k.out) << ::testing::PrintToString(k.args);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(k.args);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(k.args);
    // However many threads, the same bytes.
    for (const char* threads : {"-j1", "-j8"}) {
      std::vector<std::string> args = k.args;
      args.insert(args.begin() + 2, threads);
      EXPECT_EQ(RunFilter(args, c.Path()).out, k.out)
          << threads << ::testing::PrintToString(k.args);
    }
  }
  // Nothing found: status 1, counts of 0 included.
  const FilterRun none =
      RunFilter({"--text", "nowhere", "-c", "tree/nj.txt", "tree/pa.gz"}, c.Path());
  EXPECT_EQ(none.out, "tree/nj.txt:0\ntree/pa.gz:0\n");
  EXPECT_EQ(none.status, 1);
}

// Each archive kind by its signature, whatever its name; a member the library cannot read is
// an error for it alone, and the run goes on.
TEST(FilterE2eTest, ArchivesAndCompressedStreamsByTheirSignature) {
  TempDir dir;
  const std::string pa = Crlf(kPa);
  WriteArchive(dir / "a.tar", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE, {{"PA.TXT", pa}});
  WriteArchive(dir / "b.tgz", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_GZIP, {{"PA.TXT", pa}});
  WriteArchive(dir / "c.bz2", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_BZIP2, {{"data", pa}});
  WriteArchive(dir / "d.xz", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_XZ, {{"data", pa}});
  WriteArchive(dir / "e.txt", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, {{"PA.TXT", pa}});
  WriteFile(dir / "f.lzh", HandLzh({{"PA.TXT", pa}, {"NJ.TXT", Crlf(kNj)}}));
  // An archive inside an archive is opened.
  WriteFile(dir / "g.zip", HandZip({{"INNER.ZIP", HandZip({{"PA.TXT", pa}}, {0})}}, {0}));
  const FilterRun r =
      RunFilter({"--text", "pitts", "a.tar", "b.tgz", "c.bz2", "d.xz", "e.txt", "f.lzh", "g.zip"},
                dir.Path());
  EXPECT_EQ(r.out, "a.tar:PA.TXT:" + kPa[1] + "\nb.tgz:PA.TXT:" + kPa[1] + "\nc.bz2:" + kPa[1] +
                       "\nd.xz:" + kPa[1] + "\ne.txt:PA.TXT:" + kPa[1] +
                       "\nf.lzh:PA.TXT:" + kPa[1] + "\ng.zip:INNER.ZIP:PA.TXT:" + kPa[1] + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // Imploded, and an LHA method the library lacks: errors for those members alone.
  WriteFile(dir / "old.zip",
            HandZip({{"A.TXT", pa}, {"B.TXT", "IMPLODED BYTES"}, {"C.TXT", pa}}, {0, 6, 0}));
  WriteFile(dir / "old.lzh", HandLzh({{"A.TXT", pa}}, "-lh1-"));
  const FilterRun old =
      RunFilter({"--text", "pitts", "-c", "old.zip", "old.lzh", "a.tar"}, dir.Path());
  EXPECT_EQ(old.out, "old.zip:A.TXT:1\nold.zip:C.TXT:1\na.tar:PA.TXT:1\n");
  EXPECT_EQ(old.err,
            "dialsift: old.zip:B.TXT: Unsupported ZIP compression method (6: imploded)\n"
            "dialsift: old.lzh:A.TXT: Unsupported lzh compression method -lh1-\n");
  EXPECT_EQ(old.status, 2);

  // A plain list is never taken for another format, however it begins.
  WriteFile(dir / "plain.txt", "070707" + std::string(100, '0') + "\n#mtree\nPITTSBURGH\n");
  const FilterRun plain = RunFilter({"--text", "pitts", "plain.txt"}, dir.Path());
  EXPECT_EQ(plain.out, "PITTSBURGH\n");
  EXPECT_EQ(plain.status, 0);
  // A cut stream: what was read is searched, then the error.
  const std::string gz = ReadFile(dir / "b.tgz");
  WriteFile(dir / "cut.gz", gz.substr(0, gz.size() / 2));
  const FilterRun cut = RunFilter({"--text", "pitts", "cut.gz"}, dir.Path());
  EXPECT_TRUE(cut.err.starts_with("dialsift: cut.gz")) << cut.err;
  EXPECT_EQ(cut.status, 2);
}

// Standard input: no list, or "-", named "(standard input)"; a pipe's archive too.
TEST(FilterE2eTest, StandardInput) {
  const Collection c;
  const std::string nj = Crlf(kNj);
  const FilterRun none = RunFilter({"--area", "201"}, c.Path(), nj);
  EXPECT_EQ(none.out, kNj[1] + "\n");
  EXPECT_EQ(none.status, 0);
  const FilterRun dash = RunFilter({"--area", "201", "-c", "-", "tree/nj.txt"}, c.Path(), nj);
  EXPECT_EQ(dash.out, "(standard input):1\ntree/nj.txt:1\n");
  const FilterRun named = RunFilter({"--area", "201", "-H", "-"}, c.Path(), nj);
  EXPECT_EQ(named.out, "(standard input):" + kNj[1] + "\n");
  const FilterRun zip = RunFilter({"--text", "philly"}, c.Path(), ReadFile(c.dir / "tree/pa.gz"));
  EXPECT_EQ(zip.out, kPa[0] + "\n");
  // Through a real pipe, which cannot seek: the zip read as a stream.
  const std::string piped =
      support::ShellOutput("cd " + support::ShellQuote(c.Path()) + " && cat tree/lists.zip | " +
                           support::ShellQuote(support::BinaryPath()) + " --text philly; echo $?");
  EXPECT_EQ(piped, "(standard input):DIR/PA.TXT:" + kPa[0] + "\n0\n");
}

// The numbers of a line read as numbers, every one of them, and words as grep -w finds them;
// --classic keeps the classic rules.
TEST(FilterE2eTest, NumbersAreReadAsNumbersAndWordsAsGrepWords) {
  TempDir dir;
  const std::vector<std::string> lines = {
      "Garden Relay.........1-908-231-4470",
      "Fido 1:2606/908  Board 11908 (201) 846-1212",
      "Shore Line   908/254.1234 and (609) 908-2360",
      "Night Owl    231 4470  2400 baud",
      "Santee, CA......(714) 555-0131",
      "Up as of 05/19/81, 300/1200 baud",
      "Board 300254 ... (908) 254-4120",
      "Tab Board\t908\t231\t4471",
  };
  WriteFile(dir / "nj.txt", Crlf(lines));
  WriteFile(dir / "dialsift.xch", "908\r\n231\r\n254\r\n");
  auto numbers = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"-n", "nj.txt"});
    const FilterRun r = RunFilter(args, dir.Path());
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(args);
    std::string found;
    for (std::size_t at = 0; at < r.out.size();) {
      const std::size_t colon = r.out.find(':', at);
      found += r.out.substr(at, colon - at) + " ";
      at = r.out.find('\n', at) + 1;
    }
    return found;
  };
  struct Case {
    std::vector<std::string> args;
    std::string lines;
  } const cases[] = {
      {{"--area", "908"}, "1 3 7 8 "},    {{"--area", "846"}, ""},
      {{"--area", "201"}, "2 "},          {{"--area", "609"}, "3 "},
      {{"--local"}, "1 3 7 8 "},          {{"--local", "--na"}, "1 3 4 7 8 "},
      {{"--number", "9082314470"}, "1 "}, {{"--number", "(908) 231-4470"}, "1 "},
      {{"--number", "231-4470"}, "1 4 "}, {{"--number", "1 609 908 2360"}, "3 "},
      {{"--word", "ca"}, "5 "},           {{"--word", "baud"}, "4 6 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numbers(c.args), c.lines) << ::testing::PrintToString(c.args);
  }
  // -o: each part that made the line a hit, as it stands there, on a line of its own.
  auto parts = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"-o", "-n", "nj.txt"});
    return RunFilter(args, dir.Path()).out;
  };
  EXPECT_EQ(parts({"--area", "908"}),
            "1:1-908-231-4470\n3:908/254.1234\n7:(908) 254-4120\n8:908\t231\t4471\n");
  EXPECT_EQ(parts({"--local", "--na"}),
            "1:1-908-231-4470\n3:908/254.1234\n4:231 4470\n"
            "7:(908) 254-4120\n8:908\t231\t4471\n");
  EXPECT_EQ(parts({"--number", "231-4470"}), "1:1-908-231-4470\n4:231 4470\n");
  EXPECT_EQ(parts({"--word", "BAUD"}), "4:baud\n6:baud\n");
  EXPECT_EQ(parts({"--text", "oar"}), "2:oar\n7:oar\n8:oar\n");
  // The classic rules: no leading 1, a word between blanks, an area code's digits anywhere.
  EXPECT_FALSE(numbers({"--area", "908", "--classic"}).starts_with("1 "));
  EXPECT_EQ(numbers({"--word", "ca", "--classic"}), "");
  EXPECT_EQ(numbers({"--area", "846", "--classic"}), "2 ");
}

// A bad command line: two lines on standard error, nothing on standard output, status 2.
TEST(FilterE2eTest, BadCommandLinesAreRefusedWithTheHelpHint) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  } const cases[] = {
      {{"--na"}, "no job given: one of --local, --area, --number, --text, --word"},
      {{"--count", "list.txt"}, "no job given: one of --local, --area, --number, --text, --word"},
      {{"--text", "x", "--na"}, "--na goes only with --local"},
      {{"--area", "908", "--text", "x", "--na"}, "--na goes only with --local"},
      {{"--word", "x", "--area", "201", "--xch", "my.xch"}, "--xch goes only with --local"},
      // Commas part the values of --area and --number alone, and none may be empty.
      {{"--area", "908,"}, "--area: '908,' has an empty value"},
      {{"--area=,908"}, "--area: ',908' has an empty value"},
      {{"--area", "908,,201"}, "--area: '908,,201' has an empty value"},
      {{"--area", "908,9O8"}, "--area: '9O8' is not a number"},
      {{"--area", "201", "--area", "908,20"}, "--area: '20' is not an area code of three digits"},
      {{"--number", "908-231-4470,"}, "--number: '908-231-4470,' has an empty value"},
      {{"--number", "908-231-4470,231-447"}, "--number: '231-447' is not a telephone number"},
      {{"--text", "x", "--area", "908", "--number", "231-4470", "--classic"},
       "--number has no classic rule: leave out --classic"},
      {{"--area", "908", "--xch", "my.xch"}, "--xch goes only with --local"},
      {{"--area", "9O8"}, "--area: '9O8' is not a number"},
      {{"--area", "90"}, "--area: '90' is not an area code of three digits"},
      {{"--number", "908-231-447"}, "--number: '908-231-447' is not a telephone number"},
      {{"--number", "tel 908-231-4470"}, "--number: 'tel 908-231-4470' is not a telephone number"},
      {{"--number", "908-231-4470", "--classic"},
       "--number has no classic rule: leave out --classic"},
      {{"--area="}, "--area: the area code is empty"},
      {{"--area", std::string(256, '1')}, "--area: the area code is longer than 255 bytes"},
      {{"--text", ""}, "--text: the text is empty"},
      {{"--word="}, "--word: the word is empty"},
      {{"--text", std::string(256, 'a')}, "--text: the text is longer than 255 bytes"},
      {{"--text", "x", "--threads", "0"}, "--threads: '0' is not a whole number of 1 or more"},
      {{"--text", "x", "-j", "2x"}, "--threads: '2x' is not a whole number of 1 or more"},
      {{"--text", "x", "-j", "99999999999"},
       "--threads: '99999999999' is too large: the largest is 2147483647"},
      {{"--text", "x", "-j2147483648"},
       "--threads: '2147483648' is too large: the largest is 2147483647"},
      {{"--text", "x", "-j", "-99999999999"},
       "--threads: '-99999999999' is not a whole number of 1 or more"},
      {{"--text", "x", "-m", "x1"}, "--max-count: 'x1' is not a whole number of 0 or more"},
      {{"--text", "x", "--max-count=-1"}, "--max-count: '-1' is not a whole number of 0 or more"},
      {{"--text", "x", "-m18446744073709551616"},
       "--max-count: '18446744073709551616' is too large: the largest is 18446744073709551615"},
      {{"--text", "x", "-m"}, "option requires an argument -- 'm'"},
      // getopt's own lines.
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"--text"}, "option '--text' requires an argument"},
      {{"--text", "x", "-j"}, "option requires an argument -- 'j'"},
      {{"--count=3", "--text", "x"}, "option '--count' doesn't allow an argument"},
      {{"--t", "x"}, "option '--t' is ambiguous; possibilities: '--text' '--threads'"},
      {{"--text", "x", "-Y"}, "invalid option -- 'Y'"},
      {{"--text", "x", "--include"}, "option '--include' requires an argument"},
      {{"--text", "x", "--exclude-dir"}, "option '--exclude-dir' requires an argument"},
      {{"--text", "x", "--ex", "a"},
       "option '--ex' is ambiguous; possibilities: '--exclude' '--exclude-dir'"},
      {{"--text", "x", "--null=1"}, "option '--null' doesn't allow an argument"},
  };
  for (const Case& c : cases) {
    const FilterRun r = RunFilter(c.args, dir.Path());
    EXPECT_EQ(r.err, "dialsift: " + c.problem + "\n" + kTryHelp) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.status, 2) << c.args[0];
  }
}

// The words as the shell gave them, options anywhere before "--", abbreviations, and the
// last of --quiet, --files-with-matches and --count winning as grep's order says.
TEST(FilterE2eTest, WordsAsGivenOptionsAnywhere) {
  TempDir dir;
  WriteFile(dir / "nj.txt", Crlf({"SOUTH JERSEY \"THE\" BBS", "south  jersey", "X"}));
  WriteFile(dir / "--count", Crlf({"SOUTH JERSEY IN A LIST NAMED --count"}));
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } const cases[] = {
      {{"--text", "south jersey", "nj.txt"}, "SOUTH JERSEY \"THE\" BBS\n"},
      {{"--text", "\"the\"", "nj.txt"}, "SOUTH JERSEY \"THE\" BBS\n"},
      {{"--word", "\"THE\"", "nj.txt"}, "SOUTH JERSEY \"THE\" BBS\n"},
      {{"--te=jersey", "nj.txt", "--line"}, "1:SOUTH JERSEY \"THE\" BBS\n2:south  jersey\n"},
      {{"--text", "jersey", "--", "--count"}, "SOUTH JERSEY IN A LIST NAMED --count\n"},
      {{"--text", "jersey", "-c", "-l", "nj.txt"}, "nj.txt\n"},
      {{"--text", "jersey", "-l", "-c", "nj.txt"}, "nj.txt\n"},
      {{"--text", "jersey", "-q", "-l", "-c", "nj.txt"}, ""},
      {{"--text", "jersey", "-cH", "-j", "3", "nj.txt"}, "nj.txt:2\n"},
      {{"--text", "jersey", "-c", "--threads=1", "-h", "nj.txt", "nj.txt"}, "2\n2\n"},
      // A job option in full anywhere chooses this form, options before it too; -r, -R and
      // -i are grep's habits and change nothing here.
      {{"-c", "--text", "jersey", "nj.txt"}, "2\n"},
      {{"-j", "2", "nj.txt", "--text=jersey", "-n"},
       "1:SOUTH JERSEY \"THE\" BBS\n2:south  jersey\n"},
      {{"nj.txt", "-ri", "--text", "\"the\"", "-R"}, "SOUTH JERSEY \"THE\" BBS\n"},
  };
  for (const Case& c : cases) {
    const FilterRun r = RunFilter(c.args, dir.Path());
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(c.args);
  }
  // A classic text search takes "--text" into its text; without a job option in full the
  // command line is the classic form's.
  const FilterRun text = RunFilter({"nj.txt", "\"jersey", "--text"}, dir.Path());
  EXPECT_NE(text.out.find("String JERSEY --TEXT Not found"), std::string::npos) << text.out;
  const FilterRun shortened = RunFilter({"nj.txt", "--te", "jersey"}, dir.Path());
  EXPECT_NE(shortened.out.find("*** ERROR ***  Wrong Syntax"), std::string::npos) << shortened.out;
  // The classic form still has such a list as "./--count".
  const FilterRun classic = RunFilter({"./--count", "\"jersey"}, dir.Path());
  EXPECT_EQ(classic.status, 0);
  EXPECT_NE(classic.out.find("Saved List to ./--count.STR"), std::string::npos) << classic.out;
}

// A classic search that meets a folder, an archive or compressed file, or a place it may not
// write its result keeps its own output and adds one line on standard error naming the
// filter form's command for the same job, the user's words quoted for a shell.
TEST(FilterE2eTest, ClassicFormPointsTheWay) {
  TempDir dir;
  std::filesystem::create_directory(dir / "nj");
  WriteFile(dir / "nj/a.txt", Crlf(kNj));
  WriteFile(dir / "nj.txt", Crlf(kNj));
  WriteFile(dir / "dialsift.xch", "908\n525\n555\n");
  WriteArchive(dir / "pa.gz", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP, {{"data", Crlf(kPa)}});
  WriteArchive(dir / "my lists.zip", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
               {{"NJ.TXT", Crlf(kNj)}});
  const std::string unreadable =
      support::kHead + "*** ERROR ***  Unable to read file nj\n\nFor help, read DIALSIFT.DOC\n";
  const std::string folder = "dialsift: nj is a folder; to search folders and archives: ";
  const std::string gz =
      "dialsift: pa.gz is an archive or compressed; to search folders and "
      "archives: dialsift ";
  const std::string zip =
      "dialsift: 'my lists.zip' is an archive or compressed; to search "
      "folders and archives: dialsift ";
  struct Case {
    std::vector<std::string> args;
    std::string out;  // empty: not looked at (what a search finds in an archive's bytes)
    std::string err;
    int status;
  } const cases[] = {
      {{"nj", "908"}, unreadable, folder + "dialsift --area 908 nj\n", 2},
      {{"nj"}, unreadable, folder + "dialsift --local nj\n", 2},
      {{"nj", "na"}, unreadable, folder + "dialsift --local --na nj\n", 2},
      {{"nj", "\"south", "jersey"}, unreadable, folder + "dialsift --text 'south jersey' nj\n", 2},
      {{"nj", "\"it's\""}, unreadable, folder + "dialsift --classic --word 'it'\\''s' nj\n", 2},
      {{"pa.gz", "215"},
       support::kHead + "\nNo 215 Areacode Found\n",
       gz + "--area 215 pa.gz\n",
       1},
      {{"my lists.zip", "\"jersey"}, "", zip + "--text jersey 'my lists.zip'\n", -1},
      // No hint without such a list, nor without a job.
      {{"nj.txt", "908"}, "", "", 0},
      {{"-h"}, "", "", 2},
  };
  for (const Case& c : cases) {
    const FilterRun r = RunFilter(c.args, dir.Path());
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out) << c.args[0];
    }
    EXPECT_EQ(r.err, c.err) << c.args[0];
    if (c.status >= 0) {
      EXPECT_EQ(r.status, c.status) << c.args[0];
    }
  }

  // A result the run may not write: on a read-only disk, its stop; the hint after it.
  const std::string report = InChild([&]() -> std::string {
    if (std::string why = support::EnterPrivateMounts(); !why.empty()) return why;
    const std::string root = dir.Path();
    if (::mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      return std::string(support::kSkip) + "read-only bind mount refused: " + std::strerror(errno);
    }
    const FilterRun r = RunFilter({"nj.txt", "908"}, root);
    return r.err + "status " + std::to_string(r.status) + "\n";
  });
  DIALSIFT_SKIP_IF_NOT_STAGED(report);
  EXPECT_EQ(report,
            "dialsift: no result can be written beside nj.txt; to search without writing "
            "anything: dialsift --area 908 nj.txt\nstatus 2\n");
}

// The exchange file is read by the loader's rules and never written; its stops are one line.
TEST(FilterE2eTest, ExchangeFileLoadedNeverWrittenAndItsStops) {
  TempDir dir;
  WriteFile(dir / "nj.txt", Crlf(kNj));
  // Unsorted: the classic search would rewrite it.
  const std::string unsorted = "908\r\n555\r\n525\r\n";
  WriteFile(dir / "DIALSIFT.XCH", unsorted);
  const FilterRun dos = RunFilter({"--local", "nj.txt"}, dir.Path());
  EXPECT_EQ(dos.out, kNj[0] + "\n" + kNj[3] + "\n");
  EXPECT_EQ(dos.status, 0);
  EXPECT_EQ(ReadFile(dir / "DIALSIFT.XCH"), unsorted);
  WriteFile(dir / "dialsift.xch", "201\n525\n");
  EXPECT_EQ(RunFilter({"--local", "nj.txt"}, dir.Path()).out, kNj[1] + "\n");
  EXPECT_EQ(RunFilter({"--local", "--xch", "DIALSIFT.XCH", "nj.txt"}, dir.Path()).out,
            kNj[0] + "\n" + kNj[3] + "\n");
  EXPECT_EQ(ReadFile(dir / "DIALSIFT.XCH"), unsorted);
  EXPECT_EQ(ReadFile(dir / "dialsift.xch"), "201\n525\n");

  WriteFile(dir / "bad.xch", "908\n525\n52X\n");
  WriteFile(dir / "empty.xch", "908\n\n");
  ::mkdir((dir / "folder.xch").c_str(), 0755);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } const cases[] = {
      {{"--local", "--xch", "bad.xch", "nj.txt"},
       "dialsift: bad.xch (the exchange file): Invalid Number 52X At Line Number 3\n"},
      {{"--local", "--xch=empty.xch", "nj.txt"},
       "dialsift: empty.xch (the exchange file): not setup properly\n"},
      {{"--local", "--xch", "my.xch", "nj.txt"},
       "dialsift: my.xch (the exchange file): No such file or directory\n"},
      {{"--local", "--xch", "folder.xch", "nj.txt"},
       "dialsift: folder.xch (the exchange file): Is a directory\n"},
  };
  for (const Case& c : cases) {
    const FilterRun r = RunFilter(c.args, dir.Path());
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
  }
  TempDir none;
  const FilterRun missing = RunFilter({"--local", "--na"}, none.Path(), Crlf(kNj));
  EXPECT_EQ(missing.err,
            "dialsift: dialsift.xch (the exchange file, looked for in the working folder; give "
            "another with --xch FILE): No such file or directory\n");
  EXPECT_EQ(missing.status, 2);
}

// Lists that cannot be read are told in list order on standard error, between the hits of the
// lists around them; the status is grep's for the same situation.
TEST(FilterE2eTest, ErrorsMidRunAndStatusesAsGrep) {
  TempDir dir;
  WriteFile(dir / "a.txt", Crlf({"SOUTH ONE", "NORTH"}));
  WriteFile(dir / "b.txt", Crlf({"SOUTH TWO"}));
  WriteFile(dir / "n.txt", Crlf({"NOTHING"}));
  const FilterRun mid = RunFilter({"--text", "south", "a.txt", "missing", "b.txt"}, dir.Path());
  EXPECT_EQ(mid.out, "a.txt:SOUTH ONE\nb.txt:SOUTH TWO\n");
  EXPECT_EQ(mid.err, "dialsift: missing: No such file or directory\n");
  EXPECT_EQ(mid.status, 2);
  // The order of the two streams: standard output is sent before each message.
  const std::string both = support::ShellOutput(
      "cd " + support::ShellQuote(dir.Path().string()) + " && " +
      support::ShellQuote(support::BinaryPath()) + " --text south a.txt missing b.txt 2>&1");
  EXPECT_EQ(both,
            "a.txt:SOUTH ONE\ndialsift: missing: No such file or directory\nb.txt:SOUTH TWO\n");

  // The same situations for grep, its pattern finding the same lines.
  const std::vector<std::vector<std::string>> situations = {
      {"a.txt"},
      {"n.txt"},
      {"missing"},
      {"a.txt", "missing"},
      {"-q", "a.txt"},
      {"-q", "n.txt"},
      {"-q", "missing", "a.txt"},
      {"-q", "a.txt", "missing"},
      {"-q", "missing", "n.txt"},
      {"-c", "n.txt"},
      {"-l", "n.txt", "a.txt"},
      {"-c", "missing"},
  };
  for (const auto& words : situations) {
    std::vector<std::string> args = {"--text", "south"};
    std::string grep = "cd " + support::ShellQuote(dir.Path().string()) + " && grep -i south";
    for (const std::string& w : words) {
      args.push_back(w);
      grep += " " + w;
    }
    const std::string grep_status = support::ShellOutput(grep + " >/dev/null 2>&1; echo $?");
    const FilterRun r = RunFilter(args, dir.Path());
    EXPECT_EQ(std::to_string(r.status) + "\n", grep_status) << ::testing::PrintToString(words);
  }
  // --quiet stops at the first hit: errors before it are told, none after.
  const FilterRun quiet =
      RunFilter({"--text", "south", "-q", "missing", "a.txt", "gone"}, dir.Path());
  EXPECT_EQ(quiet.err, "dialsift: missing: No such file or directory\n");
  EXPECT_EQ(quiet.status, 0);
}

// Runs `job` and then each of `situations` in `dir`, and `grep` with the same words: the same
// standard output and status, and a message on standard error where grep gives one.
void ExpectAsGrep(const TempDir& dir, const std::vector<std::string>& job, const std::string& grep,
                  const std::vector<std::vector<std::string>>& situations) {
  const std::string in_dir = "cd " + support::ShellQuote(dir.Path().string()) + " && ";
  for (const auto& words : situations) {
    std::vector<std::string> args = job;
    std::string line = grep;
    for (const std::string& w : words) {
      args.push_back(w);
      line += " " + w;
    }
    const std::string what = ::testing::PrintToString(job) + ::testing::PrintToString(words);
    const FilterRun r = RunFilter(args, dir.Path());
    EXPECT_EQ(r.out, support::ShellOutput(in_dir + line + " 2>/dev/null")) << what;
    EXPECT_EQ(std::to_string(r.status) + "\n",
              support::ShellOutput(in_dir + line + " >/dev/null 2>&1; echo $?"))
        << what;
    EXPECT_EQ(r.err.empty(), support::ShellOutput(in_dir + line + " 2>&1 >/dev/null").empty())
        << what;
  }
}

// --max-count ends each list's search after so many hit lines: the bytes and statuses of grep
// in the same situations, with the other outputs and a list that cannot be read.
TEST(FilterE2eTest, MaxCountAsGrep) {
  TempDir dir;
  // Line ends grep keeps as they are.
  WriteFile(dir / "a.txt", "SOUTH ONE\nNORTH\nsouth two\nSOUTH THREE\n");
  WriteFile(dir / "b.txt", "NORTH\nSOUTH FOUR\n");
  WriteFile(dir / "n.txt", "NOTHING\n");
  const std::vector<std::vector<std::string>> situations = {
      {"-m", "2", "a.txt", "b.txt"},
      {"-m1", "-n", "a.txt", "b.txt"},
      {"--max-count=2", "-c", "a.txt", "n.txt", "b.txt"},
      {"-m", "1", "-l", "n.txt", "a.txt"},
      {"-m", "1", "-q", "n.txt", "a.txt"},
      {"-m", "9", "a.txt"},
      {"-m", "1", "missing", "a.txt"},
      // No line at all: nothing is read, not even a list that is not there, and -c says
      // nothing.
      {"-m", "0", "a.txt"},
      {"-m", "0", "-c", "a.txt", "n.txt"},
      {"-m", "0", "-l", "a.txt"},
      {"-m", "0", "missing"},
      // -L names every list.
      {"-m", "0", "-L", "a.txt", "n.txt"},
      {"-v", "-m", "1", "-L", "a.txt", "n.txt"},
  };
  ExpectAsGrep(dir, {"--text", "south"}, "grep -i south", situations);
}

// --invert-match shows the lines the job does not find: grep -v's bytes and statuses in the
// same situations, alone and with the other outputs and --max-count.
TEST(FilterE2eTest, InvertMatchAsGrep) {
  TempDir dir;
  WriteFile(dir / "a.txt", "SOUTH ONE\nNORTH\n\nsouthern two\nEAST\nlast, no line end");
  WriteFile(dir / "b.txt", "SOUTH\nsouth\n");
  WriteFile(dir / "n.txt", "NOTHING\n");
  const std::vector<std::vector<std::string>> situations = {
      {"-v", "a.txt"},
      {"--invert-match", "-n", "a.txt", "b.txt", "n.txt"},
      {"-v", "-c", "a.txt", "b.txt"},
      {"-v", "-l", "b.txt", "a.txt", "n.txt"},
      {"-v", "-q", "b.txt"},
      {"-v", "-q", "b.txt", "n.txt"},
      {"-v", "b.txt"},
      {"-v", "-c", "b.txt"},
      {"-v", "-m", "2", "-n", "a.txt", "n.txt"},
      {"-v", "-m", "1", "-c", "a.txt", "b.txt"},
      {"-v", "-o", "a.txt"},
      {"-v", "missing", "a.txt"},
  };
  ExpectAsGrep(dir, {"--text", "south"}, "grep -i south", situations);
  ExpectAsGrep(dir, {"--word", "south"}, "grep -iw south", situations);
}

// Several texts or words in one run are grep's several patterns: the same lines, counts,
// names, parts and statuses, with every output and a list that is not there.
TEST(FilterE2eTest, SeveralSearchesAsGrepWithSeveralPatterns) {
  TempDir dir;
  WriteFile(dir / "a.txt",
            "SOUTH MODEM ONE\nNORTH\nmodem two\nsouthouT\nxaaa ababa\nFIDO, south\n\nlast south");
  WriteFile(dir / "b.txt", "THE MODEM\nnone\n");
  WriteFile(dir / "n.txt", "NOTHING\n");
  const std::vector<std::vector<std::string>> situations = {
      {"a.txt"},
      {"-n", "a.txt", "b.txt", "n.txt"},
      {"-c", "a.txt", "b.txt", "n.txt"},
      {"-v", "-n", "a.txt", "b.txt"},
      {"-v", "-c", "a.txt", "n.txt"},
      {"-m", "2", "-n", "a.txt", "b.txt"},
      {"-l", "n.txt", "a.txt", "b.txt"},
      {"-L", "n.txt", "a.txt", "b.txt"},
      {"-q", "n.txt", "b.txt"},
      {"-q", "n.txt"},
      {"-o", "-n", "a.txt", "b.txt"},
      {"-c", "missing", "a.txt"},
      {"--color=always", "-n", "a.txt"},
  };
  ExpectAsGrep(dir, {"--text", "south", "--text", "modem"}, "grep -i -F -e south -e modem",
               situations);
  ExpectAsGrep(dir, {"--word", "south", "--word", "fido", "--word", "modem"},
               "grep -i -w -F -e south -e fido -e modem", situations);
  // Parts that overlap: the leftmost, the longest where two begin together, then the next
  // from where it ends.
  ExpectAsGrep(dir, {"--text", "out", "--text", "sou", "--text", "south"},
               "grep -i -F -e out -e sou -e south", {{"-o", "a.txt"}, {"-c", "a.txt"}});
  ExpectAsGrep(dir, {"--text", "aa", "--text", "xa", "--text", "ab", "--text", "baba"},
               "grep -i -F -e aa -e xa -e ab -e baba", {{"-o", "-n", "a.txt"}});
}

// The union of `args` run one at a time over `list` (in `cwd`) with -n: each line once, in
// list order, as several searches in one run must show it.
std::string UnionOfSingleRuns(const std::vector<std::vector<std::string>>& searches,
                              const std::vector<std::string>& options, const std::string& list,
                              const std::string& cwd) {
  std::map<std::uint64_t, std::string> lines;
  for (const auto& search : searches) {
    std::vector<std::string> args = search;
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-n", list});
    const FilterRun r = RunFilter(args, cwd);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(args);
    for (std::size_t at = 0; at < r.out.size();) {
      const std::size_t end = r.out.find('\n', at);
      const std::string line = r.out.substr(at, end - at + 1);
      lines.emplace(std::stoull(line), line);
      at = end + 1;
    }
  }
  std::string shown;
  for (const auto& [number, line] : lines) shown += line;
  return shown;
}

// Jobs of every kind together, a job given twice, the values of --area and --number parted by
// commas: a line any of them finds is shown once, in list order; -c counts those lines and -v
// shows the others; --xch and --na belong to the one local search.
TEST(FilterE2eTest, MixedJobsFindTheLinesAnyOfThemFinds) {
  TempDir dir;
  WriteFile(dir / "l.txt",
            Crlf({"SOUTH JERSEY (908) 555-1212 fido", "PHILLY  (215) 555-1212",
                  "NORTH   201-231-4470", "FIDO 1:2606/908", "LOCAL   (908) 231-0001 modem",
                  "ANY     (609) 526-0002", "MODEMS  (503) 555-0138", "nothing at all"}));
  WriteFile(dir / "my.xch", "908\r\n231\r\n526\r\n");
  const std::string path = dir.Path().string();
  struct Case {
    std::vector<std::vector<std::string>> searches;  // one at a time
    std::vector<std::string> together;               // in one run
    std::vector<std::string> options;                // with both
  } const cases[] = {
      {{{"--area", "908"}, {"--area", "201"}}, {"--area", "908", "--area", "201"}, {}},
      {{{"--area", "908"}, {"--area", "201"}}, {"--area=908,201"}, {}},
      {{{"--area", "201"}, {"--area", "215"}, {"--area", "908"}}, {"--area", "201,215,908"}, {}},
      {{{"--text", "modem"}, {"--word", "fido"}}, {"--text", "modem", "--word", "fido"}, {}},
      {{{"--area", "908"}, {"--number", "555-1212"}},
       {"--area", "908", "--number", "555 1212"},
       {}},
      {{{"--number", "609-526-0002"}, {"--number", "503,555-0138"}},
       {"--number", "609-526-0002,503,555-0138"},
       {}},
      {{{"--local", "--na", "--xch", "my.xch"}, {"--text", "philly"}},
       {"--na", "--local", "--text", "philly", "--xch", "my.xch", "--local"},
       {}},
      {{{"--local", "--xch=my.xch"}, {"--area", "201"}},
       {"--area", "201", "--local", "--xch=my.xch"},
       {}},
      {{{"--area", "908"}, {"--word", "fido"}}, {"--word", "fido", "--area", "908"}, {"--classic"}},
      {{{"--local", "--xch", "my.xch"}, {"--text", "philly"}, {"--word", "modem"}},
       {"--local", "--text", "philly", "--word", "modem", "--xch", "my.xch"},
       {"--classic"}},
  };
  for (const Case& c : cases) {
    const std::string what =
        ::testing::PrintToString(c.together) + ::testing::PrintToString(c.options);
    const std::string expected = UnionOfSingleRuns(c.searches, c.options, "l.txt", path);
    std::vector<std::string> args = c.together;
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto run = [&](std::vector<std::string> more) {
      more.insert(more.begin(), args.begin(), args.end());
      more.emplace_back("l.txt");
      return RunFilter(more, path);
    };
    const FilterRun numbered = run({"-n"});
    EXPECT_EQ(numbered.out, expected) << what;
    EXPECT_EQ(numbered.err, "") << what;
    EXPECT_EQ(numbered.status, 0) << what;
    const auto lines = static_cast<std::size_t>(std::count(expected.begin(), expected.end(), '\n'));
    EXPECT_EQ(run({"-c"}).out, std::to_string(lines) + "\n") << what;
    EXPECT_EQ(run({"-v", "-c"}).out, std::to_string(8 - lines) + "\n") << what;
    EXPECT_EQ(run({"-m", "1", "-c"}).out, "1\n") << what;
  }
  // -o: each number and each text that made the line a hit, in line order.
  EXPECT_EQ(
      RunFilter({"--word", "fido", "--area", "908", "--text", "south", "-o", "-n", "l.txt"}, path)
          .out,
      "1:SOUTH\n1:(908) 555-1212\n1:fido\n4:FIDO\n5:(908) 231-0001\n");
}

// -o under --classic: what each classic rule looked at, as it stands in the line: the area
// code in its shape with the number after it, a local exchange with the four bytes read after
// it, a word where it first stands between blanks, each place of a text; one part a line for
// each job, in line order.
TEST(FilterE2eTest, OnlyMatchingShowsWhatTheClassicRulesLookedAt) {
  TempDir dir;
  WriteFile(dir / "l.txt", Crlf({"SOUTH BBS   (908) 555-1234 south", "PINE        (908)231-4470",
                                 "SHORE       908-254-1187, 908 231 9",
                                 "SOUTHERN SOUTH  (201) 231-0001", "Node 11908  908-231-1111"}));
  WriteFile(dir / "dialsift.xch", "908\r\n231\r\n254\r\n");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } const cases[] = {
      {{"--area", "908"}, "1:(908) 555-1234\n2:(908)231-4470\n3:908-254-1187\n"},
      {{"--local"}, "2:231-4470\n3:254-1187\n3:231 9\n5:231-1111\n"},
      {{"--local", "--na"}, "2:231-4470\n3:254-1187\n3:231 9\n4:231-0001\n5:231-1111\n"},
      {{"--word", "south"}, "1:SOUTH\n"},
      {{"--text", "south"}, "1:SOUTH\n1:south\n4:SOUTH\n4:SOUTH\n"},
      {{"--area", "201", "--word", "south", "--local"},
       "1:SOUTH\n2:231-4470\n3:254-1187\n3:231 9\n4:(201) 231-0001\n5:231-1111\n"},
      {{"--area", "908", "-v"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--classic", "-o", "-n", "l.txt"});
    const FilterRun r = RunFilter(args, dir.Path());
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(args);
  }
}

// --color=always: grep's colours and escape sequences byte for byte, the places of the text or
// word highlighted; never, and auto where standard output is no terminal, add nothing.
TEST(FilterE2eTest, ColourAsGrep) {
  TempDir dir;
  WriteFile(dir / "a.txt", "SOUTH ONE south\nNORTH\nsouthsouth (908) 555-1234\n");
  WriteFile(dir / "b.txt", "THE SOUTH\n");
  const std::vector<std::vector<std::string>> situations = {
      {"a.txt"},
      {"-n", "a.txt", "b.txt"},
      {"-c", "a.txt", "b.txt"},
      {"-l", "a.txt", "b.txt"},
      {"-o", "-n", "a.txt", "b.txt"},
      {"-v", "-n", "a.txt", "b.txt"},
      {"-h", "-n", "a.txt", "b.txt"},
  };
  ExpectAsGrep(dir, {"--text", "south", "--color=always"}, "grep -i south --color=always",
               situations);
  ExpectAsGrep(dir, {"--word", "south", "--color=always"}, "grep -iw south --color=always",
               situations);
  // The number as it stands in the line, as -o has it.
  EXPECT_EQ(RunFilter({"--area", "908", "--colour=always", "a.txt"}, dir.Path()).out,
            "southsouth \33[01;31m\33[K(908) 555-1234\33[m\33[K\n");
  const std::string plain = RunFilter({"--text", "south", "-n", "a.txt"}, dir.Path()).out;
  for (const char* when : {"--color", "--color=auto", "--colour=never"}) {
    EXPECT_EQ(RunFilter({"--text", "south", when, "-n", "a.txt"}, dir.Path()).out, plain) << when;
  }
  const FilterRun bad = RunFilter({"--text", "south", "--color=yes", "a.txt"}, dir.Path());
  EXPECT_EQ(bad.err, "dialsift: --color: 'yes' is not 'never', 'always' or 'auto'\n" + kTryHelp);
  EXPECT_EQ(bad.status, 2);
}

// -A, -B, -C and -NUM show the lines around each hit: grep's bytes and statuses in the same
// situations, groups that touch merged and "--" between those that do not, alone and with the
// other outputs, --max-count, --invert-match and colour, and over two lists.
TEST(FilterE2eTest, ContextAsGrep) {
  TempDir dir;
  WriteFile(dir / "a.txt",
            "SOUTH ONE\nnorth\neast\nsouth two\nwest\nmiddle\nmore\nend\nSOUTHERN three\n"
            "last, no line end");
  WriteFile(dir / "b.txt", "north\nsouth four\n");
  WriteFile(dir / "n.txt", "NOTHING\n");
  const std::vector<std::vector<std::string>> situations = {
      {"-A1", "a.txt"},
      {"-B", "2", "-n", "a.txt", "b.txt"},
      {"-C1", "-n", "a.txt", "b.txt", "n.txt"},
      {"-C", "4", "a.txt"},
      {"-2", "-n", "a.txt"},
      {"--context=1", "-h", "a.txt", "b.txt"},
      {"--after-context=2", "--before-context", "1", "-n", "a.txt"},
      // -C stands for whichever of -A and -B is not given, in any order.
      {"-A", "1", "-C", "3", "-n", "a.txt"},
      {"-C", "3", "-B", "0", "-n", "a.txt"},
      // No lines around the hits, but the groups still set apart.
      {"-A0", "a.txt", "b.txt"},
      {"-m", "1", "-A", "3", "-n", "a.txt", "b.txt"},
      {"-m2", "-B1", "-n", "a.txt"},
      {"-m", "1", "-A", "9", "a.txt"},
      {"-v", "-A1", "-n", "a.txt", "b.txt"},
      {"-v", "-m", "2", "-C1", "a.txt"},
      {"-c", "-C2", "a.txt", "b.txt"},
      {"-l", "-C2", "a.txt", "b.txt", "n.txt"},
      {"-L", "-A1", "a.txt", "n.txt"},
      {"-q", "-A1", "a.txt"},
      {"-o", "-B1", "-n", "a.txt"},
      {"-Z", "-A1", "a.txt", "b.txt"},
      {"--color=always", "-n", "-C1", "a.txt", "b.txt"},
      {"--color=always", "-v", "-B1", "a.txt"},
      {"-A1", "missing", "a.txt"},
      {"-A", "x", "a.txt"},
      {"-C", "-1", "a.txt"},
  };
  ExpectAsGrep(dir, {"--text", "south"}, "grep -i -F south", situations);
  ExpectAsGrep(dir, {"--word", "south"}, "grep -i -w south",
               {{"-C1", "-n", "a.txt", "b.txt"}, {"-B3", "-v", "a.txt"}});
  // Several searches: the lines around a line any of them finds.
  ExpectAsGrep(dir, {"--text", "south", "--text", "east"}, "grep -i -F -e south -e east",
               {{"-C1", "-n", "a.txt", "b.txt"}, {"-v", "-B1", "a.txt"}, {"-m2", "-A2", "a.txt"}});
  const FilterRun bad = RunFilter({"--text", "south", "-A", "x", "a.txt"}, dir.Path());
  EXPECT_EQ(bad.err,
            "dialsift: --after-context: 'x' is not a whole number of 0 or more\n" + kTryHelp);
}

// The lines around a hit are those of its own list: never from the list before or after it,
// nor from another member of its archive.
TEST(FilterE2eTest, ContextNeverCrossesFromOneListOrMemberToTheNext) {
  TempDir dir;
  WriteFile(dir / "a.txt", "before a\nSOUTH A\n");
  WriteArchive(dir / "two.zip", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
               {{"ONE.TXT", "one\r\nSOUTH ONE\r\n"}, {"TWO.TXT", "SOUTH TWO\r\nafter two\r\n"}});
  const FilterRun r = RunFilter({"--text", "south", "-C", "2", "-n", "a.txt", "two.zip", "-"},
                                dir.Path(), "from the pipe\nSOUTH IN\n");
  EXPECT_EQ(r.out,
            "a.txt-1-before a\na.txt:2:SOUTH A\n--\n"
            "two.zip:ONE.TXT-1-one\ntwo.zip:ONE.TXT:2:SOUTH ONE\n--\n"
            "two.zip:TWO.TXT:1:SOUTH TWO\ntwo.zip:TWO.TXT-2-after two\n--\n"
            "(standard input)-1-from the pipe\n(standard input):2:SOUTH IN\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// The records of `bytes` ended by `end`, sorted: grep walks a folder in the order its entries
// come, the filter form in byte order of their names.
std::vector<std::string> SortedRecords(const std::string& bytes, char end) {
  std::vector<std::string> records;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t stop = std::min(bytes.find(end, at), bytes.size() - 1);
    records.push_back(bytes.substr(at, stop + 1 - at));
    at = stop + 1;
  }
  std::sort(records.begin(), records.end());
  return records;
}

// -L, -Z, -s, --include, --exclude and --exclude-dir side by side with grep in the same
// situations: the same records on standard output, the same lines on standard error, the
// same status, on every thread count.
TEST(FilterE2eTest, NameOptionsAsGrep) {
  TempDir dir;
  std::filesystem::create_directories(dir / "d/sub");
  WriteFile(dir / "a.txt", "SOUTH ONE\nNORTH\n");
  WriteFile(dir / "n.txt", "NOTHING\n");
  WriteFile(dir / "d/c.txt", "SOUTH C\n");
  WriteFile(dir / "d/e.lst", "ANOTHER SOUTH\n");
  WriteFile(dir / "d/sub/y.txt", "SOUTH Y\nSOUTH Y2\n");
  WriteFile(dir / "d/sub/z.TXT", "SOUTH Z\n");
  const std::string in = "SOUTH IN\n";
  WriteFile(dir / "in", in);
  const std::vector<std::vector<std::string>> situations = {
      {"-L", "a.txt", "n.txt", "d"},
      {"-L", "a.txt"},
      {"-L", "n.txt"},
      {"-L", "missing", "n.txt"},
      {"-c", "-L", "a.txt", "n.txt"},
      {"-L", "-l", "a.txt", "n.txt"},
      {"-l", "-L", "a.txt", "n.txt"},
      {"-q", "-L", "n.txt"},
      {"-Z", "a.txt", "d"},
      {"-Z", "a.txt"},
      {"-Zc", "a.txt", "n.txt", "d"},
      {"--null", "-l", "a.txt", "n.txt", "d"},
      {"-ZL", "a.txt", "n.txt", "d"},
      {"-Zn", "a.txt", "d", "-"},
      {"-s", "missing", "a.txt"},
      {"--no-messages", "-c", "n.txt", "missing"},
      {"-s", "-q", "missing", "n.txt"},
      {"-sL", "missing", "n.txt"},
      {"--include=*.txt", "a.txt", "n.txt", "d"},
      {"--include", "*.TXT", "d"},
      {"--include=*.lst", "--include=*.TXT", "d", "a.txt"},
      {"--exclude=*.lst", "d", "missing"},
      {"--exclude=c*", "--include=*.txt", "d"},
      {"--include=*.txt", "--exclude=c*", "d"},
      {"--exclude=*.txt", "--include=c*", "d"},
      {"--exclude=a.txt", "./a.txt", "d/../a.txt", "-"},
      {"--exclude=d/c.txt", "d/c.txt", "d"},
      {"--exclude=*", "-"},
      {"--exclude-dir=sub", "d"},
      {"--exclude-dir=d", "d", "a.txt"},
      {"--exclude-dir=d", "./d/"},
      {"--exclude-dir=*", "./d/"},
      {"--exclude-dir=s*", "--exclude-dir=x", "--include=*.txt", "d"},
      {"--exclude-dir=*.txt", "a.txt"},
  };
  for (const auto& words : situations) {
    std::string grep = "cd " + support::ShellQuote(dir.Path().string()) + " && grep -r -i south";
    std::vector<std::string> args = {"--text", "south"};
    for (const std::string& w : words) {
      args.push_back(w);
      grep += " " + support::ShellQuote(w);
    }
    grep += " < in";
    const std::string grep_out = support::ShellOutput(grep + " 2>/dev/null");
    const std::string grep_err = support::ShellOutput(grep + " 2>&1 >/dev/null");
    const std::string grep_status = support::ShellOutput(grep + " >/dev/null 2>&1; echo $?");
    const bool names_alone = std::any_of(words.begin(), words.end(), [](const std::string& w) {
      return !w.starts_with("--") && w.find_first_of("lL") != std::string::npos;
    });
    const bool null = std::find(words.begin(), words.end(), "--null") != words.end() ||
                      std::any_of(words.begin(), words.end(),
                                  [](const std::string& w) { return w.starts_with("-Z"); });
    const char end = names_alone && null ? '\0' : '\n';
    for (const char* threads : {"-j1", "-j3", "-j16"}) {
      std::vector<std::string> with = args;
      with.insert(with.begin() + 2, threads);
      const FilterRun r = RunFilter(with, dir.Path(), in);
      const std::string what = threads + ::testing::PrintToString(words);
      EXPECT_EQ(SortedRecords(r.out, end), SortedRecords(grep_out, end)) << what;
      std::string err = r.err;
      for (std::size_t at = 0; (at = err.find("dialsift: ", at)) != std::string::npos;) {
        err.replace(at, 10, "grep: ");
      }
      EXPECT_EQ(err, grep_err) << what;
      EXPECT_EQ(std::to_string(r.status) + "\n", grep_status) << what;
    }
  }
  // Within a folder, in byte order of the names, each name followed by its NUL.
  const FilterRun null_names = RunFilter({"--text", "south", "-lZ", "d"}, dir.Path());
  EXPECT_EQ(null_names.out, std::string("d/c.txt\0d/e.lst\0d/sub/y.txt\0d/sub/z.TXT\0", 40));
}

// --include and --exclude pick an archive's members by their base names, and the archive
// itself as any list, named on the command line or found in a folder.
TEST(FilterE2eTest, IncludeAndExcludePickArchiveMembersByTheirBaseNames) {
  const Collection c;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } const cases[] = {
      {{"--include=*.TXT", "--include=*.zip", "tree"},
       "tree/lists.zip:DIR/PA.TXT:" + kPa[0] + "\n"},
      {{"--exclude=PA.TXT", "tree/lists.zip", "tree/pa.gz"}, "tree/pa.gz:" + kPa[0] + "\n"},
      {{"--exclude=DIR*", "tree/lists.zip"}, "tree/lists.zip:DIR/PA.TXT:" + kPa[0] + "\n"},
      {{"--include=*.zip", "--include=P*", "tree"}, "tree/lists.zip:DIR/PA.TXT:" + kPa[0] + "\n"},
      {{"--exclude=*.zip", "--exclude-dir=sub", "tree"},
       "tree/nj.txt:" + kNj[0] + "\ntree/nj.txt:" + kNj[2] + "\ntree/pa.gz:" + kPa[0] + "\n"},
  };
  for (const Case& k : cases) {
    std::vector<std::string> args = {"--text", "south"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    const FilterRun r = RunFilter(args, c.Path());
    EXPECT_EQ(r.out, k.out) << ::testing::PrintToString(k.args);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(k.args);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(k.args);
  }
}

// A failed write to standard output ends the run with a message; a closed pipe quietly, with
// status 0 (the reader took what it wanted), or 2 after an error met before it.
TEST(FilterE2eTest, WriteErrorsEndTheRun) {
  TempDir dir;
  std::vector<std::string> lines(20000, "SOUTH JERSEY BBS (908) 555-1234");
  WriteFile(dir / "big.txt", Crlf(lines));
  const std::string run = "cd " + support::ShellQuote(dir.Path().string()) + " && " +
                          support::ShellQuote(support::BinaryPath()) + " --text south big.txt";
  EXPECT_EQ(support::ShellOutput(run + " 2>&1 >/dev/full; echo $?"),
            "dialsift: write error: No space left on device\n2\n");
  EXPECT_EQ(support::ShellOutput(run + " 2>&1 | head -1"), lines[0] + "\n");
  // With SIGPIPE ignored the write fails instead; still nothing is said.
  EXPECT_EQ(support::ShellOutput("trap '' PIPE; " + run + " 2>" + support::ShellQuote(dir / "err") +
                                 " | head -1"),
            lines[0] + "\n");
  EXPECT_EQ(ReadFile(dir / "err"), "");
  const std::string in_dir = "cd " + support::ShellQuote(dir.Path().string()) + " && ";
  const auto pipe_status = [&](const std::string& command) {
    return support::ShellOutput("bash -c " +
                                support::ShellQuote(in_dir + command +
                                                    " 2>/dev/null | head -1 >/dev/null;"
                                                    " echo ${PIPESTATUS[0]}"));
  };
  const std::string dialsift = support::ShellQuote(support::BinaryPath());
  EXPECT_EQ(pipe_status(dialsift + " --text south big.txt"), "0\n");
  EXPECT_EQ(pipe_status(dialsift + " --text south missing big.txt"), "2\n");
}

// A closed standard output is a write error, and a closed standard input an error for the
// list "-", with grep's statuses; --quiet writes nothing, so its output may be closed.
TEST(FilterE2eTest, ClosedStandardStreamsAreErrorsAsInGrep) {
  TempDir dir;
  WriteFile(dir / "a.txt", Crlf({"South Jersey (908) 555-1234", "North"}));
  const std::string in_dir = "cd " + support::ShellQuote(dir.Path().string()) + " && ";
  const std::string write_error = "dialsift: write error: Bad file descriptor\n";
  const std::string input_error = "dialsift: (standard input): Bad file descriptor\n";
  struct Case {
    std::string ours;  // after "dialsift --text south": the lists and the redirections
    std::string grep;  // after "grep -i south", standard output not given to the test
    std::string err;   // dialsift's standard error
    int status;        // dialsift's and grep's
  };
  const Case cases[] = {
      {"a.txt >&-", "a.txt >&-", write_error, 2},
      {"-c a.txt >&-", "-c a.txt >&-", write_error, 2},
      {"-l a.txt >&-", "-l a.txt >&-", write_error, 2},
      {"-q a.txt >&-", "-q a.txt >&-", "", 0},
      {"<&- >/dev/null", "<&- >/dev/null", input_error, 2},
      {"- a.txt <&- >/dev/null", "- a.txt <&- >/dev/null", input_error, 2},
      {"a.txt <&- >/dev/null", "a.txt <&- >/dev/null", "", 0},
      {"-q - <&-", "-q - <&-", input_error, 2},
  };
  for (const Case& c : cases) {
    const std::string ours =
        support::ShellOutput(in_dir + support::ShellQuote(support::BinaryPath()) +
                             " --text south " + c.ours + " 2>err; echo $?; cat err");
    EXPECT_EQ(ours, std::to_string(c.status) + "\n" + c.err) << c.ours;
    const std::string grep =
        support::ShellOutput(in_dir + "grep -i south " + c.grep + " 2>/dev/null; echo $?");
    EXPECT_EQ(grep, std::to_string(c.status) + "\n") << c.grep;
  }
  // Told before any list is read: with nothing found too, where grep, having written nothing,
  // says nothing.
  EXPECT_EQ(support::ShellOutput(in_dir + support::ShellQuote(support::BinaryPath()) +
                                 " --text modem a.txt 2>&1 >&-; echo $?"),
            write_error + "2\n");
}

// A list that is standard output's own file, appended to or not empty, is not searched: it
// would read the lines the run writes. The other lists are; the messages and the status are
// grep's. Output without lines (-c) cannot grow it.
TEST(FilterE2eTest, ListThatIsTheOutputIsNotSearched) {
  const std::string dialsift = support::ShellQuote(support::BinaryPath());
  struct Case {
    std::string ours;  // after "dialsift --text south"; the folder holds a.txt and b.txt
    std::string grep;  // after "grep -i south", the same situation
    std::string err;   // the message's name and status, from both
  } const cases[] = {
      {"a.txt b.txt >> a.txt", "a.txt b.txt >> a.txt", "a.txt|2"},
      {"-j1 . >> ./a.txt", "-r . >> ./a.txt", "./a.txt|2"},
      {"-j4 . >> ./a.txt", "-r . >> ./a.txt", "./a.txt|2"},
      {"< a.txt >> a.txt", "< a.txt >> a.txt", "(standard input)|2"},
      {"-c a.txt >> a.txt", "-c a.txt >> a.txt", "|0"},
  };
  for (const Case& c : cases) {
    for (const bool grep : {false, true}) {
      TempDir dir;
      WriteFile(dir / "a.txt", Crlf({"South A"}));
      WriteFile(dir / "b.txt", Crlf({"South B"}));
      const std::string command =
          grep ? "grep -i south " + c.grep : dialsift + " --text south " + c.ours;
      const std::string got =
          support::ShellOutput("cd " + support::ShellQuote(dir.Path().string()) + " && " + command +
                               " 2>err; echo \"$?\"; cat err");
      const std::string name = c.err.substr(0, c.err.find('|'));
      const std::string status = c.err.substr(c.err.find('|') + 1);
      const std::string message = name.empty() ? ""
                                               : (grep ? "grep: " : "dialsift: ") + name +
                                                     ": input file is also the output\n";
      EXPECT_EQ(got, status + "\n" + message) << command;
      // The list keeps its own line and gets the other list's hit alone.
      if (!name.empty() && name != "(standard input)") {
        EXPECT_EQ(ReadFile(dir / "a.txt").substr(0, 9), "South A\r\n") << command;
        EXPECT_EQ(ReadFile(dir / "a.txt").find("South A", 1), std::string::npos) << command;
      }
    }
  }
}

// What each job gives over the collection in `cwd`, as one text.
std::string EveryJob(const std::string& cwd) {
  std::string all;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--local", "tree"},
                                               {"--local", "--na", "-c", "tree"},
                                               {"--area", "908", "-n", "tree"},
                                               {"--text", "south", "tree"},
                                               {"--word", "south", "-l", "tree"}}) {
    const FilterRun r = RunFilter(args, cwd);
    all += r.out + r.err + "status " + std::to_string(r.status) + "\n";
  }
  return all;
}

bool Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Nothing is written in this form: every job runs the same on a read-only bind mount and on
// a read-only file system (an ext2 image where this machine mounts one, else a tmpfs).
TEST(FilterE2eTest, ReadOnlyCollections) {
  const Collection c;
  const std::string expected = EveryJob(c.Path());
  ASSERT_NE(expected.find("status 0"), std::string::npos) << expected;
  const std::string report = InChild([&]() -> std::string {
    if (std::string why = support::EnterPrivateMounts(); !why.empty()) return why;
    const std::string root = c.Path();
    if (::mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      return std::string(support::kSkip) + "read-only bind mount refused: " + std::strerror(errno);
    }
    std::string failures;
    if (::mkdir((root + "/probe").c_str(), 0755) == 0 || errno != EROFS) {
      failures += "the bind mount is not read-only\n";
    }
    if (EveryJob(root) != expected) failures += "bind mount: " + EveryJob(root);
    return failures;
  });
  DIALSIFT_SKIP_IF_NOT_STAGED(report);
  EXPECT_EQ(report, "");

  const TempDir work;
  const std::string image_report = InChild([&]() -> std::string {
    const std::string image = work / "lists.img";
    const std::string mnt = work / "mnt";
    std::filesystem::create_directory(mnt);
    const bool built = Shell("mkfs.ext2 -q -d " + support::ShellQuote(c.Path()) + " -F " +
                             support::ShellQuote(image) + " 4M");
    if (std::string why = support::EnterPrivateMounts(); !why.empty()) return why;
    std::string kind = "ext2 image";
    if (!built ||
        !Shell("mount -o loop,ro " + support::ShellQuote(image) + " " + support::ShellQuote(mnt))) {
      // Loop devices are root's alone; a user namespace may mount a tmpfs and make it read-only.
      kind = "tmpfs";
      if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) {
        return std::string(support::kSkip) + "tmpfs mount refused: " + std::strerror(errno);
      }
      std::filesystem::copy(
          c.Path(), mnt,
          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
      if (::mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        return std::string(support::kSkip) + "read-only remount refused: " + std::strerror(errno);
      }
    }
    const std::string got = EveryJob(mnt);
    return got == expected ? "" : kind + ": " + got;
  });
  DIALSIFT_SKIP_IF_NOT_STAGED(image_report);
  EXPECT_EQ(image_report, "");
}

// A local search whose hits pass the bound where the classic search moves them to a temporary
// file: here nothing is held, so no file is written, which a file-size limit of 0 would stop.
TEST(FilterE2eTest, LargeLocalResultWritesNoFile) {
  TempDir dir;
  std::string list;
  const std::string line = "SOUTH JERSEY BBS (908) 555-1234 AND 908-525-0000\r\n";
  const std::size_t lines = (std::size_t{40} << 20) / line.size();
  list.reserve(lines * line.size());
  for (std::size_t i = 0; i < lines; ++i) list += line;
  WriteFile(dir / "big.txt", list);
  WriteFile(dir / "dialsift.xch", "908\n525\n555\n");
  // The run's last line is its status; awk counts the lines before.
  const std::string out = support::ShellOutput(
      "cd " + support::ShellQuote(dir.Path().string()) + " && (ulimit -f 0; " +
      support::ShellQuote(support::BinaryPath()) +
      " --local big.txt 2>&1; echo \"status $?\") | awk 'END { print NR - 1, $0 }'");
  EXPECT_EQ(out, std::to_string(lines) + " status 0\n");
}

// Depth-first, each folder's entries in byte order of their names, hidden ones included;
// below the top, links, pipes and other non-files are skipped without a word.
TEST(FilterE2eTest, FoldersWalkedInByteOrderOfEachFoldersNames) {
  TempDir dir;
  std::filesystem::create_directories(dir / "w/a/c");
  for (const char* name : {"w/a.txt", "w/a-", "w/B", "w/.z", "w/a/b", "w/a/c/d", "w/a/Z"}) {
    WriteFile(dir / name, Crlf({std::string("SOUTH ") + name}));
  }
  ::symlink("a.txt", (dir / "w/link").c_str());
  ::symlink("a", (dir / "w/folder-link").c_str());
  ::mkfifo((dir / "w/fifo").c_str(), 0644);
  const FilterRun r = RunFilter({"--text", "south", "-l", "w/"}, dir.Path());
  EXPECT_EQ(r.out, "w/.z\nw/B\nw/a/Z\nw/a/b\nw/a/c/d\nw/a-\nw/a.txt\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Given at the top, a link to a folder is walked under the name given.
  EXPECT_EQ(RunFilter({"--text", "south", "-l", "w/folder-link"}, dir.Path()).out,
            "w/folder-link/Z\nw/folder-link/b\nw/folder-link/c/d\n");
}

// To a terminal, list bytes and names show as the classic console shows list text; to a
// file they are the list's own.
TEST(FilterE2eTest, TerminalShowsListBytesSafely) {
  DIALSIFT_SKIP_WITHOUT_TMUX();
  TempDir dir;
  const std::string evil = "EVIL (908) 555-9999 \x1b[2J\x1b]0;owned\x07 end";
  const std::string name = "caf\x82\x1b[2J.txt";
  WriteFile(dir / name, Crlf({"FIRST LINE", evil}));
  const support::TerminalRun utf8 = support::RunInTmux({"--area", "908", "-H", name}, dir.Path());
  EXPECT_EQ(utf8.screen,
            "caf\xC3\xA9\xE2\x86\x90[2J.txt:EVIL (908) 555-9999 \xE2\x86\x90[2J\xE2\x86\x90]0;"
            "owned\xE2\x80\xA2 end\n")
      << utf8.screen;
  const support::TerminalRun missing =
      support::RunInTmux({"--area", "908", "\x1b[2Jgone"}, dir.Path());
  EXPECT_EQ(missing.screen, "dialsift: \xE2\x86\x90[2Jgone: No such file or directory\n")
      << missing.screen;
  EXPECT_EQ(RunFilter({"--area", "908", name}, dir.Path()).out, evil + "\n");
}

// A read that fails in the middle of a list: its hits before the failure, the message in its
// place, and the next list searched; the status says an error happened.
TEST(FilterE2eTest, ReadErrorMidListIsThatListsErrorAndTheRunGoesOn) {
  TempDir dir;
  std::vector<std::string> lines;
  for (int i = 0; i < 20000; ++i) lines.push_back("SOUTH BOARD " + std::to_string(i));
  const std::string big = Crlf(lines);
  WriteFile(dir / "big.txt", big);
  WriteFile(dir / "z.txt", Crlf({"SOUTH LAST"}));
  const std::uint64_t from = std::uint64_t{300} << 10;  // past the reader's first block
  const support::SyscallFaults faults{dir / "big.txt", from, EIO, 0};
  const support::FaultedRun faulted =
      RunBothStreamsWithFaults({"--text", "south", "-c", "big.txt", "z.txt"}, dir.Path(), faults);
  if (!faulted.refused.empty()) DIALSIFT_CANNOT_STAGE(faulted.refused);
  ASSERT_TRUE(faulted.failed_at.has_value());
  EXPECT_EQ(faulted.run.out, "dialsift: big.txt: Input/output error\nz.txt:1\n");
  EXPECT_EQ(faulted.run.status, 2);
  // The lines: every hit of the whole lines read before the failure.
  const support::FaultedRun shown =
      RunBothStreamsWithFaults({"--text", "south", "-h", "big.txt", "z.txt"}, dir.Path(), faults);
  ASSERT_TRUE(shown.failed_at.has_value());
  const auto whole = static_cast<std::ptrdiff_t>(big.rfind("\r\n", *shown.failed_at - 1) + 2);
  const auto read = std::count(big.begin(), big.begin() + whole, '\n');
  EXPECT_EQ(shown.run.out, support::Lf({lines.begin(), lines.begin() + read}) +
                               "dialsift: big.txt: Input/output error\nSOUTH LAST\n");
  EXPECT_EQ(shown.run.status, 2);
}

// --- Many lists at once ------------------------------------------------------------------

// Hundreds of small lists in folders, with archives among them, a broken one, a list long
// enough to be searched at its turn and a list that ends at a Ctrl-Z: every job and output
// gives, on many threads, the bytes and status of one thread.
struct ManyLists {
  TempDir dir;
  ManyLists() {
    const std::vector<std::string> kinds = {
        "SOUTH SHORE BBS      (908) 555-", "NORTH STAR           (201) 525-",
        "THE 908 LINE         908-525-",   "SOUTHERN CROSS       (609) 444-",
        "PLAIN BOARD          (412) 123-",
    };
    for (int d = 0; d < 6; ++d) {
      const std::string folder = "tree/d" + std::to_string(d);
      std::filesystem::create_directories(dir / folder);
      for (int l = 0; l < 50; ++l) {
        std::vector<std::string> lines;
        const int n = (d * 50 + l) % 13;
        for (int i = 0; i < n; ++i) {
          lines.push_back(kinds[static_cast<std::size_t>((d + l + i * 3) % 5)] +
                          std::to_string(1000 + d * 100 + l + i));
        }
        std::string bytes = (l % 4 == 0) ? support::Lf(lines) : Crlf(lines);
        if (l == 7) bytes += "\x1aSOUTH AFTER THE END (908) 555-0000\r\n";
        WriteFile(dir / (folder + "/l" + std::to_string(100 + l) + ".txt"), bytes);
      }
      WriteArchive(dir / (folder + "/lists.zip"), ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_GZIP,
                   {{"A.TXT", Crlf({kinds[0] + "1111", kinds[4] + "2222"})},
                    {"B.TXT", Crlf({kinds[1] + "3333", kinds[2] + "4444"})}});
      WriteArchive(dir / (folder + "/one.gz"), ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP,
                   {{"data", Crlf({kinds[3] + "5555", kinds[0] + "6666"})}});
    }
    // A .gz cut short: some of its lines come before its error.
    std::vector<std::string> cut_lines;
    for (int i = 0; i < 40000; ++i) cut_lines.push_back("SOUTH CUT (908) 555-" + std::to_string(i));
    WriteArchive(dir / "whole.gz", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP,
                 {{"data", Crlf(cut_lines)}});
    const std::string gz = ReadFile(dir / "whole.gz");
    WriteFile(dir / "tree/d2/cut.gz", gz.substr(0, gz.size() / 2));
    std::filesystem::remove(dir / "whole.gz");
    // Past the size from which a list is searched at its turn rather than ahead.
    std::vector<std::string> big;
    for (int i = 0; i < 300000; ++i) {
      big.push_back(i % 1000 == 0 ? kinds[static_cast<std::size_t>(i / 1000 % 5)] + "7777"
                                  : "FILLER LINE OF A LONG LIST " + std::to_string(i));
    }
    WriteFile(dir / "tree/d3/m-big.txt", Crlf(big));
    WriteFile(dir / "dialsift.xch", "908\r\n555\r\n525\r\n");
  }
  std::string Path() const { return dir.Path().string(); }
};

TEST(FilterThreadsE2eTest, ManyListsGiveTheBytesOfOneThread) {
  const ManyLists many;
  const std::vector<std::vector<std::string>> jobs = {{"--text", "south"},
                                                      {"--word", "south"},
                                                      {"--area", "908"},
                                                      {"--local"},
                                                      {"--local", "--na"}};
  const std::vector<std::vector<std::string>> outputs = {
      {}, {"-n"}, {"-c"}, {"-l"}, {"-q"}, {"-LZ"}, {"-snZ", "--include=l1*", "--exclude-dir=d1"}};
  for (const auto& job : jobs) {
    for (const auto& output : outputs) {
      // Its lines hold NUL bytes: shown as text.
      std::vector<std::string> args = job;
      args.push_back("-a");
      args.insert(args.end(), output.begin(), output.end());
      const std::vector<std::string> lists = {"missing", "tree/d0", "-", "tree"};
      std::vector<std::string> one = args;
      one.push_back("-j1");
      one.insert(one.end(), lists.begin(), lists.end());
      const FilterRun reference = RunFilter(one, many.Path(), Crlf({"SOUTH PIPE (908) 555-1"}));
      args.insert(args.end(), lists.begin(), lists.end());
      for (const char* threads : {"-j2", "-j8"}) {
        std::vector<std::string> multi = args;
        multi.insert(multi.end() - static_cast<std::ptrdiff_t>(lists.size()), threads);
        const FilterRun r = RunFilter(multi, many.Path(), Crlf({"SOUTH PIPE (908) 555-1"}));
        const std::string what = threads + ::testing::PrintToString(args);
        EXPECT_EQ(r.out, reference.out) << what;
        EXPECT_EQ(r.err, reference.err) << what;
        EXPECT_EQ(r.status, reference.status) << what;
      }
      if (output.empty() && job[0] == "--text") {
        // What the reference itself shows: the errors in list order, the hits around them.
        EXPECT_NE(reference.out.find("tree/d0/l102.txt:SOUTH"), std::string::npos);
        EXPECT_NE(reference.out.find("tree/d2/cut.gz:SOUTH CUT (908) 555-0\n"), std::string::npos);
        EXPECT_NE(reference.out.find("tree/d3/m-big.txt:SOUTH SHORE BBS"), std::string::npos);
        EXPECT_NE(reference.out.find("(standard input):SOUTH PIPE"), std::string::npos);
        EXPECT_EQ(reference.out.find("AFTER THE END"), std::string::npos);
        EXPECT_EQ(reference.err.substr(0, 45), "dialsift: missing: No such file or directory\n");
        EXPECT_NE(reference.err.find("dialsift: tree/d2/cut.gz: "), std::string::npos);
        EXPECT_EQ(reference.status, 2);
      }
      if (output == std::vector<std::string>{"-q"}) {
        EXPECT_EQ(reference.err, "dialsift: missing: No such file or directory\n");
        EXPECT_EQ(reference.status, 0);
      }
    }
  }
}

// Both streams together, in the order written, with a list in the middle that cannot be read
// at all and one cut short: the same on every thread count.
TEST(FilterThreadsE2eTest, ErrorsMidRunTakeTheirTurnAmongTheHits) {
  const ManyLists many;
  const auto run = [&](const char* threads, const std::vector<std::string>& output) {
    std::vector<std::string> args = {"--text", "south", threads};
    args.insert(args.end(), output.begin(), output.end());
    args.push_back("tree");
    return RunBothStreamsWithFaults(
        args, many.Path(), support::SyscallFaults{many.dir / "tree/d1/l120.txt", 0, EIO, 0});
  };
  for (const auto& output : std::vector<std::vector<std::string>>{{}, {"-c"}, {"-l"}}) {
    const support::FaultedRun one = run("-j1", output);
    if (!one.refused.empty()) DIALSIFT_CANNOT_STAGE(one.refused);
    const std::string error = "dialsift: tree/d1/l120.txt: Input/output error\n";
    const std::size_t at = one.run.out.find(error);
    ASSERT_NE(at, std::string::npos) << one.run.out;
    // The lists before it are shown before its message, those after it after.
    EXPECT_NE(one.run.out.rfind("tree/d1/l119.txt", at), std::string::npos);
    EXPECT_NE(one.run.out.find("tree/d1/l121.txt", at), std::string::npos);
    EXPECT_EQ(one.run.status, 2);
    const support::FaultedRun many_threads = run("-j8", output);
    EXPECT_EQ(many_threads.run.out, one.run.out) << ::testing::PrintToString(output);
    EXPECT_EQ(many_threads.run.status, one.run.status);
  }
}

// --- One list long enough to be searched in pieces ---------------------------------------

// The bytes of a list past the size from which a regular file is searched in pieces on every
// core: mixed line ends, lines past 255 bytes, a Ctrl-Z near its end with hits after it.
const std::string& LongListBytes() {
  static const std::string bytes = [] {
    std::mt19937 random(1981);
    const std::vector<std::string> codes = {"525", "231", "526", "908"};
    const char* const ends[] = {"\r\n", "\r\n", "\r\n", "\n", "\r"};
    std::string b;
    while (b.size() < (std::size_t{17} << 19)) {
      b += support::RandomBoardLine(random, codes);
      if (random() % 7 == 0) b += " South Jersey";
      b += random() % 60 == 0 ? ends[random() % 5] : "\r\n";
    }
    return b + "\x1aSOUTH JERSEY BBS (908) 525-1111 AFTER THE END\r\n";
  }();
  return bytes;
}

// That list, named on the command line and found in a folder, each between small lists.
struct LongList {
  TempDir dir;
  const std::string& bytes = LongListBytes();
  LongList() {
    std::filesystem::create_directories(dir / "tree");
    WriteFile(dir / "big.txt", bytes);
    std::filesystem::create_hard_link(dir / "big.txt", dir / "tree/big.txt");
    WriteFile(dir / "first.txt", Crlf({kNj[0], kNj[1]}));
    WriteFile(dir / "last.txt", Crlf({kNj[3], kPa[0]}));
    WriteFile(dir / "tree/a.txt", Crlf({kNj[0], kNj[1]}));
    WriteFile(dir / "tree/c.txt", Crlf({kNj[3], kPa[0]}));
    WriteFile(dir / "dialsift.xch", "908\r\n525\r\n231\r\n526\r\n555\r\n");
  }
  std::string Path() const { return dir.Path().string(); }
};

const std::vector<std::vector<std::string>> kEveryJob = {
    {"--text", "south"}, {"--word", "south"}, {"--area", "908"}, {"--local"}, {"--local", "--na"}};

// Every job and output: on many threads the bytes and status of one thread, the long list's
// hits in list order between those of the lists around it.
TEST(FilterThreadsE2eTest, ListSearchedInPiecesGivesTheBytesOfOneThread) {
  const LongList list;
  const std::vector<std::vector<std::string>> outputs = {
      {}, {"-n"}, {"-c"}, {"-l"}, {"-q"}, {"-LZ"}, {"-snZ", "--include=l1*", "--exclude-dir=d1"}};
  const std::vector<std::string> lists = {"first.txt", "big.txt", "tree", "-", "last.txt"};
  const std::string input = Crlf({"SOUTH PIPE (908) 525-0001"});
  for (const auto& job : kEveryJob) {
    for (const auto& output : outputs) {
      // Its lines hold NUL bytes: shown as text.
      std::vector<std::string> args = job;
      args.push_back("-a");
      args.insert(args.end(), output.begin(), output.end());
      const std::string what = ::testing::PrintToString(args);
      args.insert(args.end(), lists.begin(), lists.end());
      // After the job: its first word chooses the form.
      const auto at = static_cast<std::ptrdiff_t>(job.size());
      std::vector<std::string> one = args;
      one.insert(one.begin() + at, "-j1");
      const FilterRun reference = RunFilter(one, list.Path(), input);
      for (const char* threads : {"-j3", "-j16"}) {
        std::vector<std::string> multi = args;
        multi.insert(multi.begin() + at, threads);
        const FilterRun r = RunFilter(multi, list.Path(), input);
        EXPECT_TRUE(r.out == reference.out) << threads << what << Difference(r.out, reference.out);
        EXPECT_EQ(r.err, reference.err) << threads << what;
        EXPECT_EQ(r.status, reference.status) << threads << what;
      }
      EXPECT_EQ(reference.err, "") << what;
      if (output.empty()) {
        // What the reference shows: the long list's hits at its two places, nothing past its
        // Ctrl-Z.
        const std::size_t named = reference.out.find("\nbig.txt:");
        const std::size_t found = reference.out.find("\ntree/big.txt:");
        ASSERT_NE(named, std::string::npos) << what;
        ASSERT_NE(found, std::string::npos) << what;
        EXPECT_LT(reference.out.find("\ntree/a.txt:"), found) << what;
        EXPECT_GT(reference.out.find("\ntree/c.txt:"), found) << what;
        EXPECT_EQ(reference.out.find("AFTER THE END"), std::string::npos) << what;
        EXPECT_EQ(reference.status, 0);
      }
      if (output == std::vector<std::string>{"-l"}) {
        EXPECT_NE(("\n" + reference.out).find("\nbig.txt\n"), std::string::npos) << what;
        EXPECT_NE(reference.out.find("\ntree/big.txt\n"), std::string::npos) << what;
      }
    }
  }
}

// A long list that is no text (a NUL in its first block) is told so in place of its lines on
// every thread count, its hit lines never shown, numbered or not.
TEST(FilterThreadsE2eTest, LongListThatIsNoTextIsToldSoOnEveryThreadCount) {
  const LongList list;
  WriteFile(list.dir / "bin.txt", std::string(1, '\0') + list.bytes);
  for (const auto& job : kEveryJob) {
    for (const char* threads : {"-j1", "-j3", "-j16"}) {
      for (const char* numbers : {"-H", "-n"}) {
        std::vector<std::string> args = job;
        args.insert(args.end(), {threads, numbers, "bin.txt"});
        const FilterRun r = RunFilter(args, list.Path());
        const std::string what = ::testing::PrintToString(args);
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.err, "dialsift: bin.txt: binary file matches\n") << what;
        EXPECT_EQ(r.status, 0) << what;
      }
    }
  }
}

// `args` over the long list between small ones, a folder and standard input `input`: at -j3
// and -j16 the bytes and status of -j1, which found something and said nothing.
void ExpectTheBytesOfOneThread(const LongList& list, std::vector<std::string> args,
                               const std::string& input) {
  const std::string what = ::testing::PrintToString(args);
  args.insert(args.end(), {"first.txt", "big.txt", "tree", "-", "last.txt"});
  const auto with = [&](const char* threads) {
    std::vector<std::string> all = args;
    all.emplace_back(threads);
    return all;
  };
  const FilterRun reference = RunFilter(with("-j1"), list.Path(), input);
  EXPECT_EQ(reference.status, 0) << what;
  EXPECT_EQ(reference.err, "") << what;
  for (const char* threads : {"-j3", "-j16"}) {
    const FilterRun r = RunFilter(with(threads), list.Path(), input);
    EXPECT_TRUE(r.out == reference.out) << threads << what << Difference(r.out, reference.out);
    EXPECT_EQ(r.err, reference.err) << threads << what;
    EXPECT_EQ(r.status, reference.status) << threads << what;
  }
}

// Every job with each of `outputs` (and -a) as ExpectTheBytesOfOneThread.
void ExpectEveryJobAsOneThread(const LongList& list,
                               const std::vector<std::vector<std::string>>& outputs,
                               const std::string& input) {
  for (const auto& job : kEveryJob) {
    for (const auto& output : outputs) {
      std::vector<std::string> args = job;
      args.push_back("-a");
      args.insert(args.end(), output.begin(), output.end());
      ExpectTheBytesOfOneThread(list, args, input);
    }
  }
}

// --max-count on every job, each list's search ended within a piece or after many: on many
// threads the bytes and status of one thread.
TEST(FilterThreadsE2eTest, MaxCountGivesTheBytesOfOneThread) {
  const LongList list;
  const std::vector<std::vector<std::string>> outputs = {
      {"-m", "1"}, {"-m", "3", "-n"}, {"-m", "9000", "-n"}, {"-m", "15000", "-c"}, {"-m2", "-l"}};
  const std::string input = Crlf({"SOUTH PIPE (908) 525-0001", "SOUTH PIPE (908) 525-0002"});
  ExpectEveryJobAsOneThread(list, outputs, input);
}

// --invert-match on every job, under the number rules and the classic ones: on many threads
// the bytes and status of one thread, and every line of the long list either a hit or shown
// inverted, never both.
TEST(FilterThreadsE2eTest, InvertMatchGivesTheBytesOfOneThread) {
  const LongList list;
  const std::vector<std::vector<std::string>> outputs = {
      {"-n"}, {"-c"}, {"-l"}, {"-m", "7000", "-n"}, {"--classic", "-n"}};
  const std::string input = Crlf({"SOUTH PIPE (908) 525-0001", "NORTH PIPE"});
  const auto count = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"-a", "-c", "big.txt"});
    const FilterRun r = RunFilter(args, list.Path());
    return std::stoull(r.out);
  };
  const std::uint64_t lines = count({"--text", "no such text", "-v"});
  EXPECT_GT(lines, 100000U);
  for (auto job : kEveryJob) {
    for (const auto& output : outputs) {
      std::vector<std::string> args = job;
      args.insert(args.end(), {"-a", "-v"});
      args.insert(args.end(), output.begin(), output.end());
      ExpectTheBytesOfOneThread(list, args, input);
    }
    for (const bool classic : {false, true}) {
      if (classic) job.emplace_back("--classic");
      std::vector<std::string> inverted = job;
      inverted.emplace_back("-v");
      EXPECT_EQ(count(job) + count(inverted), lines) << ::testing::PrintToString(job);
    }
  }
}

// Context on every job, with --max-count and --invert-match, across the pieces of the long
// list: on many threads the bytes and status of one thread.
TEST(FilterThreadsE2eTest, ContextGivesTheBytesOfOneThread) {
  const LongList list;
  const std::vector<std::vector<std::string>> outputs = {
      {"-C2", "-n"}, {"-B", "7"}, {"-A5", "-m", "9000", "-n"}, {"-o", "-C3"}};
  const std::string input = Crlf({"SOUTH PIPE (908) 525-0001", "NORTH PIPE"});
  ExpectEveryJobAsOneThread(list, outputs, input);
  // Inverted, nearly every line is shown: one job says enough.
  ExpectTheBytesOfOneThread(list, {"--area", "908", "-a", "-v", "-C1", "-n"}, input);
  ExpectTheBytesOfOneThread(list, {"--text", "south", "--area", "201", "-a", "-C2", "-n"}, input);
}

// A list long enough for pieces whose hits are far apart: the lines around each span many
// pieces, some of them inside a line longer than a piece, and lines cut at 255 bytes among
// them. On many threads the bytes of one thread, the groups whole.
TEST(FilterThreadsE2eTest, ContextSpanningManyPiecesGivesTheBytesOfOneThread) {
  TempDir dir;
  std::string bytes;
  for (int i = 1; bytes.size() < (std::size_t{19} << 19); ++i) {
    if (i % 20000 == 0) {
      bytes += "SOUTH " + std::to_string(i) + "\r\n";
    } else if (i % 20000 == 19998 || i % 40000 == 2) {
      bytes += std::string(std::size_t{300} << 10, 'x') + "\r\n";
    } else {
      bytes += "line " + std::to_string(i) + (i % 9 == 0 ? "\n" : "\r\n");
    }
  }
  WriteFile(dir / "big.txt", bytes + "SOUTH at the end, without its line end");
  for (const std::vector<std::string>& output :
       {std::vector<std::string>{"-B", "4000", "-A", "4000", "-m", "4", "-n"},
        std::vector<std::string>{"-C", "3", "-n"}, std::vector<std::string>{"-A", "3"}}) {
    std::vector<std::string> args = {"--text", "south"};
    args.insert(args.end(), output.begin(), output.end());
    args.insert(args.end(), {"big.txt", "-j1"});
    const FilterRun one = RunFilter(args, dir.Path());
    const std::string what = ::testing::PrintToString(output);
    EXPECT_EQ(one.status, 0) << what;
    for (const char* threads : {"-j3", "-j16"}) {
      args.back() = threads;
      const FilterRun r = RunFilter(args, dir.Path());
      EXPECT_TRUE(r.out == one.out) << threads << what << Difference(r.out, one.out);
      EXPECT_EQ(r.status, one.status) << threads << what;
    }
  }
  const FilterRun around =
      RunFilter({"--text", "south", "-C", "3", "-n", "big.txt", "-j1"}, dir.Path());
  // The long line before the first hit, cut, and the lines after it.
  EXPECT_NE(around.out.find("19998-" + std::string(255, 'x') +
                            "\n19999-line 19999\n"
                            "20000:SOUTH 20000\n20001-line 20001\n"),
            std::string::npos);
}

// Several searches over lists searched in pieces, whole on pool threads and on the calling
// one: on many threads the bytes and status of one thread, which shows just the lines any of
// the searches finds alone.
TEST(FilterThreadsE2eTest, SeveralSearchesGiveTheBytesOfOneThread) {
  const LongList list;
  struct Combination {
    std::vector<std::vector<std::string>> searches;
    std::vector<std::string> options;
  } const combinations[] = {
      {{{"--area", "908"}, {"--area", "201"}}, {}},
      {{{"--text", "south"}, {"--word", "club"}, {"--area", "609"}}, {}},
      {{{"--local", "--na"}, {"--text", "night owl"}}, {}},
      {{{"--area", "201"}, {"--text", "south"}, {"--local"}}, {"--classic"}},
  };
  const std::vector<std::vector<std::string>> outputs = {
      {"-n"}, {"-v", "-c"}, {"-m", "9000", "-n"}, {"-o", "-n"}};
  const std::string input = Crlf({"SOUTH PIPE (908) 525-0001", "NORTH PIPE"});
  for (const Combination& c : combinations) {
    std::vector<std::string> together = c.options;
    for (const auto& search : c.searches)
      together.insert(together.end(), search.begin(), search.end());
    together.emplace_back("-a");
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"-a", "-j1"});
    std::vector<std::string> numbered = together;
    numbered.insert(numbered.end(), {"-n", "-j3", "big.txt"});
    const FilterRun r = RunFilter(numbered, list.Path());
    EXPECT_TRUE(r.out == UnionOfSingleRuns(c.searches, options, "big.txt", list.Path()))
        << ::testing::PrintToString(numbered);
    for (const auto& output : outputs) {
      if (output[0] == "-o" && !c.options.empty()) continue;
      std::vector<std::string> args = together;
      args.insert(args.end(), output.begin(), output.end());
      ExpectTheBytesOfOneThread(list, args, input);
    }
  }
}

// A read that fails inside a list searched in pieces: the hits of the lines read before it,
// then its message at its place, and the lists after it searched. Where the failing read is
// one of the pieces alone, the lines of the pieces before it are all shown.
TEST(FilterThreadsE2eTest, ReadErrorInAListSearchedInPiecesIsToldAtItsPlace) {
  const LongList list;
  const auto run = [&](const std::vector<std::string>& args, std::uint64_t from) {
    return RunBothStreamsWithFaults(args, list.Path(),
                                    support::SyscallFaults{list.dir / "big.txt", from, EIO, 0});
  };
  // The reads of one thread and the pieces both begin at 20 x 256 KiB; only the pieces at
  // 20 x 256 KiB + 128 KiB.
  const std::uint64_t common = std::uint64_t{20} << 18;
  const std::uint64_t piece_only = common + (std::uint64_t{1} << 17);
  for (const std::vector<std::string>& lists :
       {std::vector<std::string>{"first.txt", "big.txt", "last.txt"},
        std::vector<std::string>{"tree"}}) {
    const std::string name = lists.size() == 1 ? "tree/big.txt" : "big.txt";
    const std::string error = "dialsift: " + name + ": Input/output error\n";
    for (const auto& job : kEveryJob) {
      std::vector<std::string> args = job;
      args.insert(args.end(), {"-a", "-n"});
      args.insert(args.end(), lists.begin(), lists.end());
      const std::string what = ::testing::PrintToString(args);
      // After the job: its first word chooses the form.
      const auto at = static_cast<std::ptrdiff_t>(job.size());
      std::vector<std::string> one = args;
      one.insert(one.begin() + at, "-j1");
      std::vector<std::string> many = args;
      many.insert(many.begin() + at, "-j8");
      // At a place both read from: the same bytes.
      const support::FaultedRun reference = run(one, common + 1000);
      if (!reference.refused.empty()) DIALSIFT_CANNOT_STAGE(reference.refused);
      const support::FaultedRun faulted = run(many, common + 1000);
      EXPECT_EQ(reference.failed_at, std::optional<std::uint64_t>(common)) << what;
      EXPECT_EQ(faulted.failed_at, std::optional<std::uint64_t>(common)) << what;
      EXPECT_TRUE(faulted.run.out == reference.run.out)
          << what << Difference(faulted.run.out, reference.run.out);
      EXPECT_EQ(faulted.run.status, 2) << what;
      EXPECT_EQ(reference.run.status, 2) << what;
      // Where only a piece begins: the lines of the bytes before it, as one thread gives them
      // from a list that ends there, between the lists around it. A text or word search reads
      // one list on one thread.
      if (job[0] == "--text" || job[0] == "--word") continue;
      const support::FaultedRun in_piece = run(many, piece_only + 1000);
      ASSERT_EQ(in_piece.failed_at, std::optional<std::uint64_t>(piece_only)) << what;
      const std::size_t whole = list.bytes.find_last_of("\r\n", piece_only - 1) + 1;
      ASSERT_LT(piece_only - whole, std::size_t{255}) << "a line cut at 255 ends the pieces";
      std::filesystem::create_directories(list.dir / "cut/tree");
      WriteFile(list.dir / ("cut/" + name), list.bytes.substr(0, whole));
      std::filesystem::copy_file(list.dir / "dialsift.xch", list.dir / "cut/dialsift.xch");
      const auto alone = [&](const std::string& folder, const std::string& one_list) {
        std::vector<std::string> words = job;
        words.insert(words.end(), {"-a", "-n", "-H", one_list});
        return RunFilter(words, folder).out;
      };
      const bool folder = lists.size() == 1;
      const std::string expected = alone(list.Path(), folder ? "tree/a.txt" : "first.txt") +
                                   alone(list.dir / "cut", name) + error +
                                   alone(list.Path(), folder ? "tree/c.txt" : "last.txt");
      EXPECT_TRUE(in_piece.run.out == expected) << what << Difference(in_piece.run.out, expected);
      EXPECT_EQ(in_piece.run.status, 2) << what;
      std::filesystem::remove_all(list.dir / "cut");
    }
  }
}

// Two folders of long lists whose every line is a hit: far more hits than the run may hold,
// on any thread count. The run ends (the alarm would end one that hangs), with the bytes of
// one thread.
TEST(FilterThreadsE2eTest, FoldersOfListsAllHitsEndWithTheBytesOfOneThread) {
  const TempDir dir;
  std::string list;
  while (list.size() < std::size_t{3} << 20) {
    list += "Some Board BBS Freehold  (908) 526-9913  14.4 24hrs\n";
  }
  for (const char* folder : {"A", "B"}) {
    std::filesystem::create_directory(dir / folder);
    for (int i = 10; i < 30; ++i) {
      WriteFile(dir / (folder + std::string("/f") + std::to_string(i)), list);
    }
  }
  const FilterRun reference = RunFilter({"--area", "908", "-j1", "A", "B"}, dir.Path(), "", 60);
  ASSERT_EQ(reference.status, 0);
  ASSERT_EQ(std::count(reference.out.begin(), reference.out.end(), '\n'),
            40 * std::count(list.begin(), list.end(), '\n'));
  for (const std::vector<std::string>& threads : {std::vector<std::string>{"-j2"}, {"-j4"}, {}}) {
    std::vector<std::string> args = {"--area", "908"};
    args.insert(args.end(), threads.begin(), threads.end());
    args.insert(args.end(), {"A", "B"});
    const FilterRun r = RunFilter(args, dir.Path(), "", 60);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(threads);
    EXPECT_TRUE(r.out == reference.out) << ::testing::PrintToString(threads);
    EXPECT_EQ(r.err, "");
  }
}

// A list of at least `size` bytes whose every thousandth line, the first among them, is a hit
// of "south".
std::string SouthEveryThousandLines(std::size_t size) {
  std::string list;
  for (int i = 0; list.size() < size; ++i) {
    list += i % 1000 == 0 ? "South Board  (908) 526-9913\r\n" : "Filler Board  (609) 555-0100\r\n";
  }
  return list;
}

// A text search of `names` (the folder `lists` in `dir`, or files in it): the same bytes with
// -j4 as with -j1, and the files below it read past `from` by more than one worker with -j4, by
// none with -j1. The output of -j1; `refused` says why the run could not be watched, if it
// could not.
std::string ExpectReadOnMoreThanOneThread(const TempDir& dir, std::uint64_t from,
                                          std::string& refused,
                                          const std::vector<std::string>& names = {"lists"}) {
  const auto run = [&](const char* threads) {
    support::SyscallFaults watch;
    watch.watched_folder = std::filesystem::canonical(dir / "lists").string();
    watch.watched_from = from;
    std::vector<std::string> args = {"--text", "south", threads};
    args.insert(args.end(), names.begin(), names.end());
    return RunBothStreamsWithFaults(args, dir.Path(), watch);
  };
  const support::FaultedRun one = run("-j1");
  refused = one.refused;
  if (!refused.empty()) return {};
  const support::FaultedRun four = run("-j4");
  EXPECT_EQ(four.run.out, one.run.out);
  EXPECT_EQ(four.run.status, 0);
  const auto workers = [](const support::FaultedRun& r) {
    return std::count_if(r.reading_threads.begin(), r.reading_threads.end(),
                         [&r](pid_t tid) { return tid != r.pid; });
  };
  EXPECT_EQ(workers(one), 0);
  EXPECT_GT(workers(four), 1);
  return one.run.out;
}

// A folder of twelve lists below the size for pieces: handed out by bytes, so more than one
// worker reads them, where the first thread alone reads them with -j1.
TEST(FilterThreadsE2eTest, FolderOfLongListsIsReadOnMoreThanOneThread) {
  const TempDir dir;
  std::filesystem::create_directory(dir / "lists");
  const std::string list = SouthEveryThousandLines(std::size_t{7} << 20);
  for (int i = 0; i < 12; ++i) {
    WriteFile(dir / ("lists/l" + std::to_string(10 + i) + ".txt"), list);
  }
  std::string refused;
  ExpectReadOnMoreThanOneThread(dir, 0, refused);
  if (!refused.empty()) DIALSIFT_CANNOT_STAGE(refused);
}

// A folder of archives: each one's members read and searched on the worker that opened it,
// so more than one worker reads past their heads, where the first thread alone reads them
// with -j1; the same bytes either way.
TEST(FilterThreadsE2eTest, FolderOfArchivesIsReadOnMoreThanOneThread) {
  const TempDir dir;
  std::filesystem::create_directory(dir / "lists");
  const std::string list = SouthEveryThousandLines(std::size_t{3} << 19);
  for (int i = 0; i < 8; ++i) {
    WriteArchive(dir / ("lists/a" + std::to_string(10 + i) + ".tar"), ARCHIVE_FORMAT_TAR_USTAR,
                 ARCHIVE_FILTER_NONE, {{"ONE.TXT", list}, {"TWO.TXT", list}});
  }
  // Past the head the walk reads to tell an archive.
  std::string refused;
  const std::string out = ExpectReadOnMoreThanOneThread(dir, 512, refused);
  if (!refused.empty()) DIALSIFT_CANNOT_STAGE(refused);
  EXPECT_NE(out.find("lists/a17.tar:TWO.TXT:South Board"), std::string::npos);
}

// Archives named on the command line, as a shell's "*.zip" names them: each one inflated and
// searched on a worker of its own while the next is opened, the same bytes as one thread.
TEST(FilterThreadsE2eTest, ArchivesNamedOnTheCommandLineAreReadOnMoreThanOneThread) {
  const TempDir dir;
  std::filesystem::create_directory(dir / "lists");
  const std::string list = SouthEveryThousandLines(std::size_t{3} << 19);
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) {
    names.push_back("lists/a" + std::to_string(10 + i) + ".zip");
    WriteArchive(dir / names.back(), ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                 {{"ONE.TXT", list}, {"TWO.TXT", list}});
  }
  std::string refused;
  const std::string out = ExpectReadOnMoreThanOneThread(dir, 512, refused, names);
  if (!refused.empty()) DIALSIFT_CANNOT_STAGE(refused);
  EXPECT_NE(out.find("lists/a17.zip:TWO.TXT:South Board"), std::string::npos);
}

// Archives searched on workers, in a folder or named on the command line, tell what they tell
// in their place, among the lines, as one thread does: a member that cannot be inflated and
// the rest after it, a tar header's wrong checksum, an archive inside another, a member left
// out, a list after them, an archive named twice.
TEST(FilterThreadsE2eTest, ArchivesTellTheirFaultsInPlaceOnEveryThreadCount) {
  const TempDir dir;
  std::filesystem::create_directory(dir / "tree");
  const std::string south = "SOUTH JERSEY  (908) 231-1234\r\n";
  WriteFile(dir / "tree/a.txt", south);
  WriteArchive(dir / "good.zip", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
               {{"A.TXT", south + south}, {"B.TXT", south}, {"SKIP.TXT", south}});
  std::string zip = ReadFile(dir / "good.zip");
  zip[support::FirstMemberData(zip)] = static_cast<char>(zip[support::FirstMemberData(zip)] | 0x06);
  WriteFile(dir / "tree/b.zip", zip);
  WriteArchive(dir / "good.tar", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE, {{"T.TXT", south}});
  std::string tar = ReadFile(dir / "good.tar");
  tar[0] = 'B';
  WriteFile(dir / "tree/c.tar", tar);
  WriteArchive(dir / "tree/d.zip", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
               {{"IN.ZIP", ReadFile(dir / "good.zip")}, {"E.TXT", south}});
  WriteFile(dir / "tree/e.txt", south);
  const std::vector<std::string> named = {"tree/a.txt", "tree/b.zip", "tree/c.tar",
                                          "tree/d.zip", "tree/b.zip", "tree/e.txt"};
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"-c"}, {"-L"}, {"-n", "--exclude=SKIP.TXT"}}) {
    for (const bool by_name : {false, true}) {
      std::vector<std::string> args = {"--text", "south"};
      args.insert(args.end(), options.begin(), options.end());
      if (by_name) {
        args.insert(args.end(), named.begin(), named.end());
      } else {
        args.emplace_back("tree");
      }
      const auto run = [&](const char* threads) {
        std::vector<std::string> with = args;
        with.emplace_back(threads);
        return RunBothStreamsWithFaults(with, dir.Path(), {});
      };
      const support::FaultedRun one = run("-j1");
      if (!one.refused.empty()) DIALSIFT_CANNOT_STAGE(one.refused);
      EXPECT_NE(one.run.out.find("tree/b.zip:A.TXT: ZIP decompression failed"), std::string::npos)
          << one.run.out;
      EXPECT_NE(one.run.out.find("tree/c.tar: tar header checksum is wrong"), std::string::npos);
      EXPECT_EQ(one.run.status, 2);
      for (const char* threads : {"-j2", "-j4"}) {
        const support::FaultedRun many = run(threads);
        EXPECT_TRUE(many.run.out == one.run.out) << threads << ::testing::PrintToString(options)
                                                 << Difference(many.run.out, one.run.out);
        EXPECT_EQ(many.run.status, one.run.status);
      }
    }
  }
}

// --quiet ends at the first hit, while the pipe it reads stays open and its writer waits.
TEST(FilterThreadsE2eTest, QuietEndsAtTheFirstHitOnAPipeThatStaysOpen) {
  for (const char* threads : {"-j1", "-j4"}) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const std::string binary = support::BinaryPath();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[0], 0);
      ::alarm(20);
      support::ExecIn(binary, {"--text", "south", "-q", threads}, "/");
    }
    ::close(fds[0]);
    ASSERT_EQ(::write(fds[1], "South\n", 6), 6);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[1]);
    EXPECT_TRUE(WIFEXITED(status)) << threads << ": ended by signal " << WTERMSIG(status);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << threads;
    }
  }
}

}  // namespace
}  // namespace dialsift
