// What the filter form makes of a list's bytes beyond its lines: a file that is no text, the
// bytes a Ctrl-Z leaves unread, a byte-order mark.
#include <archive.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/archive_fixture.h"
#include "support/filter_run.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

using support::FilterRun;
using support::FilterRunSetup;
using support::RunFilter;
using support::TempDir;
using support::WriteArchive;
using support::WriteFile;

const std::string kSouth = "SOUTH JERSEY         (908) 231-1234\r\n";
const std::string kNorth = "NORTH JERSEY         (201) 525-1111\r\n";
// The first bytes of a program file: NUL bytes among them.
const std::string kExe = std::string("MZ\x90\0\x03\0\0\0", 8);

// A list whose first block holds a NUL is no text: its hits are told in one line on standard
// error, never shown, and count as hits; -a and --binary-files=text show them.
TEST(ListTextE2eTest, BinaryListMatchesAreToldNotShown) {
  TempDir dir;
  WriteFile(dir / "prog.exe", kExe + "\r\n" + kSouth + kSouth);
  WriteFile(dir / "text.txt", kSouth);
  WriteFile(dir / "none.exe", kExe + kNorth);
  // A NUL past the first block: text, as far as its lines are concerned.
  WriteFile(dir / "late.txt", std::string(300000, 'x') + "\r\n" + kSouth + std::string(1, '\0'));
  const FilterRun r =
      RunFilter({"--text", "south", "prog.exe", "text.txt", "none.exe", "late.txt"}, dir.Path());
  EXPECT_EQ(r.out, "text.txt:" + kSouth.substr(0, kSouth.size() - 2) +
                       "\nlate.txt:" + kSouth.substr(0, kSouth.size() - 2) + "\n");
  EXPECT_EQ(r.err, "dialsift: prog.exe: binary file matches\n");
  EXPECT_EQ(r.status, 0);
  const FilterRun alone = RunFilter({"--area", "908", "prog.exe"}, dir.Path());
  EXPECT_EQ(alone.out, "");
  EXPECT_EQ(alone.err, "dialsift: prog.exe: binary file matches\n");
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(RunFilter({"--area", "908", "none.exe"}, dir.Path()).status, 1);

  const FilterRun count = RunFilter({"--text", "south", "-c", "prog.exe", "text.txt"}, dir.Path());
  EXPECT_EQ(count.out, "prog.exe:2\ntext.txt:1\n");
  EXPECT_EQ(count.err, "");
  const FilterRun names = RunFilter({"--text", "south", "-l", "prog.exe", "none.exe"}, dir.Path());
  EXPECT_EQ(names.out, "prog.exe\n");
  EXPECT_EQ(names.err, "");
  for (const char* text : {"-a", "--binary-files=text"}) {
    const FilterRun shown = RunFilter({"--text", "south", text, "-n", "prog.exe"}, dir.Path());
    EXPECT_EQ(shown.out, "2:" + kSouth.substr(0, kSouth.size() - 2) +
                             "\n3:" + kSouth.substr(0, kSouth.size() - 2) + "\n")
        << text;
    EXPECT_EQ(shown.err, "") << text;
  }
  const FilterRun binary =
      RunFilter({"--text", "south", "--binary-files", "binary", "prog.exe"}, dir.Path());
  EXPECT_EQ(binary.err, "dialsift: prog.exe: binary file matches\n");
  const FilterRun bad =
      RunFilter({"--text", "south", "--binary-files=raw", "prog.exe"}, dir.Path());
  EXPECT_EQ(bad.err,
            "dialsift: --binary-files: 'raw' is not 'binary' or 'text'\n"
            "Try 'dialsift --help' for more information.\n");
  EXPECT_EQ(bad.status, 2);
}

// On every path a list takes (a folder's files on pool threads, an archive's members, a list
// long enough for pieces) the bytes and messages of one thread.
TEST(ListTextE2eTest, BinaryListsAndEndMarksOnManyThreadsAsOnOne) {
  TempDir dir;
  std::filesystem::create_directories(dir / "tree");
  std::vector<support::Member> members;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "L" + std::to_string(100 + i);
    std::string bytes = i % 3 == 0 ? kExe + "\r\n" + kSouth : kSouth + kNorth;
    if (i % 4 == 1) bytes += "\x1a" + kNorth + "\r\n" + kSouth;
    WriteFile(dir / ("tree/" + name), bytes);
    members.push_back({name, bytes});
  }
  WriteArchive(dir / "tree/all.zip", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, members);
  std::string big = kExe + "\r\n";
  while (big.size() < (std::size_t{9} << 20)) big += kSouth + kNorth;
  WriteFile(dir / "big.exe", big);
  // Text, long enough for pieces, with more after its end mark.
  WriteFile(dir / "big.txt", big.substr(kExe.size() + 2) + "\x1a" + kNorth + "\r\n" + kSouth);
  for (const std::vector<std::string>& output :
       {std::vector<std::string>{}, std::vector<std::string>{"-c"}}) {
    std::vector<std::string> args = {"--area", "908"};
    args.insert(args.end(), output.begin(), output.end());
    args.insert(args.end(), {"tree", "big.exe", "big.txt"});
    std::vector<std::string> one = args;
    one.insert(one.begin() + 2, "-j1");
    const FilterRun reference = RunFilter(one, dir.Path());
    EXPECT_EQ(reference.err.find("dialsift: tree/L100: binary file matches\n") != std::string::npos,
              output.empty())
        << reference.err;
    const std::string after = std::to_string(kNorth.size() + 2 + kSouth.size());
    for (const char* name : {"tree/L101", "tree/all.zip:L101", "big.txt"}) {
      EXPECT_NE(reference.err.find("dialsift: " + std::string(name) + ": " + after +
                                   " bytes after the end-of-file mark (Ctrl-Z) not searched"),
                std::string::npos)
          << reference.err;
    }
    for (const char* threads : {"-j4", "-j16"}) {
      std::vector<std::string> many = args;
      many.insert(many.begin() + 2, threads);
      const FilterRun r = RunFilter(many, dir.Path());
      EXPECT_EQ(r.out, reference.out) << threads;
      EXPECT_EQ(r.err, reference.err) << threads;
      EXPECT_EQ(r.status, reference.status) << threads;
    }
  }
}

// The bytes after a Ctrl-Z that hold more lines are told, with how many there are; a Ctrl-Z
// followed by padding is not. The status is the search's.
TEST(ListTextE2eTest, WhatACtrlZLeavesUnreadIsTold) {
  TempDir dir;
  const std::string a = kNorth + "\x1a";
  const std::string b = kSouth + kSouth;
  const FilterRun cat = RunFilter({"--area", "201", "-c"}, dir.Path(), a + b,
                                  FilterRunSetup{.piped_input = true, .environment = {}});
  EXPECT_EQ(cat.out, "1\n");
  EXPECT_EQ(cat.err, "dialsift: (standard input): " + std::to_string(b.size()) +
                         " bytes after the end-of-file mark (Ctrl-Z) not searched: a "
                         "concatenated stream, or text after the list's end\n");
  EXPECT_EQ(cat.status, 0);
  WriteFile(dir / "padded.txt", kNorth + std::string(200, '\x1a'));
  WriteFile(dir / "more.txt", a + b);
  WriteFile(dir / "one.txt", a + kSouth);
  const FilterRun files =
      RunFilter({"--area", "908", "padded.txt", "more.txt", "one.txt"}, dir.Path());
  EXPECT_EQ(files.out, "");
  EXPECT_EQ(files.err, "dialsift: more.txt: " + std::to_string(b.size()) +
                           " bytes after the end-of-file mark (Ctrl-Z) not searched: a "
                           "concatenated stream, or text after the list's end\n");
  EXPECT_EQ(files.status, 1);
  // -s silences it, on one thread and on many; a binary file's line it does not.
  WriteFile(dir / "bin.txt", kSouth + std::string(1, '\0'));
  for (const char* threads : {"-j1", "-j4"}) {
    const FilterRun quiet =
        RunFilter({"--area", "908", "-s", threads, "padded.txt", "more.txt", "one.txt", "bin.txt"},
                  dir.Path());
    EXPECT_EQ(quiet.err, "dialsift: bin.txt: binary file matches\n") << threads;
    EXPECT_EQ(quiet.status, 0) << threads;
  }
}

// A UTF-8 byte-order mark is no part of a list's first line, nor of the exchange file's.
TEST(ListTextE2eTest, ByteOrderMarkIsSkipped) {
  TempDir dir;
  const std::string bom = "\xEF\xBB\xBF";
  WriteFile(dir / "nj.txt", bom + kSouth);
  WriteFile(dir / "x.xch", bom + "908\r\n231\r\n");
  const FilterRun word = RunFilter({"--word", "south", "nj.txt"}, dir.Path());
  EXPECT_EQ(word.out, kSouth.substr(0, kSouth.size() - 2) + "\n");
  const FilterRun local = RunFilter({"--local", "--xch", "x.xch", "-c", "nj.txt"}, dir.Path());
  EXPECT_EQ(local.out, "1\n");
  EXPECT_EQ(local.err, "");
  const FilterRun piped = RunFilter({"--word", "south", "-n"}, dir.Path(), bom + kSouth,
                                    FilterRunSetup{.piped_input = true, .environment = {}});
  EXPECT_EQ(piped.out, "1:" + kSouth.substr(0, kSouth.size() - 2) + "\n");
  // Long enough for pieces: the same on every core.
  std::string big = bom + kSouth;
  while (big.size() < (std::size_t{9} << 20)) big += kNorth;
  WriteFile(dir / "big.txt", big);
  for (const char* threads : {"-j1", "-j4"}) {
    const FilterRun r = RunFilter({"--word", "south", threads, "-n", "big.txt"}, dir.Path());
    EXPECT_EQ(r.out, "1:" + kSouth.substr(0, kSouth.size() - 2) + "\n") << threads;
  }
}

}  // namespace
}  // namespace dialsift
