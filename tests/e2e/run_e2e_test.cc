// The built binary end to end: exact standard output (a pipe, not a terminal) and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace dialsift {
namespace {

using support::RunDialsift;
using support::TempDir;
using support::WriteFile;

const std::string kBanner = "DIALSIFT.EXE  Version 1.4\n";
const std::string kHelpHint = "\nFor help, read DIALSIFT.DOC\n";

const std::string kUsage =
    "\n"
    "DIALSIFT -nnn or filename [areacode or \"string or na]\n"
    "\n"
    "FILENAME is the name of the BBS list file to search.\n"
    "    -NNN is optional.  Searches for a local exchange.\n"
    "AREACODE is optional.  Searches for areacode only.\n"
    " \"STRING is optional.  Searches for a string only.\n"
    "      NA is optional.  Searches for exchange with out areacode.\n"
    "\n"
    "EX: DIALSIFT -525                  will inform if exchange 525 is local or not.\n"
    "EX: DIALSIFT njbbs144.txt          will search for all local exchage numbers.\n"
    "EX: DIALSIFT njbbs144.txt 908      will search for 908 areacode phone numbers.\n"
    "EX: DIALSIFT njbbs144.txt \"south   will search for the string \"SOUTH\"\n"
    "EX: DIALSIFT njbbs144.txt \"south\"  will search for the word \"SOUTH\"\n"
    "\n"
    "For further instructions on running DIALSIFT, please read DIALSIFT.DOC\n";

TEST(RunE2eTest, NoArgumentsShowsTheUsageScreen) {
  TempDir dir;
  const auto r = RunDialsift({}, dir.Path());
  EXPECT_EQ(r.out, kBanner + kUsage);
  EXPECT_EQ(r.status, 0);
  // An empty argument is no word at all.
  EXPECT_EQ(RunDialsift({""}, dir.Path()).out, kBanner + kUsage);
}

TEST(RunE2eTest, StopsWithTheirMessagesAndStatusTwo) {
  TempDir dir;
  WriteFile(dir / "nj.txt", "BOARD ONE (908) 555-1234\r\n");
  ::mkdir((dir / "folder.txt").c_str(), 0755);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } const cases[] = {
      {{"nj.txt", "9O8"}, "*** ERROR ***  Wrong Syntax\n"},
      {{"nj.txt", "908x"}, "*** ERROR ***  Wrong Syntax\n"},
      {{"missing.txt"}, "*** ERROR ***  Unable to read file missing.txt\n"},
      {{"Missing.TXT", "908"}, "*** ERROR ***  Unable to read file Missing.TXT\n"},
      {{"folder.txt", "908"}, "*** ERROR ***  Unable to read file folder.txt\n"},
      // "-NNN" with further words is a list file name like any other.
      {{"-525", "908"}, "*** ERROR ***  Unable to read file -525\n"},
      {{"missing.txt", "\"south"}, "*** ERROR ***  Unable to read file missing.txt\n"},
  };
  for (const Case& c : cases) {
    const auto r = RunDialsift(c.args, dir.Path());
    EXPECT_EQ(r.out, kBanner + "\n" + c.message + kHelpHint) << c.args[0];
    EXPECT_EQ(r.status, 2) << c.args[0];
  }
}

TEST(RunE2eTest, ClassificationReachesEachSearch) {
  TempDir dir;
  WriteFile(dir / "list.txt", "NOTHING TO FIND HERE\r\n");
  struct Case {
    std::vector<std::string> args;
    std::string last_line;
  } const cases[] = {
      {{"list.txt", "908"}, "No 908 Areacode Found\n"},
      {{"list.txt", "+12"}, "No +12 Areacode Found\n"},
      {{"list.txt", "\"south", "jersey", "bbs", "nj"}, "String SOUTH JERSEY BBS NJ Not found\n"},
      {{"list.txt", "\"south jersey\""}, "String SOUTH JERSEY\" Not found\n"},
      // However many words follow, all are searched.
      {{"list.txt", "\"new", "jersey", "state", "board", "of", "the", "year"},
       "String NEW JERSEY STATE BOARD OF THE YEAR Not found\n"},
      {{"list.txt", "\"a", "b", "c", "d", "e", "f\""}, "String A B C D E F\" Not found\n"},
      // The second word is bounded to 255 bytes with its quote: a closing quote past them is
      // lost, and so is the last letter of a longer word.
      {{"list.txt", "\"" + std::string(254, 'a') + "\""},
       "String " + std::string(254, 'A') + " Not found\n"},
      {{"list.txt", "\"" + std::string(255, 'a')},
       "String " + std::string(254, 'A') + " Not found\n"},
  };
  for (const Case& c : cases) {
    const auto r = RunDialsift(c.args, dir.Path());
    EXPECT_TRUE(r.out.ends_with("\n\n" + c.last_line)) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
  }
  // Without an exchange file the local searches stop at it, with or without "NA".
  for (const auto& args : {std::vector<std::string>{"list.txt"}, {"list.txt", "nA"}}) {
    const auto r = RunDialsift(args, dir.Path());
    EXPECT_EQ(r.out, kBanner + "\n*** ERROR ***  Unable to read file DIALSIFT.XCH\n" + kHelpHint);
    EXPECT_EQ(r.status, 2);
  }
}

const std::string kFilterSynopsis =
    "\n"
    "For many lists, folders, archives and pipes, hits on standard output:\n"
    "  dialsift --local [--na] [--xch FILE] [OPTION]... [LIST]...\n"
    "  dialsift --area CODE [OPTION]... [LIST]...\n"
    "  dialsift --number N [OPTION]... [LIST]...\n"
    "  dialsift --text TEXT [OPTION]... [LIST]...\n"
    "  dialsift --word WORD [OPTION]... [LIST]...\n"
    "Jobs may be given more than once and mixed (--area 908,201 --text modem):\n"
    "a line any of them finds is shown once.\n"
    "Numbers in a line are read as numbers ((908) 231-4470, 1-908-231-4470,\n"
    "908.231.4470, 231-4470 ...), every one; --word finds a word as grep -w does.\n"
    "OPTION: -c --count, -l --files-with-matches, -q --quiet, -n --line-number,\n"
    "        -v --invert-match, -o --only-matching, -m --max-count N,\n"
    "        -A --after-context N, -B --before-context N, -C --context N (-N),\n"
    "        -H --with-filename, -h --no-filename, -j --threads N,\n"
    "        -a --binary-files=text, --color[=never|always|auto],\n"
    "        -L --files-without-match, -s --no-messages, -Z --null,\n"
    "        --include GLOB, --exclude GLOB, --exclude-dir GLOB,\n"
    "        --progress, --no-progress, --classic (the rules of the jobs above)\n";

TEST(RunE2eTest, HelpAndVersion) {
  TempDir dir;
  const std::string help_text =
      kBanner + kUsage + "On a POSIX shell, protect the double quote: dialsift nj.txt '\"south'\n" +
      kFilterSynopsis;
  const auto help = RunDialsift({"--help"}, dir.Path());
  EXPECT_EQ(help.out, help_text);
  EXPECT_EQ(help.status, 0);
  const auto version = RunDialsift({"--version"}, dir.Path());
  EXPECT_EQ(version.out, "dialsift 1.4\n");
  EXPECT_EQ(version.status, 0);
  // With further words they are the filter form's, which shows the same anywhere.
  for (const auto& args : {std::vector<std::string>{"--help", "908"},
                           std::vector<std::string>{"--text", "x", "list.txt", "--help"}}) {
    const auto r = RunDialsift(args, dir.Path());
    EXPECT_EQ(r.out, help_text) << args[0];
    EXPECT_EQ(r.status, 0);
  }
  const auto filter_version = RunDialsift({"--area", "908", "--version"}, dir.Path());
  EXPECT_EQ(filter_version.out, "dialsift 1.4\n");
  EXPECT_EQ(filter_version.status, 0);
  // A classic word that begins with one "-" is still an exchange to check.
  const auto other = RunDialsift({"-verbose"}, dir.Path());
  EXPECT_EQ(other.out,
            kBanner + "\n*** ERROR ***  Invalid Number VERBOSE For Exchange\n" + kHelpHint);
  EXPECT_EQ(other.status, 2);
}

}  // namespace
}  // namespace dialsift
