#include "run/filter_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "base/address_space.h"
#include "base/descriptor.h"
#include "base/descriptor_budget.h"
#include "base/exit_status.h"
#include "base/io_failure.h"
#include "console/console.h"
#include "console/progress_line.h"
#include "exchange/exchange.h"
#include "pool/ordered_tasks.h"
#include "pool/usable_cores.h"
#include "pool/worker_pool.h"
#include "run/end_mark.h"
#include "run/list_walk.h"
#include "search/exchange_matcher.h"
#include "search/grep_printer.h"
#include "search/line_rule.h"
#include "search/local_search.h"
#include "search/number_search.h"
#include "search/piece_walk.h"
#include "search/search.h"
#include "search/sink.h"

namespace dialsift {

namespace {

constexpr std::string_view kTryHelp = "Try 'dialsift --help' for more information.\n";

// A failed write to standard output, with the system's error.
struct WriteFailure {
  int err;
};

void WriteAll(int fd, std::string_view bytes) {
  if (const int err = WriteEvery(fd, bytes); err != 0) throw WriteFailure{err};
}

// Whether `fd` is open and may be written (main opens a closed standard output read-only).
bool IsOpenForWriting(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// Standard output through a buffer; a terminal gets each line at once.
class StandardOutput {
 public:
  static constexpr std::size_t kBufferSize = std::size_t{64} << 10;

  explicit StandardOutput(Display display) : display_(display) { buffer_.reserve(kBufferSize); }

  const Display& Shown() const { return display_; }
  std::string& Buffer() { return buffer_; }
  // The bytes buffered from which they are sent after a line: a terminal gets each at once.
  std::size_t SendAt() const { return display_.terminal ? 0 : kBufferSize; }
  void Flush() {
    const std::string pending = std::move(buffer_);
    buffer_.clear();
    WriteAll(STDOUT_FILENO, pending);
  }
  // What is buffered, then `bytes`, gathered: neither is copied.
  void FlushWith(std::string_view bytes) {
    const int err = WriteEvery(STDOUT_FILENO, buffer_, bytes);
    buffer_.clear();
    if (err != 0) throw WriteFailure{err};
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
    std::string text;
    display_.Append(text, name);
    text += ": ";
    text += reason;
    Tell(text);
  }

  // A message about the run itself, not about a list: "dialsift: " and `text`.
  void Tell(std::string_view text) {
    if (out_ != nullptr) out_->Flush();
    std::string line = "dialsift: ";
    line += text;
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

// The printer's bytes to standard output, its messages to standard error.
class PrinterOutput final : public GrepOutput {
 public:
  PrinterOutput(StandardOutput& out, Messages& messages) : out_(out), messages_(messages) {}
  std::string& Buffer() override { return out_.Buffer(); }
  std::size_t SendAt() const override { return out_.SendAt(); }
  void Send() override { out_.Flush(); }
  void SendWith(std::string_view bytes) override { out_.FlushWith(bytes); }
  void Message(std::string_view name, std::string_view reason) override {
    messages_.Write(name, reason);
  }

 private:
  StandardOutput& out_;
  Messages& messages_;
};

// How the command's hits are shown on `display`.
GrepFormat FormatFor(const FilterCommand& command, const Display& display, bool colored,
                     const MatchParts* parts) {
  GrepFormat format;
  format.output = command.output;
  format.names = command.names;
  format.line_numbers = command.line_numbers;
  format.only_matching = command.only_matching;
  format.invert_match = command.invert_match;
  format.null_after_name = command.null_after_name;
  format.no_messages = command.no_messages;
  format.max_count = command.max_count;
  format.context = command.context.value_or(LineContext{});
  format.group_separators = command.context.has_value();
  format.colored = colored;
  format.display = display;
  format.parts = parts;
  return format;
}

// Whether every list is read to its end, as far as its output needs.
bool ReadsToTheEnd(const FilterCommand& command) {
  return GoesOnAfterHit(command.output) && !command.max_count;
}

// Hit lines recorded by a search on a worker, each with its line number, and the lines around
// them.
class HitChunk {
 public:
  void Add(std::string_view line, std::uint64_t number, bool context = false) {
    hits_.push_back({bytes_.size(), line.size(), number, context ? Kind::kContext : Kind::kHit});
    bytes_ += line;
  }
  // A hit line as `lines` shows it, made here so that its turn only sends the bytes.
  void AddShown(const GrepLines& lines, std::string_view line, std::uint64_t number) {
    if (hits_.empty() || hits_.back().kind != Kind::kShown) {
      hits_.push_back({bytes_.size(), 0, 0, Kind::kShown});
    }
    Hit& shown = hits_.back();
    lines.AppendLine(bytes_, line, number, ':');
    shown.length = bytes_.size() - shown.offset;
    ++shown.number;
  }
  std::size_t Size() const { return hits_.size(); }
  // The `i`th record, shown by `printer`: false when the list need not go on.
  bool Show(std::size_t i, GrepPrinter& printer) const {
    const Hit& hit = hits_[i];
    const std::string_view bytes = std::string_view(bytes_).substr(hit.offset, hit.length);
    switch (hit.kind) {
      case Kind::kContext:
        return printer.Context(bytes, hit.number);
      case Kind::kShown:
        printer.Shown(bytes, hit.number);
        return true;
      case Kind::kHit:
        break;
    }
    return printer.Hit(bytes, hit.number);
  }
  // About the memory the records take.
  std::size_t Memory() const { return bytes_.size() + hits_.size() * sizeof(Hit); }

 private:
  enum class Kind : std::uint8_t {
    kHit,      // a hit line
    kContext,  // a line around the hits
    kShown,    // hit lines shown already, `number` of them
  };
  struct Hit {
    std::size_t offset;
    std::size_t length;
    std::uint64_t number;
    Kind kind;
  };
  std::string bytes_;
  std::vector<Hit> hits_;
};

// How the search of a list on a worker ended.
struct ListEnd {
  enum class Kind {
    kSearched,  // to its end, or as far as its output needs
    kFailed,    // its read failed after the hits recorded
    kInPieces,  // long enough for pieces: searched at its turn on every core
    kArchive,   // an archive or compressed file, walked at its turn
  };
  Kind kind = Kind::kSearched;
  std::uint64_t count = 0;       // its hits
  std::uint64_t bytes_read = 0;  // of its bytes
  ListFailure failure;           // for kFailed, why
  // For kInPieces, the file as the worker opened and looked at it, for its turn; none when
  // it is to be opened again there.
  std::unique_ptr<HeldFile> file;
  std::optional<OpenedList> opened;
};

// What a task hands on: hits of the list it is at, and, after them, where that list ends.
// Taken in this order: the hits, the end of the list they are of, a message, the list whose
// hits come next.
struct ListRecords {
  HitChunk hits;
  std::optional<ListEnd> end;
  // Told in its place: the name of the list, folder or archive, and why.
  std::optional<std::pair<std::string, ListFailure>> told;
  // A member of the archive the task walks, whose hits and end follow.
  std::optional<FoundList> begins;
  std::size_t Memory() const { return hits.Memory() + sizeof(ListRecords); }
};
using ListTasks = OrderedTasks<ListRecords>;

// Where a search on a worker records its hits: handed on a chunk at a time.
class HitRecorder {
 public:
  explicit HitRecorder(ListTasks::Out& out) : out_(out) {}
  void Add(std::string_view line, std::uint64_t number, bool context = false) {
    chunk_.Add(line, number, context);
    if (chunk_.Memory() >= kChunkBytes) Emit({});
  }
  void AddShown(const GrepLines& lines, std::string_view line, std::uint64_t number) {
    chunk_.AddShown(lines, line, number);
    if (chunk_.Memory() >= kChunkBytes) Emit({});
  }
  // The list's hits are all recorded: the last go with its end.
  void End(ListEnd end) {
    ListRecords records;
    records.end = std::move(end);
    Emit(std::move(records));
  }
  // A message about `name`, after the hits recorded.
  void Tell(const std::string& name, const ListFailure& failure) {
    ListRecords records;
    records.told.emplace(name, failure);
    Emit(std::move(records));
  }
  // The hits that follow are of `list`.
  void Begins(const FoundList& list) {
    ListRecords records;
    records.begins = list;
    Emit(std::move(records));
  }

 private:
  // Records handed on at a time: few enough locks, little held per search.
  static constexpr std::size_t kChunkBytes = std::size_t{64} << 10;
  void Emit(ListRecords records) {
    records.hits = std::move(chunk_);
    out_.Emit(std::move(records));
    chunk_ = HitChunk();
  }
  ListTasks::Out& out_;
  HitChunk chunk_;
};

// The threads a run uses at most: the usable cores, or fewer as -j says.
unsigned ThreadsFor(const FilterCommand& command) {
  const unsigned cores = UsableCores();
  if (command.threads <= 0) return cores;
  return std::min(cores, static_cast<unsigned>(command.threads));
}

// The threads that search whole lists: ThreadsFor(command), and fewer than the lists the budget
// lets be open at once, so that each task running (the caller's one beside) has its list's
// descriptor without waiting on one that a task waiting for its turn holds.
unsigned ListThreads(const FilterCommand& command, const DescriptorBudget& budget) {
  const std::size_t lists = budget.Lists();
  return static_cast<unsigned>(
      std::min<std::size_t>(ThreadsFor(command), lists > 1 ? lists - 1 : 1));
}

// Records a list's hits on a pool thread, for the printer to show at the list's turn: as the
// bytes `lines` makes of them where it can, else the lines themselves.
class RecordingSink final : public Sink {
 public:
  RecordingSink(const FilterCommand& command, HitRecorder& out, const GrepLines* lines)
      : command_(command),
        out_(out),
        lines_(lines),
        context_(ContextShown(command.output, command.context.value_or(LineContext{}))),
        stop_(command.output, command.max_count, context_.after) {}

  void Begin(const TextReader& /*list*/) override {}
  bool Matched(std::string_view line, std::uint64_t line_number, std::size_t /*group*/) override {
    if (command_.max_count == 0) return false;
    if (!stop_.TakesHits()) return Context(line, line_number);
    // A count needs no lines; what stands for a list that is no text is told at its turn.
    if (lines_ != nullptr && line_number < kNotice) {
      out_.AddShown(*lines_, line, line_number);
    } else if (command_.output != FilterOutput::kCount) {
      out_.Add(line, line_number);
    }
    return stop_.Hit(line_number);
  }
  void Progress(std::uint64_t /*line_number*/, bool /*read_next*/) override {}
  bool ProgressEveryLine() const override { return false; }
  LineContext ContextWanted() const override { return context_; }
  bool Context(std::string_view line, std::uint64_t line_number) override {
    out_.Add(line, line_number, /*context=*/true);
    return stop_.GoesOnAfterContext(line_number);
  }
  void Finish(const TextReader& /*list*/) override {}

  std::uint64_t Count() const { return stop_.Hits(); }
  // A message about the list, told among its hits at its turn.
  void Notice(const std::optional<std::string>& text) {
    if (text) out_.Add(*text, kNotice);
  }

 private:
  const FilterCommand& command_;
  HitRecorder& out_;
  const GrepLines* lines_;  // none: the lines are recorded as they are
  LineContext context_;
  ListStop stop_;
};

// What the number rules ask of a line's numbers for `job`: nothing for a text or a word, nor
// under --classic.
std::optional<NumberQuery> NumbersAsked(const FilterCommand& command, const FilterJob& job,
                                        const ExchangeTable* table) {
  if (command.classic) return std::nullopt;
  if (const auto* area = std::get_if<AreaCodeJob>(&job)) {
    return AreaCodeQuery(area->area_code.View());
  }
  if (const auto* local = std::get_if<LocalJob>(&job)) {
    return LocalQuery(table->HomeAreaCode.View(), table->Exchanges, local->any_area_code);
  }
  if (const auto* number = std::get_if<NumberJob>(&job)) return NumberQueryFor(*number);
  return std::nullopt;
}

// The rule of one of several searches, as its own scan asks it.
std::unique_ptr<LineRule> RuleOf(const FilterCommand& command, const FilterJob& job,
                                 const ExchangeTable* table) {
  if (const std::optional<NumberQuery> numbers = NumbersAsked(command, job, table)) {
    return LineRule::Numbers(*numbers);
  }
  if (const auto* text = std::get_if<TextJob>(&job)) {
    return text->word_mode && !command.classic ? LineRule::WholeWord(text->text)
                                               : LineRule::Text(*text);
  }
  if (const auto* area = std::get_if<AreaCodeJob>(&job)) return LineRule::AreaCode(area->area_code);
  return LineRule::Exchanges(table->Exchanges, table->HomeAreaCode.View(),
                             ExchangeRuleFor(std::get<LocalJob>(job)));
}

// The job's rule over one list after another, built once for the run (and once for each
// pool thread).
class FilterSearch {
 public:
  FilterSearch(const FilterCommand& command, const ExchangeTable* table, unsigned threads)
      : job_(command.jobs.front()),
        pieces_{.threads = threads, .invert = command.invert_match},
        binary_hides_lines_(!command.binary_as_text && command.output == FilterOutput::kLines) {
    // A long list is still searched at its turn, on the calling thread: the pieces' hand-on
    // costs more than a text search of them.
    text_pieces_.threads = std::min(pieces_.threads, kTextSearchThreads);
    text_pieces_.invert = command.invert_match;
    if (command.jobs.size() > 1) {
      // Every line is asked of each search: one read of the list for all of them, on one
      // thread where each is a text or word search.
      for (const FilterJob& job : command.jobs) rules_.push_back(RuleOf(command, job, table));
      texts_only_ = std::all_of(command.jobs.begin(), command.jobs.end(), [](const FilterJob& job) {
        return std::holds_alternative<TextJob>(job);
      });
      return;
    }
    // The rule is chosen here, once: the numbers read as numbers, or the classic rules.
    numbers_ = NumbersAsked(command, job_, table);
    if (numbers_) return;
    if (const auto* local = std::get_if<LocalJob>(&job_)) {
      home_area_code_ = table->HomeAreaCode.Str();
      rule_ = ExchangeRuleFor(*local);
      matcher_.emplace(table->Exchanges, *rule_);
    } else if (const auto* text = std::get_if<TextJob>(&job_); text && text->word_mode) {
      whole_word_ = !command.classic;
    }
  }

  // Searches `list`, in pieces where InPieces said so; false when it is no text and its lines
  // are not shown, so that nothing more is to be told of its bytes.
  bool Search(TextReader& list, Sink& to, bool in_pieces) {
    // A list searched in pieces is read by them alone: its first block is looked at here.
    const FirstBlock first = in_pieces ? LookAtFirstBlock(list.Descriptor()) : FirstBlock{};
    BinaryGate gate(list, to, first.binary);
    Sink& sink = binary_hides_lines_ ? static_cast<Sink&>(gate) : to;
    // The decision is handed on, so that the scans do not look at the file again. The pieces
    // would take a byte-order mark for text: such a list is read here, by the reader that
    // skips it.
    PieceSettings settings = pieces_;
    PieceSettings text_settings = text_pieces_;
    settings.threshold = text_settings.threshold = 0;
    if (!in_pieces || first.byte_order_mark) settings.threads = text_settings.threads = 1;
    if (!rules_.empty()) {
      ScanForAnyRule(list, sink, rules_, texts_only_ ? text_settings : settings);
    } else if (numbers_) {
      ScanForNumbers(list, sink, *numbers_, settings);
    } else if (whole_word_) {
      ScanForWholeWord(list, sink, std::get<TextJob>(job_).text.View(), text_settings);
    } else if (const auto* area = std::get_if<AreaCodeJob>(&job_)) {
      ScanForAreaCode(list, sink, area->area_code, settings);
    } else if (const auto* text = std::get_if<TextJob>(&job_)) {
      ScanForText(list, sink, *text, text_settings);
    } else {
      // Each line once, in list order: nothing is held, so no temporary file is needed.
      ScanForLocalLines(list, sink, *matcher_, home_area_code_, *rule_, settings);
    }
    return !binary_hides_lines_ || !(first.binary || list.FirstBlockHasNul());
  }

  // Whether `list` is searched in pieces, decided once from what its open found: a regular
  // file read by its descriptor, long enough, with threads to share it.
  bool InPieces(const FoundList& list) const {
    return pieces_.threads >= kLeastSearchThreads && Long(list);
  }
  // Whether `list` is a regular file long enough for pieces, had they threads enough.
  bool Long(const FoundList& list) const {
    return list.kind == ListKind::kFile && list.size >= pieces_.threshold;
  }

 private:
  // A list that is no text hands on its first hit as kBinaryHit, and ends there.
  class BinaryGate final : public Sink {
   public:
    BinaryGate(const TextReader& list, Sink& to, bool binary)
        : list_(list), to_(to), binary_(binary) {}
    void Begin(const TextReader& list) override { to_.Begin(list); }
    bool Matched(std::string_view line, std::uint64_t line_number, std::size_t group) override {
      if (!binary_ && !list_.FirstBlockHasNul()) return to_.Matched(line, line_number, group);
      to_.Matched({}, kBinaryHit, group);
      return false;
    }
    void Progress(std::uint64_t line_number, bool read_next) override {
      to_.Progress(line_number, read_next);
    }
    bool ProgressEveryLine() const override { return to_.ProgressEveryLine(); }
    // Where the list is known for text before its hits are found (pieces look at its first
    // block first), their bytes may be made where they are found.
    const HitFormat* Formatter() const override {
      return binary_ || list_.FirstBlockHasNul() ? nullptr : to_.Formatter();
    }
    bool Formatted(const FormattedHits& hits) override { return to_.Formatted(hits); }
    LineContext ContextWanted() const override { return to_.ContextWanted(); }
    // The lines of a list that is no text are not shown, nor those around them.
    bool Context(std::string_view line, std::uint64_t line_number) override {
      return binary_ || list_.FirstBlockHasNul() || to_.Context(line, line_number);
    }
    void Finish(const TextReader& list) override { to_.Finish(list); }

   private:
    const TextReader& list_;
    Sink& to_;
    bool binary_;
  };

  // What the first block of a file says of it: a NUL byte in it, a byte-order mark first.
  struct FirstBlock {
    bool binary = false;
    bool byte_order_mark = false;
  };
  static FirstBlock LookAtFirstBlock(int fd) {
    const auto block = std::make_unique<char[]>(TextReader::kBufferSize);
    const ssize_t n = PreadSome(fd, block.get(), TextReader::kBufferSize, 0);
    if (n <= 0) return {};
    const std::string_view bytes(block.get(), static_cast<std::size_t>(n));
    return {bytes.find('\0') != std::string_view::npos, bytes.starts_with("\xEF\xBB\xBF")};
  }

  FilterJob job_;                                 // the first search
  std::vector<std::unique_ptr<LineRule>> rules_;  // of each search, where there are several
  bool texts_only_ = false;                       // all of them text or word searches
  PieceSettings pieces_;       // a long list is searched in pieces on this many threads
  PieceSettings text_pieces_;  // and in a text or word search, on this many
  bool binary_hides_lines_;
  std::optional<NumberQuery> numbers_;  // what a line's numbers are asked, by the number rules
  bool whole_word_ = false;             // a word found as grep -w finds it
  std::string home_area_code_;
  std::optional<ExchangeRule> rule_;
  std::optional<ExchangeMatcher> matcher_;
};

// Bytes held in memory, as a list.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::size_t Read(char* to, std::size_t size) override {
    const std::size_t n = std::min(size, bytes_.size());
    std::memcpy(to, bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
};

// A list's bytes read ahead, then the rest of it: its source's, or the failure that ended them.
class ChainSource final : public ByteSource {
 public:
  ChainSource(std::string_view ahead, ByteSource& rest, const std::optional<ListFailure>& failed)
      : ahead_(ahead), rest_(rest), failed_(failed) {}
  std::size_t Read(char* to, std::size_t size) override {
    if (const std::size_t n = ahead_.Read(to, size); n != 0) return n;
    if (failed_) throw *failed_;
    return rest_.Read(to, size);
  }

 private:
  MemorySource ahead_;
  ByteSource& rest_;
  const std::optional<ListFailure>& failed_;
};

class FilterVisitor : public ListVisitor {
 public:
  FilterVisitor(const FilterCommand& command, const ExchangeTable* table, GrepPrinter& printer,
                Messages& messages, ProgressLine* progress, DescriptorBudget& budget)
      : command_(command),
        budget_(budget),
        search_(command, table, ThreadsFor(command)),
        printer_(printer),
        messages_(messages),
        progress_(progress),
        workers_(command, table),
        output_(OutputFile(command)) {
    const unsigned threads = ListThreads(command, budget);
    if (threads < 2) return;
    // A file handed back open holds its descriptor until its turn: one to a task at most,
    // where the budget has room for those of every task in flight and of every thread
    // running beside them, so that no task waits for a descriptor a later one holds.
    hands_back_open_ = budget.Lists() > std::size_t{kTasksPerThread + 2} * threads + 1;
    tasks_ = std::make_unique<ListTasks>(WorkerPool::OfProcess(),
                                         std::size_t{kTasksPerThread} * threads, HeldBytes());
  }

  bool Search(const FoundList& list, TextReader& reader, ByteSource& source) override {
    struct stat st {};
    const int fd = list.name == kStandardInputName ? STDIN_FILENO : reader.Descriptor();
    if (fd >= 0 && ::fstat(fd, &st) == 0 && IsTheOutput(st)) {
      Unreadable(list.name, ListFailure::Of(ListFailure::Kind::kInputIsOutput));
      return true;
    }
    reader.SkipByteOrderMark();
    const bool in_pieces = search_.InPieces(list);
    if (tasks_ == nullptr || at_turn_) return SearchHere(list, reader, source, in_pieces);
    if (!HandOnBatch()) return false;
    // A list long enough for pieces is searched at its turn (on every core, where there are
    // enough), never read ahead.
    if (!list.streamed && !search_.Long(list)) {
      std::string bytes;
      std::optional<ListFailure> failed;
      if (ReadWhole(source, bytes, failed)) {
        if (!MakeRoom(bytes.size())) return false;
        if (progress_ != nullptr) {
          progress_->Found();
          progress_->Read(bytes.size());
        }
        waiting_.push_back({list, {}, std::nullopt});
        const std::size_t size = bytes.size();
        tasks_->Submit([this, list, bytes = std::move(bytes)](
                           ListTasks::Out& out) { SearchBytes(list, bytes, out); },
                       size);
        return true;
      }
      // A list that grew long, or one whose read failed: at its turn, here, as on one thread.
      if (!ShowWaiting()) return false;
      ChainSource chain(bytes, source, failed);
      reader.Open(list.name, chain);
      reader.SkipByteOrderMark();
      return SearchHere(list, reader, chain, false);
    }
    if (!ShowWaiting()) return false;
    return SearchHere(list, reader, source, in_pieces);
  }

  bool Opening(const std::string& name) override {
    if (!HandOnBatch()) return false;
    // A pipe may keep the walk waiting there: what was found before is shown first.
    if (!waiting_.empty() && !Plain(name) && !ShowWaiting()) return false;
    if (progress_ != nullptr) progress_->Reading(name);
    return true;
  }

  bool Skips(std::string_view name, bool folder, bool given) override {
    return SkipsName(command_, name, folder, given);
  }

  // An archive named on the command line goes to a worker, inflated and searched there as a
  // folder's is, while the walk goes on to the next list. One from standard input or inside
  // another stays here, and so does any where a task in flight may not hold a descriptor.
  bool WalksArchive(const OpenedList& opened) override { return !HandOn(opened); }

  // A plain list named on the command line likewise, read and searched on a worker while the
  // walk goes on, unless it is long enough for pieces (searched at its turn) or is the output.
  bool WalksList(const OpenedList& opened) override {
    if (search_.Long(opened.list)) return true;
    struct stat st {};
    if (::fstat(opened.fd, &st) != 0 || IsTheOutput(st)) return true;
    return !HandOn(opened);
  }

  // Whether the regular file `opened`, named on the command line, went to a worker with a
  // descriptor of its own; not where the walk is to end (QuietHit tells it).
  bool HandOn(const OpenedList& opened) {
    if (tasks_ == nullptr || at_turn_ || !hands_back_open_ || opened.list.kind != ListKind::kFile ||
        opened.list.name == kStandardInputName) {
      return false;
    }
    if (!HandOnBatch()) return true;
    const std::size_t size = opened.list.name.size() + opened.head.size();
    if (!MakeRoom(size)) return true;
    // Its offset goes with it, just past the head the walk read.
    auto file = std::make_shared<HandedFile>(
        HandedFile{Descriptor(::fcntl(opened.fd, F_DUPFD_CLOEXEC, 0)), opened});
    if (!file->fd.IsOpen()) return false;
    file->opened.fd = file->fd.Get();
    if (progress_ != nullptr) progress_->Found();
    waiting_.push_back({FoundList{}, {opened.list}, std::nullopt});
    tasks_->Submit([this, file](ListTasks::Out& out) { SearchHanded(*file, out); }, size);
    return true;
  }

  Taken Take(const FoundList& list, int folder, const char* entry) override {
    if (tasks_ == nullptr || at_turn_) return Taken::kNo;
    struct stat st {};
    const bool known = ::fstatat(folder, entry, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (known && IsTheOutput(st)) {
      Unreadable(list.name, ListFailure::Of(ListFailure::Kind::kInputIsOutput));
      return Taken::kYes;
    }
    if (progress_ != nullptr) progress_->Found();
    batch_.push_back(list);
    // Handed out by bytes: a long list goes alone, short ones many at a time, each counted as
    // at least what its open costs.
    batch_bytes_ += std::max(known ? static_cast<std::uint64_t>(st.st_size) : 0, kOpenBytes);
    if (batch_bytes_ >= kBatchBytes && !HandOnBatch()) {
      return Taken::kEndWalk;
    }
    return Taken::kYes;
  }

  void Unreadable(const std::string& name, const ListFailure& failure) override {
    // --quiet found its hit before: nothing after it is told.
    if (!at_turn_ && !HandOnBatch()) return;
    if (!waiting_.empty() && !at_turn_) {
      waiting_.push_back({FoundList{name}, {}, failure});
      return;
    }
    Fail(name, failure);
  }

  // Shows every list still waiting, in order; false when --quiet found its hit.
  bool ShowWaiting() {
    if (!HandOnBatch()) return false;
    while (!waiting_.empty()) {
      if (!ShowNext()) return false;
    }
    return !printer_.QuietHit();
  }

  bool Errors() const { return errors_; }

 private:
  // Lists' bytes and hits held by the pool: the lists searched ahead wait past this. Under a
  // limit on the address space, a quarter of it at most: what is held ahead only saves time,
  // while the threads' and the pieces' want would stop the run.
  static constexpr std::size_t kHeldBytes = std::size_t{32} << 20;
  static std::size_t HeldBytes() {
    const std::uint64_t limit = AddressSpaceLimit();
    if (limit == 0) return kHeldBytes;
    return static_cast<std::size_t>(
        std::clamp<std::uint64_t>(limit / 4, std::uint64_t{1} << 20, kHeldBytes));
  }
  // Tasks in flight for each thread.
  static constexpr unsigned kTasksPerThread = 8;
  // Bytes read at a time from a list read whole.
  static constexpr std::size_t kReadSize = std::size_t{64} << 10;

  // A list searched on a pool thread, or a failure, or files of a folder searched one after
  // another on a pool thread, waiting for their turn.
  struct Waiting {
    FoundList list;
    std::vector<FoundList> batch;
    std::optional<ListFailure> failure;
  };

  // What a task keeps from list to list.
  struct Worker {
    Worker(const FilterCommand& command, const ExchangeTable* table) : search(command, table, 1) {}
    FilterSearch search;
    TextReader reader;
  };

  // The workers' searches and readers, one for each task running, kept for the next.
  class WorkerStore {
   public:
    WorkerStore(const FilterCommand& command, const ExchangeTable* table)
        : command_(command), table_(table) {}

    // A worker's, given back to the store when it goes.
    class Held {
     public:
      Held(WorkerStore& store, std::unique_ptr<Worker> worker)
          : store_(store), worker_(std::move(worker)) {}
      ~Held() { store_.Give(std::move(worker_)); }
      Held(const Held&) = delete;
      Held& operator=(const Held&) = delete;
      Worker* operator->() const { return worker_.get(); }

     private:
      WorkerStore& store_;
      std::unique_ptr<Worker> worker_;
    };

    Held Take() {
      {
        const std::lock_guard lock(mutex_);
        if (!free_.empty()) {
          std::unique_ptr<Worker> worker = std::move(free_.back());
          free_.pop_back();
          return {*this, std::move(worker)};
        }
      }
      return {*this, std::make_unique<Worker>(command_, table_)};
    }

   private:
    // Kept for the next task; short of memory for that, let go.
    void Give(std::unique_ptr<Worker> worker) noexcept {
      const std::lock_guard lock(mutex_);
      try {
        free_.push_back(std::move(worker));
      } catch (const std::bad_alloc&) {
      }
    }

    const FilterCommand& command_;
    const ExchangeTable* table_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Worker>> free_;
  };

  // A file found in a folder, opened by its name: never through a link that took its place.
  // On a pool thread it counts among the lists open at once; here it is the walk's own.
  int OpenFound(const std::string& name, bool on_worker) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    return on_worker ? budget_.Open(AT_FDCWD, name.c_str(), flags)
                     : budget_.OpenOwn(AT_FDCWD, name.c_str(), flags);
  }

  // A regular file or a folder: opened without waiting for anyone.
  static bool Plain(const std::string& name) {
    struct stat st {};
    return name != kStandardInputName && ::stat(name.c_str(), &st) == 0 &&
           (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
  }

  // Searches a list on the calling thread, its hits shown as they are found.
  bool SearchHere(const FoundList& list, TextReader& reader, ByteSource& source, bool in_pieces) {
    // Done also when its read fails; a list a pool thread handed back was found before.
    const ListProgress shown(progress_, list.name, !std::exchange(found_before_, false));
    // What follows a Ctrl-Z is seen on its way, or read where it lies in the file.
    EndMarkWatch watch(source);
    if (reader.Descriptor() < 0) {
      reader.Open(list.name, watch);
      reader.SkipByteOrderMark();
    }
    printer_.Start(list.name, list.in_collection);
    printer_.Begin(reader);
    if (search_.Search(reader, printer_, in_pieces)) {
      // Where pieces read the list to its end, the last of them holds its end mark.
      const std::size_t pieces = in_pieces && ReadsToTheEnd(command_) ? kPieceSize : 0;
      const std::optional<std::string> notice =
          reader.Descriptor() < 0 ? watch.Finish(reader) : EndMarkNotice(reader, pieces);
      if (notice && !command_.no_messages) messages_.Write(list.name, *notice);
    }
    printer_.Finish(reader);
    return !printer_.QuietHit();
  }

  // How a worker shows the hit lines of `list` itself, where their bytes need nothing from
  // the lists before it.
  std::optional<GrepLines> ShownOnWorker(const FoundList& list) const {
    GrepLines lines = GrepLines::Of(printer_.Format(), list.name, list.in_collection);
    if (!lines.ShowsHitsAlone()) return std::nullopt;
    return lines;
  }

  // Searches the bytes of `list`, read here, on a worker.
  void SearchBytes(const FoundList& list, std::string_view bytes, ListTasks::Out& out) {
    const WorkerStore::Held mine = workers_.Take();
    HitRecorder recorder(out);
    MemorySource source(bytes);
    const std::optional<GrepLines> shown = ShownOnWorker(list);
    RecordingSink sink(command_, recorder, shown ? &*shown : nullptr);
    mine->reader.Open(std::string(), source);
    mine->reader.SkipByteOrderMark();
    if (mine->search.Search(mine->reader, sink, false) && mine->reader.EndMarkOffset()) {
      sink.Notice(EndMarkNotice(bytes));
    }
    mine->reader.Close();
    ListEnd end;
    end.count = sink.Count();
    recorder.End(std::move(end));
  }

  // Searches files of a folder by their names, one after another on a worker: each one's
  // hits, then its end.
  void SearchFiles(const std::vector<FoundList>& lists, ListTasks::Out& out) {
    const WorkerStore::Held mine = workers_.Take();
    bool may_hand_back = hands_back_open_;
    for (const FoundList& list : lists) {
      const std::string& name = list.name;
      HitRecorder recorder(out);
      const std::optional<GrepLines> shown = ShownOnWorker(list);
      RecordingSink file_sink(command_, recorder, shown ? &*shown : nullptr);
      ListEnd end;
      auto file = std::make_unique<HeldFile>(OpenFound(name, true), budget_);
      OpenedList opened;
      const int err = file->Fd() < 0 ? errno : OpenList(file->Fd(), {name, true}, true, opened);
      if (err != 0) {
        end.kind = ListEnd::Kind::kFailed;
        end.failure = ListFailure::System(err);
      } else {
        WorkerVisitor visitor(*this, mine->search, file_sink, recorder, end);
        WalkOpenedList(opened, mine->reader, visitor);
        if (end.kind == ListEnd::Kind::kInPieces && std::exchange(may_hand_back, false)) {
          end.file = std::move(file);
          end.opened = std::move(opened);
        }
      }
      end.count = file_sink.Count();
      recorder.End(std::move(end));
    }
  }

  // A file the walk opened, handed to a worker with a descriptor of its own.
  struct HandedFile {
    Descriptor fd;
    OpenedList opened;
  };

  // Walks a file named on the command line on a worker: a plain list's hits, or an archive's
  // members begun, searched and ended one after another in the records; its end last. Its
  // descriptor goes at its end.
  void SearchHanded(HandedFile& file, ListTasks::Out& out) {
    const WorkerStore::Held mine = workers_.Take();
    HitRecorder recorder(out);
    // An archive's members' hits go to sinks of their own.
    const std::optional<GrepLines> shown = ShownOnWorker(file.opened.list);
    RecordingSink sink(command_, recorder, shown ? &*shown : nullptr);
    ListEnd end;
    {
      const Descriptor fd = std::move(file.fd);
      WorkerVisitor visitor(*this, mine->search, sink, recorder, end);
      WalkOpenedList(file.opened, mine->reader, visitor);
    }
    end.count = sink.Count();
    recorder.End(std::move(end));
  }

  // Hands the files taken from folders so far to the pool as one run; false when --quiet
  // found its hit.
  bool HandOnBatch() {
    if (printer_.QuietHit()) return false;
    if (batch_.empty()) return true;
    std::size_t size = 0;
    for (const FoundList& list : batch_) size += list.name.size();
    if (!MakeRoom(size)) return false;
    std::vector<FoundList> lists = batch_;
    waiting_.push_back({FoundList{}, std::move(batch_), std::nullopt});
    batch_.clear();
    batch_bytes_ = 0;
    tasks_->Submit(
        [this, lists = std::move(lists)](ListTasks::Out& out) { SearchFiles(lists, out); }, size);
    return true;
  }

  // Shows the files of a run as its pool thread ends each: false when the walk is to end.
  bool ShowBatch(const std::vector<FoundList>& batch) {
    std::size_t index = 0;
    bool begun = false;
    bool more = true;
    bool go_on = true;
    std::optional<FoundList> member;  // of the archive at its turn, whose hits come
    tasks_->TakeFront([&](ListRecords& records) {
      if (!go_on) return;
      const FoundList& list = batch[index];
      if (!begun) {
        if (progress_ != nullptr) progress_->Reading(list.name);
        printer_.Start(list.name, list.in_collection);
        begun = true;
        more = true;
      }
      const HitChunk& hits = records.hits;
      for (std::size_t i = 0; go_on && more && i < hits.Size(); ++i) {
        more = hits.Show(i, printer_);
        go_on = !printer_.QuietHit();
      }
      if (go_on && records.end && member) {
        const ListDone done(progress_);
        go_on = Ended(*member, *records.end);
        member.reset();
      } else if (go_on && records.end) {
        go_on = EndOfFile(list, *records.end);
        records.end.reset();  // a file handed back open is closed before the next
        ++index;
        begun = false;
      }
      if (go_on && records.told) Fail(records.told->first, records.told->second);
      if (go_on && records.begins) {
        member = std::move(records.begins);
        if (progress_ != nullptr) {
          progress_->Found();
          progress_->Reading(member->name);
        }
        printer_.Start(member->name, member->in_collection);
        more = true;
      }
    });
    return go_on && !printer_.QuietHit();
  }

  // The end of a file of a run, as its worker told it.
  bool EndOfFile(const FoundList& list, ListEnd& end) {
    switch (end.kind) {
      case ListEnd::Kind::kInPieces:
        return SearchInPieces(list, end);
      case ListEnd::Kind::kArchive:
        // Its members were the lists, counted in its place.
        if (progress_ != nullptr) progress_->Withdrawn();
        return !printer_.QuietHit();
      case ListEnd::Kind::kSearched:
      case ListEnd::Kind::kFailed:
        break;
    }
    const ListDone done(progress_);
    return Ended(list, end);
  }

  // The end of a list whose hits a worker found: how many, the bytes read, and the failure
  // that ended its read, if one did.
  bool Ended(const FoundList& list, const ListEnd& end) {
    if (progress_ != nullptr) progress_->Read(end.bytes_read);
    if (command_.output == FilterOutput::kCount) printer_.AddCount(end.count);
    if (end.kind == ListEnd::Kind::kFailed) {
      // As on one thread: the hits read before the failure, then the message, and no count.
      Fail(list.name, end.failure);
    } else {
      printer_.End();
    }
    return !printer_.QuietHit();
  }

  // A list, folder or archive that could not be read, or read no further, told.
  void Fail(std::string_view name, const ListFailure& failure) {
    errors_ = true;
    if (!command_.no_messages) messages_.Write(name, failure.Text());
  }

  // A file a pool thread left to its turn to be searched in pieces, opened again here.
  bool SearchInPieces(const FoundList& list, ListEnd& end) {
    found_before_ = true;
    const bool go_on = WalkHandedBack(list, end);
    // Not searched after all (its head could not be read): done all the same.
    if (std::exchange(found_before_, false) && progress_ != nullptr) progress_->Done();
    return go_on && !printer_.QuietHit();
  }

  // What a pool thread's walk of one file does: its lines searched, or an archive's members'
  // one after another, each begun and ended in the records; a list for pieces left to its
  // turn, a failure noted.
  class WorkerVisitor final : public ListVisitor {
   public:
    WorkerVisitor(const FilterVisitor& run, FilterSearch& search, RecordingSink& sink,
                  HitRecorder& out, ListEnd& end)
        : run_(run), search_(search), sink_(sink), out_(out), end_(end) {}
    bool Search(const FoundList& list, TextReader& reader, ByteSource& source) override {
      if (list.kind == ListKind::kMember) return SearchMember(list, reader, source);
      // Searched at its turn on every core: nothing of it is read here.
      if (run_.search_.InPieces(list)) {
        end_.kind = ListEnd::Kind::kInPieces;
        return true;
      }
      reader.SkipByteOrderMark();
      if (search_.Search(reader, sink_, false)) sink_.Notice(EndMarkNotice(reader));
      end_.bytes_read = reader.BytesRead();
      return true;
    }
    void Unreadable(const std::string& name, const ListFailure& failure) override {
      if (!archive_) {
        end_.kind = ListEnd::Kind::kFailed;
        end_.failure = failure;
      } else if (member_) {
        // The member whose read failed: its hits so far, then the failure in place of its end.
        member_->kind = ListEnd::Kind::kFailed;
        member_->failure = failure;
        out_.End(std::move(*member_));
        member_.reset();
      } else {
        out_.Tell(name, failure);
      }
    }
    bool WalksArchive(const OpenedList& /*opened*/) override {
      archive_ = true;
      end_.kind = ListEnd::Kind::kArchive;
      return true;
    }
    bool Skips(std::string_view name, bool folder, bool given) override {
      return SkipsName(run_.command_, name, folder, given);
    }

   private:
    // As the calling thread searches a member on one thread.
    bool SearchMember(const FoundList& list, TextReader& reader, ByteSource& source) {
      out_.Begins(list);
      const std::optional<GrepLines> shown = run_.ShownOnWorker(list);
      RecordingSink sink(run_.command_, out_, shown ? &*shown : nullptr);
      member_.emplace();
      EndMarkWatch watch(source);
      reader.Open(list.name, watch);
      reader.SkipByteOrderMark();
      if (search_.Search(reader, sink, false)) sink.Notice(watch.Finish(reader));
      member_->count = sink.Count();
      member_->bytes_read = reader.BytesRead();
      out_.End(std::move(*member_));
      member_.reset();
      return true;
    }

    const FilterVisitor& run_;
    FilterSearch& search_;
    RecordingSink& sink_;
    HitRecorder& out_;
    ListEnd& end_;
    bool archive_ = false;           // the file is an archive, walked here
    std::optional<ListEnd> member_;  // the end of its member being searched
  };

  // The file `list` a pool thread left to its turn, walked here as the thread looked at it,
  // or opened again by its name where the thread did not keep it open.
  bool WalkHandedBack(const FoundList& list, ListEnd& end) {
    Descriptor reopened;
    if (!end.opened) {
      const int fd = OpenFound(list.name, false);
      int err = fd < 0 ? errno : 0;
      reopened.Reset(fd);
      if (err == 0) err = OpenList(fd, list, true, end.opened.emplace());
      if (err != 0) {
        Fail(list.name, ListFailure::System(err));
        return true;
      }
    }
    at_turn_ = true;
    const bool go_on = WalkOpenedList(*end.opened, turn_reader_, *this);
    at_turn_ = false;
    return go_on;
  }

  // True when `source` ended before the piece threshold; its bytes are in `bytes` either way.
  bool ReadWhole(ByteSource& source, std::string& bytes, std::optional<ListFailure>& failed) {
    if (!scratch_) scratch_ = std::make_unique<char[]>(kReadSize);
    for (;;) {
      std::size_t n = 0;
      try {
        n = source.Read(scratch_.get(), kReadSize);
      } catch (ListFailure& failure) {
        failed = std::move(failure);
        return false;
      }
      if (n == 0) return true;
      bytes.append(scratch_.get(), n);
      if (bytes.size() >= kWholeListBytes) return false;
    }
  }

  // Shows what is ready at once, then waits while the pool is full; false when --quiet found
  // its hit.
  bool MakeRoom(std::size_t size) {
    while (NextReady()) {
      if (!ShowNext()) return false;
    }
    if (tasks_->HasRoom(size)) return true;
    // Full: half the lists waiting are shown before more are added, so that this thread and
    // the pool's wake each other up once for many lists, not for each.
    const std::size_t keep = waiting_.size() / 2;
    while (waiting_.size() > keep || !tasks_->HasRoom(size)) {
      if (!ShowNext()) return false;
    }
    return true;
  }

  // Whether the first list waiting can be shown without waiting for its search.
  bool NextReady() const {
    return !waiting_.empty() && (waiting_.front().failure || tasks_->FrontDone());
  }

  // The first list waiting: its failure, or its hits as its pool thread finds them.
  bool ShowNext() {
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    if (next.failure) {
      Fail(next.list.name, *next.failure);
      return true;
    }
    if (!next.batch.empty()) return ShowBatch(next.batch);
    if (progress_ != nullptr) progress_->Reading(next.list.name);
    printer_.Start(next.list.name, next.list.in_collection);
    bool more = true;
    ListEnd end;
    tasks_->TakeFront([&](ListRecords& records) {
      for (std::size_t i = 0; more && i < records.hits.Size(); ++i) {
        more = records.hits.Show(i, printer_);
      }
      if (records.end) end = std::move(*records.end);
    });
    // Done also when its walk stops.
    const ListDone done(progress_);
    return Ended(next.list, end);
  }

  // A list found before, done on the progress line when this goes.
  class ListDone {
   public:
    explicit ListDone(ProgressLine* line) : line_(line) {}
    ~ListDone() {
      if (line_ != nullptr) line_->Done();
    }
    ListDone(const ListDone&) = delete;
    ListDone& operator=(const ListDone&) = delete;

   private:
    ProgressLine* line_;
  };

  // A list on the progress line, found and being read while this lives, then done.
  class ListProgress {
   public:
    ListProgress(ProgressLine* line, const std::string& name, bool found = true) : done_(line) {
      if (line == nullptr) return;
      if (found) line->Found();
      line->Reading(name);
    }

   private:
    ListDone done_;
  };

  static constexpr std::size_t kPieceSize = PieceSettings{}.piece_size;
  // A list this long is searched at its turn, in pieces where it can be.
  static inline const std::size_t kWholeListBytes = PieceSettings{}.threshold;
  // The bytes of the files of a folder handed to a worker at once: one wake-up for many small
  // lists, and never more than a share of the work.
  static constexpr std::uint64_t kBatchBytes = std::uint64_t{1} << 20;
  // What a file costs at least, in bytes read: its open and its first read.
  static constexpr std::uint64_t kOpenBytes = std::uint64_t{16} << 10;

  // Standard output's file, where searching it would read what the run writes there: a
  // regular file being appended to, or not empty (grep's rule). None for output without
  // lines, which cannot grow the list.
  struct OutputFileId {
    dev_t dev;
    ino_t ino;
  };
  static std::optional<OutputFileId> OutputFile(const FilterCommand& command) {
    if (command.output != FilterOutput::kLines) return std::nullopt;
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    if (st.st_size == 0 && (flags < 0 || (flags & O_APPEND) == 0)) return std::nullopt;
    return OutputFileId{st.st_dev, st.st_ino};
  }
  bool IsTheOutput(const struct stat& st) const {
    return output_ && S_ISREG(st.st_mode) && st.st_dev == output_->dev && st.st_ino == output_->ino;
  }

  const FilterCommand& command_;
  DescriptorBudget& budget_;
  FilterSearch search_;
  GrepPrinter& printer_;
  Messages& messages_;
  ProgressLine* progress_;
  std::deque<Waiting> waiting_;
  WorkerStore workers_;
  std::unique_ptr<char[]> scratch_;
  std::vector<FoundList> batch_;   // files taken from folders, not yet handed to a worker
  std::uint64_t batch_bytes_ = 0;  // their sizes
  TextReader turn_reader_;         // for an archive a pool thread left to its turn
  bool at_turn_ = false;           // such an archive is being walked: its lists are searched here
  bool hands_back_open_ = false;   // a worker keeps a file open for its turn
  bool found_before_ = false;      // the list searched next here is on the progress line already
  bool errors_ = false;
  std::optional<OutputFileId> output_;
  std::unique_ptr<ListTasks> tasks_;  // last: its tasks end before what they use goes
};

// The exchange file's table, or nullopt after its one-line stop.
std::optional<ExchangeTable> LoadExchangeTable(const FilterCommand& command, Messages& messages) {
  // Its stops say which file it is, and where the program looked for it.
  const auto say = [&](const std::string& name, const std::string& reason) {
    messages.Write(name + (command.exchange_file ? " (the exchange file)"
                                                 : " (the exchange file, looked for in the working "
                                                   "folder; give another with --xch FILE)"),
                   reason);
  };
  ExchangeFile file;
  const bool opened =
      command.exchange_file ? file.Open(*command.exchange_file) : OpenWorkingExchangeFile(file);
  if (!opened) {
    // Neither name is there: the first is the one to tell of.
    const bool missing = !command.exchange_file && file.Error() == ENOENT;
    say(missing ? std::string(kExchangeFileName) : file.Name(), std::strerror(file.Error()));
    return std::nullopt;
  }
  file.SkipByteOrderMark();
  ExchangeTable table;
  ExchangeListVerdict verdict;
  try {
    verdict = ReadExchangeList(file, table);
  } catch (const IoFailure&) {
    say(file.Name(), std::strerror(file.Error() != 0 ? file.Error() : EIO));
    return std::nullopt;
  }
  switch (verdict.kind) {
    case ExchangeListVerdict::Kind::kOk:
      return table;
    case ExchangeListVerdict::Kind::kBadLine:
      say(file.Name(), "Invalid Number " + verdict.text.Str() + " At Line Number " +
                           std::to_string(verdict.lineNumber));
      return std::nullopt;
    case ExchangeListVerdict::Kind::kNotSetUp:
      break;
  }
  say(file.Name(), "not setup properly");
  return std::nullopt;
}

// A run that cannot go on: what it found is sent, then `text` told.
void TellAfterOutput(StandardOutput& out, ProgressLine* progress, const std::string& text) {
  try {
    out.Flush();
  } catch (const WriteFailure&) {
  }
  Messages(nullptr, progress).Tell(text);
}

// What -o shows of a hit line of `job`, and colour highlights.
MatchParts PartsOf(const FilterCommand& command, const FilterJob& job, const ExchangeTable* table) {
  if (const std::optional<NumberQuery> numbers = NumbersAsked(command, job, table)) {
    return MatchParts::OfNumbers(*numbers);
  }
  if (const auto* area = std::get_if<AreaCodeJob>(&job)) {
    return MatchParts::OfClassicAreaCode(area->area_code.View());
  }
  if (const auto* local = std::get_if<LocalJob>(&job)) {
    return MatchParts::OfClassicExchanges(table->Exchanges, table->HomeAreaCode.View(),
                                          ExchangeRuleFor(*local));
  }
  const TextJob& text = std::get<TextJob>(job);
  if (!text.word_mode) return MatchParts::OfText(text.text.View());
  return command.classic ? MatchParts::OfClassicWord(text.text.View())
                         : MatchParts::OfWord(text.text.View());
}

// What -o shows of a hit line, and colour highlights, by the rules of the jobs: none without
// either.
std::optional<MatchParts> PartsShown(const FilterCommand& command, const ExchangeTable* table,
                                     bool colored) {
  if (!command.only_matching && !colored) return std::nullopt;
  if (command.jobs.size() == 1) return PartsOf(command, command.jobs.front(), table);
  std::vector<MatchParts> parts;
  for (const FilterJob& job : command.jobs) parts.push_back(PartsOf(command, job, table));
  return MatchParts::OfAny(std::move(parts));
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
  // As grep: no list is read for no lines, unless -L is to name the lists.
  if (command.max_count == 0 && command.output != FilterOutput::kFilesWithoutMatch) {
    return exit_status::kNothingFound;
  }
  // Every line would be lost: said before any list is read. --quiet writes nothing there.
  if (command.output != FilterOutput::kQuiet && !IsOpenForWriting(STDOUT_FILENO)) {
    Messages(nullptr, nullptr).Write("write error", std::strerror(EBADF));
    return exit_status::kError;
  }
  StandardOutput out(Display::Of(STDOUT_FILENO));
  using Wanted = ProgressDisplay::Wanted;
  const Wanted wanted =
      !command.progress ? Wanted::kAuto : (*command.progress ? Wanted::kAlways : Wanted::kNever);
  const std::unique_ptr<ProgressDisplay> display = ProgressDisplay::ForStandardError(wanted);
  ProgressLine* const progress = display ? &display->Line() : nullptr;
  Messages messages(&out, progress);
  std::optional<ExchangeTable> table;
  if (std::any_of(command.jobs.begin(), command.jobs.end(),
                  [](const FilterJob& job) { return std::holds_alternative<LocalJob>(job); })) {
    table = LoadExchangeTable(command, messages);
    if (!table) return exit_status::kError;
  }
  const bool colored = command.color == ColorWhen::kAlways ||
                       (command.color == ColorWhen::kAuto && out.Shown().terminal);
  const std::optional<MatchParts> parts = PartsShown(command, table ? &*table : nullptr, colored);
  PrinterOutput printed(out, messages);
  GrepPrinter printer(FormatFor(command, out.Shown(), colored, parts ? &*parts : nullptr), printed,
                      progress);
  // The walk keeps its own descriptors; the lists the pool's threads open share the rest.
  const std::size_t free_descriptors = DescriptorBudget::FreeDescriptors();
  DescriptorBudget budget(free_descriptors, WalkDescriptors::For(free_descriptors, nullptr).Most());
  WorkerPool::OfProcess().LimitThreads(ListThreads(command, budget));
  FilterVisitor visitor(command, table ? &*table : nullptr, printer, messages, progress, budget);
  try {
    WalkLists(command.lists, visitor, WalkDescriptors::For(free_descriptors, &budget));
    visitor.ShowWaiting();
    out.Flush();
  } catch (const WriteFailure& failure) {
    // A reader that went away (| head) took what it wanted: no word about it, and no failure
    // for a pipeline to see, unless an error came before.
    if (failure.err == EPIPE) return visitor.Errors() ? exit_status::kError : exit_status::kSuccess;
    Messages(nullptr, progress).Write("write error", std::strerror(failure.err));
    return exit_status::kError;
  } catch (const std::bad_alloc&) {
    // The lines found before go out first, as before any other message.
    TellAfterOutput(out, progress, "out of memory");
    return exit_status::kError;
  } catch (const std::system_error& failure) {
    TellAfterOutput(out, progress, "cannot start a thread: " + failure.code().message());
    return exit_status::kError;
  }
  if (printer.QuietHit()) return exit_status::kSuccess;
  if (visitor.Errors()) return exit_status::kError;
  return printer.Selected() ? exit_status::kSuccess : exit_status::kNothingFound;
}

}  // namespace dialsift
