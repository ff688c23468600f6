// The lines around the hits, for a sink that shows them: found in the block a search walks,
// beside its hits, so that the walk still goes straight from one hit to the next. A block
// searched apart from the ones before it (a piece on another thread) also hands on its first
// and last lines, for the hits of the blocks beside it; the sink, taking the blocks in order,
// merges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "search/sink.h"
#include "text/text_file.h"

namespace dialsift {

/// Stands between a search and its sink (`to`): hands `to` each hit, and before it, through
/// Sink::Context, the lines that `to` wants around it (Sink::ContextWanted) within the block
/// being walked. Told of each block's start and end; a hit's line must lie in the block.
class ContextLines final : public Sink {
 public:
  explicit ContextLines(Sink& to) : to_(to), context_(to.ContextWanted()) {}

  /// Whether the sink wants any line around its hits.
  bool Wanted() const { return context_.Wanted(); }
  /// What the sink wants.
  const LineContext& Asked() const { return context_; }

  /// The block whose lines come next, its first line numbered `first_number`, right after the
  /// block before it: the lines owed to that block's last hits come from its start.
  void StartBlock(const LineBlock& block, std::uint64_t first_number);
  /// As StartBlock for a block searched apart from the ones before it: its first lines are
  /// handed on as many as a hit before it could be owed.
  void StartPiece(const LineBlock& block, std::uint64_t first_number);
  /// The block's text ends at `text_end`, its last line numbered `last_number`: the lines
  /// owed to its last hit, then its last lines, as many as a hit after it could want.
  bool EndBlock(const char* text_end, std::uint64_t last_number);

  void Begin(const TextReader& list) override { to_.Begin(list); }
  /// The lines before the hit (or owed to the hit before), then the hit.
  bool Matched(std::string_view line, std::uint64_t line_number, std::size_t group) override;
  void Progress(std::uint64_t line_number, bool read_next) override {
    to_.Progress(line_number, read_next);
  }
  bool ProgressEveryLine() const override { return to_.ProgressEveryLine(); }
  bool Context(std::string_view line, std::uint64_t line_number) override {
    return to_.Context(line, line_number);
  }
  void Finish(const TextReader& list) override { to_.Finish(list); }

 private:
  // Hands on the lines from next_ owed to the hit before, up to `limit`.
  bool HandOwed(const char* limit);
  // Hands on the lines before `p` (a line's start, or where the text ends) not handed on yet,
  // at most context_.before of them, the last numbered `last_number`.
  bool HandBefore(const char* p, std::uint64_t last_number);
  bool Hand(const char* start, const char* end, std::uint64_t number);

  Sink& to_;
  LineContext context_;
  const char* block_end_ = nullptr;
  const char* next_ = nullptr;       // the start of the first line of the block not handed on
  std::uint64_t next_number_ = 0;    // its number
  std::uint64_t owed_ = 0;           // lines from next_ on owed to the last hit
  std::vector<const char*> starts_;  // of the lines HandBefore hands on, last first
};

}  // namespace dialsift
