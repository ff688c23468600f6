/*
 * Checks the bounded text type, its search, edit and file-name helpers, and the strict integer
 * parse. Compile-time assertions come first, then gtest cases that share no state, so each runs
 * alone or in any order. Where a rule has many edges, a local table of inputs and expected results
 * is walked by one loop that names the failing row. The search is held against
 * std::string_view::find as its reference, on a fixed text and on generated ones.
 */
#include "text/short_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <type_traits>

namespace dialsift {
namespace {

// Every cut at 255 is asked for: no text becomes a ShortText, nor a ShortText a view, unseen.
static_assert(!std::is_convertible_v<std::string_view, ShortText>);
// The explicit string_view constructor alone can't break this one, since C++ never chains two
// user-defined conversions; it guards against a constructor that takes const char* directly.
static_assert(!std::is_convertible_v<const char*, ShortText>);
static_assert(!std::is_convertible_v<ShortText, std::string_view>);

TEST(ShortTextTest, AssignmentAndConcatenationKeepTheFirst255Bytes) {
  const std::string long_text(300, 'x');
  EXPECT_EQ(ShortText(long_text).Size(), 255u);

  ShortText t(std::string(250, 'a'));
  // With 250 bytes held there is room for 5, so "bcdef" goes in and "ghij" is dropped.
  t += "bcdefghij";
  EXPECT_EQ(t.Size(), 255u);
  EXPECT_EQ(t.View().substr(248), "aabcdef");

  const ShortText joined = ShortText(std::string(254, 'a')) + "XYZ";
  EXPECT_EQ(joined.Size(), 255u);
  EXPECT_EQ(joined.View().back(), 'X');
}

TEST(ShortTextTest, BytesAreOrdinaryAndCompareUnsigned) {
  // The length is given because a view made from the bare literal would stop at the NUL and hold
  // only "a".
  const ShortText with_nul(std::string_view("a\0b", 3));
  EXPECT_EQ(with_nul.Size(), 3u);
  EXPECT_EQ(with_nul.At(2), '\0');
  EXPECT_LT(ShortText("\x7f"), ShortText("\x80"));  // a signed compare would put 0x80 first
  EXPECT_LT(ShortText("52"), ShortText("525"));
  EXPECT_LT(ShortText("231"), ShortText("525"));
  EXPECT_NE(ShortText("525"), ShortText("525 "));
}

TEST(FindTextTest, EmptyTextRulesAndFirstOccurrence) {
  struct Case {
    std::string_view sub, s;
    int expected;
  } const cases[] = {
      {"", "ABC", 1},  {"", "", 0},        {"908", "", 0},    {"908", "(908) 908", 2},
      {"C", "ABC", 3}, {"ABCD", "ABC", 0}, {"abc", "ABC", 0}, {"\xe9", "caf\xe9", 4},
  };
  // An empty `s` is answered before the search runs, so "" in "" gives 0 although FindFrom would
  // find it at offset 0.
  for (const Case& c : cases) EXPECT_EQ(FindText(c.sub, c.s), c.expected) << c.sub << " in " << c.s;
}

// The text has 14 bytes, so fewer than 16 places are left to try and each search stays in the byte
// loop, short of the sieve.
TEST(FindFromTest, AgreesWithStringViewFind) {
  const std::string_view s = "(908) 908-9089";
  for (const std::string_view sub : {"908", "", "9", "89", "(908) 908-90890", "x"}) {
    // Runs one past the end: an empty `sub` is still found at 14, the length, but at 15 the answer
    // is npos.
    for (std::size_t from = 0; from <= s.size() + 1; ++from) {
      EXPECT_EQ(FindFrom(sub, s, from), s.find(sub, from)) << sub << " from " << from;
    }
  }
}

TEST(FindFromTest, EveryPathAgreesWithStringViewFindOnLinesOfEveryLength) {
  // Lines up to past the bound over a few bytes, so that hits fall across every sieve's edges.
  std::mt19937 rng(3);
  // With only four byte values, false first and last bytes are frequent, which makes the middle
  // comparison matter.
  const char bytes[] = {'9', '0', '8', '-'};
  for (int n = 0; n < 4000; ++n) {
    std::string s(rng() % 300, ' ');
    for (char& c : s) c = bytes[rng() % 4];
    std::string sub(1 + rng() % 5, ' ');
    for (char& c : sub) c = bytes[rng() % 4];
    const std::size_t from = rng() % (s.size() + 2);
    // The default width alone would leave kSse2 untried wherever the machine's width is another.
    for (const SieveWidth width : {SieveWidth::kSse2, kMachineSieveWidth}) {
      ASSERT_EQ(FindFrom(sub, s, from, width), std::string_view(s).find(sub, from))
          << sub << " from " << from << " in " << s << ", width " << static_cast<int>(width);
    }
  }
}

TEST(CopyTextTest, BoundsAreClamped) {
  struct Case {
    int index, count;
    std::string_view expected;
  } const cases[] = {
      {1, 3, "ABC"}, {0, 2, "AB"}, {-5, 1, "A"}, {4, 4, "DEF"},     {7, 1, ""},
      {6, 1, "F"},   {2, -1, ""},  {2, 0, ""},   {3, 1000, "CDEF"},
  };
  // A low index moves to 1 without shortening the count: index 0, count 2 gives "AB", not "A".
  for (const Case& c : cases) {
    EXPECT_EQ(CopyText("ABCDEF", c.index, c.count).View(), c.expected)
        << "index " << c.index << " count " << c.count;
  }
}

TEST(DeleteTextTest, RemovesAStretchCutAtTheEnd) {
  ShortText t("\"SOUTH");
  DeleteText(t, 1, 1);
  EXPECT_EQ(t.View(), "SOUTH");
  // Only one byte stands from position 5 on, so the count of 10 is cut to 1.
  DeleteText(t, 5, 10);
  EXPECT_EQ(t.View(), "SOUT");
  DeleteText(t, 9, 1);
  EXPECT_EQ(t.View(), "SOUT");
}

TEST(UpperCaseTextTest, OnlyAsciiLettersChange) {
  EXPECT_EQ(UpperCaseText("south Jersey 9o8 {z}").View(), "SOUTH JERSEY 9O8 {Z}");
  EXPECT_EQ(UpperCaseText("caf\xe9 \x82t\xe9").View(), "CAF\xe9 \x82T\xe9");
}

TEST(RemoveCharTest, RemovesEveryOccurrenceAndRuns) {
  EXPECT_EQ(RemoveChar(' ', " 5 2  5 ").View(), "525");
  EXPECT_EQ(RemoveChar(' ', "   ").View(), "");
  EXPECT_EQ(RemoveChar(' ', "").View(), "");
  EXPECT_EQ(RemoveChar('x', "xxaxxbx").View(), "ab");
}

TEST(ChangeExtensionTest, ReplacesTheLastExtensionOfTheLastPathComponent) {
  struct Case {
    std::string_view name, extension, with_loc;
  } const cases[] = {
      {"NJBBS144.TXT", ".TXT", "NJBBS144.LOC"},
      {"LIST", "", "LIST.LOC"},
      {"nj.1994.txt", ".txt", "nj.1994.LOC"},
      {"nj.tar.gz", ".gz", "nj.tar.LOC"},
      {"LIST.LOCAL", ".LOCAL", "LIST.LOC"},
      {"lists/nj.txt", ".txt", "lists/nj.LOC"},
      {"./nj.txt", ".txt", "./nj.LOC"},
      {"../x.y/nj.txt", ".txt", "../x.y/nj.LOC"},
      {"/home/a.b/nj", "", "/home/a.b/nj.LOC"},
      // A leading dot starts a hidden name; only a later one starts an extension.
      {".nj", "", ".nj.LOC"},
      {"dir/.nj", "", "dir/.nj.LOC"},
      {".nj.txt", ".txt", ".nj.LOC"},
      {"x.", ".", "x.LOC"},
      {"..", ".", "..LOC"},
      {".", "", "..LOC"},
      {"dir/", "", "dir/.LOC"},
      {"a/b.c/", "", "a/b.c/.LOC"},
      {"", "", ".LOC"},
  };
  // A dot counts only past the first byte of the last component: in "dir/.nj" both are at offset
  // 4, so there is no extension.
  for (const Case& c : cases) {
    EXPECT_EQ(ExtensionOf(c.name), c.extension) << c.name;
    EXPECT_EQ(ChangeExtension(c.name, ".LOC"), c.with_loc) << c.name;
  }
  const std::string long_name = std::string(300, 'd') + "/list.txt";
  EXPECT_EQ(ChangeExtension(long_name, ".LOC"), std::string(300, 'd') + "/list.LOC");
}

TEST(ParseIntegerTest, AcceptsDecimalAndHexWithinRange) {
  struct Case {
    std::string_view text;
    std::int32_t value;
  } const cases[] = {
      {"908", 908},
      {"   908", 908},
      {"+12", 12},
      {"-7", -7},
      {"$1F", 31},
      {"$ff", 255},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483647", -2147483647},
      {"$7FFFFFFF", 2147483647},
      {"$FFFFFFFF", -1},
      {"$000000001", 1},
      {"0000000000002147483647", 2147483647},
  };
  // The limit is on the magnitude, not the digit count, so leading zeros are free.
  for (const Case& c : cases) {
    const ParsedInteger r = ParseInteger(c.text);
    EXPECT_TRUE(r.Ok()) << c.text;
    EXPECT_EQ(r.value, c.value) << c.text;
  }
}

TEST(ParseIntegerTest, RejectsWithThePositionWhereParsingStopped) {
  struct Case {
    std::string_view text;
    int position;
  } const cases[] = {
      {"", 1},     {"   ", 4}, {"908 ", 4},        {"9O8", 2},         {"-", 2},
      {"$", 2},    {"+$", 3},  {"2147483648", 10}, {"$100000000", 10}, {"\t908", 1},
      {"12X4", 3}, {"$fg", 3}, {"+-1", 2},         {"1,000", 2},
  };
  // Running out of digits reports one past the end, as "-" does with 2; an overflow reports the
  // digit that passed the limit, the tenth of "2147483648".
  for (const Case& c : cases) {
    const ParsedInteger r = ParseInteger(c.text);
    EXPECT_FALSE(r.Ok()) << c.text;
    EXPECT_EQ(r.errorPosition, c.position) << c.text;
    // Digits read before the failure are discarded: "12X4" gives 0, not 12.
    EXPECT_EQ(r.value, 0) << c.text;
  }
}

}  // namespace
}  // namespace dialsift
