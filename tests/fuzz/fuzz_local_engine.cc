// The local search's engine on arbitrary lines and exchanges: the matcher names exactly the
// groups whose exchange IsExchangeHit finds in a line, each once, and the groups come back
// from ExchangeGroups in group order, list order within each, whether held or spilled. Each
// line lies in a buffer of its exact size, so a read outside it is a finding.
//
// Input: a flag byte (bit 0: any area code; bit 1: a small bound that spills), the number of
// exchanges (at most 8) and their 3 bytes each, 3 bytes of area code, then lines split at LF.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "search/exchange_groups.h"
#include "search/exchange_matcher.h"
#include "search/hit_rules.h"

namespace {

using dialsift::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const bool any = (data[0] & 1) != 0;
  const bool spill = (data[0] & 2) != 0;
  const std::size_t count = data[1] % 9;
  if (size < 2 + 3 * count + 3) return 0;
  std::vector<dialsift::ShortText> exchanges;
  for (std::size_t i = 0; i < count; ++i) exchanges.emplace_back(all.substr(2 + 3 * i, 3));
  const std::string area_code(all.substr(2 + 3 * count, 3));
  std::string_view rest = all.substr(5 + 3 * count);

  const dialsift::ExchangeRule rule =
      any ? dialsift::ExchangeRule::WithAnyAreaCode() : dialsift::ExchangeRule::WithHomeAreaCode();
  dialsift::ExchangeMatcher matcher(exchanges, rule);
  // The machine's width above; SSE2 here, which other machines take.
  dialsift::ExchangeMatcher sse2(exchanges, rule, dialsift::SieveWidth::kSse2);
  // A bound far above any input here holds everything; 64 bytes spills every few lines.
  dialsift::ExchangeGroups groups(spill ? 64 : std::size_t{1} << 20);
  std::vector<std::vector<std::pair<std::string, std::uint64_t>>> expected(count);
  std::uint64_t line_number = 0;
  while (!rest.empty()) {
    ++line_number;
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::size_t length = std::min(end, dialsift::kShortTextMax);
    std::unique_ptr<char[]> exact(new char[length]);
    if (length > 0) std::memcpy(exact.get(), rest.data(), length);
    const std::string_view line(exact.get(), length);
    rest.remove_prefix(std::min(end + 1, rest.size()));

    // The scan hands the matcher only lines with the area code, where the rule requires it.
    const bool tried = dialsift::HasRequiredAreaCode(line, area_code, rule);
    std::vector<int> named(count, 0);
    if (tried)
      matcher.ForEachHit(line, [&](std::size_t group) {
        Check(group < count, "a group of the exchanges given");
        ++named[group];
        groups.Add(group, line, line_number);
      });
    std::vector<int> named_sse2(count, 0);
    if (tried)
      sse2.ForEachHit(line, [&](std::size_t group) {
        Check(group < count, "a group of the exchanges given");
        ++named_sse2[group];
      });
    for (std::size_t g = 0; g < count; ++g) {
      const bool hit = dialsift::IsExchangeHit(line, exchanges[g].View(), area_code, rule);
      Check(named[g] == (hit ? 1 : 0), "the groups named are those IsExchangeHit finds, once");
      Check(named_sse2[g] == named[g], "the SSE2 path names the same groups");
      if (hit) expected[g].emplace_back(line, line_number);
    }
  }
  std::size_t group_at = 0;
  std::size_t line_at = 0;
  groups.ForEach([&](std::size_t group, std::string_view line, std::uint64_t number) {
    while (group_at < count && line_at == expected[group_at].size()) {
      ++group_at;
      line_at = 0;
    }
    Check(group == group_at && line_at < expected[group_at].size() &&
              line == expected[group_at][line_at].first &&
              number == expected[group_at][line_at].second,
          "the groups come back in group order, each line in list order with its number");
    ++line_at;
  });
  while (group_at < count && line_at == expected[group_at].size()) {
    ++group_at;
    line_at = 0;
  }
  Check(group_at == count, "every line comes back");
  return 0;
}
