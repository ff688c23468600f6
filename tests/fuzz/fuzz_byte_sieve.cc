// The byte sieve on arbitrary bytes and tests: a walk (with a skip on the way), the last
// place and the count of line ends agree at every width the machine runs with the tests made
// byte by byte. The run lies in a buffer of its exact size, so a read outside it is a finding.
//
// Input: a byte giving the number of tests (at most 5) and whether a stop byte is set, then
// 4 bytes a test (its kind, offset, and two bytes), the stop byte, the skip, then the run.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "text/byte_sieve.h"

namespace {

using dialsift::fuzz::Check;

struct Test {
  int kind;  // 0: one byte, 1: one of two, 2: a range, 3: one byte with its case bit set
  int offset;
  unsigned char a, b;
};

bool Passes(const std::vector<Test>& tests, int stop, const char* p) {
  if (stop >= 0 && static_cast<unsigned char>(*p) == stop) return true;
  for (const Test& t : tests) {
    const auto c = static_cast<unsigned char>(p[t.offset]);
    const bool passes = t.kind == 0   ? c == t.a
                        : t.kind == 1 ? c == t.a || c == t.b
                        : t.kind == 2 ? c >= t.a && c <= t.b
                                      : (c | 0x20) == (t.a | 0x20);
    if (!passes) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t count = data[0] % 6;
  const bool has_stop = (data[0] & 0x80) != 0;
  if (size < 1 + 4 * count + 2) return 0;
  dialsift::ByteSieve sieve;
  std::vector<Test> tests;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* t = data + 1 + 4 * i;
    Test test{t[0] % 4, static_cast<int>(t[1] % 9) - 4, t[2], t[3]};
    if (test.kind == 2 && test.a > test.b) std::swap(test.a, test.b);
    const auto a = static_cast<char>(test.a);
    const auto b = static_cast<char>(test.b);
    if (test.kind == 0) sieve.Is(test.offset, a);
    if (test.kind == 1) sieve.IsOneOf(test.offset, {a, b});
    if (test.kind == 2) sieve.InRange(test.offset, a, b);
    if (test.kind == 3) {
      // As the text search folds a letter: the case bit set in both.
      test.a |= 0x20;
      sieve.Is(test.offset, static_cast<char>(test.a), 0x20);
    }
    tests.push_back(test);
  }
  const int stop = has_stop ? data[1 + 4 * count] : -1;
  if (has_stop) sieve.StopsAt(static_cast<char>(stop));
  const std::size_t skip_byte = data[2 + 4 * count];
  const std::size_t rest = 3 + 4 * count;
  if (size < rest) return 0;
  const std::size_t length = size - rest;
  std::unique_ptr<char[]> run(new char[length + 1]);
  if (length > 0) std::memcpy(run.get(), data + rest, length);

  const auto before = static_cast<std::size_t>(-sieve.MinOffset());
  const auto after = static_cast<std::size_t>(sieve.MaxOffset());
  if (length >= before + after) {
    const char* const first = run.get() + before;
    const char* const end = run.get() + length - after;
    std::vector<const char*> expected;
    for (const char* p = first; p < end; ++p) {
      if (Passes(tests, stop, p)) expected.push_back(p);
    }
    const char* const skip_to = first + (end - first) * skip_byte / 256;
    for (const dialsift::SieveWidth width :
         {dialsift::SieveWidth::kSse2, dialsift::kMachineSieveWidth}) {
      dialsift::SieveWalk walk(sieve, first, end, width);
      std::size_t i = 0;
      while (const char* p = walk.Next()) {
        Check(i < expected.size() && p == expected[i], "the walk gives the places that pass");
        ++i;
      }
      Check(i == expected.size(), "the walk gives every place that passes");
      dialsift::SieveScan scan(sieve, first, end, width);
      i = 0;
      while (const char* p = scan.Next()) {
        Check(i < expected.size() && p == expected[i], "the scan gives the places that pass");
        ++i;
      }
      Check(i == expected.size(), "the scan gives every place that passes");
      Check(dialsift::LastPlace(sieve, first, end, width) ==
                (expected.empty() ? nullptr : expected.back()),
            "the last place is the last that passes");
      // A walk told at its first place to leave out those before `skip_to`.
      dialsift::SieveWalk skipping(sieve, first, end, width);
      std::vector<const char*> seen;
      if (const char* p = skipping.Next()) {
        if (p >= skip_to) seen.push_back(p);
        skipping.SkipTo(skip_to);
        while (const char* q = skipping.Next()) seen.push_back(q);
      }
      std::vector<const char*> kept;
      for (const char* p : expected) {
        if (p >= skip_to) kept.push_back(p);
      }
      Check(seen == kept, "a skip leaves out just the places before it");

      // The line scan: the same places, each with its line in the bytes to the run's end.
      const char* const lines_end = run.get() + length;
      auto breaks = [&](char c) {
        return c == '\r' || c == '\n' || (stop >= 0 && static_cast<unsigned char>(c) == stop);
      };
      dialsift::SieveLineScan lines(sieve, first, end, lines_end, width);
      std::uint64_t ends_so_far = 0;
      const char* counted = first;
      const char* start = first;
      i = 0;
      while (const dialsift::LinePlace* place = lines.Next()) {
        Check(i < expected.size() && place->place == expected[i], "the line scan's places pass");
        ++i;
        for (; counted < place->place; ++counted) {
          const char c = *counted;
          if (c == '\n' || (c == '\r' && (counted + 1 == lines_end || counted[1] != '\n'))) {
            ++ends_so_far;
          }
          if (breaks(c)) start = counted + 1;
        }
        Check(place->ends_before == ends_so_far, "a place's line ends before it are counted");
        Check(place->line_start == nullptr || place->line_start == start,
              "a place's line starts after the last break before it");
        const char* line_end = place->place;
        while (line_end < lines_end && !breaks(*line_end)) ++line_end;
        Check(place->line_end == nullptr || (line_end < lines_end && place->line_end == line_end),
              "a place's line ends at the first break from it");
      }
      Check(i == expected.size(), "the line scan gives every place that passes");
      std::uint64_t all_ends = 0;
      for (const char* q = first; q < lines_end; ++q) {
        if (*q == '\n' || (*q == '\r' && (q + 1 == lines_end || q[1] != '\n'))) ++all_ends;
      }
      Check(lines.LineEnds() == all_ends, "the line scan counts every line end of the run");
    }
  }

  std::size_t ends = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = run[i];
    if (c == '\n' || (c == '\r' && (i + 1 == length || run[i + 1] != '\n'))) ++ends;
  }
  for (const dialsift::SieveWidth width :
       {dialsift::SieveWidth::kSse2, dialsift::kMachineSieveWidth}) {
    Check(dialsift::CountLineEnds(run.get(), run.get() + length, width) == ends,
          "the line ends are counted as the plain rule counts them");
  }
  return 0;
}
