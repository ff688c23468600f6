// The floor of a search: what the machine needs to read a list and write a job's output, with
// no search at all. Reads the list on N threads (each claims pieces with an atomic counter and
// reads them with pread) and counts its line ends, while one thread writes the result's bytes
// to a temporary file beside it and renames that over the earlier result, and another writes
// the console's bytes to standard output.
//
//   floor [-j N] [--result FILE BYTES] [--console BYTES] [--phases] [--writeback] LIST
//
// N defaults to the usable cores. The bytes written are filler lines: only their number
// matters. --phases prints the time of each step to standard error (the reading, the writes,
// the close of the temporary, the rename, the close of the list); --writeback starts
// the temporary's write-back (sync_file_range) before the rename, so that the rename's own
// share can be told from the kernel's. The count of line ends goes to standard error.

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kPiece = 256 * 1024;
constexpr std::size_t kChunk = 256 * 1024;

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Also called on the readers' and the writer's threads: ends the process without running
// destructors under them.
[[noreturn]] void Fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "floor: %s %s: %s\n", what, name.c_str(), std::strerror(errno));
  std::_Exit(1);
}

// A buffer of filler lines, CR LF ended, as the program's output is.
std::string Filler() {
  constexpr std::string_view kLine = "Some Board BBS         Freehold NJ  (908) 526-9913  14.4\r\n";
  std::string chunk;
  while (chunk.size() + kLine.size() <= kChunk) chunk += kLine;
  chunk.resize(kChunk, ' ');
  return chunk;
}

void WriteBytes(int fd, std::uint64_t bytes, const std::string& filler, const std::string& name) {
  while (bytes > 0) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes, filler.size()));
    const ssize_t done = ::write(fd, filler.data(), want);
    if (done < 0) {
      if (errno == EINTR) continue;
      Fail("cannot write", name);
    }
    bytes -= static_cast<std::uint64_t>(done);
  }
}

// The line ends in `size` bytes, counted in blocks of at most 255 into a byte, which the
// compiler turns into vector compares (std::count's 64-bit sum stays 8 times slower).
std::uint64_t CountLineEnds(const char* bytes, std::size_t size) {
  std::uint64_t total = 0;
  while (size > 0) {
    const std::size_t block = std::min<std::size_t>(size, 255);
    unsigned char in_block = 0;
    for (std::size_t i = 0; i < block; ++i) in_block += bytes[i] == '\n' ? 1 : 0;
    total += in_block;
    bytes += block;
    size -= block;
  }
  return total;
}

struct Options {
  unsigned threads = 0;
  std::string result;
  std::uint64_t result_bytes = 0;
  std::uint64_t console_bytes = 0;
  bool phases = false;
  bool writeback = false;
  std::string list;
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: floor [-j N] [--result FILE BYTES] [--console BYTES] [--phases] "
               "[--writeback] LIST\n");
  std::exit(2);
}

std::uint64_t Number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') Usage();
  return value;
}

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool more = i + 1 < argc;
    if (arg == "-j" && more) {
      options.threads = static_cast<unsigned>(std::max<std::uint64_t>(1, Number(argv[++i])));
    } else if (arg == "--result" && i + 2 < argc) {
      options.result = argv[++i];
      options.result_bytes = Number(argv[++i]);
    } else if (arg == "--console" && more) {
      options.console_bytes = Number(argv[++i]);
    } else if (arg == "--phases") {
      options.phases = true;
    } else if (arg == "--writeback") {
      options.writeback = true;
    } else if (options.list.empty() && !arg.starts_with("-")) {
      options.list = arg;
    } else {
      Usage();
    }
  }
  if (options.list.empty()) Usage();
  if (options.threads == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    options.threads =
        ::sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
  }
  return options;
}

// What the result's writer took, step by step.
struct ResultTimes {
  double write = 0;
  double writeback = 0;
  double close = 0;
  double rename = 0;
};

ResultTimes WriteResult(const Options& options, const std::string& filler) {
  ResultTimes times;
  const std::size_t slash = options.result.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : options.result.substr(0, slash + 1);
  const std::string base =
      slash == std::string::npos ? options.result : options.result.substr(slash + 1);
  std::string temporary = folder + "." + base + ".XXXXXX";
  const auto start = Clock::now();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) Fail("cannot create", temporary);
  WriteBytes(fd, options.result_bytes, filler, temporary);
  const auto written = Clock::now();
  if (options.writeback && ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
    Fail("cannot start the write-back of", temporary);
  }
  const auto started = Clock::now();
  if (::close(fd) != 0) Fail("cannot close", temporary);
  const auto closed = Clock::now();
  if (::rename(temporary.c_str(), options.result.c_str()) != 0) Fail("cannot rename", temporary);
  const auto renamed = Clock::now();
  times.write = Ms(start, written);
  times.writeback = Ms(written, started);
  times.close = Ms(started, closed);
  times.rename = Ms(closed, renamed);
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  const auto start = Clock::now();
  const int list = ::open(options.list.c_str(), O_RDONLY | O_CLOEXEC);
  if (list < 0) Fail("cannot open", options.list);
  struct stat status {};
  if (::fstat(list, &status) != 0) Fail("cannot read", options.list);
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const std::uint64_t pieces = (size + kPiece - 1) / kPiece;
  const unsigned readers = static_cast<unsigned>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(options.threads, pieces)));

  const std::string filler = Filler();
  ResultTimes result_times;
  std::thread result_writer;
  if (!options.result.empty()) {
    result_writer = std::thread([&] { result_times = WriteResult(options, filler); });
  }

  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> line_ends{0};
  std::vector<std::thread> workers;
  const auto read_one = [&] {
    std::vector<char> buffer(kPiece);
    std::uint64_t counted = 0;
    for (std::uint64_t piece = next++; piece < pieces; piece = next++) {
      const auto offset = static_cast<off_t>(piece * kPiece);
      ssize_t got = 0;
      do {
        got = ::pread(list, buffer.data(), kPiece, offset);
      } while (got < 0 && errno == EINTR);
      if (got < 0) Fail("cannot read", options.list);
      counted += CountLineEnds(buffer.data(), static_cast<std::size_t>(got));
    }
    line_ends += counted;
  };
  workers.reserve(readers);
  for (unsigned i = 0; i < readers; ++i) workers.emplace_back(read_one);

  const auto console_start = Clock::now();
  WriteBytes(STDOUT_FILENO, options.console_bytes, filler, "standard output");
  const auto console_done = Clock::now();
  for (auto& worker : workers) worker.join();
  const auto read_done = Clock::now();
  if (result_writer.joinable()) result_writer.join();
  const auto result_done = Clock::now();
  if (::close(list) != 0) Fail("cannot close", options.list);
  const auto list_closed = Clock::now();

  std::fprintf(stderr, "%llu line ends\n", static_cast<unsigned long long>(line_ends.load()));
  if (options.phases) {
    std::fprintf(stderr,
                 "threads %u; read and count %.3f ms; console write %.3f ms; result write %.3f, "
                 "write-back start %.3f, close %.3f, rename %.3f ms; all done %.3f ms; close of "
                 "the list %.3f ms\n",
                 readers, Ms(start, read_done), Ms(console_start, console_done), result_times.write,
                 result_times.writeback, result_times.close, result_times.rename,
                 Ms(start, result_done), Ms(result_done, list_closed));
  }
  return 0;
}
