#include "search/number_rule.h"

#include <algorithm>
#include <cstdint>

#include "text/byte_sieve.h"

namespace dialsift {

namespace {

// A run of blanks longer than this is a gap between a table's columns, not a separator.
constexpr std::size_t kMostBlanks = 3;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr ByteSieve kDigits = [] {
  ByteSieve sieve;
  sieve.InRange(0, '0', '9');
  return sieve;
}();

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A few punctuation marks, tested without a search: the marks between groups and those that
// join digits into something longer.
class Marks {
 public:
  constexpr explicit Marks(std::string_view marks) {
    for (const char c : marks) bits_ |= std::uint64_t{1} << (c - kFirst);
  }
  constexpr bool Has(char c) const {
    const auto b = static_cast<unsigned char>(c);
    return b >= kFirst && b < kFirst + 64 && ((bits_ >> (b - kFirst)) & 1) != 0;
  }

 private:
  static constexpr unsigned char kFirst = 0x20;
  std::uint64_t bits_ = 0;
};

constexpr Marks kAfterArea(",-./");
constexpr Marks kAfterParen("-.");
constexpr Marks kAfterExchange("-.");
constexpr Marks kAfterLeadingOne("-.");
constexpr Marks kJoinedBefore(":/.,-");
constexpr Marks kJoinedAfter(":/.-");
constexpr Marks kBeforeSeven(",-./");

// A line read from one place on: each step either moves on or leaves the place as it was.
class Cursor {
 public:
  Cursor(std::string_view line, std::size_t at) : line_(line), at_(at) {}

  std::size_t At() const { return at_; }
  bool Is(char c) const { return at_ < line_.size() && line_[at_] == c; }

  bool Take(char c) {
    if (!Is(c)) return false;
    ++at_;
    return true;
  }
  // Up to kMostBlanks blanks; false when there were more.
  bool SkipBlanks() {
    std::size_t n = 0;
    while (at_ < line_.size() && IsBlank(line_[at_])) {
      ++at_;
      ++n;
    }
    return n <= kMostBlanks;
  }
  // A run of exactly `N` digits, copied to `to`.
  template <std::size_t N>
  bool TakeGroup(std::array<char, N>& to) {
    if (at_ + N > line_.size()) return false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!IsDigit(line_[at_ + i])) return false;
    }
    if (at_ + N < line_.size() && IsDigit(line_[at_ + N])) return false;
    std::copy_n(line_.data() + at_, N, to.begin());
    at_ += N;
    return true;
  }
  // A separator between two groups: blanks, or one of `marks` with blanks either side, and
  // with `may_be_empty` nothing at all. ',' stands alone, as lists write "503,555-0138".
  bool TakeSeparator(Marks marks, bool may_be_empty) {
    const std::size_t start = at_;
    if (marks.Has(',') && Take(',')) return true;
    if (!SkipBlanks()) return false;
    if (at_ < line_.size() && line_[at_] != ',' && marks.Has(line_[at_])) {
      ++at_;
      if (!SkipBlanks()) return false;
    }
    return may_be_empty || at_ != start;
  }

 private:
  std::string_view line_;
  std::size_t at_;
};

// The length of the run of digits at `at`.
std::size_t DigitRun(std::string_view line, std::size_t at) {
  std::size_t end = at;
  while (end < line.size() && IsDigit(line[end])) ++end;
  return end - at;
}

// Whether a digit stands just before `at` or is joined to it by one mark: the number would be
// a piece of something longer ("1:2606/908", "05/19/81", "450,600"). A board's number after
// '#' ("#1-908-...") joins nothing.
bool IsJoinedBefore(std::string_view line, std::size_t at) {
  if (at == 0) return false;
  if (IsDigit(line[at - 1])) return true;
  if (at < 2 || !kJoinedBefore.Has(line[at - 1]) || !IsDigit(line[at - 2])) {
    return false;
  }
  std::size_t run = at - 2;
  while (run > 0 && IsDigit(line[run - 1])) --run;
  return run == 0 || line[run - 1] != '#';
}

// Whether digits follow the number's end through one mark ("231-4470/82", "908.231.4470.5"),
// or a speed ("300-1200 baud").
bool IsJoinedAfter(std::string_view line, std::size_t end) {
  if (end + 1 < line.size() && kJoinedAfter.Has(line[end]) && IsDigit(line[end + 1])) {
    return true;
  }
  std::size_t at = end;
  while (at < line.size() && IsBlank(line[at])) ++at;
  // The word whole: "Baudville" is a board's name.
  auto word = [&](std::string_view w) {
    if (at + w.size() > line.size()) return false;
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (UpperCaseByte(line[at + i]) != w[i]) return false;
    }
    const std::size_t after = at + w.size();
    const char next = after < line.size() ? UpperCaseByte(line[after]) : ' ';
    return next < 'A' || next > 'Z';
  };
  return word("BAUD") || word("BPS");
}

// The exchange and the four digits after an area code, from `c`.
bool TakeExchangeAndFour(Cursor& c, PhoneNumber& n) {
  return c.TakeGroup(n.exchange) && c.TakeSeparator(kAfterExchange, false) && c.TakeGroup(n.four);
}

// A number with an area code whose first byte (the area code's, or its '(') is at `at`.
bool TakeWithArea(std::string_view line, std::size_t at, PhoneNumber& n) {
  Cursor c(line, at);
  if (c.Take('(')) {
    if (!c.SkipBlanks() || !c.TakeGroup(n.area) || !c.SkipBlanks() || !c.Take(')') ||
        !c.TakeSeparator(kAfterParen, true)) {
      return false;
    }
  } else if (!c.TakeGroup(n.area) || !c.TakeSeparator(kAfterArea, false)) {
    return false;
  }
  if (!TakeExchangeAndFour(c, n)) return false;
  n.has_area = true;
  n.end = c.At();
  return true;
}

// Ten digits in a row, or eleven beginning with 1, at `at`.
bool TakeRun(std::string_view line, std::size_t at, std::size_t run, PhoneNumber& n) {
  if (run == 11 && line[at] == '1') {
    ++at;
  } else if (run != 10) {
    return false;
  }
  std::copy_n(line.data() + at, 3, n.area.begin());
  std::copy_n(line.data() + at + 3, 3, n.exchange.begin());
  std::copy_n(line.data() + at + 6, 4, n.four.begin());
  n.has_area = true;
  n.end = at + 10;
  return true;
}

// Whether a number begins at `at` (a digit or '('), read into `n`; with `area_only`, only a
// number with an area code.
bool TakeNumberAt(std::string_view line, std::size_t at, PhoneNumber& n, bool area_only = false) {
  n.begin = at;
  if (line[at] == '(') {
    return TakeWithArea(line, at, n) && !IsJoinedAfter(line, n.end);
  }
  const std::size_t run = DigitRun(line, at);
  // Only an area code, an exchange, a leading 1 or a whole number starts a number.
  if (run != 3 && run != 10 && run != 11 && !(run == 1 && line[at] == '1')) return false;
  if (IsJoinedBefore(line, at)) return false;
  bool found = TakeRun(line, at, run, n);
  // A leading 1 stands alone before the area code; after '#' it is a board's number.
  if (!found && run == 1 && line[at] == '1' && (at == 0 || line[at - 1] != '#')) {
    Cursor c(line, at + 1);
    if (c.Is('(') || c.TakeSeparator(kAfterLeadingOne, false)) {
      found = TakeWithArea(line, c.At(), n);
    }
  }
  if (!found) found = TakeWithArea(line, at, n);
  if (!found && run == 3 && !area_only) {
    // Seven digits: no group of a longer number just before them ("(044) 1 272 6119",
    // "908, 231-4470"); a longer run of digits there is a name's or a count's.
    std::size_t before = at;
    while (before > 0 && IsBlank(line[before - 1])) --before;
    if (before > 0 && kBeforeSeven.Has(line[before - 1])) {
      --before;
      while (before > 0 && IsBlank(line[before - 1])) --before;
    }
    std::size_t group = before;
    while (group > 0 && IsDigit(line[group - 1])) --group;
    if (before - group >= 1 && before - group <= 3) return false;
    Cursor c(line, at);
    found = TakeExchangeAndFour(c, n);
    n.has_area = false;
    n.end = c.At();
  }
  return found && !IsJoinedAfter(line, n.end);
}

std::optional<PhoneNumber> NumberAt(std::string_view line, std::size_t at) {
  PhoneNumber n;
  if (!TakeNumberAt(line, at, n)) return std::nullopt;
  return n;
}

// Groups of digits compared byte by byte: too few for a call.
template <std::size_t N>
bool Same(const std::array<char, N>& a, const std::array<char, N>& b) {
  for (std::size_t i = 0; i < N; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The first number of `line` that begins at or after `from`.
std::optional<PhoneNumber> FirstNumberFrom(std::string_view line, std::size_t from) {
  if (from >= line.size()) return std::nullopt;
  // A number begins at a run of digits or at the '(' before one: the runs are found many
  // bytes a step.
  SieveWalk digits(kDigits, line.data() + from, line.data() + line.size());
  while (const char* const d = digits.Next()) {
    const auto at = static_cast<std::size_t>(d - line.data());
    std::size_t paren = at;
    while (paren > from && at - paren <= kMostBlanks && IsBlank(line[paren - 1])) --paren;
    if (paren > from && line[paren - 1] == '(') {
      if (auto n = NumberAt(line, paren - 1)) return n;
    }
    // A run that began before `from` begins no number.
    if (at == 0 || !IsDigit(line[at - 1])) {
      if (auto n = NumberAt(line, at)) return n;
    }
    digits.SkipTo(d + DigitRun(line, at));
  }
  return std::nullopt;
}

// The value of three digits.
std::size_t GroupValue(std::string_view digits) {
  auto digit = [&](std::size_t i) { return static_cast<std::size_t>(digits[i] - '0'); };
  return digit(0) * 100 + digit(1) * 10 + digit(2);
}

// Where a run of blanks before `at` begins: `at` when there is none.
std::size_t BlanksBefore(std::string_view line, std::size_t at) {
  while (at > 0 && IsBlank(line[at - 1])) --at;
  return at;
}

// Whether a number that holds the code at `p` as its area code answers `query`. Such a number
// begins at `p`, at the 1 of a run of eleven digits just before it, at a '(' before it, or at
// a leading 1 before it: each is tried there, as the walk over the whole line tries it.
bool HasHitWithAreaAt(std::string_view line, std::size_t p, const NumberQuery& query) {
  auto hit_at = [&](std::size_t begin) {
    PhoneNumber n;
    return TakeNumberAt(line, begin, n, /*area_only=*/true) && IsNumberHit(n, query);
  };
  if (p > 0 && IsDigit(line[p - 1])) {
    return line[p - 1] == '1' && (p < 2 || !IsDigit(line[p - 2])) && hit_at(p - 1);
  }
  const std::size_t blanks = BlanksBefore(line, p);
  if (blanks > 0 && line[blanks - 1] == '(' && hit_at(blanks - 1)) return true;
  if (hit_at(p)) return true;
  // "1-908-231-4470": the area code is joined to its leading 1.
  std::size_t one = blanks;
  if (one > 0 && kAfterLeadingOne.Has(line[one - 1])) one = BlanksBefore(line, one - 1);
  return one < p && one > 0 && line[one - 1] == '1' && hit_at(one - 1);
}

// Whether a number with the area code `code` and answering `query` stands in `line`, the code
// first at `first`: only the numbers around each occurrence of the code are read.
bool HasHitWithArea(std::string_view line, std::string_view code, const NumberQuery& query,
                    std::size_t first) {
  for (std::size_t p = first; p != std::string_view::npos; p = line.find(code, p + 1)) {
    if (HasHitWithAreaAt(line, p, query)) return true;
  }
  return false;
}

}  // namespace

std::optional<PhoneNumber> NextPhoneNumber(std::string_view line, std::size_t from) {
  return FirstNumberFrom(line, from);
}

std::optional<PhoneNumber> ParsePhoneNumber(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && IsBlank(text[begin])) ++begin;
  std::optional<PhoneNumber> n = NextPhoneNumber(text, begin);
  if (!n || n->begin != begin) return std::nullopt;
  for (std::size_t at = n->end; at < text.size(); ++at) {
    if (!IsBlank(text[at])) return std::nullopt;
  }
  return n;
}

LocalExchanges::LocalExchanges(const std::vector<ShortText>& exchanges) {
  for (const ShortText& e : exchanges) {
    const std::string_view v = e.View();
    if (v.size() == 3 && IsDigit(v[0]) && IsDigit(v[1]) && IsDigit(v[2])) {
      local_.set(GroupValue(v));
    }
  }
}

std::string_view NumberQuery::AreaKey() const {
  if (kind == Kind::kNumber) return number.AreaCode();
  if (kind == Kind::kLocal && any_area) return {};
  return {area.data(), area.size()};
}

bool LocalExchanges::Has(std::string_view e) const { return local_.test(GroupValue(e)); }

bool IsNumberHit(const PhoneNumber& number, const NumberQuery& query) {
  switch (query.kind) {
    case NumberQuery::Kind::kArea:
      return number.has_area && Same(number.area, query.area);
    case NumberQuery::Kind::kLocal:
      return (query.any_area || (number.has_area && Same(number.area, query.area))) &&
             query.local.Has(number.Exchange());
    case NumberQuery::Kind::kNumber:
      return Same(number.exchange, query.number.exchange) && Same(number.four, query.number.four) &&
             (!query.number.has_area || (number.has_area && Same(number.area, query.number.area)));
  }
  return false;
}

bool IsNumberLineHit(std::string_view line, const NumberQuery& query, std::size_t area_at) {
  const std::string_view area = query.AreaKey();
  if (!area.empty()) {
    if (area_at == std::string_view::npos || area_at + area.size() > line.size() ||
        !std::equal(area.begin(), area.end(),
                    line.begin() + static_cast<std::ptrdiff_t>(area_at))) {
      area_at = line.find(area);
    }
    return HasHitWithArea(line, area, query, area_at);
  }
  return !ForEachPhoneNumber(line, [&](const PhoneNumber& n) { return !IsNumberHit(n, query); });
}

}  // namespace dialsift
