#include "pieces/piece_engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/io_failure.h"
#include "support/read_fault.h"
#include "support/test_support.h"
#include "text/text_file.h"

namespace dialsift {
namespace {

using support::TempDir;
using support::WriteFile;

// A list as a reader gave it: each line with its number, and the line end it found.
struct Lines {
  // Numbers count from 1 through the whole list, not within a piece.
  std::vector<std::pair<std::uint64_t, std::string>> lines;
  std::uint64_t count = 0;  // lines in the list, handed on or not
  // The value RunEngine also falls back to when no line end was read, so that a list without one
  // compares equal on both sides.
  LineEnd line_end = LineEnd::kCrLf;
  // Comparing the count too catches a miscounted line that the search did not hand on.
  bool operator==(const Lines&) const = default;
};

// Lets a failed comparison print both lists with their numbers; the brackets make empty lines and
// trailing blanks visible.
std::ostream& operator<<(std::ostream& out, const Lines& l) {
  out << l.count << " lines, " << l.lines.size() << " handed on, "
      << (l.line_end == LineEnd::kLf ? "LF" : "CR LF") << ":";
  for (const auto& [number, text] : l.lines) out << "\n  " << number << " [" << text << "]";
  return out;
}

// One thread reading line by line: what the engine is held to. With `failure`, a read that
// fails ends the lines there and is kept in it.
Lines ReadLineByLine(const std::string& path, std::optional<IoFailure>* failure = nullptr) {
  TextReader reader;
  if (!reader.Open(path)) throw std::runtime_error("cannot open " + path);
  Lines seen;
  std::uint64_t number = 0;
  try {
    while (!reader.AtEnd()) seen.lines.emplace_back(++number, std::string(reader.ReadLine()));
  } catch (const IoFailure& f) {
    // A caller that did not ask for the failure gets it as an exception, so a short list never
    // passes for the expected one.
    if (failure == nullptr) throw;
    *failure = f;
  }
  seen.count = number;
  seen.line_end = reader.LineEnding();
  return seen;
}

// The group the every-line search puts a line in, so that groups are seen to pass through.
int GroupOf(std::string_view line) { return static_cast<int>(line.size() % 3); }

// A search that hands on every line.
void EveryLine(const LineBlock& block, PieceOutput& out) {
  // The index restarts at 0 in each piece; RunEngine turns it back into a number in the list.
  ForEachLine(block, [&](std::string_view line, std::uint64_t index) {
    out.Add(line, index, GroupOf(line));
  });
}

// Runs `engine` over `fd` with `search`, checking on the way that the pieces follow each other.
Lines RunEngine(PieceEngine& engine, int fd, const PieceSearch& search = EveryLine) {
  // The search given here must put its lines in GroupOf groups, because the group is worked out
  // again from the text on delivery and compared.
  Lines seen;
  std::uint64_t next_line = 1;
  engine.Run(fd, "list", search, [&](const PieceDone& piece) {
    // A piece starts where the counts of the earlier ones end: after pieces of 3 and 2 lines the
    // next starts at 6. A piece of 0 lines, inside a long line, leaves the number as it is.
    EXPECT_EQ(piece.first_line, next_line);
    next_line += piece.lines;
    for (std::size_t i = 0; i < piece.output.Size(); ++i) {
      EXPECT_LT(piece.output.LineInPiece(i), piece.lines);
      EXPECT_EQ(piece.output.Group(i), GroupOf(piece.output.Line(i)));
      seen.lines.emplace_back(piece.first_line + piece.output.LineInPiece(i),
                              std::string(piece.output.Line(i)));
    }
    // Overwritten by each piece, so the last one decides; it has seen whatever line end the list
    // has.
    seen.line_end = piece.first_line_end.value_or(LineEnd::kCrLf);
    return true;
  });
  // next_line is one past the last line, so an empty list gives 0.
  seen.count = next_line - 1;
  return seen;
}

Lines RunEngineOnFile(PieceEngine& engine, const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  Lines seen;
  // Run may throw from a read or a search; the descriptor is closed on that path as well before
  // the exception goes on.
  try {
    seen = RunEngine(engine, fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return seen;
}

// Writes `bytes` into `fd` in random chunks from 1 byte to 3 pieces, now and then pausing so
// that the reader finds the pipe empty, then closes it.
void WriteInChunks(int fd, const std::string& bytes, std::size_t piece_size, unsigned seed) {
  // The reader stops at a Ctrl-Z and closes: the writes after it fail rather than kill.
  sigset_t pipe_signal;
  // The mask belongs to the calling thread alone, which is why this function is run on a thread of
  // its own. With SIGPIPE blocked, a write to a pipe without a reader returns -1 and ends the loop
  // below.
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  std::mt19937 random(seed);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // With pieces of 64 bytes a chunk is 1 to 192 bytes, cut to what is left, so the chunk ends
    // fall anywhere relative to the piece bounds.
    const std::size_t chunk =
        std::min(bytes.size() - done, std::size_t{1} + random() % (3 * piece_size));
    const ssize_t n = ::write(fd, bytes.data() + done, chunk);
    if (n <= 0) break;
    // A write may take less than the chunk; the next one goes on from what was really written.
    done += static_cast<std::size_t>(n);
    if (random() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
  }
  ::close(fd);
}

Lines RunEngineOnPipe(PieceEngine& engine, const std::string& bytes, unsigned seed) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The thread gets its own copy of the bytes and owns the writing end, which it closes to give
  // the reader its end of file.
  std::thread writer(WriteInChunks, fds[1], bytes, engine.Settings().piece_size, seed);
  Lines seen;
  try {
    seen = RunEngine(engine, fds[0]);
  } catch (...) {
    ::close(fds[0]);
    // The reading end is closed before the join: a writer blocked on a full pipe would otherwise
    // wait forever. The join itself cannot be left out, since destroying a joinable thread ends
    // the process.
    writer.join();
    throw;
  }
  ::close(fds[0]);
  writer.join();
  return seen;
}

// A seeded list of exactly `size` bytes in the shapes old lists take and some they should
// not: short and empty lines, lines about a piece long, lines over 255, every line end, a
// Ctrl-Z now and then, and bytes of every value.
std::string RandomList(std::mt19937& random, std::size_t size, std::size_t piece_size) {
  // CR LF stands twice, so it ends about half of the lines.
  static const std::string kEnds[] = {"\r\n", "\r\n", "\n", "\r"};
  std::string list;
  while (list.size() < size) {
    const unsigned shape = random() % 100;
    // Out of 100 lines about 30 are 0 to 7 bytes, 50 are 10 to 79, 15 are 240 to 279, on both
    // sides of the cut at 255, and 5 run up to 2 pieces and 299 bytes, which is 427 for pieces of
    // 64.
    std::size_t length = shape < 30   ? random() % 8
                         : shape < 80 ? 10 + random() % 70
                         : shape < 95 ? 240 + random() % 40
                                      : random() % (2 * piece_size + 300);
    for (; length > 0; --length) {
      const unsigned pick = random() % 64;
      // One byte in 64 takes any value, line ends and Ctrl-Z included. The others come from 11
      // characters, among them the digits that SomeLinesKeepTheirNumbers looks for.
      list += pick == 0 ? static_cast<char>(random() % 256) : "908 abcXYZ-"[pick % 11];
    }
    list += kEnds[random() % 4];
    if (random() % 200 == 0) list += '\x1a';
  }
  // The loop overshoots, so the cut can leave the list ending within a line or between a CR and
  // its LF.
  list.resize(size);
  return list;
}

// Engines with pieces of `piece` bytes: one thread, and several started at once, each on a
// pool of its own so that the threads it starts are its own.
struct Engines {
  explicit Engines(std::size_t piece)
      : one({piece, 1, 0, 0}, one_pool),
        many({piece, 4, 0, 3}, many_pool),
        lazy({piece, 3, 3 * piece, 2}, lazy_pool) {}
  WorkerPool one_pool{1};
  WorkerPool many_pool{4};
  WorkerPool lazy_pool{3};
  PieceEngine one;
  PieceEngine many;
  PieceEngine lazy;  // moves to its threads only once three pieces have been read
};

TEST(PieceEngineTest, EveryListSizeAroundPieceBoundsMatchesOneThread) {
  TempDir dir;
  const std::string path = dir / "list";
  std::mt19937 random(19);
  for (const std::size_t piece : {std::size_t{64}, std::size_t{1000}, std::size_t{4096}}) {
    Engines engines(piece);
    for (std::size_t bound = 0; bound <= 3 * piece; bound += piece) {
      const std::size_t low = bound > 300 ? bound - 300 : 0;
      for (std::size_t size = low; size <= bound + 300; ++size) {
        const std::string list = RandomList(random, size, piece);
        WriteFile(path, list);
        const Lines expected = ReadLineByLine(path);
        SCOPED_TRACE("piece " + std::to_string(piece) + ", size " + std::to_string(size));
        ASSERT_EQ(RunEngineOnFile(engines.one, path), expected);
        ASSERT_EQ(RunEngineOnFile(engines.many, path), expected);
      }
    }
    EXPECT_EQ(engines.one.StartedThreads(), 0U);
    // No more threads than pieces in flight.
    EXPECT_GT(engines.many.StartedThreads(), 1U);
    EXPECT_LE(engines.many.StartedThreads(), 3U);
  }
}

TEST(PieceEngineTest, LongListsFromFileAndPipeMatchOneThread) {
  TempDir dir;
  const std::string path = dir / "list";
  std::mt19937 random(1981);
  for (const std::size_t piece : {std::size_t{64}, std::size_t{256}, std::size_t{4096}}) {
    Engines engines(piece);
    for (int round = 0; round < 12; ++round) {
      const std::string list = RandomList(random, 20 * piece + random() % (20 * piece), piece);
      WriteFile(path, list);
      const Lines expected = ReadLineByLine(path);
      SCOPED_TRACE("piece " + std::to_string(piece) + ", round " + std::to_string(round));
      ASSERT_EQ(RunEngineOnFile(engines.many, path), expected);
      ASSERT_EQ(RunEngineOnFile(engines.lazy, path), expected);
      for (PieceEngine* engine : {&engines.one, &engines.many, &engines.lazy}) {
        ASSERT_EQ(RunEngineOnPipe(*engine, list, static_cast<unsigned>(round)), expected);
      }
    }
    EXPECT_GE(engines.lazy.StartedThreads(), 1U);
    EXPECT_LE(engines.lazy.StartedThreads(), 2U);
  }
}

// The places where a piece bound can cut a line, each on pieces of 64 bytes.
TEST(PieceEngineTest, LinesCutByPieceBoundsMatchOneThread) {
  // 62 bytes leave two places before the first bound at 64. In the case with CR CR LF, the first
  // CR ends this line, the second is the last byte of the piece, and the LF opening the next piece
  // belongs to it, giving one empty line and not two.
  const std::string a62(62, 'a');
  const std::string b300(300, 'b');
  struct Case {
    const char* name;
    std::string list;
    std::vector<std::string> lines;
  };
  // The lengths place the critical byte: 63 characters put a CR at offset 63, the last of the
  // first piece, and what follows it at offset 64. The expected texts are written out by hand,
  // with long lines cut to 255 bytes and nothing after a Ctrl-Z.
  const std::vector<Case> cases = {
      {"line across two pieces",
       std::string(40, 'x') + "\r\n" + std::string(50, 'y') + "\r\nz",
       {std::string(40, 'x'), std::string(50, 'y'), "z"}},
      {"CR LF split between pieces",
       std::string(63, 'c') + "\r\n" + "next\r\n",
       {std::string(63, 'c'), "next"}},
      {"CR alone at a piece end",
       std::string(63, 'c') + "\r" + "next\n",
       {std::string(63, 'c'), "next"}},
      {"LF alone at a piece start", a62 + "\r\r\nx", {a62, "", "x"}},
      {"Ctrl-Z in a later piece",
       std::string(100, 'd') + "\r\nlast\x1a" + "gone\r\nmore\r\n",
       {std::string(100, 'd'), "last"}},
      {"Ctrl-Z after a CR at a piece end",
       std::string(63, 'e') + "\r\x1a\n" + "gone",
       {std::string(63, 'e')}},
      {"Ctrl-Z first in a piece",
       std::string(62, 'f') + "\r\n\x1a" + "gone",
       {std::string(62, 'f')}},
      {"255-cut line across bounds",
       "head\r\n" + b300 + "\r\ntail\r\n",
       {"head", b300.substr(0, 255), "tail"}},
      {"255-cut line whose CR LF is split",
       std::string(60, 'g') + "\r\n" + std::string(258, 'h') + "\r\ntail",
       {std::string(60, 'g'), std::string(255, 'h'), "tail"}},
      {"255-cut line at the end", "head\n" + b300, {"head", b300.substr(0, 255)}},
      {"exactly 255 bytes then its end in the next piece",
       std::string(65, 'i') + "\n" + std::string(255, 'j') + "\n" + "k",
       {std::string(65, 'i'), std::string(255, 'j'), "k"}},
      {"a piece without a line end", std::string(200, 'l') + "\r\nm", {std::string(200, 'l'), "m"}},
      {"empty list", "", {}},
      {"one line end", "\r\n", {""}},
      {"Ctrl-Z only", "\x1a\r\n", {}},
  };
  TempDir dir;
  const std::string path = dir / "list";
  Engines engines(64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, c.list);
    const Lines expected = ReadLineByLine(path);
    std::vector<std::string> texts;
    for (const auto& line : expected.lines) texts.push_back(line.second);
    // Checks the reference itself against the hand-written lines first; otherwise an error shared
    // by both readers would go unnoticed.
    ASSERT_EQ(texts, c.lines);
    for (PieceEngine* engine : {&engines.one, &engines.many}) {
      EXPECT_EQ(RunEngineOnFile(*engine, path), expected);
      EXPECT_EQ(RunEngineOnPipe(*engine, c.list, 7), expected);
    }
  }
}

TEST(PieceEngineTest, LineEndIsKnownFromThePieceThatHoldsTheFirst) {
  TempDir dir;
  const std::string path = dir / "list";
  // The first line end, a LF, stands in the third piece.
  WriteFile(path, std::string(150, 'n') + "\nnext\r\n");
  PieceEngine engine({64, 4, 0, 3});
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<LineEnd> ends;
  engine.Run(fd, path, EveryLine, [&](const PieceDone& piece) {
    // A line end not yet known is recorded as CR LF, which differs from the LF this list starts
    // with, so the change shows.
    ends.push_back(piece.first_line_end.value_or(LineEnd::kCrLf));
    return true;
  });
  ::close(fd);
  // The first two pieces hold no complete line and must still be delivered, or the indexes below
  // would not match the pieces.
  ASSERT_GE(ends.size(), 3U);
  EXPECT_EQ(ends[0], LineEnd::kCrLf);
  EXPECT_EQ(ends[1], LineEnd::kCrLf);
  // The LF at offset 150 stays the answer although the next line ends in CR LF.
  for (std::size_t i = 2; i < ends.size(); ++i) EXPECT_EQ(ends[i], LineEnd::kLf);
}

// Hits of a search that hands on only some lines keep their numbers.
TEST(PieceEngineTest, SomeLinesKeepTheirNumbers) {
  TempDir dir;
  const std::string path = dir / "list";
  std::mt19937 random(908);
  WriteFile(path, RandomList(random, 50000, 256));
  Lines expected = ReadLineByLine(path);
  // Removes lines but leaves the count alone, so the engine must still count the lines its search
  // passes over.
  std::erase_if(expected.lines,
                [](const auto& line) { return line.second.find("908") == std::string::npos; });
  // Without a match, the comparison would hold for a search that finds nothing.
  ASSERT_FALSE(expected.lines.empty());
  PieceEngine engine({256, 4, 0, 5});
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const Lines seen = RunEngine(engine, fd, [](const LineBlock& block, PieceOutput& out) {
    ForEachLine(block, [&](std::string_view line, std::uint64_t index) {
      if (line.find("908") != std::string_view::npos) out.Add(line, index, GroupOf(line));
    });
  });
  ::close(fd);
  EXPECT_EQ(seen, expected);
}

// Below the threshold, or on two threads, which would be slower than the caller alone.
TEST(PieceEngineTest, NoThreadBelowTheThresholdOrOnTwo) {
  TempDir dir;
  const std::string path = dir / "list";
  std::mt19937 random(10);
  const std::string list = RandomList(random, 4000, 64);
  WriteFile(path, list);
  const Lines expected = ReadLineByLine(path);
  WorkerPool pool(4);
  PieceEngine engine({64, 4, 4001, 0}, pool);
  EXPECT_EQ(RunEngineOnFile(engine, path), expected);
  EXPECT_EQ(RunEngineOnPipe(engine, list, 1), expected);
  EXPECT_EQ(engine.StartedThreads(), 0U);
  WriteFile(path, list + "x");
  EXPECT_EQ(RunEngineOnFile(engine, path), ReadLineByLine(path));
  // How many start depends on how fast the first ones are idle again.
  EXPECT_GE(engine.StartedThreads(), 1U);
  EXPECT_LE(engine.StartedThreads(), 4U);
  WorkerPool two_pool(2);
  PieceEngine two({64, 2, 0, 0}, two_pool);
  EXPECT_EQ(RunEngineOnFile(two, path), ReadLineByLine(path));
  EXPECT_EQ(RunEngineOnPipe(two, list + "x", 3), ReadLineByLine(path));
  EXPECT_EQ(two.StartedThreads(), 0U);
}

TEST(PieceEngineTest, ThreadCountIsThePoolsLimitUnlessGivenOne) {
  EXPECT_EQ(PieceEngine().Settings().threads, WorkerPool::OfProcess().MaxThreads());
  WorkerPool pool(3);
  EXPECT_EQ(PieceEngine({}, pool).Settings().threads, 3U);
  EXPECT_EQ(PieceEngine({.threads = 2}, pool).Settings().threads, 2U);
  // More than the pool runs would hold pieces in flight for threads that never come.
  const PieceSettings past = PieceEngine({.threads = 30000}, pool).Settings();
  EXPECT_EQ(past.threads, 3U);
  EXPECT_EQ(past.in_flight, 5U);
}

// A pool that cannot start a thread leaves every piece to the caller: the same lines.
TEST(PieceEngineTest, NoThreadToBeHadGivesTheLinesOfOneThread) {
  TempDir dir;
  const std::string path = dir / "list";
  std::mt19937 random(25);
  const std::string list = RandomList(random, 50000, 256);
  WriteFile(path, list);
  WorkerPool pool(4, [](std::function<void()>) -> std::thread {
    throw std::system_error(EAGAIN, std::generic_category());
  });
  PieceEngine engine({256, 4, 0, 0}, pool);
  EXPECT_EQ(RunEngineOnFile(engine, path), ReadLineByLine(path));
  EXPECT_EQ(RunEngineOnPipe(engine, list, 7), ReadLineByLine(path));
  EXPECT_EQ(engine.StartedThreads(), 0U);
}

// What was found before a slow producer pauses reaches the caller before the producer goes
// on: the writer waits for the first line to be handed on before it writes the rest.
TEST(PieceEngineTest, PipeOutputKeepsUpWithASlowProducer) {
  for (const unsigned threads : {1U, 4U}) {
    // The whole input is far smaller than a piece of 4096 bytes, so an engine that waited to fill
    // one would not deliver the first line in time.
    PieceEngine engine({4096, threads, 0, 0});
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::mutex mutex;
    std::condition_variable handed;
    bool first_seen = false;
    bool timed_out = false;
    std::thread writer([&] {
      // Ten bytes: a whole line and the start of the next, which has to be kept until its rest
      // arrives.
      ASSERT_EQ(::write(fds[1], "first\r\nsec", 10), 10);
      std::unique_lock<std::mutex> lock(mutex);
      // The time limit turns a delivery that never comes into a failed check instead of a test
      // that hangs. The predicate also covers a line handed on before this wait begins.
      timed_out = !handed.wait_for(lock, std::chrono::seconds(20), [&] { return first_seen; });
      lock.unlock();
      ASSERT_EQ(::write(fds[1], "ond\r\n", 5), 5);
      ::close(fds[1]);
    });
    std::vector<std::string> lines;
    engine.Run(fds[0], "pipe", EveryLine, [&](const PieceDone& piece) {
      for (std::size_t i = 0; i < piece.output.Size(); ++i) {
        lines.emplace_back(piece.output.Line(i));
      }
      const std::lock_guard<std::mutex> lock(mutex);
      // A piece may arrive without lines, so the flag waits for a real one.
      if (!lines.empty()) first_seen = true;
      handed.notify_one();
      return true;
    });
    // Joined before timed_out is read below, as the writer sets it.
    writer.join();
    ::close(fds[0]);
    EXPECT_FALSE(timed_out) << "the first line waited for the producer, threads " << threads;
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"}));
  }
}

TEST(PieceEngineTest, FifoByNameMatchesOneThread) {
  TempDir dir;
  const std::string path = dir / "list";
  const std::string fifo = dir / "fifo";
  std::mt19937 random(5);
  const std::string list = RandomList(random, 30000, 512);
  WriteFile(path, list);
  const Lines expected = ReadLineByLine(path);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) WriteInChunks(fd, list, 512, 3);
  });
  WorkerPool pool(4);
  PieceEngine engine({512, 4, 1024, 0}, pool);
  const Lines seen = RunEngineOnFile(engine, fifo);
  writer.join();
  EXPECT_EQ(seen, expected);
  EXPECT_GT(engine.StartedThreads(), 0U);
}

// The search of the piece with "BOOM" throws: the pieces before it are handed on, none after,
// and the exception reaches the caller; the engine serves the next list as before.
TEST(PieceEngineTest, ExceptionInASearchReachesTheCallerInOrder) {
  TempDir dir;
  const std::string path = dir / "list";
  std::string list;
  for (int i = 0; i < 400; ++i) list += (i == 250 ? "BOOM" : "line " + std::to_string(i)) + "\r\n";
  WriteFile(path, list);
  const Lines all = ReadLineByLine(path);
  for (const unsigned threads : {1U, 4U}) {
    PieceEngine engine({128, threads, 0, 0});
    // Where the pieces start, from a run that does not throw.
    std::vector<std::uint64_t> starts;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    engine.Run(fd, path, EveryLine, [&](const PieceDone& piece) {
      starts.push_back(piece.first_line);
      return true;
    });
    std::uint64_t boom_start = 0;
    for (const std::uint64_t start : starts) {
      // Starts come in rising order, so the last one not above 251 is that of the piece holding
      // "BOOM".
      if (start <= 251) boom_start = start;
    }
    // At least one piece has to come before it, or nothing would show that earlier pieces are
    // still handed on.
    ASSERT_GT(boom_start, 1U);
    std::uint64_t handed = 0;
    const auto throwing = [](const LineBlock& block, PieceOutput& out) {
      ForEachLine(block, [&](std::string_view line, std::uint64_t index) {
        // Lines before this one in the same piece were already added to the output, and must not
        // be delivered.
        if (line == "BOOM") throw std::runtime_error("boom");
        out.Add(line, index);
      });
    };
    // The same descriptor serves a second run because a regular file is read by position from its
    // first byte.
    EXPECT_THROW(engine.Run(fd, path, throwing,
                            [&](const PieceDone& piece) {
                              handed += piece.output.Size();
                              return true;
                            }),
                 std::runtime_error);
    ::close(fd);
    EXPECT_EQ(handed, boom_start - 1) << "threads " << threads;
    EXPECT_EQ(RunEngineOnFile(engine, path), all);
  }
}

TEST(PieceEngineTest, DeliverStopsTheList) {
  TempDir dir;
  const std::string path = dir / "list";
  std::mt19937 random(3);
  WriteFile(path, RandomList(random, 20000, 64));
  const Lines all = ReadLineByLine(path);
  for (const unsigned threads : {1U, 4U}) {
    PieceEngine engine({64, threads, 0, 0});
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int pieces = 0;
    std::uint64_t last_line = 0;
    engine.Run(fd, path, EveryLine, [&](const PieceDone& piece) {
      // For a piece of 0 lines this is the last line of the pieces before it.
      last_line = piece.first_line + piece.lines - 1;
      // True for the first four pieces, false for the fifth.
      return ++pieces < 5;
    });
    ::close(fd);
    // Further pieces may already have been read or searched by then; none of them may be
    // delivered.
    EXPECT_EQ(pieces, 5);
    EXPECT_LT(last_line, all.lines.size());
    // The next list must not receive anything left from the pieces that were in flight at the
    // stop.
    EXPECT_EQ(RunEngineOnFile(engine, path), all);
  }
}

// A piece whose next one cannot be read drops its last line: of lines handed on as bytes,
// the bytes of that line go too.
TEST(PieceEngineTest, DroppedLinesTakeTheirBytesWithThem) {
  PieceOutput out;
  out.MarkFormatted();
  for (const std::uint64_t line : {0U, 2U, 3U}) {
    out.AddFormatted(line);
    out.Bytes() += std::to_string(line) + "\r\n";
  }
  out.DropLinesFrom(3);
  EXPECT_EQ(out.Size(), 2U);
  EXPECT_EQ(out.Bytes(), "0\r\n2\r\n");
  out.DropLinesFrom(1);
  EXPECT_EQ(out.Bytes(), "0\r\n");
  out.DropLinesFrom(0);
  EXPECT_EQ(out.Size(), 0U);
  EXPECT_EQ(out.Bytes(), "");
}

// Each piece's search asks where its piece starts; what it is told (written into its bytes)
// must be what the handing on in order says, the line end included once a piece holds one.
TEST(PieceEngineTest, EachSearchIsToldWhereItsPieceStarts) {
  TempDir dir;
  const std::string path = dir / "list";
  std::mt19937 random(1989);
  const PieceSearch told_start = [](const LineBlock& block, PieceOutput& out) {
    EveryLine(block, out);
    const std::optional<PieceStart> start = out.Start();
    if (!start) throw std::logic_error("no start in a run that goes on");
    out.Bytes() = std::to_string(start->first_line) + " " +
                  (!start->line_end                   ? "?"
                   : *start->line_end == LineEnd::kLf ? "LF"
                                                      : "CRLF");
  };
  for (const std::size_t piece : {std::size_t{64}, std::size_t{1000}}) {
    Engines engines(piece);
    for (int round = 0; round < 8; ++round) {
      const std::string list = RandomList(random, 30 * piece + random() % (30 * piece), piece);
      WriteFile(path, list);
      SCOPED_TRACE("piece " + std::to_string(piece) + ", round " + std::to_string(round));
      for (PieceEngine* engine : {&engines.one, &engines.many, &engines.lazy}) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        engine->Run(fd, path, told_start, [&](const PieceDone& done) {
          const std::string end = !done.first_line_end                   ? "?"
                                  : *done.first_line_end == LineEnd::kLf ? "LF"
                                                                         : "CRLF";
          EXPECT_EQ(done.output.Bytes(), std::to_string(done.first_line) + " " + end);
          return true;
        });
        ::close(fd);
      }
    }
  }
}

// Worker threads must never take an interrupt: its handler cleans up on the main thread.
TEST(PieceEngineTest, ThreadsBlockTheInterrupts) {
  TempDir dir;
  const std::string path = dir / "list";
  std::mt19937 random(4);
  WriteFile(path, RandomList(random, 20000, 64));
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &before), 0);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> searched_elsewhere{0};
  std::atomic<int> unblocked{0};
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  PieceEngine engine({64, 4, 0, 0});
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  engine.Run(
      fd, path,
      [&](const LineBlock&, PieceOutput&) {
        // The caller runs the pieces no thread has begun: it waits for a thread to have begun
        // one, so that a loaded machine cannot leave them all to it.
        if (std::this_thread::get_id() == caller) {
          while (searched_elsewhere.load() == 0 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          return;
        }
        ++searched_elsewhere;
        sigset_t mask;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        for (const int signal :
             {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGXFSZ}) {
          if (::sigismember(&mask, signal) != 1) ++unblocked;
        }
      },
      [](const PieceDone&) { return true; });
  ::close(fd);
  EXPECT_GT(searched_elsewhere.load(), 0);
  EXPECT_EQ(unblocked.load(), 0);
  sigset_t after;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
  for (int signal = 1; signal < NSIG; ++signal) {
    EXPECT_EQ(::sigismember(&before, signal), ::sigismember(&after, signal)) << signal;
  }
}

// What a reader gave before a read failed, and how it failed, as one line of text.
std::string Summary(const Lines& seen, const std::optional<IoFailure>& failure) {
  // A 64-bit FNV-1a hash stands in for the lines, which keeps the text a child process reports
  // short. The count and line end in Lines are left out, as the engine's side does not fill them
  // in.
  std::uint64_t hash = 14695981039346656037ULL;
  for (const auto& [number, text] : seen.lines) {
    for (const char c : std::to_string(number) + ":" + text + "\n") {
      // The cast keeps bytes above 127 from being extended with sign bits; the product wraps, as
      // unsigned arithmetic may.
      hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
  }
  return std::to_string(seen.lines.size()) + " lines, hash " + std::to_string(hash) + ", " +
         (failure ? std::to_string(failure->code) + " " + failure->location : "no failure");
}

// What the engine with pieces of `piece` bytes on `threads` threads hands on from the list at
// `path`, and how it fails, as Summary gives it.
std::string EngineSummary(const std::string& path, std::size_t piece, unsigned threads) {
  PieceEngine engine({piece, threads, 0, 0});
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Lines seen;
  std::optional<IoFailure> failure;
  try {
    engine.Run(fd, path, EveryLine, [&](const PieceDone& done) {
      for (std::size_t i = 0; i < done.output.Size(); ++i) {
        seen.lines.emplace_back(done.first_line + done.output.LineInPiece(i),
                                std::string(done.output.Line(i)));
      }
      return true;
    });
  } catch (const IoFailure& f) {
    failure = f;
  }
  ::close(fd);
  return Summary(seen, failure);
}

// A seeded list of short lines, at least `size` bytes.
std::string ShortLines(unsigned seed, std::size_t size) {
  std::string list;
  std::mt19937 random(seed);
  while (list.size() < size) {
    list += "BBS " + std::to_string(random() % 100000) + std::string(random() % 60, '.') + "\r\n";
  }
  return list;
}

// A read that fails mid-list: the engine hands on the same lines as one thread reading line by
// line (the reads it makes end where that thread's do), then raises the same failure.
TEST(PieceEngineTest, ReadFailureMidListAfterTheSameLinesAsOneThread) {
  TempDir dir;
  const std::string path = dir / "list";
  const std::string list = ShortLines(42, std::size_t{1200} * 1024);
  WriteFile(path, list);
  const std::uint64_t limit = 3 * TextReader::kBufferSize + 1000;
  for (const std::size_t piece : {std::size_t{4096}, TextReader::kBufferSize}) {
    const support::FaultedChild child = support::InChildWithReadError(
        [&] {
          std::optional<IoFailure> failure;
          const Lines oracle = ReadLineByLine(path, &failure);
          std::string report = "one thread: " + Summary(oracle, failure) + "\n";
          for (const unsigned threads : {1U, 4U}) {
            report += "engine: " + EngineSummary(path, piece, threads) + "\n";
          }
          return report;
        },
        path, limit, EIO);
    DIALSIFT_SKIP_IF_NOT_STAGED(child.refused);
    SCOPED_TRACE("piece " + std::to_string(piece));
    ASSERT_TRUE(child.failed_at.has_value()) << child.report;
    const std::string first = child.report.substr(0, child.report.find('\n'));
    ASSERT_NE(first.find("5 read from " + path + " (Input/output error)"), std::string::npos)
        << child.report;
    ASSERT_EQ(first.rfind("one thread: 0 lines", 0), std::string::npos) << child.report;
    const std::string theirs = first.substr(std::string("one thread: ").size());
    EXPECT_EQ(child.report, first + "\nengine: " + theirs + "\nengine: " + theirs + "\n");
  }
}

// A read that fails inside a piece that no read of one thread begins at: every line that
// begins in the pieces before it is handed on but one that runs on into it, as one thread
// gives them from the list cut where the failing piece begins; nothing after; then the failure.
TEST(PieceEngineTest, ReadFailureInAPieceAfterTheLinesOfThePiecesBefore) {
  TempDir dir;
  const std::string path = dir / "list";
  const std::string list = ShortLines(7, std::size_t{400} * 1024);
  constexpr std::size_t kPiece = 4096;
  const std::size_t start = 37 * kPiece;  // of the piece that fails
  ASSERT_NE(list[start - 1], '\n') << "a line runs on into the failing piece";
  WriteFile(path, list);
  // One thread reading the list as it stands before the line that runs on.
  const std::size_t whole = list.find_last_of("\r\n", start - 1) + 1;
  WriteFile(dir / "cut", list.substr(0, whole));
  const Lines before = ReadLineByLine(dir / "cut");
  const std::string expected = Summary(before, MakeIoFailure(EIO, "read from", path));
  const support::FaultedChild child = support::InChildWithReadError(
      [&] {
        std::string report;
        for (const unsigned threads : {1U, 4U}) {
          report += EngineSummary(path, kPiece, threads) + "\n";
        }
        return report;
      },
      path, start + 1000, EIO);
  DIALSIFT_SKIP_IF_NOT_STAGED(child.refused);
  EXPECT_EQ(child.failed_at, std::optional<std::uint64_t>(start));
  EXPECT_EQ(child.report, expected + "\n" + expected + "\n");
}

// The threads read the pieces they search: more than one thread reads the list, where with
// one thread only the caller does.
TEST(PieceEngineTest, ThreadsReadThePiecesTheySearch) {
  TempDir dir;
  std::filesystem::create_directory(dir / "lists");
  const std::string path = dir / "lists/list";
  std::mt19937 random(12);
  WriteFile(path, RandomList(random, 400000, 4096));
  const auto readers = [&](unsigned threads) {
    support::SyscallFaults watch;
    watch.watched_folder = std::filesystem::canonical(dir / "lists").string();
    const support::FaultedRun run = support::RunSupervised(watch, [&](const int fds[2]) {
      ::close(fds[0]);
      support::ReportAndExit(
          [&] {
            PieceEngine engine({4096, threads, 0, 0});
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            std::mutex mutex;
            std::set<std::thread::id> searchers;
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            engine.Run(
                fd, path,
                [&](const LineBlock&, PieceOutput&) {
                  // Slow enough that the threads take pieces before the caller does them all;
                  // on a loaded machine each piece waits, a while at most, for two threads to
                  // have searched, the caller among them.
                  while (std::chrono::steady_clock::now() < give_up) {
                    {
                      const std::lock_guard lock(mutex);
                      searchers.insert(std::this_thread::get_id());
                      if (threads == 1 || searchers.size() > 2) break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  }
                },
                [](const PieceDone&) { return true; });
            ::close(fd);
            return std::string();
          },
          fds[1]);
    });
    return run;
  };
  const support::FaultedRun one = readers(1);
  DIALSIFT_SKIP_IF_NOT_STAGED(one.refused);
  const support::FaultedRun four = readers(4);
  const auto workers = [](const support::FaultedRun& r) {
    return std::count_if(r.reading_threads.begin(), r.reading_threads.end(),
                         [&r](pid_t tid) { return tid != r.pid; });
  };
  EXPECT_EQ(one.reading_threads, std::set<pid_t>{one.pid});
  EXPECT_GT(workers(four), 1) << four.reading_threads.size() << " threads read";
}

}  // namespace
}  // namespace dialsift
