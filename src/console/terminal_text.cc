#include "console/terminal_text.h"

#include <array>
#include <cstdint>

namespace dialsift {
namespace {

// What the PC screen showed for the control codes 0 to 31 (0 shows nothing: a blank).
constexpr char16_t kLowGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  //   ☺ ☻ ♥ ♦ ♣ ♠ •
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // ◘ ○ ◙ ♂ ♀ ♪ ♫ ☼
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // ► ◄ ↕ ‼ ¶ § ▬ ↨
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // ↑ ↓ → ← ∟ ↔ ▲ ▼
};

constexpr char16_t kHouse = 0x2302;  // ⌂, the glyph of 127

// Bytes 128 to 255.
constexpr char16_t kHighCharacters[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80 Ç ü é â ä à å ç
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88 ê ë è ï î ì Ä Å
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90 É æ Æ ô ö ò û ù
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98 ÿ Ö Ü ¢ £ ¥ ₧ ƒ
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0 á í ó ú ñ Ñ ª º
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8 ¿ ⌐ ¬ ½ ¼ ¡ « »
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0 ░ ▒ ▓ │ ┤ ╡ ╢ ╖
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8 ╕ ╣ ║ ╗ ╝ ╜ ╛ ┐
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0 └ ┴ ┬ ├ ─ ┼ ╞ ╟
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8 ╚ ╔ ╩ ╦ ╠ ═ ╬ ╧
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0 ╨ ╤ ╥ ╙ ╘ ╒ ╓ ╫
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8 ╪ ┘ ┌ █ ▄ ▌ ▐ ▀
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0 α ß Γ π Σ σ µ τ
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8 Φ Θ Ω δ ∞ φ ε ∩
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0 ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8 ° ∙ · √ ⁿ ² ■ nbsp
};

constexpr char16_t CharacterOf(unsigned char byte) {
  if (byte < 0x20) return kLowGlyphs[byte];
  if (byte < 0x7F) return byte;
  if (byte == 0x7F) return kHouse;
  return kHighCharacters[byte - 0x80];
}

struct Utf8Glyph {
  char bytes[3];
  unsigned char size;
};

// Every byte's character, UTF-8 encoded once (all lie in the Basic Multilingual Plane).
constexpr std::array<Utf8Glyph, 256> BuildGlyphs() {
  std::array<Utf8Glyph, 256> glyphs{};
  for (int b = 0; b < 256; ++b) {
    const char16_t c = CharacterOf(static_cast<unsigned char>(b));
    Utf8Glyph& g = glyphs[b];
    if (c < 0x80) {
      g.bytes[0] = static_cast<char>(c);
      g.size = 1;
    } else if (c < 0x800) {
      g.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
      g.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
      g.size = 2;
    } else {
      g.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
      g.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      g.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
      g.size = 3;
    }
  }
  return glyphs;
}

constexpr std::array<Utf8Glyph, 256> kGlyphs = BuildGlyphs();

constexpr bool IsControl(unsigned char b) { return (b < 0x20 && b != '\t') || b == 0x7F; }

// Well-formed UTF-8 with no C1 control (U+0080 to U+009F): those are 8-bit escapes to many
// terminals, and no real text holds them, so such a line is taken for code page 437.
bool IsSafeUtf8(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    std::uint32_t code;
    std::uint32_t least;
    if ((c & 0xE0) == 0xC0) {
      length = 2, code = c & 0x1F, least = 0xA0;  // below U+00A0: overlong or C1
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, code = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, code = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (n - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      code = (code << 6) | (cc & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

void AppendGlyph(std::string& out, unsigned char b) {
  out.append(kGlyphs[b].bytes, kGlyphs[b].size);
}

void AppendCaret(std::string& out, unsigned char b) {
  if (b >= 0x80) {
    out += "M-";
    b = static_cast<unsigned char>(b - 0x80);
  }
  out += '^';
  out += b == 0x7F ? '?' : static_cast<char>(b + 0x40);
}

}  // namespace

char16_t Cp437Character(unsigned char byte) { return CharacterOf(byte); }

void AppendTerminalText(std::string& out, std::string_view text, bool utf8) {
  const bool keep_high = !utf8 || IsSafeUtf8(text);
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      if (!IsControl(b)) {
        out += ch;
      } else if (utf8) {
        AppendGlyph(out, b);
      } else {
        AppendCaret(out, b);
      }
    } else if (!keep_high) {
      AppendGlyph(out, b);
    } else if (!utf8 && b < 0xA0) {
      AppendCaret(out, b);
    } else {
      out += ch;
    }
  }
}

}  // namespace dialsift
