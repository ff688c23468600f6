#include "search/local_search.h"

#include <string>
#include <vector>

#include "search/classic_printer.h"
#include "search/list_scan.h"
#include "search/local_engine.h"
#include "search/result_guard.h"
#include "search/search.h"

namespace dialsift {

void ScanForExchanges(TextReader& list, Sink& sink, const std::vector<ShortText>& exchanges,
                      std::string_view area_code, bool any_area_code, std::size_t held_bytes) {
  ExchangeMatcher matcher(exchanges, area_code, any_area_code);
  ExchangeGroups groups(held_bytes);
  // Only lines with the home area code can be hits, unless "NA" was given.
  const CandidateFinder finder =
      any_area_code ? CandidateFinder() : CandidateFinder::Exact(area_code);
  ScanList(list, finder, sink, [&](std::string_view line, auto line_number) {
    matcher.ForEachHit(line, [&](std::size_t group) { groups.Add(group, line, line_number()); });
    return true;
  });
  // The groups in the exchanges' order, each line in list order: nothing is read twice.
  groups.ForEach([&](std::size_t group, std::string_view line, std::uint64_t line_number) {
    return sink.Matched(line, line_number, group);
  });
}

void ScanForLocalLines(TextReader& list, Sink& sink, ExchangeMatcher& matcher,
                       std::string_view area_code, bool any_area_code) {
  const CandidateFinder finder =
      any_area_code ? CandidateFinder() : CandidateFinder::Exact(area_code);
  ScanList(list, finder, sink, [&](std::string_view line, auto line_number) {
    bool hits = false;
    matcher.ForEachHit(line, [&](std::size_t) { hits = true; });
    return !hits || sink.Matched(line, line_number(), kNoGroup);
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

PrintSettings PrintSettingsFor(const LocalJob& /*job*/, std::string result_name) {
  return {.result_name = std::move(result_name),
          .period = kLocalPeriod,
          .echo_first = false,
          .wipe_mark_at_end = true,
          .not_found = "No Local BBS Found"};
}

SearchOutcome SearchLocalExchanges(Console& console, TextReader& list, std::string result_name,
                                   std::string_view home_area_code,
                                   const std::vector<ShortText>& exchanges, const LocalJob& job) {
  ClassicPrinter printer(console, PrintSettingsFor(job, std::move(result_name)));
  printer.Begin(list);
  ScanForExchanges(list, printer, exchanges, home_area_code, job.any_area_code);
  printer.Finish(list);
  return {printer.ResultName(), printer.Found()};
}

}  // namespace dialsift
