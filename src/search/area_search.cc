#include "search/area_search.h"

#include "search/hit_rules.h"
#include "search/list_scan.h"
#include "search/search.h"
#include "search/search_pass.h"

namespace dialsift {

void ReportAreaCodeHit(RunState& state, TextWriter& result, std::string_view line) {
  state.console.ClearToLineEnd();
  result.WriteLine(line);
  state.console.WriteLine(line);
  state.Found = true;
}

void ExtractAreaCode(RunState& state, const std::string& name, ShortText area_code) {
  state.SpinnerIndex = 0;
  state.LineCounter = 0;
  const std::string result_name = AreaCodeResultName(name, area_code);
  if (ResultIsTheList(state, result_name)) {
    StopResultGuard(
        state, "*** ERROR ***  Do not use " + state.ListName + " to extract same areacode",
        "Rename the extension ." + area_code.Str() + " to a different extension before using.");
  }

  TextWriter result;
  CreateResultFile(state, result, result_name);
  ScanList(state, kAreaCodePeriod, CandidateFinder::Exact(area_code),
           [&](std::string_view line, std::uint64_t) {
             if (IsAreaCodeHit(line, area_code)) ReportAreaCodeHit(state, result, line);
           });
  result.Close();
  if (state.Found) ReportSaved(state, result_name);
}

}  // namespace dialsift
