#include "search/piece_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "search/grep_printer.h"
#include "search/local_search.h"
#include "search/search.h"
#include "support/board_lines.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

using support::TempDir;
using support::WriteFile;

// What a walk handed its sink: every hit, where the last piece or block ended, and the line
// end the sink found in the list at the end.
struct Heard {
  std::vector<std::tuple<std::string, std::uint64_t, std::size_t>> hits;
  std::uint64_t last_progress = 0;
  LineEnd line_end = LineEnd::kCrLf;
  bool operator==(const Heard&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Heard& h) {
  out << h.hits.size() << " hits, last progress " << h.last_progress << ", "
      << (h.line_end == LineEnd::kLf ? "LF" : "CR LF") << ":";
  for (const auto& [line, number, group] : h.hits) {
    out << "\n  " << number << " g" << static_cast<long long>(group) << " ["
        << ::testing::PrintToString(line) << "]";
  }
  return out;
}

// Records what a walk hands on, and holds it to the sink's rules: progress never goes back,
// and a hit of the area-code or text searches comes after the progress of the lines before it
// and before that of its own line's piece.
class RecordingSink final : public Sink {
 public:
  void Begin(const TextReader&) override {}
  bool Matched(std::string_view line, std::uint64_t line_number, std::size_t group) override {
    if (group == kNoGroup) {
      EXPECT_GE(line_number, read_through_ + 1) << "a hit after the progress past it";
    }
    heard.hits.emplace_back(std::string(line), line_number, group);
    hits_since_read_.push_back(line_number);
    return true;
  }
  void Progress(std::uint64_t line_number, bool read_next) override {
    EXPECT_GE(line_number, heard.last_progress) << "progress went back";
    heard.last_progress = line_number;
    if (!read_next) return;
    for (const std::uint64_t hit : hits_since_read_) {
      EXPECT_LE(hit, line_number) << "a hit given before its piece was read through";
    }
    hits_since_read_.clear();
    read_through_ = line_number;
  }
  bool ProgressEveryLine() const override { return true; }
  void Finish(const TextReader& list) override { heard.line_end = list.LineEnding(); }

  Heard heard;

 private:
  std::uint64_t read_through_ = 0;
  std::vector<std::uint64_t> hits_since_read_;
};

const std::vector<std::string> kCodes = {"525", "231", "908", "526", "ABC"};

// A seeded list of about `size` bytes: board lines with every line end, now and then a line
// about a piece long or past 255 bytes, rarely a Ctrl-Z, and no line end at the end at times.
std::string RandomList(std::mt19937& random, std::size_t size, std::size_t piece) {
  static const char* const kEnds[] = {"\r\n", "\r\n", "\r\n", "\n", "\r"};
  // A list keeps one line end mostly, as real ones do, so that its first one decides.
  const std::string usual = kEnds[random() % 5];
  std::string list;
  while (list.size() < size) {
    const unsigned shape = random() % 100;
    if (shape < 3) {
      list += std::string(random() % (2 * piece + 300), 'x') + "908-525-1234 south";
    } else if (shape < 6) {
      list += std::string(random() % 40, ' ');
    } else {
      list += support::RandomBoardLine(random, kCodes);
      if (random() % 5 == 0) list += " south SOUTH";
    }
    list += random() % 8 == 0 ? kEnds[random() % 5] : usual.c_str();
    if (random() % 3000 == 0) list += '\x1a';
  }
  list.resize(size);
  return list;
}

// The searches, each run on an open list whose first block is read (as a run reads it).
using Walk = std::function<void(TextReader&, Sink&, const PieceSettings&)>;
struct NamedWalk {
  const char* name;
  Walk walk;
};

std::vector<NamedWalk> Walks() {
  static const std::vector<ShortText> exchanges = {ShortText("231"), ShortText("525"),
                                                   ShortText("ABC"), ShortText("525")};
  return {
      {"area", [](TextReader& l, Sink& s,
                  const PieceSettings& p) { ScanForAreaCode(l, s, ShortText("908"), p); }},
      {"text",
       [](TextReader& l, Sink& s, const PieceSettings& p) {
         ScanForText(l, s, {ShortText("SOUTH"), false}, p);
       }},
      {"word",
       [](TextReader& l, Sink& s, const PieceSettings& p) {
         ScanForText(l, s, {ShortText(" 52"), true}, p);
       }},
      {"local",
       [](TextReader& l, Sink& s, const PieceSettings& p) {
         ScanForExchanges(l, s, exchanges, "908", ExchangeRule::WithHomeAreaCode(),
                          ExchangeGroups::kHeldBytes, p);
       }},
      {"local spilling",
       [](TextReader& l, Sink& s, const PieceSettings& p) {
         ScanForExchanges(l, s, exchanges, "908", ExchangeRule::WithHomeAreaCode(), 2048, p);
       }},
      {"NA",
       [](TextReader& l, Sink& s, const PieceSettings& p) {
         ScanForExchanges(l, s, exchanges, "908", ExchangeRule::WithAnyAreaCode(), 4096, p);
       }},
      {"local lines",
       [](TextReader& l, Sink& s, const PieceSettings& p) {
         ExchangeMatcher matcher(exchanges, ExchangeRule::WithHomeAreaCode());
         ScanForLocalLines(l, s, matcher, "908", ExchangeRule::WithHomeAreaCode(), p);
       }},
      {"local lines NA",
       [](TextReader& l, Sink& s, const PieceSettings& p) {
         ExchangeMatcher matcher(exchanges, ExchangeRule::WithAnyAreaCode());
         ScanForLocalLines(l, s, matcher, "908", ExchangeRule::WithAnyAreaCode(), p);
       }},
  };
}

Heard WalkOpenList(TextReader& list, const Walk& walk, const PieceSettings& settings) {
  if (!list.ReadFirstBlock()) throw std::runtime_error("first read failed");
  RecordingSink sink;
  sink.Begin(list);
  walk(list, sink, settings);
  sink.Finish(list);
  return sink.heard;
}

Heard WalkFile(const std::string& path, const Walk& walk, const PieceSettings& settings) {
  TextReader list;
  if (!list.Open(path)) throw std::runtime_error("cannot open " + path);
  return WalkOpenList(list, walk, settings);
}

// Writes `bytes` to the FIFO `path` in random chunks, pausing now and then so that the reader
// finds it empty.
void FeedFifo(const std::string& path, const std::string& bytes, unsigned seed) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);  // the reader stops at a Ctrl-Z and goes
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::mt19937 random(seed);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 1 + random() % 3000);
    const ssize_t n = ::write(fd, bytes.data() + done, chunk);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
    if (random() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 100));
  }
  ::close(fd);
}

Heard WalkFifo(const std::string& fifo, const std::string& bytes, const Walk& walk,
               const PieceSettings& settings, unsigned seed) {
  std::thread writer(FeedFifo, fifo, bytes, seed);
  Heard heard;
  try {
    TextReader list;
    if (!list.Open(fifo)) throw std::runtime_error("cannot open " + fifo);
    heard = WalkOpenList(list, walk, settings);
  } catch (...) {
    writer.join();
    throw;
  }
  writer.join();
  return heard;
}

// Every search, in pieces of 64 bytes to 4 KiB on several threads, from a file and from a FIFO,
// hands its sink what the walk on one thread hands it.
TEST(PieceWalkTest, EverySearchInPiecesMatchesOneThread) {
  TempDir dir;
  const std::string path = dir / "list";
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::mt19937 random(19);
  const PieceSettings one{.piece_size = 256, .threads = 1, .threshold = 0, .in_flight = 0};
  for (const std::size_t piece : {std::size_t{64}, std::size_t{200}, std::size_t{4096}}) {
    const PieceSettings many{.piece_size = piece, .threads = 4, .threshold = 0, .in_flight = 0};
    const PieceSettings few{.piece_size = piece, .threads = 3, .threshold = 0, .in_flight = 4};
    for (int round = 0; round < 8; ++round) {
      const std::size_t size = round == 0 ? random() % 300 : random() % (40 * piece);
      const std::string list = RandomList(random, size, piece);
      WriteFile(path, list);
      for (const NamedWalk& w : Walks()) {
        SCOPED_TRACE(std::string(w.name) + ", piece " + std::to_string(piece) + ", size " +
                     std::to_string(size));
        const Heard expected = WalkFile(path, w.walk, one);
        ASSERT_EQ(WalkFile(path, w.walk, many), expected);
        ASSERT_EQ(WalkFile(path, w.walk, few), expected);
        ASSERT_EQ(WalkFifo(fifo, list, w.walk, many, static_cast<unsigned>(round)), expected);
      }
    }
  }
}

// Keeps what a printer writes.
class KeptOutput final : public GrepOutput {
 public:
  std::string& Buffer() override { return bytes; }
  std::size_t SendAt() const override { return std::numeric_limits<std::size_t>::max(); }
  void Send() override {}
  void SendWith(std::string_view more) override { bytes += more; }
  void Message(std::string_view /*name*/, std::string_view /*reason*/) override {}
  std::string bytes;
};

// What the filter form's printer shows of a walk of the open list `list` with `format`.
std::string Printed(TextReader& list, const Walk& walk, const PieceSettings& settings,
                    const GrepFormat& format) {
  if (!list.ReadFirstBlock()) throw std::runtime_error("first read failed");
  KeptOutput out;
  GrepPrinter printer(format, out, nullptr);
  printer.Start("list", true);
  printer.Begin(list);
  walk(list, printer, settings);
  printer.Finish(list);
  return out.bytes;
}

// Every search of the filter form, with context lines, -m and -v, in pieces of 64 bytes to
// 4 KiB (many of them with fewer lines than the context, or inside a long line) on several
// threads, from a file and from a FIFO: the printer shows what it shows on one thread.
TEST(PieceWalkTest, ContextLinesInPiecesMatchOneThread) {
  TempDir dir;
  const std::string path = dir / "list";
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::mt19937 random(27);
  const std::vector<NamedWalk> walks = Walks();
  std::vector<GrepFormat> formats;
  for (const LineContext context : {LineContext{2, 0}, LineContext{0, 3}, LineContext{9, 40}}) {
    GrepFormat format;
    format.line_numbers = true;
    format.context = context;
    format.group_separators = true;
    formats.push_back(format);
    format.max_count = 7;
    formats.push_back(format);
  }
  bool groups_apart = false;  // the lists had groups of lines that do not touch
  for (const std::size_t piece : {std::size_t{64}, std::size_t{700}, std::size_t{4096}}) {
    for (int round = 0; round < 4; ++round) {
      const std::string list = RandomList(random, random() % (40 * piece), piece);
      WriteFile(path, list);
      for (const NamedWalk& w : walks) {
        // The searches whose hits go to the printer as they are found.
        const std::string name = w.name;
        if (name != "area" && name != "text" && name != "word" && name != "local lines") continue;
        for (const bool invert : {false, true}) {
          const PieceSettings one{.threads = 1, .threshold = 0, .invert = invert};
          const PieceSettings many{
              .piece_size = piece, .threads = 4, .threshold = 0, .invert = invert};
          for (const GrepFormat& format : formats) {
            SCOPED_TRACE(name + (invert ? " -v" : "") + ", piece " + std::to_string(piece) +
                         ", -B" + std::to_string(format.context.before) + " -A" +
                         std::to_string(format.context.after) + (format.max_count ? " -m" : ""));
            TextReader whole;
            ASSERT_TRUE(whole.Open(path));
            const std::string expected = Printed(whole, w.walk, one, format);
            groups_apart = groups_apart || expected.find("\n--\n") != std::string::npos;
            TextReader pieces;
            ASSERT_TRUE(pieces.Open(path));
            ASSERT_EQ(Printed(pieces, w.walk, many, format), expected);
            std::thread writer(FeedFifo, fifo, list, static_cast<unsigned>(round));
            TextReader piped;
            const bool opened = piped.Open(fifo);
            const std::string from_fifo = opened ? Printed(piped, w.walk, many, format) : "";
            // A search that ended early leaves the rest unread: the writer meets a closed pipe.
            piped.Close();
            writer.join();
            ASSERT_TRUE(opened);
            ASSERT_EQ(from_fifo, expected);
          }
        }
      }
    }
  }
  EXPECT_TRUE(groups_apart);
}

// The list's first line end may come after the first read, which found none: the sink learns
// it from the pieces, as it does from the blocks.
TEST(PieceWalkTest, LineEndFoundPastTheFirstReadReachesTheSink) {
  TempDir dir;
  const std::string path = dir / "list";
  const PieceSettings one{.piece_size = 4096, .threads = 1, .threshold = 0, .in_flight = 0};
  const PieceSettings many{.piece_size = 4096, .threads = 4, .threshold = 0, .in_flight = 0};
  for (const char* end : {"\n", "\r\n"}) {
    const std::string first(TextReader::kBufferSize + 5000, 'x');
    WriteFile(path, "908-525-1234 south " + first + end + "(908) 231-0000 south" + end);
    for (const NamedWalk& w : Walks()) {
      SCOPED_TRACE(w.name);
      const Heard expected = WalkFile(path, w.walk, one);
      ASSERT_EQ(expected.line_end, *end == '\n' ? LineEnd::kLf : LineEnd::kCrLf);
      EXPECT_EQ(WalkFile(path, w.walk, many), expected);
    }
  }
}

// A list read by a descriptor the caller keeps, wherever its offset stood, nothing read yet
// or its first block: in pieces, what the walk on one thread of the file by its name hands
// on, and as many bytes read as the file holds. The descriptor outlives the reader.
TEST(PieceWalkTest, ListOnTheCallersDescriptorWalksFromItsFirstByte) {
  TempDir dir;
  const std::string path = dir / "list";
  std::mt19937 random(20);
  std::string list = RandomList(random, 30000, 512);
  std::erase(list, '\x1a');
  WriteFile(path, list);
  const PieceSettings one{.piece_size = 512, .threads = 1, .threshold = 0, .in_flight = 0};
  const PieceSettings many{.piece_size = 512, .threads = 4, .threshold = 0, .in_flight = 0};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const NamedWalk& w : Walks()) {
    SCOPED_TRACE(w.name);
    const Heard expected = WalkFile(path, w.walk, one);
    for (const bool first_block : {false, true}) {
      ASSERT_EQ(::lseek(fd, 1234, SEEK_SET), 1234);
      TextReader reader;
      ASSERT_TRUE(reader.Open("list", fd));
      if (first_block) {
        ASSERT_TRUE(reader.ReadFirstBlock());
      }
      ASSERT_TRUE(WalksInPieces(reader, many));
      RecordingSink sink;
      sink.Begin(reader);
      w.walk(reader, sink, many);
      sink.Finish(reader);
      EXPECT_EQ(sink.heard, expected) << (first_block ? "first block read" : "nothing read");
      EXPECT_EQ(reader.BytesRead(), list.size());
      reader.Close();
      EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC) << "the caller's descriptor was closed";
    }
  }
  ::close(fd);
  // A pipe has no first byte to go back to.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  TextReader reader;
  EXPECT_FALSE(reader.Open("pipe", fds[0]));
  EXPECT_EQ(reader.Error(), ESPIPE);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(PieceWalkTest, PiecesOnlyWithThreadsAndForALongOrUnseekableList) {
  TempDir dir;
  const std::string path = dir / "list";
  WriteFile(path, std::string(1000, 'a'));
  TextReader list;
  ASSERT_TRUE(list.Open(path));
  constexpr unsigned kFew = kLeastSearchThreads - 1;
  constexpr unsigned kEnough = kLeastSearchThreads;
  EXPECT_FALSE(WalksInPieces(list, {.piece_size = 64, .threads = 1, .threshold = 0}));
  EXPECT_FALSE(WalksInPieces(list, {.piece_size = 64, .threads = kFew, .threshold = 0}));
  EXPECT_TRUE(WalksInPieces(list, {.piece_size = 64, .threads = kEnough, .threshold = 1000}));
  EXPECT_FALSE(WalksInPieces(list, {.piece_size = 64, .threads = kEnough, .threshold = 1001}));
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_TRUE(list.Open("/dev/fd/" + std::to_string(fds[0])));
  EXPECT_TRUE(WalksInPieces(list, {.piece_size = 64, .threads = kEnough, .threshold = 1 << 30}));
  EXPECT_FALSE(WalksInPieces(list, {.piece_size = 64, .threads = kFew, .threshold = 0}));
  list.Close();
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace dialsift
