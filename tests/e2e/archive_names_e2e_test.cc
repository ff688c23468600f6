// Members' names as their archives store them, whatever the locale: a name marked UTF-8 as
// its UTF-8, an old zip's name as its CP437 bytes, so that no two members look alike.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/archive_fixture.h"
#include "support/filter_run.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

using support::FilterRun;
using support::FilterRunSetup;
using support::HandZip;
using support::RunFilter;
using support::TempDir;
using support::WriteFile;

TEST(ArchiveNamesE2eTest, Utf8AndCp437NamesAsStoredInAnyLocale) {
  TempDir dir;
  const std::string list = "SOUTH JERSEY         (908) 231-1234\r\n";
  const std::string utf8 = HandZip({{"S\xC3\x9C"
                                     "D.TXT",
                                     list}},
                                   {0}, 0x800);
  const std::string cp437 = HandZip({{"S\x9A"
                                      "D.TXT",
                                      list}},
                                    {0});
  WriteFile(dir / "utf8.zip", utf8);
  WriteFile(dir / "cp437.zip", cp437);
  const std::string expected =
      "utf8.zip:S\xC3\x9C"
      "D.TXT:1\ncp437.zip:S\x9A"
      "D.TXT:1\n";
  for (const std::optional<std::string>& lang :
       {std::optional<std::string>(), std::optional<std::string>("C"),
        std::optional<std::string>("C.UTF-8")}) {
    const FilterRun r = RunFilter(
        {"--area", "908", "-c", "utf8.zip", "cp437.zip"}, dir.Path(), "",
        FilterRunSetup{.piped_input = false, .environment = {{"LANG", lang}, {"LC_ALL", lang}}});
    EXPECT_EQ(r.out, expected) << lang.value_or("(none)");
    EXPECT_EQ(r.err, "");
  }
  // From a pipe, read without the central directory: the same names.
  const FilterRun piped = RunFilter({"--area", "908", "-c"}, dir.Path(), utf8,
                                    FilterRunSetup{.piped_input = true, .environment = {}});
  EXPECT_EQ(piped.out,
            "(standard input):S\xC3\x9C"
            "D.TXT:1\n");
}

}  // namespace
}  // namespace dialsift
