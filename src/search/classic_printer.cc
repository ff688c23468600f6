/*
 * Shows a search on the console and saves its hits to the result file. Begin comes first, since it
 * keeps the list pointer that later calls use for line ends; the list must outlive the search.
 * Hits then arrive through Matched or Formatted, both setting the flag by which Finish keeps or
 * removes the result.
 */
#include "search/classic_printer.h"

#include <utility>

#include "base/stop.h"

namespace dialsift {

namespace {

std::string_view LineEndBytes(LineEnd end) { return end == LineEnd::kLf ? "\n" : "\r\n"; }

}  // namespace

char SpinnerShapeBefore(std::uint64_t line_number, int period) {
  const std::uint64_t steps = (line_number - 1) / static_cast<std::uint64_t>(period);
  return kSpinnerShapes[steps % kSpinnerShapes.size()];
}

// The result file takes its name from settings_, as the parameter is already moved from; settings_
// must stay declared before result_.
ClassicPrinter::ClassicPrinter(Console& console, PrintSettings settings)
    : console_(console),
      settings_(std::move(settings)),
      result_(settings_.result_name),
      shows_progress_(console.ShowsProgress()) {}

void ClassicPrinter::CreateResult() {
  if (result_.Create() == ResultFile::Created::kWriteProtected) throw WriteProtectedStop();
}

void ClassicPrinter::WriteResult(std::string_view line) {
  // The list's first line end may come after the first hit: until then the lines wait.
  if (const auto end = list_->FirstLineEnd()) result_.SetLineEnd(LineEndBytes(*end));
  result_.WriteLine(line);
}

void ClassicPrinter::CloseResult() {
  if (!found_) {
    result_.RemoveEmpty();
    return;
  }
  // Set again because FirstLineEnd() may have had no value at any hit; waiting lines need an end
  // before the commit.
  result_.SetLineEnd(LineEndBytes(list_->LineEnding()));
  result_.Commit();
}

void ClassicPrinter::Begin(const TextReader& list) {
  list_ = &list;
  CreateResult();
  console_.Flush();
}

bool ClassicPrinter::Matched(std::string_view line, std::uint64_t /*line_number*/,
                             std::size_t group) {
  // group_ starts as kNoGroup, so ungrouped hits open nothing; groups 0 then 2 open twice, 1 then
  // 1 only once.
  const bool opens = group != group_;
  group_ = group;
  if (settings_.echo_first) {
    if (opens) console_.EndLine();
    console_.WriteLine(line);
    if (opens) WriteResult({});
    WriteResult(line);
  } else {
    console_.ClearToLineEnd();
    if (opens) WriteResult({});
    WriteResult(line);
    if (opens) console_.EndLine();
    console_.WriteLine(line);
  }
  found_ = true;
  return true;
}

void ClassicHitFormat::Append(std::string_view line, std::uint64_t /*line_number*/,
                              std::optional<LineEnd> line_end, std::string& out) const {
  out.append(line).append(LineEndBytes(line_end.value_or(LineEnd::kCrLf)));
}

const HitFormat* ClassicPrinter::Formatter() const {
  // A grouped hit has to go through Matched, which writes the empty line that opens a group.
  return console_.WritesTextAsItStands() && group_ == kNoGroup ? &format_ : nullptr;
}

bool ClassicPrinter::Formatted(const FormattedHits& hits) {
  // An empty batch must not set found_, or Finish would keep an empty result.
  if (hits.hits == 0) return true;
  // The bytes were made with the list's first line end, which the list knows by now.
  const std::string_view end = LineEndBytes(list_->LineEnding());
  result_.SetLineEnd(end);
  if (settings_.echo_first) {
    console_.WriteEndedLines(hits.bytes, end);
    result_.WriteLines(hits.bytes);
  } else {
    result_.WriteLines(hits.bytes);
    console_.WriteEndedLines(hits.bytes, end);
  }
  found_ = true;
  return true;
}

void ClassicPrinter::Progress(std::uint64_t line_number, bool read_next) {
  if (shows_progress_ && line_number != marked_line_) {
    const char mark = SpinnerShapeBefore(line_number, settings_.period);
    console_.ShowProgress(std::string_view(&mark, 1));
    marked_line_ = line_number;
  }
  if (read_next) console_.Flush();
}

void ClassicPrinter::Finish(const TextReader& /*list*/) {
  // Closed before the message, so a commit that throws never leaves "Saved List to" on the
  // console.
  CloseResult();
  if (found_) {
    if (settings_.wipe_mark_at_end) console_.ClearToLineEnd();
    console_.EndLine();
    console_.Write("Saved List to ");
    console_.WriteLine(settings_.result_name);
  }
  console_.ClearToLineEnd();
  if (found_) return;
  console_.EndLine();
  console_.WriteLine(settings_.not_found);
}

}  // namespace dialsift
