// Times the piece engine on one list with a trivial search (the lines holding "908", handed on
// as hits) for 1, 2, 4, 8 and all usable threads, and shows each one's peak memory.
//
//   piece_engine_bench LIST [ROUNDS [PIECE_KIB [IN_FLIGHT]]]
//
// LIST as generate_list writes it. Each thread count runs in a child process of its own, so
// that its peak resident memory is its own; the table shows the median of ROUNDS (default 7)
// timings, taken after one untimed round that brings the list into the page cache. Pieces of
// PIECE_KIB (default 256) KiB, IN_FLIGHT of them at most (default: the engine's).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pieces/piece_engine.h"
#include "text/line_scan.h"

namespace dialsift {
namespace {

// What one thread count gave.
struct Row {
  double seconds = 0;      // median of the rounds
  std::uint64_t hits = 0;  // lines handed on, the same for every thread count
  long peak_kib = 0;       // the child's peak resident memory
};

// The lines holding "908" within their first 255 bytes.
void Find908(const LineBlock& block, PieceOutput& out) {
  constexpr std::string_view kKey = "908";
  const char* p = block.begin;
  const char* counted = block.begin;
  std::uint64_t line = 0;
  while (p < block.end) {
    const void* const found =
        ::memmem(p, static_cast<std::size_t>(block.end - p), kKey.data(), kKey.size());
    if (found == nullptr) break;
    const char* const at = static_cast<const char*>(found);
    const char* const before = FindLastLineEnd(p, at);
    const char* const start = before != nullptr ? before + 1 : p;
    const char* const end = FindLineEnd(at, block.end);
    line += CountLines(counted, start);
    counted = start;
    if (at + kKey.size() - start <= static_cast<std::ptrdiff_t>(kShortTextMax)) {
      out.Add(std::string_view(start, static_cast<std::size_t>(end - start)), line);
    }
    p = SkipLineEnd(end, block.end);
  }
}

// A search that finds nothing: what reading, framing and counting the lines cost alone.
void FindNothing(const LineBlock&, PieceOutput&) {}

// Runs the rounds with `threads` threads; in the child.
// The pieces' size and how many may be in flight, as the command line sets them.
PieceSettings Shape(unsigned threads) {
  const char* const piece_kib = std::getenv("PIECE_KIB");
  const char* const in_flight = std::getenv("IN_FLIGHT");
  return {std::size_t{1024} * static_cast<std::size_t>(piece_kib ? std::atoi(piece_kib) : 256),
          threads, 0, in_flight ? static_cast<std::size_t>(std::atoi(in_flight)) : 0};
}

Row Measure(const char* list, unsigned threads, int rounds, const PieceSearch& search) {
  PieceEngine engine(Shape(threads));
  Row row;
  std::vector<double> times;
  for (int round = 0; round <= rounds; ++round) {
    const int fd = ::open(list, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::perror(list);
      std::exit(1);
    }
    std::uint64_t hits = 0;
    const auto start = std::chrono::steady_clock::now();
    engine.Run(fd, list, search, [&](const PieceDone& piece) {
      hits += piece.output.Size();
      return true;
    });
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    ::close(fd);
    if (round > 0) times.push_back(took.count());
    row.hits = hits;
  }
  std::sort(times.begin(), times.end());
  row.seconds = times[times.size() / 2];
  return row;
}

// Measure in a child process, whose peak memory is then its own.
Row MeasureInChild(const char* list, unsigned threads, int rounds,
                   const PieceSearch& search = Find908) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const Row row = threads == 0 ? Row{} : Measure(list, threads, rounds, search);
    const bool sent = ::write(fds[1], &row, sizeof row) == static_cast<ssize_t>(sizeof row);
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  Row row;
  const bool got = ::read(fds[0], &row, sizeof row) == static_cast<ssize_t>(sizeof row);
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the run with %u threads failed\n", threads);
    std::exit(1);
  }
  row.peak_kib = usage.ru_maxrss;
  return row;
}

}  // namespace
}  // namespace dialsift

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr, "usage: %s LIST [ROUNDS [PIECE_KIB [IN_FLIGHT]]]\n", argv[0]);
    return 2;
  }
  const char* const list = argv[1];
  const int rounds = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 7;
  // Handed to the children through their environment.
  if (argc >= 4) ::setenv("PIECE_KIB", argv[3], 1);
  if (argc >= 5) ::setenv("IN_FLIGHT", argv[4], 1);
  struct stat st {};
  if (::stat(list, &st) != 0) {
    std::perror(list);
    return 1;
  }
  const double megabytes = static_cast<double>(st.st_size) / 1e6;
  const unsigned all = dialsift::UsableCores();
  std::vector<unsigned> counts;
  for (const unsigned n : {1U, 2U, 4U, 8U, all}) {
    if (n <= all && std::find(counts.begin(), counts.end(), n) == counts.end()) counts.push_back(n);
  }
  // A child that runs nothing: what every child holds before the engine takes memory.
  const long idle_kib = dialsift::MeasureInChild(list, 0, rounds).peak_kib;
  const dialsift::PieceSettings shape = dialsift::Shape(all);
  std::printf("List: %s, %.1f MB; median of %d rounds; pieces of %zu KiB, %s in flight\n\n", list,
              megabytes, rounds, shape.piece_size / 1024,
              shape.in_flight ? std::to_string(shape.in_flight).c_str() : "threads + 2");
  std::printf("| threads | ms | MB/s | speed-up | hits | peak RSS MiB | over idle MiB |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|\n");
  double one = 0;
  for (const unsigned n : counts) {
    const dialsift::Row row = dialsift::MeasureInChild(list, n, rounds);
    if (n == 1) one = row.seconds;
    std::printf("| %u | %.1f | %.0f | %.2f | %llu | %.1f | %.1f |\n", n, row.seconds * 1e3,
                megabytes / row.seconds, one / row.seconds,
                static_cast<unsigned long long>(row.hits), static_cast<double>(row.peak_kib) / 1024,
                static_cast<double>(row.peak_kib - idle_kib) / 1024);
  }
  std::printf("\nThe same with a search that finds nothing (reading, framing, counting):\n\n");
  std::printf("| threads | ms | MB/s |\n|---:|---:|---:|\n");
  for (const unsigned n : {1U, all}) {
    const dialsift::Row row = dialsift::MeasureInChild(list, n, rounds, dialsift::FindNothing);
    std::printf("| %u | %.1f | %.0f |\n", n, row.seconds * 1e3, megabytes / row.seconds);
  }
  return 0;
}
