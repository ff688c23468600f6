#include "search/piece_walk.h"

#include <sys/stat.h>

namespace dialsift {

bool WalksInPieces(const TextReader& list, const PieceSettings& settings) {
  const unsigned threads =
      settings.threads != 0 ? settings.threads : WorkerPool::OfProcess().MaxThreads();
  // Below the fewest threads the engine shares pieces with, its pieces would only cost the
  // calling thread the hand-on; a list read from a source of the caller's (an archive's
  // member) has no descriptor to read.
  if (threads < kLeastSearchThreads || list.Descriptor() < 0) return false;
  // No threshold: the caller decided already, from what it knows of the list.
  if (settings.threshold == 0) return true;
  struct stat st {};
  if (::fstat(list.Descriptor(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  return static_cast<std::uint64_t>(st.st_size) >= settings.threshold;
}

std::size_t PieceMemory(const PieceSettings& settings) {
  const PieceSettings filled = PieceEngine(settings).Settings();
  return filled.in_flight * filled.piece_size * 2;
}

PieceShown ShownFor(const LineContext& context, const HitFormat* format, PieceOutput& out) {
  PieceShown shown;
  shown.context = context;
  if (format == nullptr) return shown;
  if (format->NeedsStart()) {
    const std::optional<PieceStart> start = out.Start();
    if (!start || !format->Appends(start->line_end)) return shown;
    shown.start = *start;
  } else {
    // The bytes need no number: the lines are numbered as in the piece.
    shown.start.first_line = 0;
  }
  shown.format = format;
  out.MarkFormatted();
  return shown;
}

void WalkInPieces(TextReader& list, Sink& sink, const PieceSettings& settings,
                  const PieceSearch& search, const PieceHit& take) {
  PieceEngine engine(settings);
  const ReadBefore before{list.PendingBytes(), list.ReadToEnd()};
  engine.Run(
      list.Descriptor(), list.Name(), search,
      [&](const PieceDone& piece) {
        // The sink learns the line end from the list, before the hits that need it.
        if (piece.first_line_end) list.NoteFirstLineEnd(*piece.first_line_end);
        const PieceOutput& out = piece.output;
        if (out.Formatted()) {
          if (out.Size() != 0 && !sink.Formatted({out.Bytes(), out.Size()})) return false;
        } else {
          for (std::size_t i = 0; i < out.Size(); ++i) {
            const std::uint64_t number = piece.first_line + out.LineInPiece(i);
            if (out.Group(i) == kContextGroup ? !sink.Context(out.Line(i), number)
                                              : !take(out.Line(i), number, out.Group(i))) {
              return false;
            }
          }
        }
        list.NoteBytesRead(piece.bytes_read);
        sink.Progress(piece.first_line + piece.lines - 1, /*read_next=*/true);
        return true;
      },
      before);
}

}  // namespace dialsift
