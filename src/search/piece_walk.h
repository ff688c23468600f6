// Walking a list for a search on every core: the piece engine searches pieces of the list on
// its threads with the same per-block walk as one thread, and the hits reach the sink in list
// order with their numbers in the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "pieces/piece_engine.h"
#include "search/list_scan.h"
#include "search/sink.h"
#include "text/text_file.h"

namespace dialsift {

/// Whether `list` is walked in pieces with `settings`: kLeastSearchThreads or more, and a list that
/// cannot seek (it may grow long) or is at least the threshold (any list read by its
/// descriptor, with no threshold). Any other list is walked block by block on the calling
/// thread.
bool WalksInPieces(const TextReader& list, const PieceSettings& settings);

/// About the most memory the pieces in flight take with `settings`, their bytes and what
/// their searches hand on together.
std::size_t PieceMemory(const PieceSettings& settings);

/// The group of a line a piece hands on that is no hit but a line around one (Sink::Context).
inline constexpr int kContextGroup = -1;

/// Takes a hit handed on by a piece: its line, its number in the list and its group; false
/// stops the walk.
using PieceHit = std::function<bool(std::string_view line, std::uint64_t line_number, int group)>;

/// Walks `list` in pieces: `search` finds each piece's hits on any thread, `take` has them in
/// list order on this one (the lines of kContextGroup go to the sink's Context instead), and
/// the sink hears where each piece ends, the list to be read again after it. The bytes `list`
/// has read already of a pipe are its first piece's (a file is read at offsets, from its first
/// byte); the line end the pieces find is noted in `list`.
void WalkInPieces(TextReader& list, Sink& sink, const PieceSettings& settings,
                  const PieceSearch& search, const PieceHit& take);

/// How the search of a piece hands its lines on: with the lines around the hits that the sink
/// wants, and, where `format` is set, each hit as the bytes it makes from `start` on, in place
/// of the line.
struct PieceShown {
  LineContext context;
  const HitFormat* format = nullptr;
  PieceStart start;
};

/// Hands a piece's lines on to its output: the hits in their groups (or their bytes), the
/// lines around them in kContextGroup, each with its line in the piece.
class PieceLines final : public Sink {
 public:
  PieceLines(PieceOutput& out, const PieceShown& shown) : out_(out), shown_(shown) {}
  void Begin(const TextReader& /*list*/) override {}
  bool Matched(std::string_view line, std::uint64_t line_in_piece, std::size_t group) override {
    if (shown_.format == nullptr) {
      out_.Add(line, line_in_piece, static_cast<int>(group));
      return true;
    }
    out_.AddFormatted(line_in_piece, static_cast<int>(group));
    shown_.format->Append(line, shown_.start.first_line + line_in_piece, shown_.start.line_end,
                          out_.Bytes());
    return true;
  }
  void Progress(std::uint64_t /*line_number*/, bool /*read_next*/) override {}
  bool ProgressEveryLine() const override { return false; }
  LineContext ContextWanted() const override { return shown_.context; }
  bool Context(std::string_view line, std::uint64_t line_in_piece) override {
    out_.Add(line, line_in_piece, kContextGroup);
    return true;
  }
  void Finish(const TextReader& /*list*/) override {}

 private:
  PieceOutput& out_;
  const PieceShown& shown_;
};

/// The search of a piece, `block`, handing its lines on as `shown` says: `scan(sink)` walks
/// the block with ScanBlock from line 0, handing its hits to `sink` (a PieceLines or a
/// ContextLines, each final, so that the calls cost nothing where no context is wanted), and
/// says where it left the block; the lines around them go to `out` beside them, with the
/// piece's first and last lines for the hits of the pieces beside it.
template <typename Scan>
void AddPieceLines(const LineBlock& block, const PieceShown& shown, PieceOutput& out,
                   const Scan& scan) {
  PieceLines lines(out, shown);
  if (!shown.context.Wanted()) {
    scan(lines);
    return;
  }
  ContextLines around(lines);
  around.StartPiece(block, 0);
  const BlockScanned scanned = scan(around);
  around.EndBlock(scanned.text_end, scanned.last_number);
}

/// How the search of the piece `out` is to hand its hits on for a sink that wants `context`
/// and has `format`: as their bytes where the format can make them from where the piece
/// starts (it may wait for the pieces before it to be read), else as lines.
PieceShown ShownFor(const LineContext& context, const HitFormat* format, PieceOutput& out);

/// Hands on, with its line in the piece, every line of `block` that may be a hit (ScanBlock
/// with `finder`) for which `hit(line, key_at)` holds, and the lines around them that `shown`
/// asks for: the search of a piece for hits of no group. The engine has ended the text at a
/// Ctrl-Z already.
template <typename Hit>
void AddHits(const LineBlock& block, const CandidateFinder& finder, const Hit& hit,
             const PieceShown& shown, PieceOutput& out) {
  AddPieceLines(block, shown, out, [&](auto& to) {
    BlockScanned scanned;
    ScanBlock(
        block, finder, 0, /*stops=*/false,
        [&](std::string_view line, std::size_t key_at, auto& line_in_piece) {
          return !hit(line, key_at) || to.Matched(line, line_in_piece(), 0);
        },
        &scanned);
    return scanned;
  });
}

/// Walks `list` in pieces for hits of no group: `add(block, shown, out)` hands on the hits of
/// a piece and the lines around them as `shown` says (AddHits), on any thread: where the sink
/// has a Formatter, as their bytes; they reach the sink in list order.
template <typename Add>
void WalkForHits(TextReader& list, Sink& sink, const PieceSettings& settings, const Add& add) {
  const LineContext context = sink.ContextWanted();
  // The mark stands at each hit before it is shown, as where the lines are read one by one,
  // so that the screen is left the same.
  const bool every_line = sink.ProgressEveryLine();
  // The thread that finds a piece's hits makes their bytes, where nothing but the hits is shown.
  const HitFormat* const format = every_line || context.Wanted() ? nullptr : sink.Formatter();
  WalkInPieces(
      list, sink, settings,
      [&](const LineBlock& block, PieceOutput& out) {
        add(block, ShownFor(context, format, out), out);
      },
      [&](std::string_view line, std::uint64_t line_number, int /*group*/) {
        if (every_line) sink.Progress(line_number, /*read_next=*/false);
        return sink.Matched(line, line_number, kNoGroup);
      });
}

/// Hands `sink` the lines of `list` that may be hits (`finder`) and for which
/// `hit(line, key_at)` holds, as ScanForHits does where it does not invert.
template <typename Hit>
void ScanForHitsOf(TextReader& list, Sink& sink, const CandidateFinder& finder, const Hit& hit,
                   const PieceSettings& settings) {
  if (!WalksInPieces(list, settings)) {
    ContextLines shown(sink);
    Sink& to = shown.Wanted() ? static_cast<Sink&>(shown) : sink;
    ScanList(
        list, finder, to,
        [&](std::string_view line, std::size_t key_at, auto line_number) {
          return !hit(line, key_at) || to.Matched(line, line_number(), kNoGroup);
        },
        NoBlockHook{}, &shown);
    return;
  }
  WalkForHits(list, sink, settings,
              [&](const LineBlock& block, const PieceShown& shown, PieceOutput& out) {
                AddHits(block, finder, hit, shown, out);
              });
}

/// Hands `sink` the lines of `list` that may be hits (`finder`) and for which
/// `hit(line, key_at)` holds, as hits of no group, in list order: in pieces where WalksInPieces
/// says so, else block by block. With `settings.invert`, the other lines of the list instead.
template <typename Hit>
void ScanForHits(TextReader& list, Sink& sink, const CandidateFinder& finder, const Hit& hit,
                 const PieceSettings& settings) {
  if (!settings.invert) {
    ScanForHitsOf(list, sink, finder, hit, settings);
    return;
  }
  // Every line is looked at; the rule is asked of each as the finder would have handed it.
  const auto miss = [&](std::string_view line, std::size_t /*key_at*/) {
    const std::optional<std::size_t> key_at = finder.KeyIn(line);
    return !key_at || !hit(line, *key_at);
  };
  ScanForHitsOf(list, sink, CandidateFinder(), miss, settings);
}

}  // namespace dialsift
