// The local search's engine: which exchange groups a line of the list hits, and the hit lines
// held from one read of the list until they are written out group by group.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "text/line_scan.h"
#include "text/short_text.h"

namespace dialsift {

/// Decides, for a line, every exchange group it hits, as IsExchangeHit decides for each
/// exchange, in one look at the line however many exchanges there are.
class ExchangeMatcher {
 public:
  /// Groups are the indices of `exchanges` as given, a repeated exchange having one per
  /// repetition; `area_code` must be in a hit line unless `any_area_code`. Lines are scanned
  /// with `path`, which the machine must run.
  ExchangeMatcher(const std::vector<ShortText>& exchanges, std::string_view area_code,
                  bool any_area_code, ScanPath path = kScanPath);

  /// The number of groups: one per exchange as given.
  std::size_t GroupCount() const { return group_count_; }

  /// Calls `hit(group)` once for each group that `line` hits, in no particular order.
  template <typename Hit>
  void ForEachHit(std::string_view line, Hit&& hit) {
    for (const std::uint32_t code : HitCodes(line)) {
      for (std::uint32_t i = group_start_[code]; i < group_start_[code + 1]; ++i) {
        hit(static_cast<std::size_t>(groups_[i]));
      }
    }
  }

 private:
  // The distinct exchanges that `line` hits, as indices into codes_; valid until the next call.
  std::span<const std::uint32_t> HitCodes(std::string_view line);
  void ConsiderAt(std::uint32_t code, std::string_view line, std::size_t at);
  void Consider(std::uint32_t code, std::string_view line);
  void FindShaped3(std::string_view line);

  std::vector<std::string> codes_;           // distinct, in order of first appearance
  std::vector<std::uint32_t> group_start_;   // groups_ of code c: [group_start_[c], [c + 1])
  std::vector<std::uint32_t> groups_;        // the groups of each code, ascending
  std::array<std::uint32_t, 1000> digit_{};  // the code + 1 spelled by 000 to 999, else 0
  std::vector<std::uint32_t> other3_;        // 3-byte codes that are not all digits
  std::vector<std::uint32_t> unindexed_;     // codes of another length: tried on every line
  std::array<bool, 256> may_end_{};          // the last bytes of the 3-byte codes
  std::vector<std::uint64_t> found_;         // the line each code last hit
  std::vector<std::uint32_t> hits_;          // the codes the current line hits
  struct Place {
    std::uint32_t code;
    std::uint32_t at;
  };
  std::vector<Place> places_;  // the current line's places that spell a code
  std::string area_code_;
  std::size_t group_count_ = 0;
  std::uint64_t line_number_ = 0;
  bool any_area_code_ = false;
  ScanPath path_;
  bool indexed_ = false;    // some code has 3 bytes
  bool all_digits_ = true;  // every 3-byte code is three decimal digits
};

/// The hit lines of one read of the list, handed out group by group. Each line is kept once
/// however many groups it is in; past a bound the kept lines move to an unnamed temporary
/// file, so memory stays bounded whatever the result.
class ExchangeGroups {
 public:
  /// How many bytes of lines and bookkeeping are held in memory before they move to the
  /// temporary file: a result up to about this size needs no file, and the program stays
  /// within 8 MiB plus its result, and far below 64 MiB, on any result.
  static constexpr std::size_t kHeldBytes = std::size_t{32} << 20;

  /// Holds up to `held_bytes` in memory (more only for a single line longer than that).
  explicit ExchangeGroups(std::size_t held_bytes = kHeldBytes);
  ~ExchangeGroups();
  ExchangeGroups(const ExchangeGroups&) = delete;
  ExchangeGroups& operator=(const ExchangeGroups&) = delete;

  /// Adds `line`, line `line_number` of the list, to `group`; called in list order, each list
  /// line at most once per group. The bytes are copied, once however many groups the line is
  /// in: `line` need only be valid during the call. Writing the temporary file may throw
  /// IoFailure.
  void Add(std::size_t group, std::string_view line, std::uint64_t line_number);

  /// True until the first Add.
  bool Empty() const { return empty_; }
  /// True once lines have moved to the temporary file.
  bool Spilled() const { return fd_ >= 0; }

  /// Calls `visit(group, line, line_number)` for every group with lines, in ascending group
  /// order, its lines in list order, until a `visit` that returns a bool returns false; `line`
  /// is valid during the call. Reading the temporary file may throw IoFailure.
  template <typename Visit>
  void ForEach(Visit&& visit) {
    using V = std::remove_reference_t<Visit>;
    ForEachLine(
        const_cast<void*>(static_cast<const void*>(&visit)),
        [](void* v, std::size_t group, std::string_view line, std::uint64_t number) {
          if constexpr (std::is_void_v<decltype((*static_cast<V*>(v))(group, line, number))>) {
            (*static_cast<V*>(v))(group, line, number);
            return true;
          } else {
            return static_cast<bool>((*static_cast<V*>(v))(group, line, number));
          }
        });
  }

 private:
  // One group's lines in the temporary file, written by one spill.
  struct Segment {
    std::size_t group;
    std::uint64_t offset;
    std::uint64_t size;
  };
  using LineVisit = bool (*)(void*, std::size_t, std::string_view, std::uint64_t);
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  void ForEachLine(void* context, LineVisit visit);
  struct HeldRecord {
    std::string_view line;
    std::uint64_t line_number;
  };
  HeldRecord Held(std::uint32_t at) const;
  void SortHeld();
  template <typename Visit>
  void ForEachHeld(std::size_t group, Visit&& visit) const;
  void Spill();
  void Write(const char* data, std::size_t size);
  void FlushWrites();
  void ReadAt(std::uint64_t offset, char* to, std::size_t size);

  // The arena holds the lines from its start and the entries (group, line) from its end down,
  // with room between them for the entries' lines sorted by group.
  std::unique_ptr<char[]> arena_;  // pages not yet used cost no memory
  std::size_t arena_size_;
  std::size_t lines_end_ = 0;
  std::size_t entries_ = 0;
  std::uint32_t last_line_ = kNone;    // the line added last, which the next Add may repeat
  std::uint64_t last_number_ = 0;      // its number in the list
  std::size_t groups_ = 0;             // one more than the highest group added
  std::vector<std::uint32_t> starts_;  // by group: where its lines start in the sorted entries
  bool empty_ = true;

  int fd_ = -1;
  std::uint64_t file_size_ = 0;
  std::vector<std::vector<Segment>> runs_;  // by spill: its groups' lines, ascending group
  std::vector<char> io_;                    // the buffer for writing and reading the file
  std::size_t io_used_ = 0;
};

}  // namespace dialsift
