#include "search/hit_rules.h"
#include "search/list_scan.h"
#include "search/search.h"
#include "search/search_pass.h"

namespace dialsift {

std::string GuardTextResult(const TextReader& list, const std::string& list_name) {
  std::string result_name = TextResultName(ResultBaseName(list_name));
  if (ResultIsTheList(list, list_name, result_name)) {
    throw ResultGuardStop("*** ERROR ***  Do not use " + list_name + " to extract a string.",
                          "Rename the extension .STR to a different extension before using.");
  }
  return result_name;
}

SearchOutcome ExtractText(Console& console, TextReader& list, std::string result_name,
                          const TextJob& job) {
  HitSink sink(console, list, std::move(result_name), kTextPeriod);
  ScanList(list, CandidateFinder::ForText(job.text.View()), sink, [&](std::string_view line) {
    if (IsTextHit(line, job.text.View(), job.word_mode)) sink.TextHit(line);
  });
  return sink.Finish(/*wipe_mark=*/false);
}

}  // namespace dialsift
