#include "search/exchange_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/exchange_reference.h"

namespace dialsift {
namespace {

using namespace std::string_literals;
using support::ReferenceHit;
using support::RuleOf;

// The exchanges of a table, in the order given.
std::vector<ShortText> Texts(std::initializer_list<std::string_view> codes) {
  std::vector<ShortText> texts;
  for (const std::string_view code : codes) texts.emplace_back(code);
  return texts;
}

// The groups `line` hits, each as often as the matcher names it; as the scan does, a line
// without the home area code 908 goes to it only where `rule` does not require one.
std::multiset<std::size_t> HitGroups(ExchangeMatcher& matcher, const ExchangeRule& rule,
                                     std::string_view line) {
  std::multiset<std::size_t> groups;
  if (!HasRequiredAreaCode(line, "908", rule)) return groups;
  matcher.ForEachHit(line, [&](std::size_t group) { groups.insert(group); });
  return groups;
}

TEST(ExchangeMatcher, HandMadeLinesHitTheirGroups) {
  // Sorted, 525 repeated: groups 1 and 2 are both 525.
  const std::vector<ShortText> exchanges = Texts({"231", "525", "525", "526"});
  struct Case {
    std::string line;
    std::multiset<std::size_t> with_area_code;
    std::multiset<std::size_t> any_area_code;
  };
  const std::vector<Case> cases = {
      {"BOARD A (908) 525-1111", {1, 2}, {1, 2}},
      {"BOARD B 525-2222 NO AREA CODE", {}, {1, 2}},
      {"BOARD E 908-525-3333 AND 908-526-3333", {1, 2, 3}, {1, 2, 3}},
      {"525-4444 AT THE START (908)", {}, {1, 2}},  // only "NA" takes a number at the start
      {"NODE 5251 (908) 525-5555", {}, {}},         // the first 525 is not before a number
      {"NODE 52512345 (908) 525-6666", {1, 2}, {1, 2}},
      {"BOARD D 908-525-12X4", {}, {}},
      {"BOARD F (908)526-7777", {3}, {3}},
      {"BOARD G 201-231-8888", {}, {0}},
      {"908 231 525 526 0000", {3}, {3}},                    // only 526 is followed by a number
      {"(908) 525 1234 525-1234 525-1234", {1, 2}, {1, 2}},  // each group once per line
      {"908 x525-1234", {}, {1, 2}},
      {"908 /525-1234", {}, {1, 2}},
      {"908 525-", {}, {}},  // nothing after the exchange's separator
      {"908 525-1", {1, 2}, {1, 2}},
      {"908 5251234", {}, {}},
      {"", {}, {}},
      {"526-", {}, {}},
      {"(908) 52601234 " + std::string(40, '.') + " 526-1234", {3}, {3}},  // shaped later
      {"(908) 5261234 " + std::string(40, '.') + " 526-1234", {}, {}},
      {std::string(40, ' ') + "908 526-1234", {3}, {3}},
      {std::string(17, '.') + " 526-1234 908", {3}, {3}},  // the last places of a sieve
      {std::string(16, '.') + " 526-1234 908", {3}, {3}},
      {"908\0 526-1234"s, {3}, {3}},
  };
  const ExchangeRule home = ExchangeRule::WithHomeAreaCode();
  const ExchangeRule any = ExchangeRule::WithAnyAreaCode();
  ExchangeMatcher with_area_code(exchanges, home);
  ExchangeMatcher any_area_code(exchanges, any);
  for (const Case& c : cases) {
    EXPECT_EQ(HitGroups(with_area_code, home, c.line), c.with_area_code) << c.line;
    EXPECT_EQ(HitGroups(any_area_code, any, c.line), c.any_area_code) << c.line;
  }
}

// Lines of the bytes the shapes are made of, so that every shape, overlap and line end
// comes up; every length from none to past the cut.
std::vector<std::string> DenseLines(std::mt19937& rng, int count) {
  static const std::string alphabet = "0123456789  --)(.$+F\xB3x";
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    const std::size_t length = i < 300 ? static_cast<std::size_t>(i) : rng() % 300;
    std::string line;
    for (std::size_t j = 0; j < length; ++j) {
      // Mostly digits and separators; now and then one of the exchanges whole.
      if (rng() % 8 == 0) {
        static const std::vector<std::string> pieces = {"908", "525", "231", "+12",
                                                        "$1F", "-12", " 12", "5251"};
        line += pieces[rng() % pieces.size()];
      } else {
        line += alphabet[rng() % alphabet.size()];
      }
    }
    line.resize(length);
    lines.push_back(line);
  }
  return lines;
}

TEST(ExchangeMatcher, EachLineHitsTheGroupsOfTheRule) {
  std::mt19937 rng(10);
  const std::vector<std::string> lines = DenseLines(rng, 8000);
  const std::vector<std::vector<ShortText>> sets = {
      Texts({"231", "525", "525", "908"}),
      Texts({"000", "231", "999"}),
      Texts({" 12", "$1F", "+12", "-12", "525"}),  // 3 bytes that are not all digits
      {},
  };
  // SSE2, which other machines take, and this machine's own width.
  for (const SieveWidth width : {SieveWidth::kSse2, kMachineSieveWidth}) {
    for (const std::vector<ShortText>& exchanges : sets) {
      for (const bool any : {false, true}) {
        const ExchangeRule rule = RuleOf(any);
        ExchangeMatcher matcher(exchanges, rule, width);
        std::size_t hits = 0;
        for (const std::string& line : lines) {
          std::multiset<std::size_t> expected;
          for (std::size_t group = 0; group < exchanges.size(); ++group) {
            if (ReferenceHit(line, exchanges[group].Str(), "908", any)) expected.insert(group);
          }
          ASSERT_EQ(HitGroups(matcher, rule, line), expected)
              << "line \"" << line << "\", " << exchanges.size() << " exchanges, any " << any
              << ", width " << static_cast<int>(width);
          // Asked whether there is any, it says the same.
          ASSERT_EQ(HasRequiredAreaCode(line, "908", rule) && matcher.HitsAny(line),
                    !expected.empty())
              << "line \"" << line << "\"";
          hits += expected.size();
        }
        // A set without hits would prove nothing.
        EXPECT_EQ(hits == 0, exchanges.empty()) << exchanges.size() << " exchanges, any " << any;
      }
    }
  }
}

// A block of those lines, sieved once: each line, cut at 255 bytes as the walk gives it, hits
// what it hits alone, whatever ends the lines and however the places beyond a cut fall.
TEST(ExchangeMatcher, ABlockSievedOnceGivesEachLineItsGroups) {
  std::mt19937 rng(11);
  const std::vector<std::string> lines = DenseLines(rng, 4000);
  const char* const ends[] = {"\r\n", "\n", "\r"};
  std::string block;
  std::vector<std::string_view> cut;  // into block, once it is whole
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const std::string& line : lines) {
    spans.emplace_back(block.size(), std::min<std::size_t>(line.size(), kShortTextMax));
    block += line;
    block += ends[rng() % 3];
  }
  for (const auto& [at, size] : spans) cut.emplace_back(block.data() + at, size);
  const std::vector<std::vector<ShortText>> sets = {
      Texts({"231", "525", "525", "908"}),
      Texts({" 12", "$1F", "+12", "-12", "525"}),
  };
  for (const SieveWidth width : {SieveWidth::kSse2, kMachineSieveWidth}) {
    for (const std::vector<ShortText>& exchanges : sets) {
      for (const bool any : {false, true}) {
        const ExchangeRule rule = RuleOf(any);
        ExchangeMatcher alone(exchanges, rule, width);
        ExchangeMatcher matcher(exchanges, rule, width);
        ExchangePlaces places(matcher, block.data(), block.data() + block.size());
        std::size_t hits = 0;
        for (const std::string_view line : cut) {
          std::multiset<std::size_t> expected;
          alone.ForEachHit(line, [&](std::size_t group) { expected.insert(group); });
          std::multiset<std::size_t> seen;
          matcher.ForEachHit(line, places, [&](std::size_t group) { seen.insert(group); });
          ASSERT_EQ(seen, expected)
              << "line \"" << line << "\", " << exchanges.size() << " exchanges, any " << any
              << ", width " << static_cast<int>(width);
          hits += expected.size();
        }
        EXPECT_GT(hits, 0U);
      }
    }
  }
}

}  // namespace
}  // namespace dialsift
