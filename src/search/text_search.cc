#include "search/hit_rules.h"
#include "search/list_scan.h"
#include "search/search.h"
#include "search/search_pass.h"

namespace dialsift {

SearchOutcome ExtractText(Console& console, TextReader& list, const std::string& list_name,
                          const TextJob& job) {
  std::string result_name = TextResultName(list_name);
  if (ResultIsTheList(list, list_name, result_name)) {
    throw ResultGuardStop("*** ERROR ***  Do not use " + list_name + " to extract a string.",
                          "Rename the extension .STR to a different extension before using.");
  }
  HitSink sink(console, list, std::move(result_name), kTextPeriod);
  ScanList(list, CandidateFinder::ForText(job.text), sink, [&](std::string_view line, std::size_t) {
    if (IsTextHit(line, job.text, job.word_mode)) sink.TextHit(line);
  });
  return sink.Finish(/*wipe_mark=*/false);
}

}  // namespace dialsift
