#include "search/context_lines.h"

#include <algorithm>

#include "text/line_scan.h"
#include "text/short_text.h"

namespace dialsift {

void ContextLines::StartBlock(const LineBlock& block, std::uint64_t first_number) {
  block_end_ = block.end;
  next_ = block.begin;
  next_number_ = first_number;
}

void ContextLines::StartPiece(const LineBlock& block, std::uint64_t first_number) {
  owed_ = context_.after;
  StartBlock(block, first_number);
}

bool ContextLines::EndBlock(const char* text_end, std::uint64_t last_number) {
  if (!Wanted()) return true;
  return HandOwed(text_end) && HandBefore(text_end, last_number);
}

bool ContextLines::Matched(std::string_view line, std::uint64_t line_number, std::size_t group) {
  if (!Wanted()) return to_.Matched(line, line_number, group);
  const char* const start = line.data();
  // A line of several groups is handed on once for each: its context once, before the first.
  if (start >= next_) {
    if (!HandOwed(start) || !HandBefore(start, line_number - 1)) return false;
    // The line may be cut: the next starts after its whole length.
    next_ = SkipLineEnd(FindLineEnd(start + line.size(), block_end_), block_end_);
    next_number_ = line_number + 1;
  }
  owed_ = context_.after;
  return to_.Matched(line, line_number, group);
}

bool ContextLines::HandOwed(const char* limit) {
  while (owed_ > 0 && next_ < limit) {
    const char* const end = FindLineEnd(next_, limit);
    if (!Hand(next_, end, next_number_)) return false;
    next_ = SkipLineEnd(end, block_end_);
    ++next_number_;
    --owed_;
  }
  return true;
}

bool ContextLines::HandBefore(const char* p, std::uint64_t last_number) {
  if (next_ >= p || context_.before == 0) return true;
  const char* const limit = p;
  // Where the text ends inside a line (a Ctrl-Z, a last line without its end), that line is
  // the last one.
  bool open = p[-1] != '\r' && p[-1] != '\n';
  starts_.clear();
  while (starts_.size() < context_.before && p > next_) {
    const char* end = p;
    if (!open) {
      end = p - 1;
      if (*end == '\n' && end > next_ && end[-1] == '\r') --end;
    }
    open = false;
    const char* const before = FindLastLineEnd(next_, end);
    p = before != nullptr ? before + 1 : next_;
    starts_.push_back(p);
  }
  std::uint64_t number = last_number + 1 - starts_.size();
  for (auto start = starts_.rbegin(); start != starts_.rend(); ++start, ++number) {
    if (!Hand(*start, FindLineEnd(*start, limit), number)) return false;
  }
  next_ = limit;
  next_number_ = last_number + 1;
  return true;
}

bool ContextLines::Hand(const char* start, const char* end, std::uint64_t number) {
  const auto length = static_cast<std::size_t>(end - start);
  return to_.Context(std::string_view(start, std::min(length, kShortTextMax)), number);
}

}  // namespace dialsift
