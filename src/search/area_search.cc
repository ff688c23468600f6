#include "search/hit_rules.h"
#include "search/list_scan.h"
#include "search/search.h"
#include "search/search_pass.h"

namespace dialsift {

SearchOutcome ExtractAreaCode(Console& console, TextReader& list, const std::string& list_name,
                              const AreaCodeJob& job) {
  const ShortText& area_code = job.area_code;
  std::string result_name = AreaCodeResultName(list_name, area_code);
  if (ResultIsTheList(list, list_name, result_name)) {
    throw ResultGuardStop(
        "*** ERROR ***  Do not use " + list_name + " to extract same areacode",
        "Rename the extension ." + area_code.Str() + " to a different extension before using.");
  }
  HitSink sink(console, list, std::move(result_name), kAreaCodePeriod);
  // The finder saw where the area code first stands: only a line that holds it within its
  // cut can be a hit.
  const std::string_view code = area_code.View();
  ScanList(list, CandidateFinder::Exact(code), sink, [&](std::string_view line, std::size_t at) {
    const bool hit = at == std::string_view::npos
                         ? IsAreaCodeHit(line, code)
                         : at + code.size() <= line.size() && IsAreaCodeHitAt(line, code, at);
    if (hit) sink.AreaCodeHit(line);
  });
  return sink.Finish(/*wipe_mark=*/false);
}

}  // namespace dialsift
