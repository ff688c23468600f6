/*
 * Sends each hit to both the result file and the console, and draws the progress mark between
 * hits. Every hit method sets found_, which Finish reads to choose between committing the file and
 * removing it. Finish therefore comes after the last hit.
 */
#include "search/hit_sink.h"

#include "base/stop.h"

namespace dialsift {

namespace {

std::string_view LineEndBytes(LineEnd end) { return end == LineEnd::kLf ? "\n" : "\r\n"; }

}  // namespace

char SpinnerShapeBefore(std::uint64_t line_number, int period) {
  const std::uint64_t steps = (line_number - 1) / static_cast<std::uint64_t>(period);
  return kSpinnerShapes[steps % kSpinnerShapes.size()];
}

// result_ is declared before result_name_, so it reads the name before the move.
HitSink::HitSink(Console& console, const TextReader& list, std::string result_name, int period)
    : console_(console),
      list_(list),
      result_(result_name),
      result_name_(std::move(result_name)),
      period_(period) {
  if (result_.Create() == ResultFile::Created::kWriteProtected) {
    throw WriteProtectedStop();
  }
}

void HitSink::Progress(std::uint64_t line_number) {
  const char mark = SpinnerShapeBefore(line_number, period_);
  console_.ShowProgress(std::string_view(&mark, 1));
}

void HitSink::WriteResultLine(std::string_view line) {
  // The list's first line end may come after the first hit: until then the lines wait.
  if (const auto end = list_.FirstLineEnd()) result_.SetLineEnd(LineEndBytes(*end));
  result_.WriteLine(line);
}

void HitSink::AreaCodeHit(std::string_view line) {
  console_.ClearToLineEnd();
  WriteResultLine(line);
  console_.WriteLine(line);
  found_ = true;
}

void HitSink::TextHit(std::string_view line) {
  console_.WriteLine(line);
  WriteResultLine(line);
  found_ = true;
}

void HitSink::ExchangeHit(std::string_view line) {
  console_.ClearToLineEnd();
  // The flag waits for a hit, so a group without hits adds no empty line.
  if (group_open_) WriteResultLine({});
  WriteResultLine(line);
  if (group_open_) console_.EndLine();
  console_.WriteLine(line);
  group_open_ = false;
  found_ = true;
}

SearchOutcome HitSink::Finish(bool wipe_mark) {
  if (!found_) {
    result_.RemoveEmpty();
    return {result_name_, found_};
  }
  // Settles the line end before Commit, even where FirstLineEnd never gave one.
  result_.SetLineEnd(LineEndBytes(list_.LineEnding()));
  result_.Commit();
  if (wipe_mark) console_.ClearToLineEnd();
  console_.EndLine();
  console_.Write("Saved List to ");
  console_.WriteLine(result_name_);
  return {result_name_, found_};
}

}  // namespace dialsift
