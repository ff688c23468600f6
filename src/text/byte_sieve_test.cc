#include "text/byte_sieve.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/line_end_runs.h"

namespace dialsift {
namespace {

// The widths this machine runs: SSE2 everywhere, and its best.
std::vector<SieveWidth> Widths() {
  std::vector<SieveWidth> widths = {SieveWidth::kSse2};
  if (kMachineSieveWidth != SieveWidth::kSse2) widths.push_back(kMachineSieveWidth);
  return widths;
}

// A sieve and the same tests written out byte by byte.
struct Case {
  const char* name;
  ByteSieve sieve;
  bool (*passes)(const char* p);
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"one byte", ByteSieve().Is(0, 'a'), [](const char* p) { return *p == 'a'; }});
  cases.push_back({"first and last", ByteSieve().Is(0, '9').Is(2, '8'),
                   [](const char* p) { return p[0] == '9' && p[2] == '8'; }});
  cases.push_back({"case folded", ByteSieve().Is(0, 'a', 0x20).Is(1, '-'),
                   [](const char* p) { return (p[0] == 'a' || p[0] == 'A') && p[1] == '-'; }});
  cases.push_back(
      {"one of, before and after", ByteSieve().IsOneOf(3, {'-', ' '}).IsOneOf(-1, {' ', '-', ')'}),
       [](const char* p) {
         return (p[3] == '-' || p[3] == ' ') && (p[-1] == ' ' || p[-1] == '-' || p[-1] == ')');
       }});
  cases.push_back(
      {"ranges",
       ByteSieve().IsOneOf(3, {'-'}).InRange(0, '0', '9').InRange(1, '0', '9').InRange(2, '0', '9'),
       [](const char* p) {
         return p[3] == '-' && IsDigit(p[0]) && IsDigit(p[1]) && IsDigit(p[2]);
       }});
  cases.push_back({"five tests",
                   ByteSieve()
                       .IsOneOf(3, {' '})
                       .IsOneOf(-1, {')', '-'})
                       .InRange(0, '0', '9')
                       .InRange(1, '0', '9')
                       .InRange(2, '0', '9'),
                   [](const char* p) {
                     return p[3] == ' ' && (p[-1] == ')' || p[-1] == '-') && IsDigit(p[0]) &&
                            IsDigit(p[1]) && IsDigit(p[2]);
                   }});
  cases.push_back({"high bytes", ByteSieve().InRange(0, '\x80', '\xff').Is(1, '\0'),
                   [](const char* p) { return (p[0] & 0x80) != 0 && p[1] == '\0'; }});
  // Every place, so that a scan fills its places more than once.
  cases.push_back(
      {"every byte", ByteSieve().InRange(0, '\0', '\xff'), [](const char*) { return true; }});
  cases.push_back({"a stop byte", ByteSieve().Is(0, '9').Is(1, '0').StopsAt('\x1a'),
                   [](const char* p) { return (p[0] == '9' && p[1] == '0') || p[0] == '\x1a'; }});
  return cases;
}

// A part of `run` picked at random among the places whose tests read only bytes of the run:
// [first, end); false when there are none.
bool PickPlaces(const ByteSieve& sieve, const std::string& run, std::mt19937& rng,
                const char*& first, const char*& end) {
  const auto before = static_cast<std::size_t>(-sieve.MinOffset());
  const auto after = static_cast<std::size_t>(sieve.MaxOffset());
  if (run.size() < before + after) return false;
  const std::size_t places = run.size() - before - after;
  const std::size_t from = rng() % (places + 1);
  const std::size_t to = from + rng() % (places - from + 1);
  first = run.data() + before + from;
  end = run.data() + before + to;
  return true;
}

// Runs of every length up to a few vectors and beyond, over the bytes the cases test, with a
// walk over every part of them.
TEST(ByteSieveTest, WalksAndLastPlacesAgreeWithTheTestsByteByByte) {
  std::mt19937 rng(18);
  const char bytes[] = {'a', 'A', '9', '0', '8', '-', ' ', ')', '\x1a', '\x80', '\0', 'z'};
  for (const Case& c : Cases()) {
    for (int n = 0; n < 1500; ++n) {
      std::string run(rng() % (n < 1000 ? 90 : 700), ' ');
      for (char& b : run) b = bytes[rng() % sizeof bytes];
      const char* first = nullptr;
      const char* end = nullptr;
      if (!PickPlaces(c.sieve, run, rng, first, end)) continue;
      std::vector<const char*> expected;
      for (const char* p = first; p < end; ++p) {
        if (c.passes(p)) expected.push_back(p);
      }
      // A walk that leaves out part of the run from a point on the way.
      const char* const skip_from = first + (end - first) / 3;
      const char* const skip_to = skip_from + (end - first) / 4;
      std::vector<const char*> skipped;
      for (const char* p : expected) {
        if (p < skip_from || p >= skip_to) skipped.push_back(p);
      }
      for (const SieveWidth width : Widths()) {
        const std::string label =
            std::string(c.name) + ", width " + std::to_string(static_cast<int>(width)) +
            ", places " + std::to_string(first - run.data()) + " to " +
            std::to_string(end - run.data()) + " of " + ::testing::PrintToString(run);
        SieveWalk walk(c.sieve, first, end, width);
        std::vector<const char*> seen;
        while (const char* p = walk.Next()) seen.push_back(p);
        ASSERT_EQ(seen, expected) << label;
        ASSERT_EQ(LastPlace(c.sieve, first, end, width),
                  expected.empty() ? nullptr : expected.back())
            << label;

        SieveScan scan(c.sieve, first, end, width);
        seen.clear();
        while (const char* p = scan.Next()) seen.push_back(p);
        ASSERT_EQ(seen, expected) << label << ", scan";

        // At the first place at or past skip_from, what comes before skip_to is dropped.
        auto skip = [&](auto& walk) {
          std::vector<const char*> kept;
          bool skipped_yet = false;
          while (const char* p = walk.Next()) {
            kept.push_back(p);
            if (!skipped_yet && p >= skip_from) {
              if (p < skip_to) kept.pop_back();
              walk.SkipTo(skip_to);
              skipped_yet = true;
            }
          }
          return kept;
        };
        SieveWalk skipping(c.sieve, first, end, width);
        ASSERT_EQ(skip(skipping), skipped)
            << label << ", skipping " << (skip_from - first) << " to " << (skip_to - first);
        SieveScan scan_skipping(c.sieve, first, end, width);
        ASSERT_EQ(skip(scan_skipping), skipped)
            << label << ", scan skipping " << (skip_from - first) << " to " << (skip_to - first);
      }
    }
  }
}

// A line scan gives the walk's places with the lines of the bytes around them, by the plain
// definitions: a line breaks at CR, LF and the stop byte; its line ends are every CR and LF
// less a CR right before a LF, wherever that LF stands.
TEST(ByteSieveTest, LineScansGiveTheWalksPlacesWithTheirLines) {
  std::mt19937 rng(19);
  const char bytes[] = {'9', '0', '8', 'a', '-', ' ', '\r', '\n', '\r', '\n', '\x1a', 'z'};
  for (const Case& c : Cases()) {
    const int stop = c.sieve.Tests().stop;
    auto breaks = [&](char b) {
      return b == '\r' || b == '\n' || (stop >= 0 && static_cast<unsigned char>(b) == stop);
    };
    for (int n = 0; n < 800; ++n) {
      // Some runs long enough for the line ends' counters to be summed on the way.
      std::string run(rng() % (n < 500 ? 100 : n % 50 == 0 ? 30000 : 900), ' ');
      for (char& b : run) b = bytes[rng() % sizeof bytes];
      const char* first = nullptr;
      const char* places_end = nullptr;
      if (!PickPlaces(c.sieve, run, rng, first, places_end)) continue;
      // The lines go on past the places, as far as the run or nearly.
      const auto after = static_cast<std::size_t>(c.sieve.MaxOffset());
      const char* const end = run.data() + run.size() - rng() % (after + 1);
      std::vector<std::uint64_t> ends_to(1, 0);  // the line ends of [first, first + i)
      for (const char* q = first; q < end; ++q) {
        const bool ends = *q == '\n' || (*q == '\r' && (q + 1 == end || q[1] != '\n'));
        ends_to.push_back(ends_to.back() + (ends ? 1 : 0));
      }
      auto ends_in = [&](const char* p) { return ends_to[static_cast<std::size_t>(p - first)]; };
      std::vector<LinePlace> expected;
      for (const char* p = first; p < places_end; ++p) {
        if (!c.passes(p)) continue;
        LinePlace place{p, first, nullptr, ends_in(p)};
        for (const char* q = p; q > first && place.line_start == first; --q) {
          if (breaks(q[-1])) place.line_start = q;
        }
        for (const char* q = p; q < end && place.line_end == nullptr; ++q) {
          if (breaks(*q)) place.line_end = q;
        }
        expected.push_back(place);
      }
      for (const SieveWidth width : Widths()) {
        const std::string label =
            std::string(c.name) + ", width " + std::to_string(static_cast<int>(width)) +
            ", places " + std::to_string(first - run.data()) + " to " +
            std::to_string(places_end - run.data()) + " of " + ::testing::PrintToString(run);
        SieveLineScan scan(c.sieve, first, places_end, end, width);
        std::size_t i = 0;
        while (const LinePlace* place = scan.Next()) {
          ASSERT_LT(i, expected.size()) << label;
          const LinePlace& e = expected[i++];
          const auto at = std::to_string(place->place - first);
          ASSERT_EQ(place->place, e.place) << label;
          // A start or an end outside the bytes sieved at once is left for the caller.
          if (place->line_start != nullptr) {
            ASSERT_EQ(place->line_start, e.line_start) << label << ", start at " << at;
          }
          if (place->line_end != nullptr) {
            ASSERT_EQ(place->line_end, e.line_end) << label << ", end at " << at;
          }
          ASSERT_EQ(place->ends_before, e.ends_before) << label << ", ends before " << at;
        }
        ASSERT_EQ(i, expected.size()) << label;
        ASSERT_EQ(scan.LineEnds(), ends_in(end)) << label;
      }
    }
  }
}

// Line ends by the plain definition: every CR and LF, less a CR right before a LF.
std::size_t PlainLineEnds(const std::string& run) {
  std::size_t ends = 0;
  for (std::size_t i = 0; i < run.size(); ++i) {
    if (run[i] == '\n' || (run[i] == '\r' && (i + 1 == run.size() || run[i + 1] != '\n'))) ++ends;
  }
  return ends;
}

TEST(ByteSieveTest, CountLineEndsAgreesWithThePlainDefinitionAtEveryWidth) {
  for (const std::string& run : support::LineEndRuns()) {
    for (const SieveWidth width : Widths()) {
      ASSERT_EQ(CountLineEnds(run.data(), run.data() + run.size(), width), PlainLineEnds(run))
          << ::testing::PrintToString(run.substr(0, 80)) << " of " << run.size() << ", width "
          << static_cast<int>(width);
    }
  }
}

}  // namespace
}  // namespace dialsift
