#include "search/grep_printer.h"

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

bool GoesOnAfter(FilterOutput output, const std::optional<std::uint64_t>& max_count,
                 std::uint64_t hits) {
  return GoesOnAfterHit(output) && (!max_count || hits < *max_count);
}

void GrepPrinter::Start(std::string_view name, bool in_collection) {
  name_ = name;
  count_ = 0;
  named_ =
      format_.names == NamePrefix::kAlways || (format_.names == NamePrefix::kAuto && in_collection);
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
    if (!format_.no_messages) out_.Message(name_, line);
    return true;
  }
  // -m 0 takes no line: -L names every list.
  if (format_.max_count == 0) return false;
  if (line_number == kBinaryHit) {
    ++count_;
    selected_ = true;
    // As grep: said once, in place of the lines.
    out_.Message(name_, "binary file matches");
    return false;
  }
  ++count_;
  selected_ = true;
  switch (format_.output) {
    case FilterOutput::kQuiet:
      quiet_hit_ = true;
      break;
    case FilterOutput::kFilesWithMatches:
      WriteName(out_.Buffer(), '\n');
      out_.LineDone();
      break;
    case FilterOutput::kFilesWithoutMatch:
    case FilterOutput::kCount:
      break;
    case FilterOutput::kLines: {
      const auto show = [&](std::string_view text) {
        std::string& to = out_.Buffer();
        WritePrefix(to);
        if (format_.line_numbers) {
          Coloured(to, kLineNumberColour, std::to_string(line_number));
          Separator(to);
        }
        if (format_.only_matching) {
          Coloured(to, kMatchColour, text);
        } else {
          WriteLine(to, text);
        }
        to += '\n';
        out_.LineDone();
      };
      if (format_.only_matching) {
        format_.parts->ForEach(line, show);
      } else {
        show(line);
      }
      break;
    }
  }
  return GoesOnAfter(format_.output, format_.max_count, count_);
}

void GrepPrinter::AddCount(std::uint64_t hits) {
  count_ += hits;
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
  if (format_.output == FilterOutput::kFilesWithoutMatch && count_ == 0) {
    WriteName(out_.Buffer(), '\n');
    out_.LineDone();
  }
  if (format_.output != FilterOutput::kCount) return;
  std::string& to = out_.Buffer();
  WritePrefix(to);
  to += std::to_string(count_);
  to += '\n';
  out_.LineDone();
}

void GrepPrinter::WritePrefix(std::string& to) const {
  if (named_) WriteName(to, ':');
}

// The list's name, then `after` (a separator where it is a colon), or a NUL in its place
// under -Z.
void GrepPrinter::WriteName(std::string& to, char after) const {
  Coloured(to, kNameColour, name_);
  if (format_.null_after_name) {
    to += '\0';
  } else if (after == ':') {
    Separator(to);
  } else {
    to += after;
  }
}

// A hit line, its parts highlighted where there is colour: a line shown for -v has none.
void GrepPrinter::WriteLine(std::string& to, std::string_view line) const {
  std::size_t shown = 0;
  if (format_.colored && format_.parts != nullptr && !format_.invert_match) {
    format_.parts->ForEach(line, [&](std::string_view part) {
      const auto at = static_cast<std::size_t>(part.data() - line.data());
      format_.display.Append(to, line.substr(shown, at - shown));
      Coloured(to, kMatchColour, part);
      shown = at + part.size();
    });
  }
  format_.display.Append(to, line.substr(shown));
}

// `text` in grep's colour `sgr`, where there is colour; shown safely either way.
void GrepPrinter::Coloured(std::string& to, std::string_view sgr, std::string_view text) const {
  if (!format_.colored) {
    format_.display.Append(to, text);
    return;
  }
  to += "\33[";
  to += sgr;
  to += "m\33[K";
  format_.display.Append(to, text);
  to += kColourEnd;
}

void GrepPrinter::Separator(std::string& to) const { Coloured(to, kSeparatorColour, ":"); }

}  // namespace dialsift
