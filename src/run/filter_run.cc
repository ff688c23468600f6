#include "run/filter_run.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "base/exit_status.h"
#include "base/io_failure.h"
#include "console/console.h"
#include "console/progress_line.h"
#include "console/terminal_text.h"
#include "exchange/exchange.h"
#include "run/list_walk.h"
#include "search/exchange_matcher.h"
#include "search/local_search.h"
#include "search/search.h"
#include "search/sink.h"

namespace dialsift {

namespace {

constexpr std::string_view kTryHelp = "Try 'dialsift --help' for more information.\n";

// A failed write to standard output, with the system's error.
struct WriteFailure {
  int err;
};

// Where text goes to a terminal, and how it is shown there.
struct Display {
  bool terminal = false;
  bool utf8 = false;

  static Display Of(int fd) {
    Display d;
    d.terminal = IsTerminal(fd);
    d.utf8 = d.terminal && TerminalUsesUtf8();
    return d;
  }

  // `text` (a list's line or a name) as this display is sent it.
  void Append(std::string& out, std::string_view text) const {
    if (terminal) {
      AppendTerminalText(out, text, utf8);
    } else {
      out += text;
    }
  }
};

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw WriteFailure{errno};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Standard output through a buffer; a terminal gets each line at once.
class StandardOutput {
 public:
  static constexpr std::size_t kBufferSize = std::size_t{64} << 10;

  explicit StandardOutput(Display display) : display_(display) { buffer_.reserve(kBufferSize); }

  const Display& Shown() const { return display_; }
  std::string& Buffer() { return buffer_; }
  // After each line: sent when the buffer is full, or at once to a terminal.
  void LineDone() {
    if (display_.terminal || buffer_.size() >= kBufferSize) Flush();
  }
  void Flush() {
    const std::string pending = std::move(buffer_);
    buffer_.clear();
    WriteAll(STDOUT_FILENO, pending);
  }

 private:
  Display display_;
  std::string buffer_;
};

// Lines on standard error, standard output sent first so the two keep their order, the
// progress line erased first where there is one.
class Messages {
 public:
  Messages(StandardOutput* out, ProgressLine* progress)
      : out_(out), progress_(progress), display_(Display::Of(STDERR_FILENO)) {}

  void Write(std::string_view name, std::string_view reason) {
    if (out_ != nullptr) out_->Flush();
    std::string line = "dialsift: ";
    display_.Append(line, name);
    line += ": ";
    line += reason;
    line += '\n';
    if (progress_ != nullptr) {
      progress_->Message(line);
      return;
    }
    // A lost standard error must not end the search.
    try {
      WriteAll(STDERR_FILENO, line);
    } catch (const WriteFailure&) {
    }
  }

 private:
  StandardOutput* out_;
  ProgressLine* progress_;
  Display display_;
};

// The grep-style printer: what the filter form writes of each list's hits.
class GrepPrinter final : public Sink {
 public:
  GrepPrinter(const FilterCommand& command, StandardOutput& out, ProgressLine* progress)
      : command_(command), out_(out), progress_(progress) {}

  // The list the next Begin is for, as the walk found it.
  void Expect(const FoundList& list) { list_ = &list; }

  void Begin(const TextReader& list) override {
    reader_ = &list;
    bytes_told_ = 0;
    count_ = 0;
    named_ = command_.names == NamePrefix::kAlways ||
             (command_.names == NamePrefix::kAuto && list_->in_collection);
  }

  // False when the list need not be read further.
  bool Matched(std::string_view line, std::uint64_t line_number, std::size_t /*group*/) override {
    ++count_;
    selected_ = true;
    switch (command_.output) {
      case FilterOutput::kQuiet:
        quiet_hit_ = true;
        return false;
      case FilterOutput::kFilesWithMatches:
        out_.Shown().Append(out_.Buffer(), list_->name);
        out_.Buffer() += '\n';
        out_.LineDone();
        return false;
      case FilterOutput::kCount:
        return true;
      case FilterOutput::kLines:
        break;
    }
    std::string& to = out_.Buffer();
    WritePrefix(to);
    if (command_.line_numbers) {
      to += std::to_string(line_number);
      to += ':';
    }
    out_.Shown().Append(to, line);
    to += '\n';
    out_.LineDone();
    return true;
  }

  void Progress(std::uint64_t /*line_number*/, bool read_next) override {
    if (!read_next || progress_ == nullptr) return;
    const std::uint64_t read = reader_->BytesRead();
    progress_->Read(read - bytes_told_);
    bytes_told_ = read;
  }
  bool ProgressEveryLine() const override { return false; }

  // The list was read to its end, or as far as its output needs.
  void Finish(const TextReader& /*list*/) override {
    if (command_.output != FilterOutput::kCount) return;
    std::string& to = out_.Buffer();
    WritePrefix(to);
    to += std::to_string(count_);
    to += '\n';
    out_.LineDone();
  }

  bool Selected() const { return selected_; }
  // --quiet found its hit: nothing more to search.
  bool QuietHit() const { return quiet_hit_; }

 private:
  void WritePrefix(std::string& to) const {
    if (!named_) return;
    out_.Shown().Append(to, list_->name);
    to += ':';
  }

  const FilterCommand& command_;
  StandardOutput& out_;
  ProgressLine* progress_;
  const FoundList* list_ = nullptr;
  const TextReader* reader_ = nullptr;
  std::uint64_t bytes_told_ = 0;  // of the list's bytes, to the progress line
  std::uint64_t count_ = 0;
  bool named_ = false;
  bool selected_ = false;
  bool quiet_hit_ = false;
};

// The job's rule over one list after another, built once for the run.
class FilterSearch {
 public:
  FilterSearch(const FilterCommand& command, const ExchangeTable* table)
      : job_(command.job), pieces_{.threads = static_cast<unsigned>(command.threads)} {
    if (const auto* local = std::get_if<LocalJob>(&job_)) {
      home_area_code_ = table->HomeAreaCode.Str();
      rule_ = ExchangeRuleFor(*local);
      matcher_.emplace(table->Exchanges, *rule_);
    }
  }

  void Search(TextReader& list, Sink& sink) {
    if (const auto* area = std::get_if<AreaCodeJob>(&job_)) {
      ScanForAreaCode(list, sink, area->area_code, pieces_);
    } else if (const auto* text = std::get_if<TextJob>(&job_)) {
      ScanForText(list, sink, *text, pieces_);
    } else {
      // Each line once, in list order: nothing is held, so no temporary file is needed.
      ScanForLocalLines(list, sink, *matcher_, home_area_code_, *rule_);
    }
  }

 private:
  std::variant<AreaCodeJob, LocalJob, TextJob> job_;
  PieceSettings pieces_;  // a long list is searched in pieces on this many threads
  std::string home_area_code_;
  std::optional<ExchangeRule> rule_;
  std::optional<ExchangeMatcher> matcher_;
};

class FilterVisitor : public ListVisitor {
 public:
  FilterVisitor(FilterSearch& search, GrepPrinter& printer, Messages& messages,
                ProgressLine* progress)
      : search_(search), printer_(printer), messages_(messages), progress_(progress) {}

  bool Search(const FoundList& list, TextReader& reader) override {
    // Done also when its read fails.
    const ListProgress shown(progress_, list.name);
    printer_.Expect(list);
    printer_.Begin(reader);
    search_.Search(reader, printer_);
    printer_.Finish(reader);
    return !printer_.QuietHit();
  }

  void Opening(const std::string& name) override {
    if (progress_ != nullptr) progress_->Reading(name);
  }

  void Unreadable(const std::string& name, const std::string& reason) override {
    errors_ = true;
    messages_.Write(name, reason);
  }

  bool Errors() const { return errors_; }

 private:
  // A list on the progress line, found and being read while this lives, then done.
  class ListProgress {
   public:
    ListProgress(ProgressLine* line, const std::string& name) : line_(line) {
      if (line_ == nullptr) return;
      line_->Found();
      line_->Reading(name);
    }
    ~ListProgress() {
      if (line_ != nullptr) line_->Done();
    }
    ListProgress(const ListProgress&) = delete;
    ListProgress& operator=(const ListProgress&) = delete;

   private:
    ProgressLine* line_;
  };

  FilterSearch& search_;
  GrepPrinter& printer_;
  Messages& messages_;
  ProgressLine* progress_;
  bool errors_ = false;
};

// The exchange file's table, or nullopt after its one-line stop.
std::optional<ExchangeTable> LoadExchangeTable(const FilterCommand& command, Messages& messages) {
  ExchangeFile file;
  const bool opened =
      command.exchange_file ? file.Open(*command.exchange_file) : OpenWorkingExchangeFile(file);
  if (!opened) {
    // Neither name is there: the first is the one to tell of.
    const bool missing = !command.exchange_file && file.Error() == ENOENT;
    messages.Write(missing ? std::string(kExchangeFileName) : file.Name(),
                   std::strerror(file.Error()));
    return std::nullopt;
  }
  ExchangeTable table;
  ExchangeListVerdict verdict;
  try {
    verdict = ReadExchangeList(file, table);
  } catch (const IoFailure&) {
    messages.Write(file.Name(), std::strerror(file.Error() != 0 ? file.Error() : EIO));
    return std::nullopt;
  }
  switch (verdict.kind) {
    case ExchangeListVerdict::Kind::kOk:
      return table;
    case ExchangeListVerdict::Kind::kBadLine:
      messages.Write(file.Name(), "Invalid Number " + verdict.text.Str() + " At Line Number " +
                                      std::to_string(verdict.lineNumber));
      return std::nullopt;
    case ExchangeListVerdict::Kind::kNotSetUp:
      break;
  }
  messages.Write(file.Name(), "not setup properly");
  return std::nullopt;
}

}  // namespace

int RefuseFilterCommand(const FilterUsageError& error) {
  std::string text;
  if (!error.problem.empty()) text = "dialsift: " + error.problem + "\n";
  text += kTryHelp;
  try {
    WriteAll(STDERR_FILENO, text);
  } catch (const WriteFailure&) {
  }
  return exit_status::kError;
}

int RunFilter(const FilterCommand& command) {
  StandardOutput out(Display::Of(STDOUT_FILENO));
  const std::unique_ptr<ProgressDisplay> display = ProgressDisplay::ForStandardError();
  ProgressLine* const progress = display ? &display->Line() : nullptr;
  Messages messages(&out, progress);
  std::optional<ExchangeTable> table;
  if (std::holds_alternative<LocalJob>(command.job)) {
    table = LoadExchangeTable(command, messages);
    if (!table) return exit_status::kError;
  }
  FilterSearch search(command, table ? &*table : nullptr);
  GrepPrinter printer(command, out, progress);
  FilterVisitor visitor(search, printer, messages, progress);
  try {
    WalkLists(command.lists, visitor);
    out.Flush();
  } catch (const WriteFailure& failure) {
    // A reader that went away (| head) wants no word about it.
    if (failure.err != EPIPE) {
      Messages(nullptr, progress).Write("write error", std::strerror(failure.err));
    }
    return exit_status::kError;
  } catch (const std::bad_alloc&) {
    Messages(nullptr, progress).Write("memory", std::strerror(ENOMEM));
    return exit_status::kError;
  }
  if (printer.QuietHit()) return exit_status::kSuccess;
  if (visitor.Errors()) return exit_status::kError;
  return printer.Selected() ? exit_status::kSuccess : exit_status::kNothingFound;
}

}  // namespace dialsift
