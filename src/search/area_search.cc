#include "search/hit_rules.h"
#include "search/list_scan.h"
#include "search/search.h"
#include "search/search_pass.h"

namespace dialsift {

std::string GuardAreaCodeResult(const TextReader& list, const std::string& list_name,
                                const AreaCodeJob& job) {
  std::string result_name = AreaCodeResultName(ResultBaseName(list_name), job.area_code.View());
  if (ResultIsTheList(list, list_name, result_name)) {
    throw ResultGuardStop(
        "*** ERROR ***  Do not use " + list_name + " to extract same areacode",
        "Rename the extension ." + job.area_code.Str() + " to a different extension before using.");
  }
  return result_name;
}

SearchOutcome ExtractAreaCode(Console& console, TextReader& list, std::string result_name,
                              const AreaCodeJob& job) {
  const std::string_view area_code = job.area_code.View();
  HitSink sink(console, list, std::move(result_name), kAreaCodePeriod);
  ScanList(list, CandidateFinder::Exact(area_code), sink, [&](std::string_view line) {
    if (IsAreaCodeHit(line, area_code)) sink.AreaCodeHit(line);
  });
  return sink.Finish(/*wipe_mark=*/false);
}

}  // namespace dialsift
