/*
 * Carries an area-code search from its result name to its outcome. The guard derives the name and
 * throws when it would be the list itself, the settings fix the printer's wording and order, and
 * the scan feeds hits to the sink. ExtractAreaCode takes the name as given and its printer makes
 * the file in Begin, so the guard has to come first.
 */
#include "search/hit_rules.h"
#include "search/list_scan.h"
#include "search/piece_walk.h"
#include "search/result_guard.h"
#include "search/search.h"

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

PrintSettings PrintSettingsFor(const AreaCodeJob& job, std::string result_name) {
  return {.result_name = std::move(result_name),
          .period = kAreaCodePeriod,
          .echo_first = false,
          .wipe_mark_at_end = false,
          .not_found = "No " + job.area_code.Str() + " Areacode Found"};
}

void ScanForAreaCode(TextReader& list, Sink& sink, const ShortText& area_code,
                     const PieceSettings& pieces) {
  // The finder saw where the area code first stands: only a line that holds it within its cut
  // can be a hit.
  const std::string_view code = area_code.View();
  ScanForHits(
      list, sink, CandidateFinder::Exact(code),
      [&](std::string_view line, std::size_t at) { return IsAreaCodeHitFrom(line, code, at); },
      pieces);
}

SearchOutcome ExtractAreaCode(Console& console, TextReader& list, std::string result_name,
                              const AreaCodeJob& job, const PieceSettings& pieces) {
  ClassicPrinter printer(console, PrintSettingsFor(job, std::move(result_name)));
  printer.Begin(list);
  ScanForAreaCode(list, printer, job.area_code, pieces);
  printer.Finish(list);
  // The name was moved into the printer's settings, so it is read back from there; Found() tells
  // whether Finish kept a result or removed it.
  return {printer.ResultName(), printer.Found()};
}

}  // namespace dialsift
