// The telephone numbers of a board line, read as numbers: the shapes lists write them in,
// every one in the line, never a piece of a longer run of digits, an address or a date. The
// filter form's number searches ask this and nothing else.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "text/short_text.h"

namespace dialsift {

/// A telephone number found in a line: an area code (none for a seven-digit number), an
/// exchange and four digits, and where it stands.
struct PhoneNumber {
  std::array<char, 3> area{};
  bool has_area = false;
  std::array<char, 3> exchange{};
  std::array<char, 4> four{};
  /// [begin, end) in the line: the number as it stands, a leading 1 included.
  std::size_t begin = 0;
  std::size_t end = 0;

  std::string_view AreaCode() const {
    return has_area ? std::string_view(area.data(), area.size()) : std::string_view();
  }
  std::string_view Exchange() const { return {exchange.data(), exchange.size()}; }
  std::string_view Four() const { return {four.data(), four.size()}; }
};

/// The next telephone number of `line` that begins at or after `from`, or nullopt; the one
/// after it is looked for from its `end`. The shapes, with a blank standing for a run of up
/// to three blanks or tabs:
///   (908) 231-4470   (908)231-4470   ( 908 ) 231 4470   (908)-231-4470
///   908-231-4470   908 231 4470   908/231-4470   908.231.4470   908,231-4470   mixed
///   1-908-231-4470   1 (908) 231-4470   1(908)231-4470   9082314470   19082314470
///   231-4470   231 4470   231.4470 (a seven-digit number: exchange and four digits)
/// A 1 after '#' is a board's number, never a leading 1 ("#1 (201) 635 0705"). A number is
/// never part of a longer run of digits, nor joined to one by ':', '/', '.', ',' or '-'
/// ("1:2606/908", "05/19/81", "110,300,450 1200"), nor followed by the word "baud" or
/// "bps"; a seven-digit number has no group of one to three digits just before it ("(044) 1
/// 399 2136", "908, 231-4470").
std::optional<PhoneNumber> NextPhoneNumber(std::string_view line, std::size_t from = 0);

/// Calls `visit(number)` for each telephone number of `line` in order while it returns true;
/// true when none returned false.
template <typename Visit>
bool ForEachPhoneNumber(std::string_view line, Visit&& visit) {
  std::size_t from = 0;
  while (const std::optional<PhoneNumber> number = NextPhoneNumber(line, from)) {
    if (!visit(*number)) return false;
    from = number->end;
  }
  return true;
}

/// The number `text` stands for, in any of the shapes NextPhoneNumber reads, with nothing
/// else around it but blanks; nullopt when it is none.
std::optional<PhoneNumber> ParsePhoneNumber(std::string_view text);

/// The local exchanges, for a test per number without a search.
class LocalExchanges {
 public:
  LocalExchanges() = default;
  explicit LocalExchanges(const std::vector<ShortText>& exchanges);
  bool Has(std::string_view exchange) const;

 private:
  std::bitset<1000> local_;
};

/// What a line's numbers are asked, chosen once for a search.
struct NumberQuery {
  enum class Kind {
    /// A number with `area`.
    kArea,
    /// A number with a local exchange and, unless `any_area`, the area code `area`.
    kLocal,
    /// The number `number`: all ten digits, or with a seven-digit `number` the exchange and
    /// the four digits of any number.
    kNumber,
  };
  Kind kind = Kind::kArea;
  std::array<char, 3> area{};
  bool any_area = false;
  LocalExchanges local;
  PhoneNumber number;

  /// The area code every number that answers holds, or empty.
  std::string_view AreaKey() const;
};

/// Whether `number` answers `query`.
bool IsNumberHit(const PhoneNumber& number, const NumberQuery& query);

/// Whether one of the numbers of `line` answers `query`; `area_at` may say where the query's
/// AreaKey() first stands in the line, which is then read only near it.
bool IsNumberLineHit(std::string_view line, const NumberQuery& query,
                     std::size_t area_at = std::string_view::npos);

}  // namespace dialsift
