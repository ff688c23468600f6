#include "search/grep_printer.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "console/console.h"
#include "console/terminal_text.h"

namespace dialsift {

namespace {

// GREP_COLORS' defaults: ms, fn, ln and se.
constexpr std::string_view kMatchColour = "01;31";
constexpr std::string_view kNameColour = "35";
constexpr std::string_view kLineNumberColour = "32";
constexpr std::string_view kSeparatorColour = "36";
constexpr std::string_view kColourEnd = "\33[m\33[K";

}  // namespace

Display Display::Of(int fd) {
  Display d;
  d.terminal = IsTerminal(fd);
  d.utf8 = d.terminal && TerminalUsesUtf8();
  return d;
}

void Display::Append(std::string& out, std::string_view text) const {
  if (terminal) {
    AppendTerminalText(out, text, utf8);
  } else {
    out += text;
  }
}

bool GoesOnAfterHit(FilterOutput output) {
  return output == FilterOutput::kLines || output == FilterOutput::kCount;
}

bool ListStop::Hit(std::uint64_t line_number) {
  ++hits_;
  owed_until_ = line_number + std::min(after_, kBinaryHit - line_number);
  if (!GoesOnAfterHit(output_)) return false;
  return TakesHits() || (output_ == FilterOutput::kLines && after_ != 0);
}

LineContext ContextShown(FilterOutput output, const LineContext& asked) {
  return output == FilterOutput::kLines ? asked : LineContext{};
}

void GrepPrinter::Start(std::string_view name, bool in_collection) {
  stop_.Restart();
  last_shown_ = 0;
  kept_count_ = 0;
  lines_ = GrepLines::Of(format_, name, in_collection);
}

GrepLines GrepLines::Of(const GrepFormat& format, std::string_view name, bool in_collection) {
  const bool named =
      format.names == NamePrefix::kAlways || (format.names == NamePrefix::kAuto && in_collection);
  return GrepLines(format, name, named);
}

void GrepPrinter::Begin(const TextReader& list) {
  reader_ = &list;
  bytes_told_ = 0;
}

bool GrepPrinter::Matched(std::string_view line, std::uint64_t line_number, std::size_t /*group*/) {
  return Hit(line, line_number);
}

bool GrepPrinter::Hit(std::string_view line, std::uint64_t line_number) {
  if (line_number == kNotice) {
    if (!format_.no_messages) out_.Message(lines_.Name(), line);
    return true;
  }
  // -m 0 takes no line: -L names every list.
  if (format_.max_count == 0) return false;
  // Past the last hit -m allows, a hit is shown as the context after it, as grep shows it.
  if (!stop_.TakesHits()) return Context(line, line_number);
  selected_ = true;
  if (line_number == kBinaryHit) {
    stop_.Hit(line_number);
    // As grep: said once, in place of the lines.
    out_.Message(lines_.Name(), "binary file matches");
    return false;
  }
  switch (format_.output) {
    case FilterOutput::kQuiet:
      quiet_hit_ = true;
      break;
    case FilterOutput::kFilesWithMatches:
      lines_.AppendName(to_, '\n');
      LineDone();
      break;
    case FilterOutput::kFilesWithoutMatch:
    case FilterOutput::kCount:
      break;
    case FilterOutput::kLines:
      if (kept_count_ != 0) ShowKept(line_number);
      ShowLine(line, line_number, ':');
      break;
  }
  return stop_.Hit(line_number);
}

bool GrepPrinter::Context(std::string_view line, std::uint64_t line_number) {
  if (line_number > last_shown_) {
    if (stop_.Owes(line_number)) {
      ShowLine(line, line_number, '-');
    } else if (context_.before != 0) {
      Keep(line, line_number);
    }
  }
  return stop_.GoesOnAfterContext(line_number);
}

// Line `line_number` of the list started, a hit (after ':') or a line around one (after '-'),
// after "--" where it does not touch the lines shown before it.
void GrepPrinter::ShowLine(std::string_view line, std::uint64_t line_number, char separator) {
  if (format_.group_separators && shown_any_ &&
      (last_shown_ == 0 || line_number > last_shown_ + 1)) {
    lines_.AppendGroupSeparator(to_);
    LineDone();
  }
  shown_any_ = true;
  last_shown_ = line_number;
  lines_.AppendLine(to_, line, line_number, separator);
  LineDone();
}

// The lines kept that the hit at `hit_number` wants before it, shown; the rest let go.
void GrepPrinter::ShowKept(std::uint64_t hit_number) {
  const std::uint64_t first = hit_number - std::min(context_.before, hit_number - 1);
  for (std::size_t i = 0; i < kept_count_; ++i) {
    const Kept& kept = kept_[(kept_first_ + i) % kept_.size()];
    if (kept.number >= first && kept.number > last_shown_ && kept.number < hit_number) {
      ShowLine(kept.line, kept.number, '-');
    }
  }
  kept_count_ = 0;
}

void GrepPrinter::Keep(std::string_view line, std::uint64_t line_number) {
  // A line that comes again must not push out one before it.
  if (kept_count_ != 0 &&
      kept_[(kept_first_ + kept_count_ - 1) % kept_.size()].number >= line_number) {
    return;
  }
  if (kept_count_ == kept_.size() && kept_.size() < context_.before) {
    // Grown in place: the oldest moves to the front first.
    std::rotate(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(kept_first_),
                kept_.end());
    kept_first_ = 0;
    kept_.emplace_back();
  }
  Kept* slot = nullptr;
  if (kept_count_ < kept_.size()) {
    slot = &kept_[(kept_first_ + kept_count_) % kept_.size()];
    ++kept_count_;
  } else {
    slot = &kept_[kept_first_];
    kept_first_ = (kept_first_ + 1) % kept_.size();
  }
  slot->number = line_number;
  slot->line.assign(line);
}

void GrepPrinter::AddCount(std::uint64_t hits) {
  stop_.Add(hits);
  if (hits != 0) selected_ = true;
}

void GrepPrinter::Progress(std::uint64_t /*line_number*/, bool read_next) {
  if (!read_next || progress_ == nullptr) return;
  const std::uint64_t read = reader_->BytesRead();
  progress_->Read(read - bytes_told_);
  bytes_told_ = read;
}

void GrepPrinter::Finish(const TextReader& /*list*/) { End(); }

void GrepPrinter::End() {
  kept_count_ = 0;
  if (format_.output == FilterOutput::kFilesWithoutMatch && stop_.Hits() == 0) {
    lines_.AppendName(to_, '\n');
    LineDone();
  }
  if (format_.output != FilterOutput::kCount) return;
  lines_.AppendPrefix(to_, ':');
  to_ += std::to_string(stop_.Hits());
  to_ += '\n';
  LineDone();
}

void GrepPrinter::Shown(std::string_view bytes, std::uint64_t hits) {
  if (hits == 0) return;
  selected_ = true;
  shown_any_ = true;
  stop_.Add(hits);
  // Where the buffer would be sent anyway, the bytes go with it, not copied into it.
  if (to_.size() + bytes.size() >= send_at_) {
    out_.SendWith(bytes);
  } else {
    to_ += bytes;
  }
}

const HitFormat* GrepPrinter::Formatter() const {
  return lines_.ShowsHitsAlone() && !format_.max_count ? &hit_format_ : nullptr;
}

bool GrepPrinter::Formatted(const FormattedHits& hits) {
  Shown(hits.bytes, hits.hits);
  return true;
}

void GrepHitFormat::Append(std::string_view line, std::uint64_t line_number,
                           std::optional<LineEnd> /*line_end*/, std::string& out) const {
  lines_.AppendLine(out, line, line_number, ':');
}

bool GrepLines::ShowsHitsAlone() const {
  return format_->output == FilterOutput::kLines && !format_->group_separators &&
         !format_->context.Wanted();
}

void GrepLines::AppendLine(std::string& to, std::string_view line, std::uint64_t line_number,
                           char separator) const {
  const bool hit = separator == ':';
  // -o shows the parts of hit lines alone; the groups are still told apart.
  if (format_->only_matching && !hit) return;
  const auto show = [&](std::string_view text) {
    AppendPrefix(to, separator);
    if (format_->line_numbers) {
      Coloured(to, kLineNumberColour, std::to_string(line_number));
      Separator(to, separator);
    }
    if (format_->only_matching) {
      Coloured(to, kMatchColour, text);
    } else {
      // Under -v the lines around the hits are the ones the job finds.
      AppendText(to, text, hit != format_->invert_match);
    }
    to += '\n';
  };
  if (format_->only_matching) {
    format_->parts->ForEach(line, show);
  } else {
    show(line);
  }
}

void GrepLines::AppendGroupSeparator(std::string& to) const {
  Coloured(to, kSeparatorColour, "--");
  to += '\n';
}

void GrepLines::AppendPrefix(std::string& to, char separator) const {
  if (named_) AppendName(to, separator);
}

void GrepLines::AppendName(std::string& to, char after) const {
  Coloured(to, kNameColour, name_);
  if (format_->null_after_name) {
    to += '\0';
  } else if (after == ':' || after == '-') {
    Separator(to, after);
  } else {
    to += after;
  }
}

// A line, its parts highlighted where there is colour and `highlight` says so.
void GrepLines::AppendText(std::string& to, std::string_view line, bool highlight) const {
  std::size_t shown = 0;
  if (format_->colored && format_->parts != nullptr && highlight) {
    format_->parts->ForEach(line, [&](std::string_view part) {
      const auto at = static_cast<std::size_t>(part.data() - line.data());
      format_->display.Append(to, line.substr(shown, at - shown));
      Coloured(to, kMatchColour, part);
      shown = at + part.size();
    });
  }
  format_->display.Append(to, line.substr(shown));
}

// `text` in grep's colour `sgr`, where there is colour; shown safely either way.
void GrepLines::Coloured(std::string& to, std::string_view sgr, std::string_view text) const {
  if (!format_->colored) {
    format_->display.Append(to, text);
    return;
  }
  to += "\33[";
  to += sgr;
  to += "m\33[K";
  format_->display.Append(to, text);
  to += kColourEnd;
}

void GrepLines::Separator(std::string& to, char separator) const {
  Coloured(to, kSeparatorColour, std::string_view(&separator, 1));
}

}  // namespace dialsift
