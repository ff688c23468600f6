#include "run/list_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "base/descriptor.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

using support::TempDir;
using support::WriteFile;

// A file is looked at once: a regular one opened by its name is read from its first byte, its
// size known and its head read up to 512 bytes, whole when that is all of it; one read from
// where its offset stands (standard input) is read in order, its head from there.
TEST(OpenListTest, ARegularFileIsLookedAtOnceFromWhereItIsRead) {
  const TempDir dir;
  const std::string long_list(700, 'x');
  WriteFile(dir / "long", long_list);
  WriteFile(dir / "short", "South\r\n");
  struct Case {
    std::string head;
    const char* name;
    off_t offset;
    std::uint64_t size;
    ListKind kind;
    bool from_start;
    bool whole;
  };
  const Case cases[] = {
      {long_list.substr(0, 512), "long", 0, 700, ListKind::kFile, true, false},
      {"South\r\n", "short", 0, 7, ListKind::kFile, true, true},
      {long_list.substr(600), "long", 600, 700, ListKind::kRead, false, true},
  };
  for (const Case& c : cases) {
    const Descriptor fd(::open((dir / c.name).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::lseek(fd.Get(), c.offset, SEEK_SET), c.offset);
    OpenedList opened;
    ASSERT_EQ(OpenList(fd.Get(), {c.name, false}, c.from_start, opened), 0) << c.name;
    EXPECT_EQ(opened.list.kind, c.kind) << c.name;
    EXPECT_FALSE(opened.list.streamed) << c.name;
    EXPECT_EQ(opened.list.size, c.size) << c.name;
    EXPECT_EQ(opened.head, c.head) << c.name;
    EXPECT_EQ(opened.whole, c.whole) << c.name;
    EXPECT_EQ(::lseek(fd.Get(), 0, SEEK_CUR), c.offset + static_cast<off_t>(c.head.size()));
  }
}

// A pipe's head is what its first read gives once those bytes rule out an archive: a writer
// that keeps the pipe open does not hold the list back. One that may be an archive is read on.
TEST(OpenListTest, APipeIsLookedAtAsItsBytesCome) {
  for (const std::string& first : {std::string("South\r\n"), std::string("PK\x03\x04")}) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const Descriptor read_end(fds[0]);
    Descriptor write_end(fds[1]);
    ASSERT_EQ(::write(write_end.Get(), first.data(), first.size()),
              static_cast<ssize_t>(first.size()));
    const bool archive = first.starts_with("PK");
    // An archive's head waits for more: here the writer is gone by then.
    if (archive) write_end.Reset();
    OpenedList opened;
    ASSERT_EQ(OpenList(read_end.Get(), {"-", false}, true, opened), 0);
    EXPECT_EQ(opened.list.kind, ListKind::kRead);
    EXPECT_TRUE(opened.list.streamed);
    EXPECT_EQ(opened.head, first);
    EXPECT_EQ(opened.whole, archive);
  }
}

}  // namespace
}  // namespace dialsift
