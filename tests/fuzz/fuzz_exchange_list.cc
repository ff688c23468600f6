// ReadExchangeList on arbitrary bytes against a reference that works on the file's physical
// lines: the same verdict, line number, text and table, with the head lines and line ends a
// rewrite keeps. Whatever the reference says, a good
// table holds only 3-byte numbers and a bad line lies within the file's lines, or just after.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "exchange/exchange.h"
#include "fuzz_support.h"
#include "text/text_file.h"

namespace {

using dialsift::fuzz::Check;
using Kind = dialsift::ExchangeListVerdict::Kind;

std::string WithoutBlanks(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (c != ' ') out += c;
  }
  return out;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Three bytes without blanks that read as a number: a sign or none, then decimal digits or
// "$" and hex digits. No 3-byte number can overflow.
bool IsThreeByteNumber(const std::string& s) {
  if (s.size() != 3) return false;
  std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  const bool hex = s[i] == '$';
  if (hex) ++i;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (hex ? !IsHex(s[i]) : (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

struct Expected {
  Kind kind = Kind::kOk;
  std::int64_t line = 0;
  std::string text;
  std::string home;
  std::vector<std::string> exchanges;
  std::size_t head_lines = 0;  // the lines up to and including the home area code's
};

Expected Reference(const std::vector<std::string>& lines) {
  Expected e;
  const std::size_t n = lines.size();
  std::size_t next = 0;  // the next physical line to read
  // The code's line: the first whose first 3 bytes hold more than blanks. An empty file
  // still reads one (empty) line.
  do {
    e.home = next < n ? WithoutBlanks(lines[next].substr(0, 3)) : std::string();
    ++next;
  } while (e.home.empty() && next < n);
  const auto line_of_code = static_cast<std::int64_t>(next);
  if (next >= n) {
    e.kind = Kind::kBadLine;
    e.line = e.home.empty() ? line_of_code : line_of_code + 1;
    return e;
  }
  if (!IsThreeByteNumber(e.home)) return {Kind::kBadLine, line_of_code, e.home, {}, {}};
  for (; next < n; ++next) {
    const std::string exchange = WithoutBlanks(lines[next].substr(0, 255));
    if (exchange.empty()) continue;
    if (!IsThreeByteNumber(exchange)) {
      return {Kind::kBadLine, static_cast<std::int64_t>(next) + 1, exchange, {}, {}};
    }
    e.exchanges.push_back(exchange);
  }
  if (e.exchanges.empty()) {
    e.kind = Kind::kNotSetUp;
    e.line = static_cast<std::int64_t>(n);
  }
  e.head_lines = static_cast<std::size_t>(line_of_code);
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  dialsift::ExchangeFile reader;
  if (!reader.Open(dialsift::fuzz::WriteScratch(bytes))) std::abort();
  dialsift::ExchangeTable table;
  const dialsift::ExchangeListVerdict got = dialsift::ReadExchangeList(reader, table);
  const std::vector<std::string> lines = dialsift::fuzz::ReferenceLines(bytes);

  // Properties that need no reference.
  if (got.kind == Kind::kOk) {
    Check(table.HomeAreaCode.Size() == 3 && dialsift::IsNumeric(table.HomeAreaCode.View()),
          "home area code of a good table is a 3-byte number");
    Check(table.ExchangeCount() > 0, "a good table has an exchange");
    for (const dialsift::ShortText& exchange : table.Exchanges) {
      Check(exchange.Size() == 3 && dialsift::IsNumeric(exchange.View()),
            "every exchange of a good table is a 3-byte number");
    }
  }
  if (got.kind == Kind::kBadLine) {
    Check(got.lineNumber >= 1 && got.lineNumber <= static_cast<std::int64_t>(lines.size()) + 1,
          "a bad line lies within the file's lines + 1");
  }

  const Expected want = Reference(lines);
  Check(got.kind == want.kind, "verdict as the reference");
  if (want.kind == Kind::kBadLine) {
    Check(got.lineNumber == want.line, "bad line's number as the reference");
    Check(got.text.View() == want.text, "bad line's text as the reference");
  }
  if (want.kind == Kind::kNotSetUp) Check(got.lineNumber == want.line, "lines read");
  if (want.kind == Kind::kOk) {
    Check(table.HomeAreaCode.View() == want.home, "home area code as the reference");
    Check(table.ExchangeCount() == want.exchanges.size(), "exchange count as the reference");
    for (std::size_t i = 0; i < want.exchanges.size(); ++i) {
      Check(table.Exchanges[i].View() == want.exchanges[i], "exchanges in file order");
    }
    Check(table.HeadLines.size() == want.head_lines, "head lines counted as the reference");
    for (std::size_t i = 0; i < want.head_lines && i < table.HeadLines.size(); ++i) {
      Check(table.HeadLines[i] == lines[i], "head lines whole, as they stand");
    }
    // The first line end before any Ctrl-Z: a LF alone, or else CR LF.
    const std::string text = bytes.substr(0, bytes.find('\x1a'));
    const std::size_t end = text.find_first_of("\r\n");
    const bool lf = end != std::string::npos && text[end] == '\n';
    Check(table.LineEnding == (lf ? dialsift::LineEnd::kLf : dialsift::LineEnd::kCrLf),
          "line ends as the file's first");
  }
  return 0;
}
