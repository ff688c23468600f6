// Times each use of the byte sieve at each width the machine runs, so that a wider path is
// kept only where it pays, and FindFrom against std::string_view::find.
//
//   sieve_bench LIST [ROUNDS]
//
// LIST as generate_list writes it. Prints one table row per job: the median of ROUNDS
// (default 9) timings, and its ratio to the first row of its group.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "search/list_scan.h"
#include "text/byte_sieve.h"
#include "text/line_scan.h"
#include "text/short_text.h"

namespace dialsift::bench {
namespace {

const char* NameOf(SieveWidth width) { return width == SieveWidth::kAvx2 ? "AVX2" : "SSE2"; }

int Main(int argc, char** argv) {
  int rounds = 0;
  if (!ParseArgs(argc, argv, 1, "sieve_bench LIST [ROUNDS]", rounds)) return 2;
  const std::string text = ReadAll(argv[1]);
  const std::vector<std::string_view> lines = SplitLines(text);
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  std::vector<SieveWidth> widths = {SieveWidth::kSse2};
  if (kMachineSieveWidth == SieveWidth::kAvx2) widths.push_back(SieveWidth::kAvx2);

  std::printf("%zu lines, %zu bytes, median of %d rounds\n\n", lines.size(), text.size(), rounds);
  std::printf("| %-44s | %8s | %7s | %s |\n", "job", "median s", "x first", "found");
  std::printf("|%s|---------:|--------:|---|\n", std::string(46, '-').c_str());

  // The texts the rules look for in a line: the area code, and a text as typed.
  for (const std::string_view sub : {std::string_view("908"), std::string_view("South")}) {
    std::uint64_t expected = 0;
    const double base = MedianSeconds(rounds, [&] {
      std::uint64_t n = 0;
      for (const std::string_view line : lines) n += line.find(sub) != std::string_view::npos;
      expected = n;
    });
    Row(("string_view::find, each line, " + std::string(sub)).c_str(), base, base,
        std::to_string(expected) + " lines");
    for (const SieveWidth width : widths) {
      std::uint64_t found = 0;
      const double seconds = MedianSeconds(rounds, [&] {
        std::uint64_t n = 0;
        for (const std::string_view line : lines) {
          n += FindFrom(sub, line, 0, width) != std::string_view::npos;
        }
        found = n;
      });
      Row(("FindFrom, each line, " + std::string(sub) + ", " + NameOf(width)).c_str(), seconds,
          base, std::to_string(found) + " lines" + (found == expected ? "" : ", NOT AS FIND"));
    }
  }

  // One row per width for `job`, against the first; `count(width)` gives what a round found.
  auto rows = [&](const std::string& job, const std::string& what, auto count) {
    double base = 0;
    for (const SieveWidth width : widths) {
      std::size_t found = 0;
      const double seconds = MedianSeconds(rounds, [&] { found = count(width); });
      if (base == 0) base = seconds;
      Row((job + ", " + NameOf(width)).c_str(), seconds, base, std::to_string(found) + what);
    }
  };

  // The searches' finders over the whole list, as the scan walks a block.
  for (const bool text_key : {false, true}) {
    const CandidateFinder finder =
        text_key ? CandidateFinder::ForText("SOUTH") : CandidateFinder::Exact("908");
    rows(std::string("CandidateFinder, list, ") + (text_key ? "SOUTH folded" : "908"), " places",
         [&](SieveWidth width) {
           std::size_t n = 0;
           const CandidateFinder at_width = finder.WithWidth(width);
           CandidateFinder::Places places = at_width.PlacesIn(begin, end);
           while (places.Next() != nullptr) ++n;
           return n;
         });
  }

  // The line ends: counted for the progress mark, and walked line by line where every line
  // is a candidate.
  rows("CountLineEnds, list", " line ends",
       [&](SieveWidth width) { return CountLineEnds(begin, end, width); });
  rows("line-end scan, list", " CRs and LFs", [&](SieveWidth width) {
    std::size_t n = 0;
    SieveScan scan(kLineEnds, begin, end, width);
    while (scan.Next() != nullptr) ++n;
    return n;
  });
  rows("line-end search from each line", " lines", [&](SieveWidth width) {
    std::size_t n = 0;
    for (const char* p = begin; p < end; ++n) {
      const char* e = SieveWalk(kLineEnds, p, end, width).Next();
      p = SkipLineEnd(e != nullptr ? e : end, end);
    }
    return n;
  });
  return 0;
}

}  // namespace
}  // namespace dialsift::bench

int main(int argc, char** argv) { return dialsift::bench::Main(argc, argv); }
