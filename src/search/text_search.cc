/*
 * Picks out the lines of a list that hold a text and saves them under the list's name with .STR.
 * ExtractText brackets ScanForText with the printer's Begin and Finish, which ScanForText leaves
 * to its caller. It doesn't check the name itself, so callers need GuardTextResult first.
 */
#include "search/hit_rules.h"
#include "search/list_scan.h"
#include "search/piece_walk.h"
#include "search/result_guard.h"
#include "search/search.h"

namespace dialsift {

std::string GuardTextResult(const TextReader& list, const std::string& list_name) {
  std::string result_name = TextResultName(ResultBaseName(list_name));
  // A list already called BBS.STR would get its own name as the result.
  if (ResultIsTheList(list, list_name, result_name)) {
    throw ResultGuardStop("*** ERROR ***  Do not use " + list_name + " to extract a string.",
                          "Rename the extension .STR to a different extension before using.");
  }
  return result_name;
}

PrintSettings PrintSettingsFor(const TextJob& job, std::string result_name) {
  // In word mode the text FOO gives: String FOO" Not found.
  return {.result_name = std::move(result_name),
          .period = kTextPeriod,
          .echo_first = true,
          .wipe_mark_at_end = false,
          .not_found = "String " + job.text.Str() + (job.word_mode ? "\"" : "") + " Not found"};
}

void ScanForText(TextReader& list, Sink& sink, const TextJob& job, const PieceSettings& pieces) {
  const std::string_view text = job.text.View();
  // The finder only proposes places; IsTextHitFrom decides, from key_at on.
  ScanForHits(
      list, sink, CandidateFinder::ForText(text),
      [&](std::string_view line, std::size_t key_at) {
        return IsTextHitFrom(line, text, job.word_mode, key_at);
      },
      pieces);
}

SearchOutcome ExtractText(Console& console, TextReader& list, std::string result_name,
                          const TextJob& job, const PieceSettings& pieces) {
  ClassicPrinter printer(console, PrintSettingsFor(job, std::move(result_name)));
  printer.Begin(list);
  PieceSettings settings = pieces;
  // Zero means no count was given; any other is kept.
  if (settings.threads == 0) settings.threads = kTextSearchThreads;
  ScanForText(list, printer, job, settings);
  printer.Finish(list);
  // result_name was moved from above, so the printer supplies it.
  return {printer.ResultName(), printer.Found()};
}

}  // namespace dialsift
