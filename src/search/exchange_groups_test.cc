#include "search/exchange_groups.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/io_failure.h"
#include "search/exchange_matcher.h"
#include "support/board_lines.h"
#include "support/exchange_reference.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

using namespace std::string_literals;
using support::ReferenceHit;
using support::RuleOf;

// Each hit as (group, line, line number).
using Grouped = std::vector<std::tuple<std::size_t, std::string, std::uint64_t>>;

// The pass-per-exchange search: each exchange as given, in turn, over all the lines.
Grouped ReferenceGroups(const std::vector<std::string>& lines,
                        const std::vector<ShortText>& exchanges, const std::string& area_code,
                        bool any_area_code) {
  Grouped out;
  for (std::size_t group = 0; group < exchanges.size(); ++group) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (ReferenceHit(lines[i], exchanges[group].Str(), area_code, any_area_code)) {
        out.emplace_back(group, lines[i], i + 1);
      }
    }
  }
  return out;
}

struct EngineRun {
  Grouped groups;
  bool spilled = false;
};

// One read of the lines through the engine. Each line is handed over from one reused buffer,
// so a view kept past its call would show later bytes.
EngineRun EngineGroups(const std::vector<std::string>& lines,
                       const std::vector<ShortText>& exchanges, const std::string& area_code,
                       bool any_area_code, std::size_t held = ExchangeGroups::kHeldBytes) {
  const ExchangeRule rule = RuleOf(any_area_code);
  ExchangeMatcher matcher(exchanges, rule);
  EXPECT_EQ(matcher.GroupCount(), exchanges.size());
  ExchangeGroups groups(held);
  std::string buffer;
  std::uint64_t line_number = 0;
  for (const std::string& line : lines) {
    ++line_number;
    buffer.assign(256, '#');
    buffer.replace(0, line.size(), line);
    const std::string_view view(buffer.data(), line.size());
    // The scan hands the matcher only lines with the area code, where the rule requires it.
    if (!HasRequiredAreaCode(view, area_code, rule)) continue;
    matcher.ForEachHit(view, [&](std::size_t group) { groups.Add(group, view, line_number); });
  }
  EngineRun run;
  groups.ForEach([&](std::size_t group, std::string_view line, std::uint64_t number) {
    run.groups.emplace_back(group, std::string(line), number);
  });
  run.spilled = groups.Spilled();
  EXPECT_EQ(groups.Empty(), run.groups.empty());
  return run;
}

TEST(ExchangeGroups, HandsOutGroupsInOrderWithTheirLinesInListOrder) {
  // Lines of every length the scan gives: empty, short, up to the cut at 255 bytes, and with
  // bytes that mean something elsewhere (NUL, CR, 0x80, 0xFF).
  const std::string long_line(254, '\x80');
  // Line numbers from 1, past 127, and of any size.
  const std::uint64_t far = std::uint64_t{1} << 40;
  const Grouped adds = {
      {3, "first", 1},         {1, "first", 1},           {1, "", 2},
      {3, "A\0B\r\xFF"s, 200}, {0, long_line, 201},       {2, "x", 202},
      {3, "x", 202},           {5, long_line + "!", far}, {0, "short after it", far + 1},
      {1, "last", far + 300},
  };
  const Grouped expected = {
      {0, long_line, 201},    {0, "short after it", far + 1},
      {1, "first", 1},        {1, "", 2},
      {1, "last", far + 300}, {2, "x", 202},
      {3, "first", 1},        {3, "A\0B\r\xFF"s, 200},
      {3, "x", 202},          {5, long_line + "!", far},
  };
  // All held, a spill on every line or so, and a few spills.
  for (const std::size_t held : {ExchangeGroups::kHeldBytes, std::size_t{1}, std::size_t{300}}) {
    ExchangeGroups groups(held);
    EXPECT_TRUE(groups.Empty());
    for (const auto& [group, line, number] : adds) groups.Add(group, line, number);
    EXPECT_FALSE(groups.Empty());
    EXPECT_EQ(groups.Spilled(), held != ExchangeGroups::kHeldBytes) << held;
    for (int pass = 0; pass < 2; ++pass) {  // handing out leaves them in place
      Grouped got;
      groups.ForEach([&](std::size_t group, std::string_view line, std::uint64_t number) {
        got.emplace_back(group, std::string(line), number);
      });
      EXPECT_EQ(got, expected) << "held " << held << ", pass " << pass;
    }
    // A visit that says stop is the last.
    Grouped first_two;
    groups.ForEach([&](std::size_t group, std::string_view line, std::uint64_t number) {
      first_two.emplace_back(group, std::string(line), number);
      return first_two.size() < 2;
    });
    EXPECT_EQ(first_two, Grouped(expected.begin(), expected.begin() + 2)) << "held " << held;
  }
  ExchangeGroups none;
  none.ForEach([](std::size_t, std::string_view, std::uint64_t) {
    ADD_FAILURE() << "a group from nowhere";
  });
  EXPECT_TRUE(none.Empty());
}

TEST(ExchangeGroups, SpilledGroupsLargerThanOneReadComeBackWhole) {
  std::mt19937 rng(7);
  Grouped adds;
  for (std::uint64_t i = 1; i <= 6000; ++i) {
    std::string line(rng() % (kShortTextMax + 1), 'a');
    for (char& c : line) c = static_cast<char>(rng());
    adds.emplace_back(rng() % 3, line, i);
  }
  // The grouping itself: by group, list order within each.
  Grouped expected(adds.begin(), adds.end());
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
  // Several spills, each group's part of one many reads of the file long.
  ExchangeGroups groups(std::size_t{300} << 10);
  for (const auto& [group, line, number] : adds) groups.Add(group, line, number);
  EXPECT_TRUE(groups.Spilled());
  Grouped got;
  groups.ForEach([&](std::size_t group, std::string_view l, std::uint64_t number) {
    got.emplace_back(group, l, number);
  });
  EXPECT_EQ(got, expected);
}

TEST(ExchangeGroups, ALineInSeveralGroupsIsHeldOnce) {
  const std::string line(100, 'L');
  // Room for the line once and an entry for each group (well under 200 bytes), not for the
  // line three times.
  ExchangeGroups groups(200);
  for (const std::size_t group : {0, 4, 9}) groups.Add(group, line, 7);
  EXPECT_FALSE(groups.Spilled());
  // The same bytes again as the next line of the list are another line, with its own number.
  groups.Add(0, line, 8);
  EXPECT_TRUE(groups.Spilled());
  groups.Add(4, line, 8);
  Grouped got;
  groups.ForEach([&](std::size_t group, std::string_view l, std::uint64_t number) {
    got.emplace_back(group, l, number);
  });
  EXPECT_EQ(got, (Grouped{{0, line, 7}, {0, line, 8}, {4, line, 7}, {4, line, 8}, {9, line, 7}}));
}

TEST(ExchangeGroups, LineNumbersFarApartComeBackWhole) {
  // Numbers up to 2^32 - 1 past the first line held, at 2^32 and past it, the last there is.
  const std::uint64_t first = 5;
  const Grouped adds = {
      {1, "a", first},
      {0, "b", first + 0xFFFFFFFF},
      {1, "b", first + 0xFFFFFFFF},
      {0, "c", first + 0x100000000},
      {1, "d", first + 0x100000001},
      {0, "e", UINT64_MAX},
  };
  const Grouped expected = {
      {0, "b", first + 0xFFFFFFFF}, {0, "c", first + 0x100000000},
      {0, "e", UINT64_MAX},         {1, "a", first},
      {1, "b", first + 0xFFFFFFFF}, {1, "d", first + 0x100000001},
  };
  for (const std::size_t held : {ExchangeGroups::kHeldBytes, std::size_t{1}}) {
    ExchangeGroups groups(held);
    for (const auto& [group, line, number] : adds) groups.Add(group, line, number);
    Grouped got;
    groups.ForEach([&](std::size_t group, std::string_view line, std::uint64_t number) {
      got.emplace_back(group, std::string(line), number);
    });
    EXPECT_EQ(got, expected) << "held " << held;
  }
}

TEST(ExchangeGroups, ALineCountsAgainstTheBoundAsTheTemporaryFileHoldsIt) {
  // Each line counts as its bytes and 9 more, its number whole, and 12 for each of its groups,
  // however it is held: a bound of that size holds them all, one byte less spills.
  struct Case {
    std::size_t length;
    std::uint64_t lines;
    std::size_t groups_per_line;
    std::size_t held;
  };
  for (const Case& c : {Case{40, 20, 1, 1220}, Case{20, 16, 2, 848}, Case{0, 40, 3, 1800}}) {
    Grouped expected;
    for (std::size_t group = 0; group < c.groups_per_line; ++group) {
      for (std::uint64_t number = 1; number <= c.lines; ++number) {
        expected.emplace_back(group, std::string(c.length, static_cast<char>('a' + number % 26)),
                              number);
      }
    }
    for (const std::size_t held : {c.held, c.held - 1}) {
      const std::string label = std::to_string(c.lines) + " lines of " + std::to_string(c.length) +
                                ", held " + std::to_string(held);
      ExchangeGroups groups(held);
      for (std::uint64_t number = 1; number <= c.lines; ++number) {
        const std::string line(c.length, static_cast<char>('a' + number % 26));
        for (std::size_t group = 0; group < c.groups_per_line; ++group) {
          groups.Add(group, line, number);
        }
      }
      EXPECT_EQ(groups.Spilled(), held < c.held) << label;
      Grouped got;
      groups.ForEach([&](std::size_t group, std::string_view line, std::uint64_t number) {
        got.emplace_back(group, std::string(line), number);
      });
      EXPECT_EQ(got, expected) << label;
    }
  }
}

// Random board lines, cut as the reader cuts them.
std::vector<std::string> ListLines(std::mt19937& rng, int count,
                                   const std::vector<std::string>& codes) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    lines.push_back(support::RandomBoardLine(rng, codes).substr(0, kShortTextMax));
  }
  return lines;
}

TEST(LocalEngine, RandomListsGroupAsThePassPerExchangeSearch) {
  std::mt19937 rng(1994);
  const std::vector<std::string> codes = {"231", "525", "526", "908", "000", "+12", "$1F", "-12"};
  for (int round = 0; round < 8; ++round) {
    const bool large = round % 4 == 0;
    const std::vector<std::string> lines = ListLines(rng, large ? 20000 : 300, codes);
    std::vector<ShortText> exchanges;
    const int count = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < count; ++i) exchanges.emplace_back(codes[rng() % codes.size()]);
    if (round == 3) exchanges.push_back(exchanges.front());  // a repeat
    if (large) exchanges.emplace_back("525");                // enough hits to spill more than once
    std::stable_sort(exchanges.begin(), exchanges.end());
    for (const bool any : {false, true}) {
      const std::string label = "round " + std::to_string(round) + (any ? " NA" : "");
      const Grouped reference = ReferenceGroups(lines, exchanges, "908", any);
      ASSERT_FALSE(reference.empty()) << label;  // a round without hits would prove nothing
      const EngineRun held = EngineGroups(lines, exchanges, "908", any);
      EXPECT_EQ(held.groups, reference) << label;
      EXPECT_FALSE(held.spilled) << label;
      // The hit lines' bytes, each line once: a bound below that must spill.
      std::size_t hit_bytes = 0;
      for (const std::string& line : lines) {
        if (std::any_of(exchanges.begin(), exchanges.end(), [&](const ShortText& x) {
              return ReferenceHit(line, x.Str(), "908", any);
            })) {
          hit_bytes += line.size();
        }
      }
      // The large lists spill more than once with the larger bound too.
      if (large) {
        ASSERT_GT(hit_bytes, 3 * (std::size_t{4} << 10)) << label;
      }
      for (const std::size_t bound : {std::size_t{500}, std::size_t{4} << 10}) {
        const EngineRun spilled = EngineGroups(lines, exchanges, "908", any, bound);
        EXPECT_EQ(spilled.groups, reference) << label << ", held " << bound;
        if (hit_bytes > bound) {
          EXPECT_TRUE(spilled.spilled) << label << ", held " << bound;
        }
      }
    }
  }
}

// What the failure of the temporary file in a child says, or what the child saw instead.
std::string FailureInChild(const std::function<void()>& limit) {
  return support::InChild([&]() -> std::string {
    limit();
    try {
      ExchangeGroups groups(64);
      for (int i = 0; i < 10000; ++i) {
        groups.Add(static_cast<std::size_t>(i % 3), "BOARD " + std::to_string(i),
                   static_cast<std::uint64_t>(i) + 1);
      }
      std::size_t lines = 0;
      groups.ForEach([&](std::size_t, std::string_view, std::uint64_t) { ++lines; });
      return "no failure, " + std::to_string(lines) + " lines";
    } catch (const IoFailure& failure) {
      return std::to_string(failure.code) + " at " + failure.location;
    }
  });
}

TEST(ExchangeGroups, FailuresOfTheTemporaryFileAreFatalIoStops) {
  // No file can be opened.
  EXPECT_EQ(FailureInChild([] {
              const rlimit none{0, 0};
              ::setrlimit(RLIMIT_NOFILE, &none);
            }),
            "24 at create of a temporary file (Too many open files)");
  // The file may not grow past a few blocks.
  EXPECT_EQ(FailureInChild([] {
              ::signal(SIGXFSZ, SIG_IGN);
              const rlimit small{4096, 4096};
              ::setrlimit(RLIMIT_FSIZE, &small);
            }),
            "101 at write to a temporary file (File too large)");
}

}  // namespace
}  // namespace dialsift
