#include "search/text_search.h"

#include "search/hit_rules.h"
#include "search/list_scan.h"
#include "search/search.h"
#include "search/search_pass.h"

namespace dialsift {

void ReportTextHit(RunState& state, TextWriter& result, std::string_view line) {
  state.console.WriteLine(line);
  result.WriteLine(line);
  state.Found = true;
}

void ExtractText(RunState& state, const std::string& name, ShortText text) {
  state.SpinnerIndex = 0;
  state.LineCounter = 0;
  const std::string result_name = TextResultName(name);
  if (ResultIsTheList(state, result_name)) {
    StopResultGuard(state, "*** ERROR ***  Do not use " + state.ListName + " to extract a string.",
                    "Rename the extension .STR to a different extension before using.");
  }
  const bool word_mode = !text.Empty() && text.Last() == '"';
  if (word_mode) DeleteText(text, static_cast<int>(text.Size()), 1);

  TextWriter result;
  CreateResultFile(state, result, result_name);
  ScanList(state, kTextPeriod, CandidateFinder::ForText(text),
           [&](std::string_view line, std::uint64_t) {
             if (IsTextHit(line, text, word_mode)) ReportTextHit(state, result, line);
           });
  result.Close();
  if (state.Found) ReportSaved(state, result_name);
}

}  // namespace dialsift
