// Times the local search's engine on a list in memory: the per-line step that finds each
// line's exchange groups, at each sieve width the machine runs, and the holding and handing
// out of the groups.
//
//   local_engine_bench LIST EXCHANGES [ROUNDS]
//
// LIST and EXCHANGES as generate_list writes them: the exchange file's first line is the
// home area code. Prints one table row per job: the median of ROUNDS (default 9) timings.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "search/exchange_groups.h"
#include "search/exchange_matcher.h"
#include "search/hit_rules.h"
#include "text/byte_sieve.h"
#include "text/short_text.h"

namespace dialsift::bench {
namespace {

int Main(int argc, char** argv) {
  int rounds = 0;
  if (!ParseArgs(argc, argv, 2, "local_engine_bench LIST EXCHANGES [ROUNDS]", rounds)) return 2;
  const std::string text = ReadAll(argv[1]);
  const std::string exchange_text = ReadAll(argv[2]);
  const std::vector<std::string_view> lines = SplitLines(text);
  const std::vector<std::string_view> exchange_lines = SplitLines(exchange_text);
  if (exchange_lines.size() < 2) {
    std::fprintf(stderr, "%s holds no exchange\n", argv[2]);
    return 1;
  }
  const std::string area_code(exchange_lines[0]);
  std::vector<ShortText> exchanges(exchange_lines.begin() + 1, exchange_lines.end());
  std::sort(exchanges.begin(), exchanges.end());

  std::printf("%zu lines, %zu bytes, %zu exchanges, area code %s, median of %d rounds\n\n",
              lines.size(), text.size(), exchanges.size(), area_code.c_str(), rounds);
  std::printf("| %-44s | %8s | %7s | %s |\n", "job", "median s", "x first", "found");
  std::printf("|%s|---------:|--------:|---|\n", std::string(46, '-').c_str());

  for (const bool any : {false, true}) {
    const ExchangeRule rule =
        any ? ExchangeRule::WithAnyAreaCode() : ExchangeRule::WithHomeAreaCode();
    // The scan's finder, the same for every row: only lines with the area code.
    std::vector<std::string_view> tried;
    for (const std::string_view line : lines) {
      if (any || line.find(area_code) != std::string_view::npos) tried.push_back(line);
    }
    const std::string mode = any ? "NA" : area_code;

    // The matcher at SSE2, then at AVX2 where the machine has it: the first row is the base.
    double base = 0;
    Found first;
    std::vector<SieveWidth> widths = {SieveWidth::kSse2};
    if (kMachineSieveWidth == SieveWidth::kAvx2) widths.push_back(SieveWidth::kAvx2);
    for (const SieveWidth width : widths) {
      ExchangeMatcher matcher(exchanges, rule, width);
      Found found;
      const double seconds = MedianSeconds(rounds, [&] {
        Found f;
        std::uint64_t number = 0;
        for (const std::string_view line : tried) {
          ++number;
          matcher.ForEachHit(line, [&](std::size_t group) {
            ++f.hits;
            f.sum += number * 1009 + group;
          });
        }
        found = f;
      });
      if (base == 0) {
        base = seconds;
        first = found;
      }
      const char* const name = width == SieveWidth::kAvx2 ? "AVX2" : "SSE2";
      Row(("ExchangeMatcher, " + mode + ", " + name).c_str(), seconds, base,
          std::to_string(found.hits) + " hits in " + std::to_string(tried.size()) + " lines" +
              (found == first ? "" : ", NOT AS THE FIRST ROW"));
    }

    // The groups: held, then handed out to a sink that only adds up the bytes.
    ExchangeMatcher matcher(exchanges, rule);
    struct Hit {
      std::size_t group;
      std::string_view line;
      std::uint64_t line_number;
    };
    std::vector<Hit> hits;
    std::uint64_t line_number = 0;
    for (const std::string_view line : tried) {
      ++line_number;
      matcher.ForEachHit(line, [&](std::size_t group) {
        hits.push_back({group, line, line_number});
      });
    }
    for (const std::size_t held : {ExchangeGroups::kHeldBytes, std::size_t{1} << 20}) {
      std::uint64_t bytes = 0;
      bool spilled = false;
      const double seconds = MedianSeconds(rounds, [&] {
        ExchangeGroups groups(held);
        for (const Hit& hit : hits) groups.Add(hit.group, hit.line, hit.line_number);
        std::uint64_t b = 0;
        groups.ForEach(
            [&](std::size_t, std::string_view line, std::uint64_t) { b += line.size() + 2; });
        bytes = b;
        spilled = groups.Spilled();
      });
      Row(("ExchangeGroups Add + ForEach, " + mode + ", held " + std::to_string(held >> 20) +
           " MiB")
              .c_str(),
          seconds, base,
          std::to_string(bytes) + " bytes of lines" + (spilled ? ", spilled" : ", in memory"));
    }
  }
  return 0;
}

}  // namespace
}  // namespace dialsift::bench

int main(int argc, char** argv) { return dialsift::bench::Main(argc, argv); }
