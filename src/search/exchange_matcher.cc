#include "search/exchange_matcher.h"

#include <map>

namespace dialsift {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// 000 to 999 for three decimal digits, else -1.
int DigitValue(std::string_view three) {
  int n = 0;
  for (const char c : three) {
    if (!IsDigit(c)) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The bytes every shape of `rule` puts on one side of a code, `side` picking it; none when
// a shape leaves that side open or there are more than a sieve test holds.
template <typename Side>
std::vector<char> SideBytes(const ExchangeRule& rule, Side side) {
  std::vector<char> bytes;
  for (const Shape& shape : rule.Shapes()) {
    const int b = side(shape);
    if (b == kShapeSideOpen) return {};
    bool known = false;
    for (const char c : bytes) known = known || c == static_cast<char>(b);
    if (!known) bytes.push_back(static_cast<char>(b));
  }
  if (bytes.size() > 3) return {};
  return bytes;
}

void AddOneOf(ByteSieve& sieve, int offset, const std::vector<char>& bytes) {
  switch (bytes.size()) {
    case 1:
      sieve.IsOneOf(offset, {bytes[0]});
      break;
    case 2:
      sieve.IsOneOf(offset, {bytes[0], bytes[1]});
      break;
    case 3:
      sieve.IsOneOf(offset, {bytes[0], bytes[1], bytes[2]});
      break;
    default:
      break;
  }
}

}  // namespace

ExchangeMatcher::ExchangeMatcher(const std::vector<ShortText>& exchanges, const ExchangeRule& rule,
                                 SieveWidth width)
    : rule_(rule), width_(width), group_count_(exchanges.size()) {
  std::map<std::string_view, std::uint32_t> ids;
  std::vector<std::vector<std::uint32_t>> groups_of;
  for (std::size_t group = 0; group < exchanges.size(); ++group) {
    const std::string_view code = exchanges[group].View();
    const auto [it, added] = ids.try_emplace(code, static_cast<std::uint32_t>(codes_.size()));
    if (added) {
      codes_.emplace_back(code);
      groups_of.emplace_back();
    }
    groups_of[it->second].push_back(static_cast<std::uint32_t>(group));
  }
  for (std::uint32_t id = 0; id < codes_.size(); ++id) {
    const std::string_view code = codes_[id];
    group_start_.push_back(static_cast<std::uint32_t>(groups_.size()));
    groups_.insert(groups_.end(), groups_of[id].begin(), groups_of[id].end());
    may_end_[static_cast<unsigned char>(code.back())] = true;
    if (const int n = DigitValue(code); n >= 0) {
      digit_[static_cast<std::size_t>(n)] = id + 1;
    } else {
      other_.push_back(id);
      all_digits_ = false;
    }
  }
  group_start_.push_back(static_cast<std::uint32_t>(groups_.size()));
  found_.assign(codes_.size(), 0);
  hits_.reserve(codes_.size());

  // A shape of a code may begin only where the bytes its shapes put after it, and before it
  // where every shape puts one there, stand; with only digit codes, only at three digits.
  AddOneOf(places_, 3, SideBytes(rule_, [](const Shape& s) { return s.after; }));
  AddOneOf(places_, -1, SideBytes(rule_, [](const Shape& s) { return s.before; }));
  if (all_digits_) {
    for (int at = 0; at < 3; ++at) places_.InRange(at, '0', '9');
  }
}

void ExchangeMatcher::ConsiderAt(std::uint32_t code, std::string_view line, std::size_t at) {
  if (found_[code] == line_number_) return;
  if (IsExchangeHitAt(line, codes_[code], at, rule_)) {
    found_[code] = line_number_;
    hits_.push_back(code);
  }
}

bool ExchangeMatcher::StartLine(std::string_view line, const char*& from, const char*& limit) {
  hits_.clear();
  ++line_number_;
  return PlacesRange(line, from, limit);
}

bool ExchangeMatcher::PlacesRange(std::string_view line, const char*& from,
                                  const char*& limit) const {
  // The places where a code fits with the bytes the sieve reads around it.
  const auto before = static_cast<std::size_t>(-places_.MinOffset());
  const auto after = static_cast<std::size_t>(places_.MaxOffset());
  if (codes_.empty() || line.size() < before + after + 1) return false;
  from = line.data() + before;
  limit = line.data() + line.size() - after;
  return true;
}

bool ExchangeMatcher::HitsAny(std::string_view line) const {
  const char* from = nullptr;
  const char* limit = nullptr;
  if (!PlacesRange(line, from, limit)) return false;
  SieveWalk walk(places_, from, limit, width_);
  bool hit = false;
  ForEachCodePlace(line, walk, [&](std::uint32_t code, std::size_t at) {
    hit = IsExchangeHitAt(line, codes_[code], at, rule_);
    return !hit;
  });
  return hit;
}

template <typename Walk, typename Consider>
void ExchangeMatcher::ForEachCodePlace(std::string_view line, Walk& walk,
                                       Consider&& consider) const {
  const char* const data = line.data();
  while (const char* const p = walk.Next()) {
    const std::string_view three(p, 3);
    if (!may_end_[static_cast<unsigned char>(three[2])]) continue;
    const auto at = static_cast<std::size_t>(p - data);
    if (const int n = DigitValue(three); n >= 0) {
      if (const std::uint32_t code = digit_[static_cast<std::size_t>(n)]; code != 0) {
        if (!consider(code - 1, at)) return;
      }
      continue;
    }
    for (const std::uint32_t code : other_) {
      if (codes_[code] == three && !consider(code, at)) return;
    }
  }
}

std::span<const std::uint32_t> ExchangeMatcher::HitCodes(std::string_view line) {
  const char* from = nullptr;
  const char* limit = nullptr;
  if (!StartLine(line, from, limit)) return hits_;
  SieveWalk walk(places_, from, limit, width_);
  FindHits(line, walk);
  return hits_;
}

std::span<const std::uint32_t> ExchangeMatcher::HitCodes(std::string_view line,
                                                         ExchangePlaces& places) {
  // The block's places that lie in the line as cut, with the bytes the sieve reads.
  struct InLine {
    ExchangePlaces& places;
    const char* from = nullptr;
    const char* limit = nullptr;
    const char* Next() { return places.Next(from, limit); }
  } walk{places};
  if (StartLine(line, walk.from, walk.limit)) FindHits(line, walk);
  return hits_;
}

template <typename Walk>
void ExchangeMatcher::FindHits(std::string_view line, Walk& walk) {
  const char* const data = line.data();
  if (all_digits_) {
    // Three digits are the usual exchange: one look-up in a table of 1000. Whether the digits
    // spell an exchange is a toss-up, so the places that do are gathered without a branch,
    // then tried.
    if (places_found_.size() < line.size()) places_found_.resize(line.size());
    std::size_t found = 0;
    while (const char* const p = walk.Next()) {
      const int n = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
      const std::uint32_t code = digit_[static_cast<std::size_t>(n)];
      places_found_[found] = Place{code - 1, static_cast<std::uint32_t>(p - data)};
      found += code != 0;
    }
    for (std::size_t i = 0; i < found; ++i) {
      ConsiderAt(places_found_[i].code, line, places_found_[i].at);
    }
    return;
  }
  // Any 3 bytes: the digits' table, else the few codes with "+", "-", "$" or hex letters.
  ForEachCodePlace(line, walk, [&](std::uint32_t code, std::size_t at) {
    ConsiderAt(code, line, at);
    return true;
  });
}

const char* ExchangePlaces::Start(const ExchangeMatcher& matcher, const char* begin,
                                  const char* end) {
  const auto before = static_cast<std::size_t>(-matcher.places_.MinOffset());
  return static_cast<std::size_t>(end - begin) < before ? end : begin + before;
}

const char* ExchangePlaces::Stop(const ExchangeMatcher& matcher, const char* begin,
                                 const char* end) {
  const auto after = static_cast<std::size_t>(matcher.places_.MaxOffset());
  const char* const start = Start(matcher, begin, end);
  return static_cast<std::size_t>(end - start) < after ? start : end - after;
}

ExchangePlaces::ExchangePlaces(const ExchangeMatcher& matcher, const char* begin, const char* end)
    : scan_(matcher.places_, Start(matcher, begin, end), Stop(matcher, begin, end), matcher.width_),
      next_(scan_.Next()) {}

}  // namespace dialsift
