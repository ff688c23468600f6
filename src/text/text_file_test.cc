#include "text/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/descriptor.h"
#include "base/io_failure.h"
#include "support/line_end_runs.h"
#include "support/test_support.h"
#include "text/line_scan.h"

namespace dialsift {
namespace {

using support::TempDir;
using support::WriteFile;

// Every line of `bytes` as `while not AtEnd: ReadLine(bound)` sees it.
std::vector<std::string> ReadAll(const std::string& bytes, std::size_t bound = 255) {
  TempDir dir;
  WriteFile(dir / "f", bytes);
  TextReader reader;
  EXPECT_TRUE(reader.Open(dir / "f"));
  std::vector<std::string> lines;
  while (!reader.AtEnd()) lines.emplace_back(reader.ReadLine(bound));
  EXPECT_TRUE(reader.ReadLine(bound).empty());  // past the end: empty text
  return lines;
}

using Lines = std::vector<std::string>;

TEST(TextReaderTest, LineEnds) {
  struct Case {
    std::string bytes;
    Lines expected;
  } const cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\n\rb", {"a", "", "b"}},  // LF CR is two line ends
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"last line without end", {"last line without end"}},
      {"", {}},
      {"\r\n", {""}},
      {"a\r\r\nb", {"a", "", "b"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadAll(c.bytes), c.expected) << ::testing::PrintToString(c.bytes);
}

TEST(TextReaderTest, CtrlZEndsTheFileForEveryReader) {
  EXPECT_EQ(ReadAll("a\r\nb\x1a"
                    "c\r\nd\r\n"),
            (Lines{"a", "b"}));
  EXPECT_EQ(ReadAll("a\r\n\x1a\r\nmore"), (Lines{"a"}));
  EXPECT_EQ(ReadAll("\x1a"), Lines{});
}

TEST(TextReaderTest, LongLinesAreCutAndTheRestSkipped) {
  const std::string long_line(300, 'x');
  const Lines lines = ReadAll(long_line + "\r\nnext\r\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(255, 'x'));
  EXPECT_EQ(lines[1], "next");

  EXPECT_EQ(ReadAll("90812\r\n 5 2 5\r\n", 3), (Lines{"908", " 5 "}));
}

TEST(TextReaderTest, LfOnlyLinesAreNotOneLongLine) {
  EXPECT_EQ(ReadAll("one\ntwo\nthree"), (Lines{"one", "two", "three"}));
}

TEST(TextReaderTest, LinesAcrossBufferRefills) {
  // Line ends and over-long lines that straddle the reader's block boundary.
  const std::size_t block = TextReader::kBufferSize;
  for (const std::size_t first : {block - 2, block - 1, block, block + 1}) {
    std::string bytes(first, 'a');
    bytes += "\r\nsecond\r\n";
    const Lines lines = ReadAll(bytes);
    ASSERT_EQ(lines.size(), 2u) << first;
    EXPECT_EQ(lines[0], std::string(255, 'a'));
    EXPECT_EQ(lines[1], "second");
  }
  // A CR as the last byte of a block with its LF first in the next one is one line end.
  std::string bytes = std::string(block - 11, 'b') + "\r\n" + "123456789\r" + "\nlast";
  const Lines lines = ReadAll(bytes);
  EXPECT_EQ(lines, (Lines{std::string(255, 'b'), "123456789", "last"}));
  // The same for a short line whose CR ends the block.
  std::string many;
  while (many.size() < block - 5) many += "ab\r\n";
  many.resize(block - 4);
  many += "xyz\r\nq";
  const Lines tail = ReadAll(many);
  ASSERT_GE(tail.size(), 2u);
  EXPECT_EQ(tail.back(), "q");
}

TEST(TextReaderTest, LineEndsAndCtrlZAtTheEndOfARead) {
  // Each case's bytes are `first`, whole reads, then `second`. Where `first` is one line, it
  // has no end in its first read, so it is cut there and the rest skipped across the next.
  const std::size_t block = TextReader::kBufferSize;
  std::string short_lines;
  while (short_lines.size() < block - 8) short_lines += "ab\r\n";
  short_lines.resize(block - 8);
  const std::string long_line(2 * block, 'x');
  const std::string cut(255, 'x');
  struct Case {
    std::string first, second;
    Lines last;  // the last lines read
  } const cases[] = {
      // A CR LF that ends a read is whole: a LF first in the next read is a line end of its own.
      {long_line.substr(2) + "\r\n", "\nz", {cut, "", "z"}},
      {short_lines + "xyzwvu\r\n", "\nz", {"xyzwvu", "", "z"}},
      // A CR that ends a read and a Ctrl-Z first in the next: the file ends with that line.
      {long_line.substr(1) + "\r", "\x1a\nz\r\n", {cut}},
      {short_lines + "xyzwvut\r", "\x1a\nz\r\n", {"ab", "xyzwvut"}},
      // A CR that ends a read and a LF that starts the next, the cut line's end or a line's.
      {long_line.substr(1) + "\r", "\nz", {cut, "z"}},
      {short_lines + "xyzwvut\r", "\n\rz", {"xyzwvut", "", "z"}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.first.size() % block, 0u);
    const std::string bytes = c.first + c.second;
    TempDir dir;
    WriteFile(dir / "f", bytes);
    TextReader reader;
    ASSERT_TRUE(reader.Open(dir / "f"));
    Lines lines;
    std::uint64_t last_offset = 0;
    while (!reader.AtEnd()) {
      lines.emplace_back(reader.ReadLine());
      EXPECT_EQ(bytes.substr(reader.LineOffset(), lines.back().size()), lines.back());
      if (lines.size() > 1) {
        EXPECT_GT(reader.LineOffset(), last_offset);
      }
      last_offset = reader.LineOffset();
    }
    ASSERT_GE(lines.size(), c.last.size());
    EXPECT_EQ(Lines(lines.end() - static_cast<std::ptrdiff_t>(c.last.size()), lines.end()), c.last)
        << ::testing::PrintToString(c.second);
  }
}

// Every line of `pieces` written to a pipe one by one, with a pause after each so that
// most reads end where a piece does, as ReadLine sees them.
Lines ReadFromPipe(const std::vector<std::string>& pieces) {
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed"};
  std::thread writer([&] {
    for (const std::string& piece : pieces) {
      if (::write(fds[1], piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(fds[1]);
  });
  TextReader reader;
  Lines lines;
  if (reader.Open("/dev/fd/" + std::to_string(fds[0]))) {
    while (!reader.AtEnd()) lines.emplace_back(reader.ReadLine());
  }
  writer.join();
  reader.Close();
  ::close(fds[0]);
  return lines;
}

TEST(TextReaderTest, AListReadInPiecesGivesTheLinesOfTheWhole) {
  const std::string x(100, 'x');
  const std::vector<std::vector<std::string>> cases = {
      {"a\r", "\nb\r\n"},
      {"a\r\n", "\nb"},
      {"a\r", "\x1a\nb"},
      {"a\r", "\r\n", "\n"},
      {"ab", "c\n", "\r", "d"},
      {x + x, x, "\r", "\nz"},
      {x + x + x, "\r\n", "\nz"},
      {x + x + x, "\r", "\x1a"},
      {x + x + x.substr(45), "\r\n", "y"},
      {x + x + x.substr(46), "y", "\rz"},
      {x, "\x1a", "more\r\n"},
  };
  for (const auto& pieces : cases) {
    std::string whole;
    for (const std::string& piece : pieces) whole += piece;
    EXPECT_EQ(ReadFromPipe(pieces), ReadAll(whole)) << ::testing::PrintToString(pieces);
  }
}

// Gives its pieces one per read; a failure thrown as the last read.
class PieceSource : public ByteSource {
 public:
  explicit PieceSource(std::vector<std::string> pieces, bool fail_at_end = false)
      : pieces_(std::move(pieces)), fail_at_end_(fail_at_end) {}
  std::size_t Read(char* to, std::size_t size) override {
    if (next_ == pieces_.size()) {
      if (fail_at_end_) throw std::runtime_error("source failed");
      return 0;
    }
    const std::string& piece = pieces_[next_++];
    EXPECT_LE(piece.size(), size);
    std::copy(piece.begin(), piece.end(), to);
    return piece.size();
  }

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
  bool fail_at_end_;
};

// A source's reads give the lines a file of the same bytes gives, however they are cut, and
// its failure reaches the reader's caller.
TEST(TextReaderTest, ASourceGivesTheLinesOfTheWhole) {
  const std::string x(100, 'x');
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"a\r", "\nb\r\n"},
      {"a\r", "\x1a\nb"},
      {"a\r", "\r\n", "\n"},
      {x + x, x, "\r", "\nz"},
      {x + x + x, "\r", "\x1a"},
      {x + x + x.substr(46), "y", "\rz"},
  };
  for (const auto& pieces : cases) {
    std::string whole;
    for (const std::string& piece : pieces) whole += piece;
    PieceSource source(pieces);
    TextReader reader;
    reader.Open("piece", source);
    Lines lines;
    while (!reader.AtEnd()) lines.emplace_back(reader.ReadLine());
    EXPECT_EQ(lines, ReadAll(whole)) << ::testing::PrintToString(pieces);
    EXPECT_EQ(reader.Name(), "piece");
  }
  PieceSource failing({"a\r\nb"}, /*fail_at_end=*/true);
  TextReader reader;
  reader.Open("failing", failing);
  EXPECT_EQ(reader.ReadLine(), "a");
  EXPECT_THROW(reader.ReadLine(), std::runtime_error);
}

// A regular file whose first bytes the opener read already: the reader gives them first and
// goes on from the descriptor, as a reader of the whole file does (its NUL, its byte-order mark,
// its offsets); a head that is the whole file is all it gives.
TEST(TextReaderTest, AHeadReadAlreadyGivesTheLinesOfTheWhole) {
  const std::string x(300, 'x');
  struct Case {
    std::string bytes;
    std::size_t head;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"a\r\nb\r\n", 3},
      {"a\r\nb\r\n", 6},
      {std::string("\xEF\xBB\xBFsouth\nx\0y\n", 13), 2},
      {x + "\n" + x + "\x1a tail", 512},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    WriteFile(dir / "f", c.bytes);
    TextReader whole;
    ASSERT_TRUE(whole.Open(dir / "f"));
    whole.SkipByteOrderMark();
    const Descriptor fd(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
    std::string head(c.head, '\0');
    ASSERT_EQ(::read(fd.Get(), head.data(), head.size()), static_cast<ssize_t>(head.size()));
    TextReader reader;
    reader.Open("f", fd.Get(), head, head.size() == c.bytes.size());
    reader.SkipByteOrderMark();
    while (!whole.AtEnd()) {
      const std::string line(whole.ReadLine());
      ASSERT_FALSE(reader.AtEnd()) << line;
      EXPECT_EQ(reader.ReadLine(), line);
      EXPECT_EQ(reader.LineOffset(), whole.LineOffset());
    }
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_EQ(reader.FirstBlockHasNul(), whole.FirstBlockHasNul());
    EXPECT_EQ(reader.EndMarkOffset(), whole.EndMarkOffset());
  }
  const TempDir dir;
  WriteFile(dir / "f", "a\nb\n");
  const Descriptor fd(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
  TextReader reader;
  reader.Open("f", fd.Get(), "a\n", /*whole=*/true);
  EXPECT_EQ(reader.ReadLine(), "a");
  EXPECT_TRUE(reader.AtEnd());
}

TEST(TextReaderTest, LineOffsetsPointAtTheLineBytes) {
  TempDir dir;
  const std::string bytes = "first\r\nsecond\nthird";
  WriteFile(dir / "f", bytes);
  TextReader reader;
  ASSERT_TRUE(reader.Open(dir / "f"));
  std::vector<std::uint64_t> offsets;
  while (!reader.AtEnd()) {
    const std::string line(reader.ReadLine());
    offsets.push_back(reader.LineOffset());
    EXPECT_EQ(bytes.substr(offsets.back(), line.size()), line);
  }
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 7, 14}));
}

// What the reader has taken from the file, block by block, over reads with lines carried
// across them; a Ctrl-Z ends what counts.
TEST(TextReaderTest, BytesReadGrowsWithEachReadToTheFileOrItsCtrlZ) {
  const std::size_t block = TextReader::kBufferSize;
  std::string bytes;
  while (bytes.size() < 2 * block + 100) bytes += "a line of a list\r\n";
  const struct {
    const char* what;
    std::string bytes;
    std::uint64_t counted;
  } cases[] = {
      {"three reads", bytes, bytes.size()},
      {"a Ctrl-Z in the second", bytes.substr(0, block + 50) + "\x1a" + "after",
       std::uint64_t{block} + 50},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "f", c.bytes);
    TextReader reader;
    ASSERT_TRUE(reader.Open(dir / "f"));
    EXPECT_EQ(reader.BytesRead(), 0u) << c.what;
    std::vector<std::uint64_t> seen;
    LineBlock lines;
    while (reader.NextBlock(lines)) {
      // Never past the file, and every block's lines are among the bytes read.
      EXPECT_LE(reader.OffsetOf(lines.end), reader.BytesRead()) << c.what;
      seen.push_back(reader.BytesRead());
    }
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << c.what;
    EXPECT_EQ(reader.BytesRead(), c.counted) << c.what;
  }
}

TEST(TextReaderTest, LineEndingIsThatOfTheFirstLineEnd) {
  struct Case {
    std::string bytes;
    LineEnd expected;
  } const cases[] = {
      {"a\nb\r\n", LineEnd::kLf},
      {"a\r\nb\n", LineEnd::kCrLf},
      {"a\rb\n", LineEnd::kCrLf},  // a CR alone is not a LF alone
      {"\n", LineEnd::kLf},
      {"no line end", LineEnd::kCrLf},
      {"", LineEnd::kCrLf},
      {std::string(TextReader::kBufferSize + 10, 'x') + "\nb\n", LineEnd::kLf},  // past a read
      {std::string(TextReader::kBufferSize - 1, 'x') + "\r\nb\n", LineEnd::kCrLf},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "f", c.bytes);
    TextReader reader;
    ASSERT_TRUE(reader.Open(dir / "f"));
    LineBlock block;
    while (reader.NextBlock(block)) {
    }
    EXPECT_EQ(reader.LineEnding(), c.expected) << ::testing::PrintToString(c.bytes.substr(0, 20));
  }
}

TEST(LineScanTest, SkipLineEndAndCountLines) {
  struct Case {
    std::string run;
    std::size_t lines;
  } const cases[] = {
      {"", 0},       {"a", 1},      {"a\r\n", 1},  {"a\r\nb", 2},
      {"a\n\rb", 3}, {"\r\r\n", 2}, {"\n\n\n", 3}, {"a\rb\nc\r\n", 3},
  };
  for (const Case& c : cases) {
    const char* const begin = c.run.data();
    EXPECT_EQ(CountLines(begin, begin + c.run.size()), c.lines) << ::testing::PrintToString(c.run);
  }
  const std::string crlf = "a\r\n";
  EXPECT_EQ(SkipLineEnd(crlf.data() + 1, crlf.data() + 3), crlf.data() + 3);
  EXPECT_EQ(SkipLineEnd(crlf.data() + 1, crlf.data() + 2), crlf.data() + 2);  // LF not in the run
}

// Lines by the plain definition: a line ends at CR LF, CR or LF, or with the run.
std::size_t PlainLineCount(std::string_view run) {
  std::size_t lines = 0;
  for (std::size_t i = 0; i < run.size(); ++lines) {
    i = std::min(run.find_first_of("\r\n", i), run.size());
    if (i < run.size()) i += run.substr(i, 2) == "\r\n" ? 2 : 1;
  }
  return lines;
}

TEST(LineScanTest, CountLinesAgreesWithThePlainDefinition) {
  for (const std::string& run : support::LineEndRuns()) {
    const char* const begin = run.data();
    ASSERT_EQ(CountLines(begin, begin + run.size()), PlainLineCount(run))
        << ::testing::PrintToString(run.substr(0, 80)) << " of " << run.size();
  }
}

TEST(TextReaderTest, OpenRefusesMissingFilesAndFolders) {
  TempDir dir;
  TextReader reader;
  EXPECT_FALSE(reader.Open(dir / "missing"));
  EXPECT_EQ(reader.Error(), ENOENT);
  EXPECT_FALSE(reader.Open(dir.Path().string()));
  EXPECT_EQ(reader.Error(), EISDIR);
  EXPECT_FALSE(reader.IsOpen());
}

TEST(IoFailureTest, Numbers) {
  EXPECT_EQ(RuntimeErrorNumber(ENOSPC), 101);
  EXPECT_EQ(RuntimeErrorNumber(EDQUOT), 101);
  EXPECT_EQ(RuntimeErrorNumber(EFBIG), 101);
  EXPECT_EQ(RuntimeErrorNumber(EROFS), 150);
  EXPECT_EQ(RuntimeErrorNumber(EACCES), EACCES);
  EXPECT_EQ(RuntimeErrorNumber(EIO), EIO);
}

}  // namespace
}  // namespace dialsift
