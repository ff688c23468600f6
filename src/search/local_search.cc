#include "search/local_search.h"

#include <string>
#include <vector>

#include "search/hit_rules.h"
#include "search/list_scan.h"
#include "search/local_engine.h"
#include "search/search.h"
#include "search/search_pass.h"

namespace dialsift {

void ScanForExchanges(TextReader& list, HitSink& sink, const std::vector<ShortText>& exchanges,
                      std::string_view area_code, bool any_area_code) {
  ExchangeMatcher matcher(exchanges, area_code, any_area_code);
  ExchangeGroups groups;
  // Only lines with the home area code can be hits, unless "NA" was given.
  const CandidateFinder finder =
      any_area_code ? CandidateFinder() : CandidateFinder::Exact(area_code);
  ScanList(list, finder, sink, [&](std::string_view line) {
    matcher.ForEachHit(line, [&](std::size_t group) { groups.Add(group, line); });
  });

  // The groups in the exchanges' order, each line in list order: nothing is read twice.
  std::size_t open_group = exchanges.size();
  groups.ForEach([&](std::size_t group, std::string_view line) {
    if (group != open_group) {
      sink.OpenGroup();
      open_group = group;
    }
    sink.ExchangeHit(line);
  });
}

std::string GuardLocalResult(const TextReader& list, const std::string& list_name) {
  std::string result_name = LocalResultNameOf(ResultBaseName(list_name));
  if (HasLocalExtension(list_name) || IsTheListFile(list, result_name)) {
    throw ResultGuardStop("*** ERROR ***  Do not use " + list_name + " to extract local numbers",
                          "Rename the extension .LOC to a different extension before using.");
  }
  return result_name;
}

SearchOutcome SearchLocalExchanges(Console& console, TextReader& list, std::string result_name,
                                   std::string_view home_area_code,
                                   const std::vector<ShortText>& exchanges, const LocalJob& job) {
  HitSink sink(console, list, std::move(result_name), kLocalPeriod);
  ScanForExchanges(list, sink, exchanges, home_area_code, job.any_area_code);
  return sink.Finish(/*wipe_mark=*/true);
}

}  // namespace dialsift
