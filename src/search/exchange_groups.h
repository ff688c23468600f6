// The hit lines of the local search, held from one read of the list until they are handed
// out group by group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/descriptor.h"

namespace dialsift {

/// The hit lines of one read of the list, handed out group by group. Each line is kept once
/// however many groups it is in; past a bound the kept lines move to an unnamed temporary
/// file, so memory stays bounded whatever the result.
class ExchangeGroups {
 public:
  /// How many bytes of lines and bookkeeping are held in memory before they move to the
  /// temporary file: a result up to about this size needs no file, and the program stays
  /// within 8 MiB plus its result, and far below 64 MiB, on any result.
  static constexpr std::size_t kHeldBytes = std::size_t{32} << 20;

  /// Holds up to `held_bytes` in memory (more only while a bound below one line is set; less
  /// under a limit on the address space, and where that much cannot be had, down to 256 KiB).
  explicit ExchangeGroups(std::size_t held_bytes = kHeldBytes);
  ExchangeGroups(const ExchangeGroups&) = delete;
  ExchangeGroups& operator=(const ExchangeGroups&) = delete;

  /// Adds `line`, of at most 255 bytes, line `line_number` of the list, to `group`; called in
  /// list order, each list line at most once per group. The bytes are copied, once however
  /// many groups the line is in: `line` need only be valid during the call. Writing the
  /// temporary file may throw IoFailure.
  void Add(std::size_t group, std::string_view line, std::uint64_t line_number);

  /// True until the first Add.
  bool Empty() const { return empty_; }
  /// True once lines have moved to the temporary file.
  bool Spilled() const { return fd_.IsOpen(); }

  /// Calls `visit(group, line, line_number)` for every group with lines, in ascending group
  /// order, its lines in list order, until a `visit` that returns a bool returns false; `line`
  /// is valid during the call. Reading the temporary file may throw IoFailure.
  template <typename Visit>
  void ForEach(Visit&& visit) {
    auto go_on = [&](std::size_t group, std::string_view line, std::uint64_t line_number) {
      if constexpr (std::is_void_v<decltype(visit(group, line, line_number))>) {
        visit(group, line, line_number);
        return true;
      } else {
        return static_cast<bool>(visit(group, line, line_number));
      }
    };
    SortHeld();
    std::vector<std::size_t> next_segment(runs_.size(), 0);
    for (std::size_t group = 0; group < groups_; ++group) {
      for (std::size_t r = 0; r < runs_.size(); ++r) {
        if (next_segment[r] == runs_[r].size() || runs_[r][next_segment[r]].group != group) {
          continue;
        }
        SpilledReader reader(runs_[r][next_segment[r]++]);
        while (ReadSpilled(reader)) {
          const char* const line = io_.data() + reader.from;
          if (!go_on(group, {line + kFileHeader, FileLength(line)}, FileLineNumber(line))) return;
          reader.Consume();
        }
      }
      bool stopped = false;
      ForEachHeld(group, [&](const char* held, std::uint64_t line_number) {
        stopped = stopped || !go_on(group, HeldLine(held), line_number);
      });
      if (stopped) return;
    }
  }

 private:
  // One group's lines in the temporary file, written by one spill.
  struct Segment {
    std::size_t group;
    std::uint64_t offset;
    std::uint64_t size;
  };
  // Where ForEach stands in a segment: io_ holds `have` bytes from `from`, whole lines and
  // maybe the start of one; the bytes of the file from `offset` to `end` are still to read.
  struct SpilledReader {
    explicit SpilledReader(const Segment& segment)
        : offset(segment.offset), end(segment.offset + segment.size) {}
    std::uint64_t offset;
    std::uint64_t end;
    std::size_t from = 0;
    std::size_t have = 0;
    std::size_t line = 0;  // the bytes of the line at `from`, its header included
    void Consume() {
      from += line;
      have -= line;
    }
  };
  // Where the numbers of the lines held count from: a line's number is its base's plus the 32
  // bits held with it. A line further on than that starts a new base, for it and the lines
  // after it.
  struct Base {
    std::size_t from;  // where in the arena its first line stands
    std::uint64_t number;
  };
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  // A line is held as its number from its base in 4 bytes, one byte of length, then its
  // bytes; in the file as its number in 8 bytes, one byte of length, then its bytes.
  static constexpr std::size_t kHeader = 5;
  static constexpr std::size_t kFileHeader = 9;
  static constexpr std::size_t kWiderInFile = kFileHeader - kHeader;
  static std::size_t Length(const char* held) {
    return static_cast<unsigned char>(held[kHeader - 1]);
  }
  static std::string_view HeldLine(const char* held) { return {held + kHeader, Length(held)}; }
  static std::size_t FileLength(const char* line) {
    return static_cast<unsigned char>(line[kFileHeader - 1]);
  }
  static std::uint64_t FileLineNumber(const char* line) {
    std::uint64_t n;
    std::memcpy(&n, line, sizeof n);
    return n;
  }
  void SortHeld();
  // Calls `visit(held, line_number)` for the held lines of `group`, in list order; SortHeld
  // has run.
  template <typename Visit>
  void ForEachHeld(std::size_t group, Visit&& visit) const {
    if (group + 1 >= starts_.size()) return;
    const char* const arena = arena_.get();
    const char* const sorted = arena + SortedAt();
    const std::size_t end = starts_[group + 1];
    std::size_t base = 0;  // the base of the line at hand: a group's lines come in arena order
    for (std::size_t k = starts_[group]; k < end; ++k) {
      if (k + kPrefetchAhead < end)
        __builtin_prefetch(arena + SortedEntry(sorted, k + kPrefetchAhead));
      const std::uint32_t at = SortedEntry(sorted, k);
      while (base + 1 < bases_.size() && bases_[base + 1].from <= at) ++base;
      std::uint32_t delta;
      std::memcpy(&delta, arena + at, sizeof delta);
      visit(arena + at, bases_[base].number + delta);
    }
  }
  std::size_t SortedAt() const { return (lines_end_ + 3) & ~std::size_t{3}; }
  static std::uint32_t SortedEntry(const char* sorted, std::size_t k);
  // Makes the next line of the segment stand whole in io_, reading as needed: false at the
  // end of the segment.
  bool ReadSpilled(SpilledReader& reader);
  void Spill();
  // Room for `size` bytes at the end of what waits to be written to the file.
  char* Reserve(std::size_t size);
  void FlushWrites();
  void ReadAt(std::uint64_t offset, char* to, std::size_t size);

  // How many lines ahead to ask for while handing out lines in group order, which jumps about
  // the arena: enough to overlap the waits for memory.
  static constexpr std::size_t kPrefetchAhead = 16;

  // The arena holds the lines from its start and the entries (group, line) from its end down,
  // with room between them for the entries' lines sorted by group.
  std::unique_ptr<char[]> arena_;  // pages not yet used cost no memory
  std::size_t arena_size_;
  std::size_t lines_end_ = 0;
  std::size_t entries_ = 0;
  std::size_t held_lines_ = 0;         // each once, however many groups it is in
  std::uint32_t last_line_ = kNone;    // the line added last, which the next Add may repeat
  std::uint64_t last_number_ = 0;      // its number in the list
  std::size_t groups_ = 0;             // one more than the highest group added
  std::vector<std::uint32_t> starts_;  // by group: where its lines start in the sorted entries
  std::vector<Base> bases_;            // of the lines held, in arena order
  bool empty_ = true;

  Descriptor fd_;
  std::uint64_t file_size_ = 0;
  std::vector<std::vector<Segment>> runs_;  // by spill: its groups' lines, ascending group
  std::vector<char> io_;                    // the buffer for writing and reading the file
  std::size_t io_used_ = 0;
};

}  // namespace dialsift
