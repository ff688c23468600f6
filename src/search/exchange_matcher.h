// Which exchange groups a line of the list hits, in one look at the line however many
// exchanges there are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "search/hit_rules.h"
#include "text/byte_sieve.h"
#include "text/short_text.h"

namespace dialsift {

class ExchangePlaces;

/// Decides, for a line, every exchange group it hits, as IsExchangeHit decides for each
/// exchange.
class ExchangeMatcher {
 public:
  /// Groups are the indices of `exchanges` as given, each of 3 bytes (all the exchange file
  /// admits), a repeated exchange having one group per repetition; a line hits as `rule` says.
  /// Lines are sieved at `width`, which the machine must run.
  ExchangeMatcher(const std::vector<ShortText>& exchanges, const ExchangeRule& rule,
                  SieveWidth width = kMachineSieveWidth);

  /// ForEachHit for a line of the block `places` was made for, the lines asked of in order:
  /// the block is sieved once, not line by line.
  template <typename Hit>
  void ForEachHit(std::string_view line, ExchangePlaces& places, Hit&& hit) {
    ForEachGroupOf(HitCodes(line, places), hit);
  }

  /// The number of groups: one per exchange as given.
  std::size_t GroupCount() const { return group_count_; }

  /// Calls `hit(group)` once for each group that `line` hits, in no particular order. The line
  /// holds the home area code where the rule requires it: the caller has seen to that.
  template <typename Hit>
  void ForEachHit(std::string_view line, Hit&& hit) {
    ForEachGroupOf(HitCodes(line), hit);
  }

  /// Whether `line` hits a group, as ForEachHit finds one; it keeps nothing from line to line,
  /// so that threads may ask it at once.
  bool HitsAny(std::string_view line) const;

 private:
  // Calls `hit(group)` for each group of each of `codes`.
  template <typename Hit>
  void ForEachGroupOf(std::span<const std::uint32_t> codes, Hit& hit) const {
    for (const std::uint32_t code : codes) {
      for (std::uint32_t i = group_start_[code]; i < group_start_[code + 1]; ++i) {
        hit(static_cast<std::size_t>(groups_[i]));
      }
    }
  }

  // The distinct exchanges that `line` hits, as indices into codes_; valid until the next call.
  std::span<const std::uint32_t> HitCodes(std::string_view line);
  std::span<const std::uint32_t> HitCodes(std::string_view line, ExchangePlaces& places);
  // Starts on `line`: false when no place of it can hold a code, else the places' range.
  bool StartLine(std::string_view line, const char*& from, const char*& limit);
  // The range of `line` its places may begin in: false when none can.
  bool PlacesRange(std::string_view line, const char*& from, const char*& limit) const;
  // Calls `consider(code, at)` for each place of the walk that spells a code, while it
  // returns true.
  template <typename Walk, typename Consider>
  void ForEachCodePlace(std::string_view line, Walk& walk, Consider&& consider) const;
  template <typename Walk>
  void FindHits(std::string_view line, Walk& walk);
  void ConsiderAt(std::uint32_t code, std::string_view line, std::size_t at);

  friend class ExchangePlaces;

  ExchangeRule rule_;
  SieveWidth width_;
  ByteSieve places_;                         // where a shape of a code may begin
  std::vector<std::string> codes_;           // distinct, in order of first appearance
  std::vector<std::uint32_t> group_start_;   // groups_ of code c: [group_start_[c], [c + 1])
  std::vector<std::uint32_t> groups_;        // the groups of each code, ascending
  std::array<std::uint32_t, 1000> digit_{};  // the code + 1 spelled by 000 to 999, else 0
  std::vector<std::uint32_t> other_;         // codes that are not all digits
  std::array<bool, 256> may_end_{};          // the last bytes of the codes
  std::vector<std::uint64_t> found_;         // the line each code last hit
  std::vector<std::uint32_t> hits_;          // the codes the current line hits
  struct Place {
    std::uint32_t code;
    std::uint32_t at;
  };
  std::vector<Place> places_found_;  // the current line's places that spell a code
  std::size_t group_count_ = 0;
  std::uint64_t line_number_ = 0;
  bool all_digits_ = true;  // every code is three decimal digits
};

/// The places of a block of lines where a shape of a matcher's code may begin, sieved once
/// for the whole block and handed out line by line. A place's bytes never span two lines: a
/// shape puts a "-" or a blank after its code, never a line end. The matcher and the block
/// must outlive it.
class ExchangePlaces {
 public:
  /// The places of the lines of [begin, end) for `matcher`.
  ExchangePlaces(const ExchangeMatcher& matcher, const char* begin, const char* end);

  /// The next place in [from, limit), leaving out those before `from`; nullptr once none is
  /// left there. Asked with `from` and `limit` that never go back.
  const char* Next(const char* from, const char* limit) {
    while (next_ != nullptr && next_ < from) next_ = scan_.Next();
    if (next_ == nullptr || next_ >= limit) return nullptr;
    const char* const place = next_;
    next_ = scan_.Next();
    return place;
  }

 private:
  static const char* Start(const ExchangeMatcher& matcher, const char* begin, const char* end);
  static const char* Stop(const ExchangeMatcher& matcher, const char* begin, const char* end);

  SieveScan scan_;
  const char* next_;
};

}  // namespace dialsift
