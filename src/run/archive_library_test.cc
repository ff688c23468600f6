#include "run/archive_library.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace dialsift {
namespace {

TEST(ArchiveLibraryTest, LoadsEveryFunctionByTheBuildsName) {
  const ArchiveLibrary library(kArchiveLibraryName);
  ASSERT_NE(library.Functions(), nullptr) << library.Failure();
  EXPECT_EQ(library.Failure(), "");
  const ArchiveFunctions& la = *library.Functions();
#define DIALSIFT_EXPECT_FOUND(name) EXPECT_NE(la.name, nullptr) << #name;
  DIALSIFT_ARCHIVE_FUNCTIONS(DIALSIFT_EXPECT_FOUND)
#undef DIALSIFT_EXPECT_FOUND
  // The table's functions work on the library's own objects.
  struct archive* a = la.archive_read_new();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(la.archive_read_support_format_zip(a), ARCHIVE_OK);
  EXPECT_EQ(la.archive_errno(a), 0);
  EXPECT_EQ(la.archive_read_free(a), ARCHIVE_OK);
}

// No library by the name, and a library without the functions: no table, and the loader's
// reason, naming what is missing.
TEST(ArchiveLibraryTest, WhatCannotBeLoadedGivesNoTableAndTheReason) {
  const ArchiveLibrary absent("libdialsift-absent.so.0");
  EXPECT_EQ(absent.Functions(), nullptr);
  EXPECT_NE(absent.Failure().find("libdialsift-absent.so.0"), std::string::npos)
      << absent.Failure();
  const ArchiveLibrary other("libm.so.6");
  EXPECT_EQ(other.Functions(), nullptr);
  EXPECT_NE(other.Failure().find("archive_read_new"), std::string::npos) << other.Failure();
}

// Threads meeting their first archive at once all get the one library, loaded.
TEST(ArchiveLibraryTest, FirstLoadFromManyThreadsGivesOneLibrary) {
  std::vector<const ArchiveLibrary*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (auto& at : seen) threads.emplace_back([&at] { at = &LoadedArchiveLibrary(); });
  for (auto& t : threads) t.join();
  for (const ArchiveLibrary* library : seen) EXPECT_EQ(library, seen[0]);
  ASSERT_NE(seen[0]->Functions(), nullptr) << seen[0]->Failure();
  EXPECT_EQ(&LoadedArchiveLibrary(), seen[0]);
}

}  // namespace
}  // namespace dialsift
