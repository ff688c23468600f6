// The hit rules of the three searches on arbitrary lines and keys, against references that
// build each shape as a text and look for it. The line, the key and the exchange lie in
// buffers of their exact size, so a read outside them is a finding.
//
// Input: a flag byte, the key's length, 3 bytes of exchange, the key, then the line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "search/hit_rules.h"

namespace {

using dialsift::fuzz::Check;
using dialsift::fuzz::ExactCopy;

// FindText's contract: 0 in an empty text, 1 for an empty text sought, else 1-based.
std::size_t Find(std::string_view sub, std::string_view s) {
  if (s.empty()) return 0;
  const std::size_t p = s.find(sub);
  return p == std::string_view::npos ? 0 : p + 1;
}

bool Holds(std::string_view line, const std::string& shape) {
  return line.find(shape) != std::string_view::npos;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The numeric test for the few bytes after an exchange (too few to overflow): blanks, a
// sign or none, then decimal digits or "$" and hex digits, nothing else.
bool IsShortNumber(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  const bool hex = i < t.size() && t[i] == '$';
  if (hex) ++i;
  if (i == t.size()) return false;
  for (; i < t.size(); ++i) {
    if (hex ? !IsHex(t[i]) : !IsDigit(t[i])) return false;
  }
  return true;
}

bool AreaCodeHit(std::string_view line, std::string_view x) {
  const std::string a(x);
  const std::size_t p = Find(x, line);
  if (p == 0) return false;
  bool shaped = false;
  for (const std::string& shape : {"(" + a + ")", " " + a + " ", " " + a + "-", "." + a + " ",
                                   "." + a + "-", a + "-", a + " "}) {
    shaped = shaped || Holds(line, shape);
  }
  if (!shaped) return false;
  return !(p > 2 && (IsDigit(line[p - 2]) || IsDigit(line[p - 3])));
}

bool ExchangeHit(std::string_view line, std::string_view x, std::string_view area, bool any) {
  if (!any && Find(area, line) == 0) return false;
  const std::size_t first = Find(x, line);
  if (first == 0) return false;
  const std::string e(x);
  std::vector<std::string> shapes = {"-" + e + "-", " " + e + "-", " " + e + " ", ")" + e + "-"};
  if (any) {
    shapes.push_back(e + "-");
    shapes.push_back(e + " ");
  }
  bool shaped = false;
  for (const std::string& shape : shapes) shaped = shaped || Holds(line, shape);
  // The 4 bytes from 4 places after the first occurrence: after it and one separator.
  const std::size_t start = first + 3;
  const std::string_view t = start < line.size() ? line.substr(start, 4) : std::string_view();
  return shaped && IsShortNumber(t);
}

bool TextHit(std::string_view line, std::string_view text, bool word) {
  // The line's first 255 bytes, padded whole.
  std::string u = " " + std::string(line.substr(0, 255)) + " ";
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::size_t p = Find(text, u);
  if (p == 0) return false;
  if (!word) return true;
  // Positions p - 1 and p + length, 1-based; outside u they count as blanks.
  const bool before = p < 2 || u[p - 2] == ' ';
  const std::size_t after = p + text.size();
  return before && (after > u.size() || u[after - 1] == ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::uint8_t flags = data[0];
  const std::string_view rest = all.substr(5);
  const std::size_t key_size = data[1] % (rest.size() + 1);
  // Lines come cut at 255; a few bytes more also try the text search's own cut.
  const ExactCopy line(rest.substr(key_size, 300));
  const ExactCopy key(rest.substr(0, key_size));
  const ExactCopy exchange(all.substr(2, 3));
  const bool word = (flags & 1) != 0;

  Check(dialsift::IsAreaCodeHit(line.View(), key.View()) == AreaCodeHit(line.View(), key.View()),
        "IsAreaCodeHit as the reference");
  if (const std::size_t first = line.View().find(key.View()); first != std::string_view::npos) {
    Check(dialsift::IsAreaCodeHitAt(line.View(), key.View(), first) ==
              AreaCodeHit(line.View(), key.View()),
          "IsAreaCodeHitAt at the first occurrence as the reference");
  }
  Check(
      dialsift::IsTextHit(line.View(), key.View(), word) == TextHit(line.View(), key.View(), word),
      "IsTextHit as the reference");
  for (const bool any : {false, true}) {
    const dialsift::ExchangeRule rule = any ? dialsift::ExchangeRule::WithAnyAreaCode()
                                            : dialsift::ExchangeRule::WithHomeAreaCode();
    Check(dialsift::HasRequiredAreaCode(line.View(), key.View(), rule) ==
              (any || Find(key.View(), line.View()) != 0),
          "HasRequiredAreaCode as the reference");
    Check(dialsift::IsExchangeHit(line.View(), exchange.View(), key.View(), rule) ==
              ExchangeHit(line.View(), exchange.View(), key.View(), any),
          "IsExchangeHit as the reference");
  }

  return 0;
}
