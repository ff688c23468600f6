#include "search/hit_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/exchange_reference.h"
#include "text/short_text.h"

namespace dialsift {
namespace {

using namespace std::string_literals;
using support::RuleOf;

struct AreaCodeCase {
  std::string line;
  std::string area_code;
  bool hit;
};

TEST(HitRules, AreaCode) {
  const std::vector<AreaCodeCase> cases = {
      {"BOARD ONE (908) 555-1234", "908", true},
      {"908-555-1234 AT THE START", "908", true},
      {"NIGHT OWL 908 555 1234", "908", true},
      {"(908)555-1234", "908", true},
      {"TEL.908-555-1234", "908", true},
      {"TEL.908 555-1234", "908", true},
      {"ENDS WITH 908 ", "908", true},
      // A digit one or two places before the first occurrence.
      {"LINE 201-908-555-1234", "908", false},
      {"LINE 1-908-555-1234", "908", false},
      {"1A908-555-1234", "908", false},
      {"12908 555-1234", "908", false},
      // Three places before is not looked at; nor is anything at positions 1 and 2.
      {"1AB908-555-1234", "908", true},
      {"X908 555-1234", "908", true},
      {"1908 555-1234", "908", true},
      // The first occurrence decides even when a later one has the shape.
      {"NODE 5908 AND (908) 555-1234", "908", false},
      {"NODE 908X AND 908-555-1234", "908", true},
      // No shape.
      {"BOARD 9085551234", "908", false},
      {"BOARD 908.555.1234", "908", false},
      {"BOARD /908/555", "908", false},
      {"908", "908", false},
      {"", "908", false},
      {"BOARD (201) 555-1234", "908", false},
      // Other keys the numeric test lets through.
      {"CALL +12 555-1234", "+12", true},
      {"CALL $1F-555-1234", "$1F", true},
      {"CALL 7-555", "7", true},
      {"CALL 17-555", "7", false},
      // Bytes are bytes.
      {"AB\0"s
       "908-555",
       "908", true},
      {"\xB0\xB1(908) 555-1234", "908", true},
      {"A\t908\t555", "908", false},
  };
  for (const AreaCodeCase& c : cases) {
    EXPECT_EQ(IsAreaCodeHit(c.line, c.area_code), c.hit) << '"' << c.line << "\" " << c.area_code;
    // Told where the area code first stands, as the scan tells it.
    if (const std::size_t first = c.line.find(c.area_code); first != std::string::npos) {
      EXPECT_EQ(IsAreaCodeHitAt(c.line, c.area_code, first), c.hit)
          << '"' << c.line << "\" " << c.area_code;
    }
  }
}

struct ExchangeCase {
  std::string line;
  std::string exchange;
  bool hit_with_area_code;  // home area code 908 required
  bool hit_any_area_code;   // "NA"
};

// The rule with the home area code required, or with any ("NA").
// IsExchangeHit put together from IsExchangeHitAt at each occurrence of the exchange.
bool HitsAtAnOccurrence(std::string_view line, std::string_view exchange,
                        std::string_view area_code, bool any_area_code) {
  const ExchangeRule rule = RuleOf(any_area_code);
  if (!HasRequiredAreaCode(line, area_code, rule)) return false;
  for (std::size_t at = line.find(exchange); at != std::string_view::npos;
       at = line.find(exchange, at + 1)) {
    if (IsExchangeHitAt(line, exchange, at, rule)) return true;
  }
  return false;
}

TEST(HitRules, Exchange) {
  const std::vector<ExchangeCase> cases = {
      {"BOARD A (908) 525-1234", "525", true, true},
      {"BOARD A2 (908)525-1234", "525", true, true},
      {"BOARD (908) 525 1234", "525", true, true},
      {"BOARD 908-525-1234", "525", true, true},
      {"BOARD B 525-1234", "525", false, true},
      {"BOARD C 201-525-1234", "525", false, true},
      {"BOARD D 908-525-12X4", "525", false, false},
      // Patterns of "NA" alone: the exchange at the start of the line, or after another byte.
      {"525-1234 BOARD (908)", "525", false, true},
      {"525 1234 BOARD (908)", "525", false, true},
      {"BOARD 908/525-1234", "525", false, true},
      {"BOARD 908 5251234", "525", false, false},
      // The four bytes after the first occurrence decide, even inside a longer number.
      {"NODE 5251 (908) 525-1234", "525", false, false},
      {"NODE 52512345 (908) 525-1234", "525", true, true},
      {"ID 15254 908-525-1234", "525", true, true},
      // Leading blanks and a short tail pass; a trailing blank or nothing does not.
      {"BOARD (908) 525-12", "525", true, true},
      {"BOARD (908) 525- 123", "525", true, true},
      {"BOARD (908) 525-123 ", "525", false, false},
      {"BOARD (908) 525-", "525", false, false},
      {"BOARD (908) 525-    ", "525", false, false},
      // The separator after the exchange is not itself checked.
      {"BOARD (908) 525-+123", "525", true, true},
      // The area code anywhere, even as the exchange.
      {"(908) 908-1234", "908", true, true},
      {"525-1234 NEAR 908 ", "525", false, true},
      {"BOARD (908) 526-1234", "525", false, false},
      {"", "525", false, false},
      // Codes with a sign or hex digits.
      {"BOARD (908) $1F-1234", "$1F", true, true},
      {"BOARD (908) --12-1234", "-12", true, true},
      {"BOARD 908 +12 1234", "+12", true, true},
      // Bytes are bytes.
      {"\0(908) 525-1234"s, "525", true, true},
      {"\xFF"
       "908\xFF 525-1234",
       "525", true, true},
      {"BOARD (908)\t525-1234", "525", false, true},
  };
  for (const ExchangeCase& c : cases) {
    EXPECT_EQ(IsExchangeHit(c.line, c.exchange, "908", RuleOf(false)), c.hit_with_area_code)
        << '"' << c.line << "\" " << c.exchange;
    EXPECT_EQ(IsExchangeHit(c.line, c.exchange, "908", RuleOf(true)), c.hit_any_area_code)
        << '"' << c.line << "\" " << c.exchange << " NA";
    EXPECT_EQ(HitsAtAnOccurrence(c.line, c.exchange, "908", false), c.hit_with_area_code)
        << '"' << c.line << "\" " << c.exchange;
    EXPECT_EQ(HitsAtAnOccurrence(c.line, c.exchange, "908", true), c.hit_any_area_code)
        << '"' << c.line << "\" " << c.exchange << " NA";
  }
}

struct TextCase {
  std::string line;
  std::string text;  // upper-case, as the search gets it
  bool hit;
  bool word_hit;
};

TEST(HitRules, Text) {
  const std::string long_x(248, 'X');
  const std::vector<TextCase> cases = {
      {"SOUTH JERSEY BBS", "SOUTH", true, true},
      {"the south", "SOUTH", true, true},
      {"South Park", "SOUTH", true, true},
      {"SOUTHERN LIGHTS", "SOUTH", true, false},
      {"Southampton", "SOUTH", true, false},
      {"NORTH", "SOUTH", false, false},
      {"SOUTH, NJ", "SOUTH", true, false},
      {"BOARD (SOUTH)", "SOUTH", true, false},
      {"END.SOUTH", "SOUTH", true, false},
      {"THE\tSOUTH", "SOUTH", true, false},
      // Only the first occurrence is examined in word mode.
      {"CAPE SOUTHERN AND SOUTH", "SOUTH", true, false},
      // Several words: exactly one blank between them.
      {"SOUTH JERSEY BBS", "SOUTH JERSEY", true, true},
      {"SOUTH  JERSEY", "SOUTH JERSEY", false, false},
      {"SOUTH JERSEYAN", "SOUTH JERSEY", true, false},
      // Empty text: every line, the empty one too.
      {"ANY LINE", "", true, true},
      {"", "", true, true},
      // A text that begins with a blank: the position before the padded line counts as a blank.
      {"SOUTH X", " SOUTH", true, true},
      {"A SOUTH", " SOUTH", true, false},
      // The whole line is padded, the longest too: its last byte is seen and followed by a
      // blank. Bytes past the 255th are no part of a line.
      {long_x + " SOUTH", "SOUTH", true, true},
      {long_x + "X SOUTH", "SOUTH", true, true},
      {long_x.substr(1) + " SOUTH", "SOUTH", true, true},
      {long_x + "XSOUTH", "SOUTH", true, false},
      {long_x + "XXSOUTH", "SOUTH", true, false},
      {std::string(253, 'x') + " q", "Q", true, true},
      {std::string(253, 'x') + "q ", "Q ", true, false},
      {std::string(253, 'x') + " q", "Q ", true, true},
      {std::string(255, 'x') + " SOUTH", "SOUTH", false, false},
      // Only a to z change case; every other byte matches only itself.
      {"\xE9t\xE9", "\xE9T\xE9", true, true},
      {"\xC9T\xC9", "\xE9T\xE9", false, false},
      {"A\0SOUTH"s, "\0SOUTH"s, true, false},
      {"A\0SOUTH "s, "SOUTH", true, false},
      {"A \0 B"s, "\0"s, true, true},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(IsTextHit(c.line, c.text, false), c.hit) << '"' << c.line << "\" " << c.text;
    EXPECT_EQ(IsTextHit(c.line, c.text, true), c.word_hit)
        << '"' << c.line << "\" " << c.text << " word";
  }
}

// Where the text has no blank at its ends, the rule at its first occurrence is the rule:
// lines past the cut, occurrences that straddle it, blanks and case around them.
TEST(HitRules, TextAtItsFirstOccurrenceAsTheWholeRule) {
  std::mt19937 rng(18);
  const std::string bytes = "SsOoUuTH  x.\0"s;
  const std::vector<std::string> texts = {"SOUTH", "SO", "S", "O S", "SOUTH\0"s, "\0"s};
  int hits = 0;
  for (int i = 0; i < 30000; ++i) {
    std::string line(i % 10 == 0 ? 240 + rng() % 30 : rng() % 20, 'x');
    for (char& c : line) c = bytes[rng() % bytes.size()];
    std::string upper = line;
    for (char& c : upper) c = UpperCaseByte(c);
    for (const std::string& text : texts) {
      const std::size_t first = upper.find(text);
      if (first == std::string::npos) continue;
      for (const bool word : {false, true}) {
        const bool hit = IsTextHit(line, text, word);
        ASSERT_EQ(IsTextHitAt(line, text, word, first), hit)
            << ::testing::PrintToString(line) << ' ' << ::testing::PrintToString(text)
            << (word ? " word" : "");
        hits += hit ? 1 : 0;
      }
    }
  }
  EXPECT_GT(hits, 1000) << hits;
}

// Lines made of the bytes that matter to the exchange shapes, with exchanges among them.
std::string RandomShapeLine(std::mt19937& rng, const std::vector<std::string>& exchanges) {
  static const std::string bytes = "0123456789- ()+$AFx.";
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<std::size_t> pick_byte(0, bytes.size() - 1);
  std::uniform_int_distribution<std::size_t> pick_exchange(0, exchanges.size() - 1);
  std::uniform_int_distribution<int> coin(0, 5);
  std::string line;
  const int n = length(rng);
  for (int i = 0; i < n; ++i) {
    if (coin(rng) == 0) {
      line += exchanges[pick_exchange(rng)];
    } else {
      line += bytes[pick_byte(rng)];
    }
  }
  return line.substr(0, 255);
}

TEST(HitRules, AnExchangeHitsJustWhereItHitsAtOneOccurrence) {
  const std::vector<std::string> exchanges = {"525", "908", "+12", "-12", "$1F", "000", "55-"};
  std::mt19937 rng(20240601);
  int hits = 0;
  for (int i = 0; i < 50000; ++i) {
    const std::string line = RandomShapeLine(rng, exchanges);
    for (const std::string& exchange : exchanges) {
      for (const bool any : {false, true}) {
        const bool hit = IsExchangeHit(line, exchange, "908", RuleOf(any));
        EXPECT_EQ(HitsAtAnOccurrence(line, exchange, "908", any), hit)
            << '"' << line << "\" " << exchange << (any ? " NA" : "");
        hits += hit ? 1 : 0;
      }
    }
  }
  // The generator must reach the hits it is meant to test.
  EXPECT_GT(hits, 1000) << hits;
}

struct WordCase {
  std::string line;
  std::string word;
  bool hit;
};

TEST(HitRules, WholeWordIsGrepsWord) {
  const std::vector<WordCase> cases = {
      {"Santee, CA......(714) 555-0131", "CA", true},
      {"Santee,CA.", "CA", true},
      {"ca", "CA", true},
      {"CAT CA_ CA9 CA", "CA", true},  // the last occurrence is the word
      {"CAT CA_ CA9", "CA", false},
      {"\x80"
       "CA",
       "CA", false},  // a code page's letter is a word byte
      {"(CA)", "CA", true},
      {"SOUTH JERSEY", "SOUTH JERSEY", true},
      {"SOUTH JERSEYS", "SOUTH JERSEY", false},
      {"1:2606/908", "908", true},
  };
  for (const WordCase& c : cases) {
    EXPECT_EQ(IsWholeWordHit(c.line, c.word), c.hit) << c.line << " / " << c.word;
  }
}

// The part of a hit line each classic rule looked at, and none where the rule finds no hit:
// every hit has one, within the line, padding left out.
TEST(HitRules, ThePartEachClassicRuleLookedAt) {
  const auto shown = [](std::string_view line, const std::optional<LinePart>& part) {
    return part ? std::string(line.substr(part->begin, part->end - part->begin)) : "-"s;
  };
  struct Case {
    std::string line;
    std::string area;  // the area code's part, or "-"
  } const areas[] = {
      {"BOARD (908) 555-1234 24H", "(908) 555-1234"},
      {"BOARD (908)555-1234", "(908)555-1234"},
      {"908-555-1234 AT THE START", "908-555-1234"},
      {"908 555 12345", "908"},        // a longer run of digits is no number
      {"X 908 IS THE CODE", "908"},    // no number after it
      {"A 1908 (908) 555-1234", "-"},  // the first occurrence has a digit before it
      {"NODE 908/555 (908) 555-1234", "(908) 555-1234"},  // the first in a shape
  };
  for (const Case& c : areas) {
    EXPECT_EQ(shown(c.line, AreaCodeHitPart(c.line, "908")), c.area) << c.line;
    EXPECT_EQ(c.area != "-", IsAreaCodeHit(c.line, "908")) << c.line;
  }
  const ExchangeRule home = ExchangeRule::WithHomeAreaCode();
  const std::string local = "BBS (908) 231-4470";
  EXPECT_EQ(shown(local, ExchangeHitPart(local, "231", "908", home)), "231-4470");
  EXPECT_EQ(shown(local, ExchangeHitPart(local, "231", "201", home)), "-");
  const std::string short_end = "BBS 908 231 9";
  EXPECT_EQ(shown(short_end, ExchangeHitPart(short_end, "231", "908", home)), "231 9");
  struct TextCase {
    std::string line;
    std::string text;
    bool word;
    std::string part;
  } const texts[] = {
      {"south jersey", "SOUTH", true, "south"},
      {"THE SOUTH", "SOUTH", true, "SOUTH"},
      {"SOUTHERN SOUTH", "SOUTH", true, "-"},  // the first occurrence alone counts
      {"SOUTHERN SOUTH", "SOUTH", false, "SOUTH"},
      {"A  52 B", " 52", true, " 52"},
      {"52 B", " 52", true, "52"},  // the blank before it is padding
      {"X  ", "  ", false, "  "},
      {"X", " ", false, "-"},  // padding alone
  };
  for (const TextCase& c : texts) {
    EXPECT_EQ(shown(c.line, TextHitPart(c.line, c.text, c.word)), c.part) << c.line;
  }
}

}  // namespace
}  // namespace dialsift
