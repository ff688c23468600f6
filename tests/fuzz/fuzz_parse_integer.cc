// ParseInteger against a reference built on strtoull: same verdict, same value.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/short_text.h"

namespace {

// Only leading blanks are skipped; one after the sign, the "$" or the digits fails. `value` is
// written only on success.
bool ReferenceParse(const std::string& s, std::int64_t& value) {
  std::size_t i = s.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
  const bool hex = i < s.size() && s[i] == '$';
  if (hex) ++i;
  const std::string digits = s.substr(i);
  if (digits.empty()) return false;
  const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
  // strtoull alone would skip white space, take a second sign or "0x", and stop quietly at a bad
  // byte or NUL.
  if (digits.find_first_not_of(allowed) != std::string::npos) return false;
  errno = 0;
  const unsigned long long magnitude = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  // The limit is on the magnitude, before the sign: "-2147483648" fails, "-$80000000" passes.
  if (errno == ERANGE || magnitude > (hex ? 0xFFFFFFFFull : 2147483647ull)) return false;
  // Hex wraps to 32 signed bits: "$FFFFFFFF" gives -1, "-$FFFFFFFF" gives 1.
  const auto bits = static_cast<std::uint32_t>(negative ? 0u - magnitude : magnitude);
  value = static_cast<std::int32_t>(bits);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::int64_t expected = 0;
  const bool ok = ReferenceParse(text, expected);
  const dialsift::ParsedInteger got = dialsift::ParseInteger(text);
  if (got.Ok() != ok) std::abort();
  if (ok && got.value != expected) std::abort();
  // Positions are 1-based, up to one past the end, so empty input must report 1.
  if (!ok &&
      (got.value != 0 || got.errorPosition < 1 || got.errorPosition > static_cast<int>(size) + 1)) {
    std::abort();
  }
  return 0;
}
