#include "console/terminal_text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace dialsift {
namespace {

std::string Safe(std::string_view text, bool utf8) {
  std::string out;
  AppendTerminalText(out, text, utf8);
  return out;
}

// The system's converter, as an oracle independent of the table under test.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (Ok()) iconv_close(cd_);
  }
  bool Ok() const { return reinterpret_cast<std::intptr_t>(cd_) != -1; }

  // False when `in` does not convert cleanly.
  bool Convert(std::string in, std::string& out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::vector<char> buffer(in.size() * 4 + 16);
    char* src = in.data();
    std::size_t src_left = in.size();
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    if (iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1)) return false;
    out.assign(buffer.data(), dst);
    return true;
  }

 private:
  iconv_t cd_;
};

TEST(Cp437Test, HighHalfMatchesTheSystemCodePage) {
  Iconv cp437("UTF-8", "IBM437");
  if (!cp437.Ok()) DIALSIFT_CANNOT_STAGE("the C library has no IBM437 converter");
  for (int b = 0x80; b <= 0xFF; ++b) {
    std::string expected;
    ASSERT_TRUE(cp437.Convert(std::string(1, static_cast<char>(b)), expected)) << b;
    EXPECT_EQ(Safe(std::string(1, static_cast<char>(b)), true), expected)
        << "byte 0x" << std::hex << b;
  }
}

TEST(Cp437Test, ControlBytesShowThePcGlyphs) {
  std::string controls;
  for (int b = 1; b < 32; ++b) controls += static_cast<char>(b);
  controls += '\x7f';
  // Tab (the ninth) stays a tab; every other control shows its glyph.
  EXPECT_EQ(Safe(controls, true), "☺☻♥♦♣♠•◘\t◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼⌂");
  EXPECT_EQ(Cp437Character('\t'), u'○');
  EXPECT_EQ(Cp437Character(0), u' ');
  EXPECT_EQ(Cp437Character('A'), u'A');
}

TEST(TerminalTextTest, Cases) {
  struct Case {
    std::string text;
    std::string utf8;     // sent to a UTF-8 terminal
    std::string no_utf8;  // sent to any other terminal
  } const cases[] = {
      {"(908) 525-1234  Board ~ name", "(908) 525-1234  Board ~ name",
       "(908) 525-1234  Board ~ name"},
      {"a\tb", "a\tb", "a\tb"},
      {"\x1b[2J", "←[2J", "^[[2J"},
      {std::string("a\0b", 3), "a b", "a^@b"},
      {"\x7f", "⌂", "^?"},
      {"\r\n", "♪◙", "^M^J"},
      {"\x07\x08", "•◘", "^G^H"},
      // Code page 437 lines: box drawing and accents.
      {"\xb3 Caf\x82 \xb3", "│ Café │", "\xb3 CafM-^B \xb3"},
      {"\xc9\xcd\xbb", "╔═╗", "\xc9\xcd\xbb"},
      {"\xff", "\u00a0", "\xff"},
      {"Caf\xe9", "CafΘ", "Caf\xe9"},
      // Well-formed UTF-8 keeps its characters, but not its controls.
      {"caf\xc3\xa9 \xe2\x94\x82", "café │", "caf\xc3\xa9 \xe2M-^TM-^B"},
      {"caf\xc3\xa9\x1b[1m", "café←[1m", "caf\xc3\xa9^[[1m"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "\xf0M-^_M-^XM-^@"},
      // Not UTF-8: overlong, surrogate, cut short, stray continuation byte.
      {"\xc0\xaf", "└»", "\xc0\xaf"},
      {"\xed\xa0\x80", "φáÇ", "\xed\xa0M-^@"},
      {"ab\xe2\x94", "abΓö", "ab\xe2M-^T"},
      {"\x82z", "éz", "M-^Bz"},
      // C1 controls: 8-bit escapes, raw or as UTF-8.
      {"\x9b"
       "2J",
       "¢2J", "M-^[2J"},
      {"\xc2\x9b"
       "2J",
       "┬¢2J", "\xc2M-^[2J"},
      {"\xc2\xa0", "\xc2\xa0", "\xc2\xa0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Safe(c.text, true), c.utf8) << "utf8: " << c.text;
    EXPECT_EQ(Safe(c.text, false), c.no_utf8) << "no utf8: " << c.text;
  }
}

TEST(TerminalTextTest, AppendsToWhatIsThere) {
  std::string out = "\x1b[1;97m";
  AppendTerminalText(out, "\x1b", false);
  EXPECT_EQ(out, "\x1b[1;97m^[");
}

// Whatever the text, nothing a terminal takes for a control comes out, and a UTF-8
// terminal is always sent well-formed UTF-8.
TEST(TerminalTextTest, NoTextSendsAControl) {
  Iconv to_utf32("UTF-32LE", "UTF-8");
  if (!to_utf32.Ok()) DIALSIFT_CANNOT_STAGE("the C library has no UTF-32 converter");
  std::vector<std::string> texts;
  texts.reserve(256 + 3000 + 1);
  for (int b = 0; b < 256; ++b) texts.emplace_back(1, static_cast<char>(b));
  std::mt19937 random(1994);
  for (int i = 0; i < 3000; ++i) {
    std::string text(1 + random() % 12, '\0');
    // Mostly high bytes, so that some texts are well-formed UTF-8 by chance.
    for (char& ch : text)
      ch = static_cast<char>(random() % 4 == 0 ? random() % 256 : 0x80 + random() % 128);
    texts.push_back(text);
  }
  texts.push_back("caf\xc3\xa9\xc2\x85");
  for (const std::string& text : texts) {
    const std::string plain = Safe(text, false);
    for (const char ch : plain) {
      const auto b = static_cast<unsigned char>(ch);
      ASSERT_FALSE((b < 0x20 && b != '\t') || (b >= 0x7f && b < 0xa0)) << "no utf8, from " << text;
    }
    std::string utf32;
    ASSERT_TRUE(to_utf32.Convert(Safe(text, true), utf32)) << "ill-formed, from " << text;
    for (std::size_t i = 0; i + 4 <= utf32.size(); i += 4) {
      const std::uint32_t code = static_cast<unsigned char>(utf32[i]) |
                                 static_cast<unsigned char>(utf32[i + 1]) << 8 |
                                 static_cast<unsigned char>(utf32[i + 2]) << 16;
      ASSERT_FALSE((code < 0x20 && code != '\t') || (code >= 0x7f && code < 0xa0))
          << "utf8, from " << text;
    }
  }
}

}  // namespace
}  // namespace dialsift
