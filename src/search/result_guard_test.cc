/*
 * Checks the naming rules and the overwrite guard, mostly through tables whose rows pair an input
 * with the expected answer and whose loops print the failing input. The naming tests work on
 * strings alone and need no such files to exist. The guard test makes real files and links in a
 * temporary folder, because file identity can't be checked from names.
 */
#include "search/result_guard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace dialsift {
namespace {

// A dot counts only inside the last path component and not as its first byte: "a.b/.x.LOC" has the
// extension, while ".LOC" and "dir/.loc" are bare names without one. "x.LOC/" ends in an empty
// component, so it has none either.
TEST(ResultGuard, LocalExtensionIsTheLastOneOfTheLastPathComponent) {
  const struct {
    std::string name;
    bool local;
  } cases[] = {
      {"LIST.LOC", true},      {"list.loc", true},      {"x.Loc", true},      {"a.b.loc", true},
      {"LIST.TXT.LOC", true},  {"dir/nj.loc", true},    {"a.b/.x.LOC", true}, {"LIST.LOCAL", false},
      {"LIST.LOC.TXT", false}, {"a.loc.txt", false},    {"LIST.LO", false},   {"LIST.TXT", false},
      {"LIST", false},         {"a.loc/nj.txt", false}, {".LOC", false},      {"dir/.loc", false},
      {"LOC", false},          {"dir.x/LOC", false},    {"x.LOC/", false},    {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasLocalExtension(c.name), c.local) << c.name;
}

TEST(ResultGuard, ResultIsTheListByNameIgnoringCaseOrByFile) {
  support::TempDir dir;
  support::WriteFile(dir / "list.txt", "A\r\n");
  // The same bytes as the list, so a comparison by content instead of by device and inode would
  // fail the test.
  support::WriteFile(dir / "other.txt", "A\r\n");
  // The link's relative target is resolved from the link's own folder, so it reaches the list
  // whatever the working folder of the test is.
  ASSERT_EQ(::symlink("list.txt", (dir / "sym.908").c_str()), 0);
  ASSERT_EQ(::link((dir / "list.txt").c_str(), (dir / "hard.STR").c_str()), 0);
  const std::string name = dir / "list.txt";
  TextReader list;
  ASSERT_TRUE(list.Open(name));
  // No file was made under this spelling, so on a file system that tells case apart only the name
  // comparison can answer yes. The two links below differ from the list in name and can match only
  // by identity.
  EXPECT_TRUE(ResultIsTheList(list, name, dir / "LIST.TXT"));
  EXPECT_TRUE(ResultIsTheList(list, name, dir / "sym.908"));
  EXPECT_TRUE(ResultIsTheList(list, name, dir / "hard.STR"));
  EXPECT_FALSE(ResultIsTheList(list, name, dir / "other.txt"));
  // Here stat finds nothing, which has to count as "not the list", or a first search could never
  // create its result.
  EXPECT_FALSE(ResultIsTheList(list, name, dir / "missing.STR"));
  EXPECT_FALSE(ResultIsTheList(list, name, dir / "list.txu"));
}

// Only the last extension gives way, so "nj.1993.txt" keeps its year. A name without an extension,
// such as "LIST" or ".nj", gets one added, and the dot in the folder "x.y" is left alone.
TEST(ResultGuard, ResultNamesReplaceTheListsLastExtensionAndKeepTheFolder) {
  const struct {
    std::string list, local, area, text;
  } cases[] = {
      {"nj.txt", "nj.LOC", "nj.908", "nj.STR"},
      {"nj.1993.txt", "nj.1993.LOC", "nj.1993.908", "nj.1993.STR"},
      {"nj.1994.txt", "nj.1994.LOC", "nj.1994.908", "nj.1994.STR"},
      {"LIST", "LIST.LOC", "LIST.908", "LIST.STR"},
      {"LIST.LOCAL", "LIST.LOC", "LIST.908", "LIST.STR"},
      {"a.loc.txt", "a.loc.LOC", "a.loc.908", "a.loc.STR"},
      {".nj", ".nj.LOC", ".nj.908", ".nj.STR"},
      {"dir/.nj", "dir/.nj.LOC", "dir/.nj.908", "dir/.nj.STR"},
      {"lists/nj.txt", "lists/nj.LOC", "lists/nj.908", "lists/nj.STR"},
      {"../x.y/nj", "../x.y/nj.LOC", "../x.y/nj.908", "../x.y/nj.STR"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LocalResultNameOf(c.list), c.local) << c.list;
    EXPECT_EQ(AreaCodeResultName(c.list, "908"), c.area) << c.list;
    EXPECT_EQ(TextResultName(c.list), c.text) << c.list;
  }
  EXPECT_EQ(AreaCodeResultName("nj.txt", "$1f"), "nj.$1F");
  // The extension is bounded with its dot, as a key is.
  const std::string longest = "+" + std::string(254, '0');
  // `longest` has 255 bytes, and the dot makes 256, one over the bound. The dot, the plus sign and
  // 253 zeros remain, so the name ends in the first 254 bytes of the code.
  EXPECT_EQ(AreaCodeResultName("nj.txt", longest), "nj." + longest.substr(0, 254));
}

// The first two cleaned components decide, compared whole: "/dev/shmx" is not "/dev/shm", and
// "/dev" alone is too short to count. For example, "../../proc/self/fd/0" from "/home/u" drops
// both folders, leaves proc, self, fd, 0 and gives "0".
TEST(SearchPass, ListsTheSystemMakesUpHaveTheirResultsInTheWorkingFolder) {
  const struct {
    std::string list, working_folder, base;
  } cases[] = {
      {"/dev/stdin", "/home/u", "stdin"},
      {"/dev/fd/63", "/home/u", "63"},
      {"/proc/self/fd/0", "/home/u", "0"},
      {"/proc/12345/fd/7", "/", "7"},
      // Cleaned as words, links not followed.
      {"//dev//./fd/../stdin/", "/home/u", "stdin"},
      {"/home/../dev/stdin", "/home/u", "stdin"},
      {"/../../dev/stdin", "/home/u", "stdin"},
      {"/dev/../home/u/nj.txt", "/", "/dev/../home/u/nj.txt"},
      // Relative names are taken from the working folder.
      {"stdin", "/dev", "stdin"},
      {"fd/3", "/dev", "3"},
      {"../dev/stdin", "/home", "stdin"},
      {"../../proc/self/fd/0", "/home/u", "0"},
      {"nj.txt", "/home/u", "nj.txt"},
      {"lists/nj.txt", "/proc", "nj.txt"},
      {"lists/nj.txt", "/home/u", "lists/nj.txt"},
      {"../nj.txt", "/dev/x", "nj.txt"},
      // Users make files in /dev/shm, so its lists keep their results beside them.
      {"/dev/shm/nj.txt", "/home/u", "/dev/shm/nj.txt"},
      {"nj.txt", "/dev/shm", "nj.txt"},
      {"shm/lists/nj.txt", "/dev", "shm/lists/nj.txt"},
      {"/dev/shmx/nj.txt", "/", "nj.txt"},
      // Neither folder alone, nor names that only start alike.
      {"/dev", "/", "/dev"},
      {"/proc/", "/", "/proc/"},
      {"/devices/nj.txt", "/", "/devices/nj.txt"},
      {"/home/u/dev/stdin", "/", "/home/u/dev/stdin"},
      // A relative name in a working folder that is not known stays as it is.
      {"fd/3", "", "fd/3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResultBaseName(c.list, c.working_folder), c.base)
        << c.list << " in " << c.working_folder;
  }
  // The base name feeds the naming functions: "/dev/stdin" becomes "stdin", which has no extension
  // to replace, so ".908" is added.
  EXPECT_EQ(AreaCodeResultName(ResultBaseName("/dev/stdin", "/"), "908"), "stdin.908");
  EXPECT_EQ(LocalResultNameOf(ResultBaseName("/dev/fd/63", "/")), "63.LOC");
  EXPECT_EQ(TextResultName(ResultBaseName("/proc/self/fd/0", "/")), "0.STR");
}

}  // namespace
}  // namespace dialsift
