// The searches through the built binary: exact standard output (a pipe), exact result files,
// and what is left on disk.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace dialsift {
namespace {

using namespace std::string_literals;
using support::Crlf;
using support::FileExists;
using support::kHead;
using support::Lf;
using support::Lines;
using support::ReadFile;
using support::RunDialsift;
using support::TempDir;
using support::WriteFile;

// Every entry under `dir`: a file's bytes, a link's target, a folder's mark.
std::map<std::string, std::string> Snapshot(const TempDir& dir) {
  // A map keeps the entries sorted by name, so two snapshots compare equal whatever order the
  // directory iterator gave them.
  std::map<std::string, std::string> entries;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.Path())) {
    const std::string name = e.path().lexically_relative(dir.Path()).string();
    // The link test comes first because is_directory() follows links and the last branch would
    // read the target's bytes: a link to a folder would be noted as "<dir>", and one to a file
    // could not be told from a copy of it.
    if (e.is_symlink()) {
      entries[name] = "-> " + std::filesystem::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      entries[name] = "<dir>";
    } else {
      entries[name] = ReadFile(e.path().string());
    }
  }
  return entries;
}

// The first line is the area code, the others are exchanges. They are out of order and hold 525
// twice on purpose: the order shows whether a run has sorted the file, the double shows that
// duplicates are kept.
const std::string kExchanges = Crlf({"908", "526", "525", "231", "525"});

// Each line stands for one rule of the local search. The tests pick lines by index, so a new line
// belongs at the end, or the indexes below have to move with it.
const std::vector<std::string> kLocalList = {
    "BOARD A (908) 525-1111",
    "BOARD B 525-2222",                      // no area code
    "BOARD E 908-525-3333 OR 908-526-4444",  // two exchanges
    "526-5555 AT THE START (908)",           // a shape only "NA" allows
    "BOARD D 908-525-12X4",                  // not a line number
    "BOARD F 201-231-6666",
    "NODE 5251 (908) 525-7777",  // the first 525 is followed by " (90"
};

// Follows the exchange file and the list through a local search, without and with "NA". The
// expected groups come in the sorted order 231, 525, 525, 526, and an exchange without a hit opens
// no group at all.
TEST(SearchE2eTest, LocalSearchGroupsEachExchangeInSortedOrder) {
  const std::string& a = kLocalList[0];
  const std::string& b = kLocalList[1];
  const std::string& e = kLocalList[2];
  const std::string& start = kLocalList[3];
  const std::string& f = kLocalList[5];
  // Without "NA", 231 has no group, since BOARD F has area code 201, and 526 gives only BOARD E.
  // With "NA", 231 gives F, each 525 gives A, B and E, and 526 gives E and the line that starts
  // with its number. NODE 5251 is in neither, although a full 525 number follows later in it.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> groups;  // "" opens a group
  } cases[] = {
      // 525 is in the exchange file twice, so its group comes twice.
      {{"lists/nj.txt"}, {"", a, e, "", a, e, "", e}},
      {{"lists/nj.txt", "na"}, {"", f, "", a, b, e, "", a, b, e, "", e, start}},
  };
  for (const auto& c : cases) {
    // A folder for each case, because a run rewrites dialsift.xch and leaves nj.LOC behind; the
    // second case would otherwise start from a sorted file.
    TempDir dir;
    std::filesystem::create_directory(dir.Path() / "lists");
    WriteFile(dir / "dialsift.xch", kExchanges);
    WriteFile(dir / "lists/nj.txt", Crlf(kLocalList));
    const auto r = RunDialsift(c.args, dir.Path());
    // The result is named with the list's folder in front and is expected there, while
    // dialsift.xch is found in the folder the program runs in.
    EXPECT_EQ(r.out, kHead + Lf(c.groups) + "\nSaved List to lists/nj.LOC\n") << c.args.size();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(dir / "lists/nj.LOC"), Crlf(c.groups));
    // The local search leaves the exchange file sorted: 908 stays first as the area code, and 526,
    // 525, 231, 525 become 231, 525, 525, 526.
    EXPECT_EQ(ReadFile(dir / "dialsift.xch"), Crlf({"908", "231", "525", "525", "526"}));
    EXPECT_EQ(ReadFile(dir / "lists/nj.txt"), Crlf(kLocalList));
  }
}

// Shows which shapes of a 908 number count, and that a hit's bytes reach both the console and the
// result unchanged.
TEST(SearchE2eTest, AreaCodeSearchKeepsListOrderAndBytes) {
  TempDir dir;
  // The fourth line holds control bytes, a byte above 127 and a NUL. Its s suffix is needed: it
  // builds the string with its full length, where a plain literal would end at the NUL and lose
  // the phone number.
  const std::vector<std::string> list = {
      "BOARD ONE (908) 555-1234",  "LINE 201-908-555-1234",
      "908-555-1234 AT THE START", "A\x01\x1B[2J\xB0 N\0L (908) 555-0000"s,
      "BOARD 9085551234",          "NIGHT OWL 908 555 1234",
      "BOARD (201) 555-9080",
  };
  WriteFile(dir / "nj.txt", Crlf(list));
  // Left out are 908 as an exchange after 201-, 908 run together with the rest of its number, and
  // 908 inside the last four digits.
  const std::vector<std::string> hits = {list[0], list[2], list[3], list[5]};
  const auto r = RunDialsift({"nj.txt", "908"}, dir.Path());
  EXPECT_EQ(r.out, kHead + Lf(hits) + "\nSaved List to nj.908\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir / "nj.908"), Crlf(hits));
}

// Runs one list through text searches and, where a closing quote ends the last word, whole word
// searches. All of them save to nj.STR.
TEST(SearchE2eTest, TextAndWholeWordSearches) {
  const std::vector<std::string> list = {
      "SOUTH JERSEY BBS", "Southern Lights",         "the south",     "NORTH STAR", "SOUTH, NJ",
      "(South)",          "CAPE SOUTHERN AND SOUTH", "SOUTH  JERSEY",
  };
  // A word has to stand between blanks or line ends, so "SOUTH, NJ" and "(South)" are text hits
  // but not word hits. "CAPE SOUTHERN AND SOUTH" is no word hit either, though it ends in the
  // word. Words given apart are joined by one blank, so "SOUTH  JERSEY" with two blanks does not
  // match.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> hits;
  } cases[] = {
      {{"nj.txt", "\"south"}, {list[0], list[1], list[2], list[4], list[5], list[6], list[7]}},
      {{"nj.txt", "\"south\""}, {list[0], list[2], list[7]}},
      {{"nj.txt", "\"South", "jersey"}, {list[0]}},
      {{"nj.txt", "\"south", "jersey\""}, {list[0]}},
      // A lone quote searches the empty text: every line.
      {{"nj.txt", "\""}, list},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "nj.txt", Crlf(list));
    const auto r = RunDialsift(c.args, dir.Path());
    EXPECT_EQ(r.out, kHead + Lf(c.hits) + "\nSaved List to nj.STR\n") << c.args[1];
    EXPECT_EQ(ReadFile(dir / "nj.STR"), Crlf(c.hits)) << c.args[1];
  }
}

// A search with no hit, on a list with lines or on an empty one: the result, and an old one
// of the same name, are gone.
TEST(SearchE2eTest, NothingFoundRemovesTheResultAndSaysSo) {
  // The message repeats the text in capitals and, for a whole word search, with its closing quote.
  const struct {
    std::vector<std::string> args;
    std::string result;
    std::string message;
  } cases[] = {
      {{"nj.txt"}, "nj.LOC", "No Local BBS Found"},
      {{"nj.txt", "NA"}, "nj.LOC", "No Local BBS Found"},
      {{"nj.txt", "609"}, "nj.609", "No 609 Areacode Found"},
      {{"nj.txt", "\"zzz"}, "nj.STR", "String ZZZ Not found"},
      {{"nj.txt", "\"zzz\""}, "nj.STR", "String ZZZ\" Not found"},
      {{"nj.txt", "\"zzz", "yyy\""}, "nj.STR", "String ZZZ YYY\" Not found"},
  };
  // The first list has lines that every search here misses: 999 and 555 are not in the exchange
  // file, and neither 609 nor ZZZ occurs. The second has no bytes at all and must give the same
  // message and status.
  for (const std::string& list :
       {Crlf({"BOARD (908) 999-1234", "BOARD 201-555-1234 SOUTH"}), std::string()}) {
    for (const auto& c : cases) {
      TempDir dir;
      WriteFile(dir / "dialsift.xch", kExchanges);
      WriteFile(dir / "nj.txt", list);
      // Without an earlier result in place, the check that the file is gone would also pass for a
      // program that never removes anything.
      WriteFile(dir / c.result, "AN OLD RESULT\r\n");
      const auto r = RunDialsift(c.args, dir.Path());
      EXPECT_EQ(r.out, kHead + "\n" + c.message + "\n") << c.message;
      EXPECT_EQ(r.status, 1);
      EXPECT_FALSE(FileExists(dir / c.result)) << c.result;
      EXPECT_EQ(ReadFile(dir / "nj.txt"), list);
    }
  }
}

// A list must not be overwritten by its own result. The cases reach that clash in three ways: the
// list has the result's extension, has it in other letter case, or is reached by a link standing
// at the result's name.
TEST(SearchE2eTest, GuardsStopBeforeAnythingIsCreatedOrChanged) {
  const std::string area_stop =
      "*** ERROR ***  Do not use %s to extract same areacode\n"
      "Rename the extension .908 to a different extension before using.\n";
  const std::string text_stop =
      "*** ERROR ***  Do not use %s to extract a string.\n"
      "Rename the extension .STR to a different extension before using.\n";
  const std::string local_stop =
      "*** ERROR ***  Do not use %s to extract local numbers\n"
      "Rename the extension .LOC to a different extension before using.\n";
  const struct {
    std::string list;
    std::vector<std::string> more_args;
    // The letter before the colon selects the call and the name starts at the third character, so
    // "s:nj.908" makes a symbolic link nj.908.
    std::string link;  // made beside the list: "s:NAME" a symbolic link, "h:NAME" a hard link
    std::string stop;
  } cases[] = {
      {"list.908", {"908"}, "", area_stop},
      {"LIST.908", {"908"}, "", area_stop},
      {"list.STR", {"\"south"}, "", text_stop},
      {"list.str", {"\"south\""}, "", text_stop},
      {"LIST.Str", {"\"south"}, "", text_stop},
      {"x.loc", {}, "", local_stop},
      {"LIST.LOC", {"na"}, "", local_stop},
      {"LIST.LOC", {}, "", local_stop},
      {"a.b.loc", {}, "", local_stop},
      {"dir.d/nj.b.LoC", {"na"}, "", local_stop},
      {"nj.1994.908", {"908"}, "", area_stop},
      {"nj.1994.str", {"\"south"}, "", text_stop},
      {"nj.txt", {"908"}, "s:nj.908", area_stop},
      {"nj.txt", {"\"south"}, "h:nj.STR", text_stop},
      {"nj.txt", {}, "s:nj.LOC", local_stop},
      {"nj.txt", {"na"}, "h:nj.LOC", local_stop},
      {"nj.1994.txt", {}, "h:nj.1994.LOC", local_stop},
  };
  // These lines hold hits for the three kinds of search, so a guard that let a run through would
  // leave a result file for the snapshot to show.
  const std::string list_bytes = Crlf({"SOUTH BOARD (908) 525-1234", "(908) 908-1234"});
  for (const auto& c : cases) {
    TempDir dir;
    // Makes dir.d for the one list that lies in a folder. For the others the parent is the test's
    // folder, which exists already, and nothing happens.
    std::filesystem::create_directories((dir.Path() / c.list).parent_path());
    WriteFile(dir / c.list, list_bytes);
    // Written unsorted, so that a local search which sorted the file before its guard stopped it
    // would change the snapshot.
    WriteFile(dir / "dialsift.xch", kExchanges);
    if (!c.link.empty()) {
      const std::string link = dir / c.link.substr(2);
      // A symbolic link's target is resolved from the folder the link is in, so the bare list name
      // is enough. link() resolves its first path from the working directory of the test and needs
      // the full path.
      ASSERT_EQ(c.link[0] == 's' ? ::symlink(c.list.c_str(), link.c_str())
                                 : ::link((dir / c.list).c_str(), link.c_str()),
                0);
    }
    // Taken after the links are made and before the run, so that the comparison covers new,
    // removed and changed entries alike.
    const auto before = Snapshot(dir);
    std::vector<std::string> args = {c.list};
    args.insert(args.end(), c.more_args.begin(), c.more_args.end());
    const auto r = RunDialsift(args, dir.Path());
    std::string stop = c.stop;
    // The message shows the list's name as it was typed, letter case and folder included; 2 is the
    // length of "%s".
    stop.replace(stop.find("%s"), 2, c.list);
    EXPECT_EQ(r.out, kHead + stop) << c.list << " " << c.link;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(Snapshot(dir), before) << c.list << " " << c.link;
  }
}

// Only the last extension counts: a list whose name merely holds ".LOC" is searched.
TEST(SearchE2eTest, LocalSearchTakesAListWhoseLastExtensionIsNotLoc) {
  const std::string& a = kLocalList[0];
  const std::string& e = kLocalList[2];
  const std::vector<std::string> groups = {"", a, e, "", a, e, "", e};
  // The first pair is spelled out because it gives the braced list its element type. LIST.LOCAL
  // loses .LOCAL and gets LIST.LOC, while a.loc.txt loses just .txt and gets a.loc.LOC.
  for (const auto& [list, result] : {std::pair<std::string, std::string>{"LIST.LOCAL", "LIST.LOC"},
                                     {"a.loc.txt", "a.loc.LOC"}}) {
    TempDir dir;
    WriteFile(dir / "dialsift.xch", kExchanges);
    WriteFile(dir / list, Crlf(kLocalList));
    const auto r = RunDialsift({list}, dir.Path());
    EXPECT_EQ(r.out, kHead + Lf(groups) + "\nSaved List to " + result + "\n") << list;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(dir / result), Crlf(groups)) << list;
    EXPECT_EQ(ReadFile(dir / list), Crlf(kLocalList)) << list;
  }
}

// Lists that differ only before their last extension share a folder without sharing a
// result; one that finds nothing removes its own result only, not the one an older rule (or
// the list nj.txt) gave nj.LOC, nj.908 or nj.STR.
TEST(SearchE2eTest, ListsWithSeveralDotsKeepTheirResultsApart) {
  const std::vector<std::string> list_1993 = {"SOUTH 93 (908) 525-1993"};
  const std::vector<std::string> list_1994 = {"SOUTH 94 (908) 525-1994"};
  const struct {
    std::vector<std::string> args;  // the list name is put in front
    std::string ext;
    bool groups;
    std::string none;  // the not-found message
  } searches[] = {
      {{}, ".LOC", true, "No Local BBS Found"},
      {{"908"}, ".908", false, "No 908 Areacode Found"},
      {{"\"south"}, ".STR", false, "String SOUTH Not found"},
  };
  // For each search, both lists are searched with hits first. Then nj.1994.txt is rewritten and
  // searched again without any, while the other results must survive.
  for (const auto& s : searches) {
    TempDir dir;
    // One exchange means one group, so a local result is the hit with a single empty line before
    // it.
    WriteFile(dir / "dialsift.xch", Crlf({"908", "525"}));
    WriteFile(dir / "nj.1993.txt", Crlf(list_1993));
    WriteFile(dir / "nj.1994.txt", Crlf(list_1994));
    // Stands where the result would go if the name were cut at its first dot. It has to come
    // through every run below unchanged.
    WriteFile(dir / ("nj" + s.ext), "ANOTHER LIST'S RESULT\r\n");
    for (const auto& [list, lines] : {std::pair{"nj.1993", list_1993}, {"nj.1994", list_1994}}) {
      // The list name is a plain character pointer here, so the suffix has to be a std::string for
      // the two to be joined.
      std::vector<std::string> args = {list + ".txt"s};
      args.insert(args.end(), s.args.begin(), s.args.end());
      std::vector<std::string> shown = lines;
      if (s.groups) shown.insert(shown.begin(), "");
      const auto r = RunDialsift(args, dir.Path());
      EXPECT_EQ(r.out, kHead + Lf(shown) + "\nSaved List to " + list + s.ext + "\n") << s.ext;
    }
    // The expected text is built again because the vector in the loop above is gone; it serves for
    // the check before the second search and the one after it.
    std::vector<std::string> shown_1993 = list_1993;
    if (s.groups) shown_1993.insert(shown_1993.begin(), "");
    EXPECT_EQ(ReadFile(dir / ("nj.1993" + s.ext)), Crlf(shown_1993)) << s.ext;

    // Nothing found in nj.1994.txt now: its result goes, the others stay.
    WriteFile(dir / "nj.1994.txt", Crlf({"NORTH (201) 999-1994"}));
    // The new line has area code 201, exchange 999 and no SOUTH, so each of the three searches
    // misses it.
    std::vector<std::string> args = {"nj.1994.txt"};
    args.insert(args.end(), s.args.begin(), s.args.end());
    const auto r = RunDialsift(args, dir.Path());
    EXPECT_EQ(r.out, kHead + "\n" + s.none + "\n") << s.ext;
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(FileExists(dir / ("nj.1994" + s.ext))) << s.ext;
    EXPECT_EQ(ReadFile(dir / ("nj.1993" + s.ext)), Crlf(shown_1993)) << s.ext;
    EXPECT_EQ(ReadFile(dir / ("nj" + s.ext)), "ANOTHER LIST'S RESULT\r\n") << s.ext;
  }
}

// Stages two faults at once, a list named .loc and no exchange file, to fix which is reported. The
// exchange file's error wins, so a test that wants the local guard has to provide dialsift.xch.
TEST(SearchE2eTest, LocalGuardComesAfterTheExchangeFileIsOpened) {
  TempDir dir;
  WriteFile(dir / "x.loc", Crlf({"BOARD (908) 525-1234"}));
  const auto r = RunDialsift({"x.loc"}, dir.Path());
  EXPECT_EQ(r.out, kHead +
                       "*** ERROR ***  Unable to read file DIALSIFT.XCH\n"
                       "\nFor help, read DIALSIFT.DOC\n");
  EXPECT_EQ(ReadFile(dir / "x.loc"), Crlf({"BOARD (908) 525-1234"}));
}

// Line ends of every kind, a last line without one, and a Ctrl-Z that ends the list early,
// in each search.
TEST(SearchE2eTest, LineEndsAndTheEndOfTheList) {
  // The middle line matches none of the searches. It shows that a line end is seen as one, since
  // two lines run together would change the hits.
  const std::vector<std::string> lines = {"SOUTH A (908) 525-1111", "NORTH",
                                          "SOUTH B (908) 525-2222"};
  // Only the first line end decides how the result ends its lines: LF gives LF, even when a CR
  // follows it, and both CR LF and a lone CR give CR LF. In the last case the literal is split
  // after \x1A because a hex escape would take the digits 25 into itself; the cut line "NORTH B 5"
  // is no hit.
  const struct {
    std::string label;
    std::string list;
    std::vector<std::string> hits;
    std::string result_end = "\r\n";  // results end their lines as the list's first line
  } lists[] = {
      {"CR LF", Crlf(lines), {lines[0], lines[2]}},
      {"LF", Lines(lines, "\n"), {lines[0], lines[2]}, "\n"},
      {"CR", Lines(lines, "\r"), {lines[0], lines[2]}},
      {"LF CR", Lines(lines, "\n\r"), {lines[0], lines[2]}, "\n"},
      {"LF after CR LF",
       Crlf({lines[0]}) + Lines({lines[1], lines[2]}, "\n"),
       {lines[0], lines[2]}},
      {"CR LF after LF", lines[0] + "\n" + Crlf({lines[1], lines[2]}), {lines[0], lines[2]}, "\n"},
      {"no last end",
       Crlf(lines) + "SOUTH C (908) 525-3333",
       {lines[0], lines[2], "SOUTH C (908) 525-3333"}},
      {"Ctrl-Z", Crlf({lines[0], lines[1]}) + "\x1A" + Crlf({lines[2]}), {lines[0]}},
      {"Ctrl-Z in a line",
       Crlf({lines[0]}) + "NORTH B 5\x1A"
                          "25-2222 (908) SOUTH\r\n",
       {lines[0]}},
  };
  const struct {
    std::vector<std::string> args;
    std::string result;
    bool groups;
  } searches[] = {
      {{"nj.txt"}, "nj.LOC", true},
      {{"nj.txt", "908"}, "nj.908", false},
      {{"nj.txt", "\"south"}, "nj.STR", false},
  };
  // Every list goes through every search, each pair in a folder of its own, so that no result of
  // one run is there for the next.
  for (const auto& l : lists) {
    for (const auto& s : searches) {
      TempDir dir;
      WriteFile(dir / "dialsift.xch", Crlf({"908", "525"}));
      WriteFile(dir / "nj.txt", l.list);
      std::vector<std::string> shown = l.hits;
      if (s.groups) shown.insert(shown.begin(), "");
      const auto r = RunDialsift(s.args, dir.Path());
      // The console text ends its lines in LF whatever the list uses; the result file follows the
      // list.
      EXPECT_EQ(r.out, kHead + Lf(shown) + "\nSaved List to " + s.result + "\n")
          << l.label << " " << s.result;
      EXPECT_EQ(ReadFile(dir / s.result), Lines(shown, l.result_end)) << l.label << " " << s.result;
    }
  }
}

// A result name that cannot be a file (a folder stands there): the first write fails, or the
// close when nothing was written. The area search writes the file before the console, the
// text search after it.
TEST(SearchE2eTest, ResultThatCannotBeCreatedEndsAtTheFirstWriteOrTheClose) {
  // Each search comes once with a hit and once without. A hit fails at the write with 105, no hit
  // at the close with 103. Just the text search has shown its hit by then, as it writes to the
  // console first.
  const struct {
    std::vector<std::string> args;
    std::string result;
    std::string list;
    std::string shown_before;
    int status;
  } cases[] = {
      {{"nj.txt"}, "nj.LOC", "BOARD (908) 525-1234\r\n", "", 105},
      {{"nj.txt"}, "nj.LOC", "BOARD (908) 999-1234\r\n", "", 103},
      {{"nj.txt", "908"}, "nj.908", "BOARD (908) 525-1234\r\n", "", 105},
      {{"nj.txt", "908"}, "nj.908", "BOARD (201) 525-1234\r\n", "", 103},
      {{"nj.txt", "\"board"}, "nj.STR", "BOARD (908) 525-1234\r\n", "BOARD (908) 525-1234\n", 105},
      {{"nj.txt", "\"zzz"}, "nj.STR", "BOARD (908) 525-1234\r\n", "", 103},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "dialsift.xch", Crlf({"908", "525"}));
    WriteFile(dir / "nj.txt", c.list);
    // A folder at the result's name stops its creation for root as well, which permission bits
    // would not.
    ASSERT_EQ(::mkdir((dir / c.result).c_str(), 0755), 0);
    const auto r = RunDialsift(c.args, dir.Path());
    // The status decides the wording, so the table needs no column for it.
    const std::string operation = c.status == 105 ? "write to " : "close of ";
    EXPECT_EQ(r.out, kHead + c.shown_before + "Runtime error " + std::to_string(c.status) + " at " +
                         operation + c.result + " (Is a directory).\n")
        << c.result << " " << c.status;
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(std::filesystem::is_directory(dir / c.result));
    EXPECT_EQ(ReadFile(dir / "nj.txt"), c.list);
  }
}

// Runs `command` through the shell; its standard output and exit status.
support::RunResult RunShell(const std::string& command) {
  support::RunResult r;
  // Only standard output comes through this pipe; the command's error output goes wherever the
  // test's own does.
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose() waits for the shell and gives its wait status. If a signal ended the shell, r.status
  // keeps the value RunResult starts with.
  const int status = ::pclose(p);
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

// In a forked child with mounts of its own: `mount` (empty on success, else why it cannot be
// done here), then the binary on `args` in `dir`; its status and output as "STATUS|OUT", or
// the child's reason why it could not stage the fault.
std::string RunAfterMount(const std::string& dir, const std::function<std::string()>& mount,
                          const std::vector<std::string>& args) {
  // The order matters: the private mounts come first so that what `mount` does stays in the child,
  // and the run comes last. A step that fails returns its reason in place of "STATUS|OUT", and the
  // steps after it are left out.
  return support::InChild([&]() -> std::string {
    if (std::string why = support::EnterPrivateMounts(); !why.empty()) return why;
    if (std::string why = mount(); !why.empty()) return why;
    const support::RunResult r = RunDialsift(args, dir);
    return std::to_string(r.status) + "|" + r.out;
  });
}

// Puts the folder on a read-only mount and expects the run to stop with its own message and status
// 2, not with a runtime error.
TEST(SearchE2eTest, ReadOnlyFileSystemStopsAsAWriteProtectedDisk) {
  for (const std::string key : {"908", "\"south"}) {
    TempDir dir;
    WriteFile(dir / "nj.txt", Crlf({"SOUTH (908) 525-1234"}));
    const char* path = dir.Path().c_str();
    const std::string report = RunAfterMount(
        dir.Path(),
        [&] {
          // Two calls are needed, because Linux ignores MS_RDONLY when a bind mount is first made;
          // the remount then sets it. The list is written before this, as nothing can be written
          // afterwards.
          if (::mount(path, path, nullptr, MS_BIND, nullptr) != 0 ||
              ::mount(nullptr, path, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            return std::string(support::kSkip) +
                   "read-only bind mount refused: " + std::strerror(errno);
          }
          return std::string();
        },
        {"nj.txt", key});
    DIALSIFT_SKIP_IF_NOT_STAGED(report);
    EXPECT_EQ(report, "2|" + kHead +
                          "*** ERROR ***  Disk Is Write-Protected\n"
                          "This program always writes to the disk\n")
        << key;
    // The list is the one entry left: no result and no temporary file.
    EXPECT_EQ(Snapshot(dir).size(), 1u);
  }
}

// Runs the area search on a small tmpfs where reading the list works but the result cannot be
// stored whole.
TEST(SearchE2eTest, FullDiskEndsTheRunWith101) {
  TempDir dir;
  // A file system that holds the list but not its copy as well.
  std::vector<std::string> lines;
  // Each line takes 54 bytes with its CR LF, plus the digits of i, which makes 39,790 bytes for
  // the 700 lines. One copy fits in the 64k mounted below, while two would need 79,580. A change
  // to the line or the count has to keep both true.
  for (int i = 0; i < 700; ++i) {
    lines.push_back("BOARD " + std::to_string(i) + " (908) 525-1234 " + std::string(30, '.'));
  }
  const std::string fs = dir / "fs";
  std::filesystem::create_directory(fs);
  const std::string report = RunAfterMount(
      fs,
      [&] {
        if (::mount("tmpfs", fs.c_str(), "tmpfs", 0, "size=64k") != 0) {
          return std::string(support::kSkip) + "tmpfs mount refused: " + std::strerror(errno);
        }
        // The list has to be written after the mount, which hides whatever the folder held before,
        // and inside the child, the one place where the mount is seen.
        WriteFile(fs + "/nj.txt", Crlf(lines));
        return std::string();
      },
      {"nj.txt", "908"});
  DIALSIFT_SKIP_IF_NOT_STAGED(report);
  // Every hit was shown; the result fails when its buffer is written out at the close.
  const std::string expected = "101|" + kHead + Lf(lines) +
                               "Runtime error 101 at write to nj.908 (No space left on device).\n";
  // A plain EXPECT_EQ would print tens of thousands of bytes on a failure, so just the last 200
  // are shown. The min keeps the start from wrapping below zero when the report is shorter than
  // that.
  EXPECT_TRUE(report == expected) << "ends with: "
                                  << report.substr(report.size() -
                                                   std::min<std::size_t>(report.size(), 200));
}

// On a terminal the area search also draws a progress mark, which the tests that read a pipe do
// not see.
TEST(SearchE2eTest, OnATerminalTheAreaSearchLeavesItsLastMarkAboveTheSummary) {
  DIALSIFT_SKIP_WITHOUT_TMUX();
  TempDir dir;
  WriteFile(dir / "nj.txt", Crlf({"BOARD ONE (908) 555-1234", "NORTH", "NIGHT OWL 908 555 1234",
                                  "NORTH", "NORTH"}));
  const support::TerminalRun run = support::RunInTmux({"nj.txt", "908"}, dir.Path());
  // The string is one backslash, the mark left standing on the line that stays empty when the
  // output is a pipe.
  EXPECT_EQ(run.screen, kHead + Lf({"BOARD ONE (908) 555-1234", "NIGHT OWL 908 555 1234", "\\",
                                    "Saved List to nj.908"}));
  EXPECT_TRUE(run.cursor_visible);
}

TEST(SearchE2eTest, OnATerminalTheLocalSearchWipesItsMark) {
  DIALSIFT_SKIP_WITHOUT_TMUX();
  // Both endings are checked, since the mark has to be gone before the summary as well as before
  // the not-found message. The screen then reads just like the output to a pipe.
  for (const bool found : {true, false}) {
    TempDir dir;
    WriteFile(dir / "dialsift.xch", kExchanges);
    WriteFile(dir / "nj.txt", found ? Crlf(kLocalList) : Crlf({"NOTHING HERE", "NOR HERE"}));
    const support::TerminalRun run = support::RunInTmux({"nj.txt"}, dir.Path());
    const std::string& a = kLocalList[0];
    const std::string& e = kLocalList[2];
    EXPECT_EQ(run.screen, found
                              ? kHead + Lf({"", a, e, "", a, e, "", e, "", "Saved List to nj.LOC"})
                              : kHead + "\nNo Local BBS Found\n");
    EXPECT_TRUE(run.cursor_visible);
  }
}

// A list that cannot seek (a FIFO here; a pipe, /dev/stdin and process substitution are
// alike to the program) gives every search the same console text and result as the same
// bytes in a regular file.
TEST(SearchE2eTest, EverySearchReadsAListThatCannotSeek) {
  std::string list;
  for (int n = 0; n < 3000; ++n) {
    // Every seventh line says SOUTH and every third has the exchange 525, so each search finds
    // some lines and passes over others. Adding 1000 keeps the last part at four digits, from 1000
    // to 3999.
    list += "BOARD " + std::to_string(n) + (n % 7 == 0 ? " SOUTH" : " NORTH") + " (908) " +
            (n % 3 == 0 ? "525-" : "555-") + std::to_string(1000 + n) + "\r\n";
  }
  // Among the local searches just "NA" finds this line, as its area code is not 908. The list is
  // now 97,916 bytes, more than the 65,536 a Linux pipe holds by default, so the writer has to
  // wait for the program to read.
  list += "BOARD 201-525-9999 SOUTH\r\n";
  for (const std::vector<std::string>& more :
       {std::vector<std::string>{}, {"na"}, {"908"}, {"\"south"}, {"\"south\""}}) {
    TempDir file_dir;
    TempDir fifo_dir;
    for (const TempDir* dir : {&file_dir, &fifo_dir})
      WriteFile(*dir / "dialsift.xch", Crlf({"908", "525"}));
    WriteFile(file_dir / "nj.txt", list);
    std::vector<std::string> args = {"nj.txt"};
    args.insert(args.end(), more.begin(), more.end());
    const auto from_file = RunDialsift(args, file_dir.Path());

    WriteFile(fifo_dir / "list.bytes", list);
    // The writer runs in the background because opening a FIFO for writing waits until someone
    // opens it for reading. In the foreground the shell would never get to start the program.
    std::string command = "cd " + support::ShellQuote(fifo_dir.Path().string()) +
                          " && mkfifo nj.txt && { cat list.bytes > nj.txt & } && " +
                          support::ShellQuote(support::BinaryPath());
    for (const std::string& a : args) command += " " + support::ShellQuote(a);
    const auto from_fifo = RunShell(command);
    const std::string label = more.empty() ? "local" : more[0];
    EXPECT_EQ(from_fifo.out, from_file.out) << label;
    EXPECT_EQ(from_fifo.status, from_file.status) << label;
    // Every search must have hits; two runs that both failed in the same way would otherwise pass
    // as equal.
    EXPECT_EQ(from_file.status, 0) << label;
    // All three extensions are compared for each search, so a result under the wrong name is
    // noticed too.
    for (const char* ext : {".LOC", ".908", ".STR"}) {
      EXPECT_EQ(FileExists(fifo_dir / ("nj"s + ext)), FileExists(file_dir / ("nj"s + ext)));
      if (FileExists(file_dir / ("nj"s + ext))) {
        EXPECT_EQ(ReadFile(fifo_dir / ("nj"s + ext)), ReadFile(file_dir / ("nj"s + ext))) << label;
      }
    }
  }
}

// Output to a pipe keeps up with a slow list: what was found is sent before the program
// waits for more of the list.
TEST(SearchE2eTest, OutputToAPipeIsSentBeforeEachReadOfTheList) {
  TempDir dir;
  // The writer sends one hit, then looks for it in `out` up to 100 times, 0.05 seconds apart,
  // before it sends the last line. If the hit has not come by then it makes the file `late`.
  // `wait` lets the writer finish first, so that `late` is there when the test looks, and `cat`
  // hands the output to RunShell.
  const std::string command =
      "cd " + support::ShellQuote(dir.Path().string()) +
      " && mkfifo nj.txt && { { printf 'BOARD (908) 555-1234\\r\\n';"
      " for i in $(seq 100); do grep -q BOARD out && break; sleep 0.05; done;"
      " grep -q BOARD out || echo late > late; printf 'LAST (908) 555-9999\\r\\n'; } > nj.txt & } "
      "&& " +
      support::ShellQuote(support::BinaryPath()) + " nj.txt 908 > out; wait; cat out";
  const auto r = RunShell(command);
  EXPECT_EQ(r.out, kHead + "BOARD (908) 555-1234\nLAST (908) 555-9999\n\nSaved List to nj.908\n");
  EXPECT_FALSE(FileExists(dir / "late")) << "the first hit reached the pipe only at the end";
}

// A text search sees the last characters of the longest line, and a line cut at 255 bytes
// ends there, before its padding blank.
TEST(SearchE2eTest, TextAtTheEndOfTheLongestLine) {
  // 253 letters, a blank and Q make 255 bytes, the most the reader keeps; 254 letters and Q make
  // the same length without the blank. `cut` has 259 bytes and loses its last four, UOTE, which
  // leaves exactly `ends_in_q`.
  const std::string ends_in_q = std::string(253, 'x') + " Q";
  const std::string ends_in_xq = std::string(254, 'x') + "Q";
  const std::string cut = ends_in_q + "UOTE";  // the reader keeps its first 255 bytes
  const std::vector<std::string> list = {"NORTH", ends_in_q, ends_in_xq, cut};
  // The cut line is a hit in its shortened form, so `ends_in_q` is expected twice. The whole word
  // search leaves out the line with an x right before its Q, and it takes the end of the line as
  // the end of the word.
  const struct {
    std::string key;
    std::vector<std::string> hits;
  } cases[] = {
      {"\"q", {ends_in_q, ends_in_xq, ends_in_q}},
      {"\"q\"", {ends_in_q, ends_in_q}},
  };
  for (const auto& c : cases) {
    support::TempDir dir;
    support::WriteFile(dir / "nj.txt", support::Crlf(list));
    const support::RunResult r = support::RunDialsift({"nj.txt", c.key}, dir.Path());
    EXPECT_EQ(r.out, support::kHead + support::Lf(c.hits) + "\nSaved List to nj.STR\n") << c.key;
    EXPECT_EQ(r.status, 0) << c.key;
    EXPECT_EQ(support::ReadFile(dir / "nj.STR"), support::Crlf(c.hits)) << c.key;
  }
}

}  // namespace
}  // namespace dialsift
