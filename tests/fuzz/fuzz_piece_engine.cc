// The piece engine against one thread reading line by line, on arbitrary bytes: the same
// lines with the same numbers, from a file and from a pipe, for pieces of many sizes. The
// first byte of the input picks the piece size.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "pieces/piece_engine.h"
#include "text/text_file.h"

namespace {

using Numbered = std::vector<std::pair<std::uint64_t, std::string>>;

constexpr std::array<std::size_t, 8> kPieceSizes = {1, 2, 7, 64, 255, 256, 300, 4096};

// Engines kept from input to input, so that their threads start once.
dialsift::PieceEngine& Engine(std::size_t piece, bool threads) {
  static std::array<std::unique_ptr<dialsift::PieceEngine>, 2 * kPieceSizes.size()> engines;
  std::size_t i = 0;
  while (kPieceSizes[i] != piece) ++i;
  auto& engine = engines[2 * i + (threads ? 1 : 0)];
  if (!engine)
    engine = std::make_unique<dialsift::PieceEngine>(
        dialsift::PieceSettings{piece, threads ? 3U : 1U, 0, threads ? 4U : 0U});
  return *engine;
}

Numbered RunEngine(dialsift::PieceEngine& engine, int fd) {
  Numbered lines;
  std::uint64_t next = 1;
  engine.Run(
      fd, "list",
      [](const dialsift::LineBlock& block, dialsift::PieceOutput& out) {
        dialsift::ForEachLine(
            block, [&](std::string_view line, std::uint64_t index) { out.Add(line, index); });
      },
      [&](const dialsift::PieceDone& piece) {
        dialsift::fuzz::Check(piece.first_line == next, "pieces follow each other");
        next += piece.lines;
        for (std::size_t i = 0; i < piece.output.Size(); ++i) {
          dialsift::fuzz::Check(piece.output.LineInPiece(i) < piece.lines, "line in its piece");
          lines.emplace_back(piece.first_line + piece.output.LineInPiece(i),
                             std::string(piece.output.Line(i)));
        }
        return true;
      });
  dialsift::fuzz::Check(next - 1 == lines.size(), "every line counted");
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = kPieceSizes[data[0] % kPieceSizes.size()];
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const char* const file = dialsift::fuzz::WriteScratch(bytes);

  dialsift::TextReader reader;
  if (!reader.Open(file)) std::abort();
  Numbered expected;
  while (!reader.AtEnd()) {
    expected.emplace_back(expected.size() + 1, std::string(reader.ReadLine()));
  }

  for (const bool threads : {false, true}) {
    dialsift::PieceEngine& engine = Engine(piece, threads);
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    dialsift::fuzz::Check(RunEngine(engine, fd) == expected, "file read as one thread reads it");
    ::close(fd);
    // The whole input fits the pipe, so it is written before the engine reads.
    int fds[2];
    if (bytes.size() > 60000 || ::pipe2(fds, O_CLOEXEC) != 0) continue;
    if (::write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      std::abort();
    }
    ::close(fds[1]);
    dialsift::fuzz::Check(RunEngine(engine, fds[0]) == expected,
                          "pipe read as one thread reads it");
    ::close(fds[0]);
  }
  return 0;
}
