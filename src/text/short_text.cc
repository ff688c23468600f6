#include "text/short_text.h"

#include <algorithm>
#include <cstring>

namespace dialsift {

ShortText::ShortText(std::string_view text) {
  size_ = static_cast<std::uint8_t>(std::min(text.size(), kShortTextMax));
  if (size_ > 0) std::memcpy(bytes_.data(), text.data(), size_);
}

ShortText& ShortText::operator+=(std::string_view text) {
  const std::size_t room = kShortTextMax - size_;
  const std::size_t n = std::min(text.size(), room);
  if (n > 0) std::memcpy(bytes_.data() + size_, text.data(), n);
  size_ = static_cast<std::uint8_t>(size_ + n);
  return *this;
}

ShortText operator+(ShortText a, std::string_view b) { return a += b; }

namespace {

// Whether `sub` stands at `q`, given that its first and last bytes do: bytes in place of
// memcmp, whose call costs more than the 1 or 2 bytes between them in a code.
bool MiddleMatches(std::string_view sub, const char* q) {
  std::size_t i = 1;
  while (i + 1 < sub.size() && q[i] == sub[i]) ++i;
  return i + 1 >= sub.size();
}

}  // namespace

std::size_t FindFrom(std::string_view sub, std::string_view s, std::size_t from, SieveWidth width) {
  if (from > s.size() || sub.size() > s.size() - from) return std::string_view::npos;
  if (sub.empty()) return from;
  const char* const base = s.data();
  const std::size_t span = sub.size() - 1;
  const char* p = base + from;
  const char* const end = base + (s.size() - span);  // one past the last place it can start
  // The texts sought are a few bytes in a line of up to 255, where calling memchr again after
  // each false first byte costs more than the search: the places are sieved on the first and
  // the last byte of `sub`, and only those that pass are compared. Fewer places than a
  // vector holds are not worth a sieve.
  if (end - p < 16) {
    for (; p < end; ++p) {
      if (*p == sub[0] && p[span] == sub[span] && MiddleMatches(sub, p)) {
        return static_cast<std::size_t>(p - base);
      }
    }
    return std::string_view::npos;
  }
  ByteSieve sieve;
  sieve.Is(0, sub[0]);
  if (span > 0) sieve.Is(static_cast<int>(span), sub[span]);
  SieveWalk walk(sieve, p, end, width);
  while (const char* const q = walk.Next()) {
    if (MiddleMatches(sub, q)) return static_cast<std::size_t>(q - base);
  }
  return std::string_view::npos;
}

int FindText(std::string_view sub, std::string_view s) {
  if (s.empty()) return 0;
  const std::size_t p = FindFrom(sub, s);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

ShortText CopyText(std::string_view s, int index, int count) {
  if (count < 0) return {};
  const std::size_t start = index < 1 ? 0 : static_cast<std::size_t>(index) - 1;
  if (start >= s.size()) return {};
  return ShortText(s.substr(start, static_cast<std::size_t>(count)));
}

void DeleteText(ShortText& s, int index, int count) {
  if (index < 1 || count <= 0) return;
  const std::string_view v = s.View();
  const std::size_t start = static_cast<std::size_t>(index) - 1;
  if (start >= v.size()) return;
  const std::size_t n = std::min(static_cast<std::size_t>(count), v.size() - start);
  ShortText rest(v.substr(0, start));
  rest += v.substr(start + n);
  s = rest;
}

ShortText UpperCaseText(std::string_view s) {
  std::array<char, kShortTextMax> up{};
  const std::size_t n = std::min(s.size(), kShortTextMax);
  for (std::size_t i = 0; i < n; ++i) up[i] = UpperCaseByte(s[i]);
  return ShortText(std::string_view(up.data(), n));
}

ShortText RemoveChar(char ch, std::string_view s) {
  std::array<char, kShortTextMax> kept{};
  std::size_t n = 0;
  for (const char c : s.substr(0, std::min(s.size(), kShortTextMax))) {
    if (c != ch) kept[n++] = c;
  }
  return ShortText(std::string_view(kept.data(), n));
}

std::string_view ExtensionOf(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = name.rfind('.');
  // A dot in a folder, or the one that starts a hidden name, begins no extension.
  if (dot == std::string_view::npos || dot <= base) return name.substr(name.size());
  return name.substr(dot);
}

std::string ChangeExtension(std::string_view name, std::string_view ext) {
  std::string out(name.substr(0, name.size() - ExtensionOf(name).size()));
  out += ext;
  return out;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

ParsedInteger ParseInteger(std::string_view s) {
  // Positions below are 0-based indexes; a failure reports index + 1.
  auto fail = [](std::size_t index) { return ParsedInteger{0, static_cast<int>(index) + 1}; };
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  const bool hex = i < s.size() && s[i] == '$';
  if (hex) ++i;
  const std::size_t first_digit = i;
  std::uint64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    const int d = hex ? HexDigit(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
    if (d < 0) return fail(i);
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    if (magnitude > (hex ? 0xFFFFFFFFull : 2147483647ull)) return fail(i);
  }
  if (i == first_digit) return fail(i);
  // A hex value fills all 32 bits, so $FFFFFFFF reads as -1, as a 32-bit register would.
  std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
  if (negative) bits = ~bits + 1u;
  return ParsedInteger{static_cast<std::int32_t>(bits), 0};
}

}  // namespace dialsift
