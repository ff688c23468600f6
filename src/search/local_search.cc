#include "search/local_search.h"

#include <string>
#include <vector>

#include "exchange/exchange.h"
#include "search/exchange_groups.h"
#include "search/exchange_matcher.h"
#include "search/hit_rules.h"
#include "search/list_scan.h"
#include "search/search.h"
#include "search/search_pass.h"

namespace dialsift {

void ScanForExchanges(TextReader& list, HitSink& sink, const std::vector<ShortText>& exchanges,
                      std::string_view area_code, const ExchangeRule& rule) {
  ExchangeMatcher matcher(exchanges, rule);
  ExchangeGroups groups;
  // Only lines with the home area code can be hits where the rule requires it: the finder
  // goes straight to them, and says where the code stands, which must be within the line as
  // cut.
  const CandidateFinder finder =
      rule.RequiresAreaCode() ? CandidateFinder::Exact(area_code) : CandidateFinder();
  ScanList(list, finder, sink, [&](std::string_view line, std::size_t key_at) {
    if (key_at != std::string_view::npos && key_at + area_code.size() > line.size()) return;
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

SearchOutcome SearchLocalExchanges(Console& console, TextReader& list, const std::string& list_name,
                                   const LocalJob& job) {
  TextReader exchange_file;
  OpenExchangeFile(exchange_file);
  std::string result_name = LocalResultNameOf(list_name);
  if (HasLocalExtension(list_name) || IsTheListFile(list, result_name)) {
    throw ResultGuardStop("*** ERROR ***  Do not use " + list_name + " to extract local numbers",
                          "Rename the extension .LOC to a different extension before using.");
  }
  ExchangeTable table = LoadExchangeList(exchange_file);
  exchange_file.Close();
  SortAndSaveExchanges(table);

  HitSink sink(console, list, std::move(result_name), kLocalPeriod);
  const ExchangeRule rule =
      job.any_area_code ? ExchangeRule::WithAnyAreaCode() : ExchangeRule::WithHomeAreaCode();
  ScanForExchanges(list, sink, table.Exchanges, table.HomeAreaCode.View(), rule);
  return sink.Finish(/*wipe_mark=*/true);
}

}  // namespace dialsift
