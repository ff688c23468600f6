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

/// Whether `list` is walked in pieces with `settings`: more than one thread, and a list that
/// cannot seek (it may grow long) or is at least the threshold (any list read by its
/// descriptor, with no threshold). Any other list is walked block by block on the calling
/// thread.
bool WalksInPieces(const TextReader& list, const PieceSettings& settings);

/// About the most memory the pieces in flight take with `settings`, their bytes and what
/// their searches hand on together.
std::size_t PieceMemory(const PieceSettings& settings);

/// Takes a hit handed on by a piece: its line, its number in the list and its group; false
/// stops the walk.
using PieceHit = std::function<bool(std::string_view line, std::uint64_t line_number, int group)>;

/// Walks `list` in pieces: `search` finds each piece's hits on any thread, `take` has them in
/// list order on this one, and the sink hears where each piece ends, the list to be read
/// again after it. The bytes `list` has read already of a pipe are its first piece's (a file
/// is read at offsets, from its first byte); the line end the pieces find is noted in `list`.
void WalkInPieces(TextReader& list, Sink& sink, const PieceSettings& settings,
                  const PieceSearch& search, const PieceHit& take);

/// Hands on, with its line in the piece, every line of `block` that may be a hit (ScanBlock
/// with `finder`) for which `hit(line, key_at)` holds: the search of a piece for hits of no
/// group. The engine has ended the text at a Ctrl-Z already.
template <typename Hit>
void AddHits(const LineBlock& block, const CandidateFinder& finder, const Hit& hit,
             PieceOutput& out) {
  ScanBlock(block, finder, 0, /*stops=*/false,
            [&](std::string_view line, std::size_t key_at, auto& line_in_piece) {
              if (hit(line, key_at)) out.Add(line, line_in_piece());
              return true;
            });
}

/// Hands `sink` the lines of `list` that may be hits (`finder`) and for which
/// `hit(line, key_at)` holds, as ScanForHits does where it does not invert.
template <typename Hit>
void ScanForHitsOf(TextReader& list, Sink& sink, const CandidateFinder& finder, const Hit& hit,
                   const PieceSettings& settings) {
  if (!WalksInPieces(list, settings)) {
    ScanList(list, finder, sink, [&](std::string_view line, std::size_t key_at, auto line_number) {
      return !hit(line, key_at) || sink.Matched(line, line_number(), kNoGroup);
    });
    return;
  }
  // The mark stands at each hit before it is shown, as where the lines are read one by one,
  // so that the screen is left the same.
  const bool every_line = sink.ProgressEveryLine();
  WalkInPieces(
      list, sink, settings,
      [&](const LineBlock& block, PieceOutput& out) { AddHits(block, finder, hit, out); },
      [&](std::string_view line, std::uint64_t line_number, int /*group*/) {
        if (every_line) sink.Progress(line_number, /*read_next=*/false);
        return sink.Matched(line, line_number, kNoGroup);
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
