#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "run/archive_lists.h"

namespace dialsift {
namespace {

using namespace std::string_view_literals;

// A tar header of one member, as far as its signature goes.
std::string TarHeader() {
  std::string header(512, '\0');
  header.replace(0, 8, "LIST.TXT");
  header.replace(100, 7, "0000644");
  header.replace(257, 6, "ustar\0"sv);
  return header;
}

TEST(ArchiveSignatureTest, EveryBeginningOfAnArchiveMayStillBeOne) {
  const std::string heads[] = {
      std::string("PK\x03\x04rest of a zip"),
      std::string("PK\x05\x06"),
      std::string("\x1f\x8b\x08\x00"sv),
      std::string("BZh91AY&SY"),
      std::string("\xfd"
                  "7zXZ\x00\x00"sv),
      std::string("\x25\x00-lh5-\x10\x00"sv),
      TarHeader(),
      std::string("\x1a\x02LISTS.TXT\0\x10\0\0\0"sv),
      std::string("ZOO 2.10 Archive.\x1a\0\0\xdc\xa7\xc4\xfd\x22\0\0\0"sv),
      std::string("\x60\xea\x29\0"sv),
  };
  for (const std::string& head : heads) {
    ASSERT_TRUE(IsArchiveOrCompressed(head + std::string(512, 'x'))) << head;
    for (std::size_t n = 1; n <= head.size(); ++n) {
      EXPECT_TRUE(MayBeArchiveOrCompressed(std::string_view(head).substr(0, n)))
          << head << " cut at " << n;
    }
  }
}

// A line end, in the name a tar header would begin with, rules out the rest.
TEST(ArchiveSignatureTest, TextIsKnownForTextWithoutWaitingForMore) {
  const std::string_view texts[] = {"South\n"sv,       "Some Board (908) 526-9913\r\n"sv,
                                    "PKx\n"sv,         "BZh0\r\n"sv,
                                    "\x1f\rx\n"sv,     "ab-lx\n"sv,
                                    "tar name\nrest"sv};
  for (const std::string_view text : texts) EXPECT_FALSE(MayBeArchiveOrCompressed(text)) << text;
  // A text as long as the signatures' reach is what it is.
  EXPECT_FALSE(MayBeArchiveOrCompressed(std::string(600, 'x')));
}

}  // namespace
}  // namespace dialsift
