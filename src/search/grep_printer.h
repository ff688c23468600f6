// The filter form's way of showing a search, as grep shows one: each hit line with its list's
// name and its number where asked, or a count, or the list's name alone; grep's colours; the
// bytes of a list shown safely on a terminal. It formats; its owner sends the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/progress_line.h"
#include "search/number_search.h"
#include "search/sink.h"
#include "text/text_file.h"

namespace dialsift {

/// What the filter form writes for the lists it searches.
enum class FilterOutput {
  /// Every hit line.
  kLines,
  /// The number of hit lines of each list.
  kCount,
  /// The names of the lists with a hit.
  kFilesWithMatches,
  /// The names of the lists without one.
  kFilesWithoutMatch,
  /// Nothing: the status alone, the search ending at the first hit.
  kQuiet,
};

/// Whether hits and counts are preceded by the list's name.
enum class NamePrefix {
  /// When more than one list is searched, or a folder or an archive with members is given.
  kAuto,
  kAlways,
  kNever,
};

/// Where text goes to a terminal, and how it is shown there.
struct Display {
  bool terminal = false;
  bool utf8 = false;

  /// How `fd` is shown: raw, or safely where it is a terminal.
  static Display Of(int fd);

  /// `text` (a list's line or a name) as this display is sent it.
  void Append(std::string& out, std::string_view text) const;
};

/// Line numbers no list reaches, which stand for what is told of a list among its hits: its
/// first hit when it is no text (the line not shown), and a message about it (the line is the
/// message).
inline constexpr std::uint64_t kBinaryHit = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint64_t kNotice = kBinaryHit - 1;

/// Whether the search of a list goes on after a hit: not when one hit says all there is to say.
bool GoesOnAfterHit(FilterOutput output);

/// Where the search of one list ends, as grep ends it: after a hit where one says all there
/// is to say, else after the last hit line -m allows and the after-context owed to it.
class ListStop {
 public:
  ListStop(FilterOutput output, std::optional<std::uint64_t> max_count, std::uint64_t after)
      : output_(output), max_count_(max_count), after_(after) {}

  /// A list begins.
  void Restart() { *this = ListStop(output_, max_count_, after_); }
  /// Whether a line the search finds is still a hit; past -m's last it is after-context.
  bool TakesHits() const { return !max_count_ || hits_ < *max_count_; }
  /// Counts a hit, line `line_number`: whether the search goes on.
  bool Hit(std::uint64_t line_number);
  /// `hits` more hits, found elsewhere.
  void Add(std::uint64_t hits) { hits_ += hits; }
  /// Whether the search goes on after line `line_number`, a line around the hits.
  bool GoesOnAfterContext(std::uint64_t line_number) const {
    return TakesHits() || line_number < owed_until_;
  }
  /// Whether line `line_number` is owed to a hit before it as after-context.
  bool Owes(std::uint64_t line_number) const { return line_number <= owed_until_; }
  std::uint64_t Hits() const { return hits_; }

 private:
  FilterOutput output_;
  std::optional<std::uint64_t> max_count_;
  std::uint64_t after_;
  std::uint64_t hits_ = 0;
  std::uint64_t owed_until_ = 0;  // the last line owed to the last hit
};

/// The lines around each hit that `output` shows: `asked` for the hit lines, none otherwise.
LineContext ContextShown(FilterOutput output, const LineContext& asked);

/// How the hits are shown: fixed for the run before its first list.
struct GrepFormat {
  FilterOutput output = FilterOutput::kLines;
  NamePrefix names = NamePrefix::kAuto;
  /// -n: each line's number after the name.
  bool line_numbers = false;
  /// -o: the parts of each hit line, one to a line, in place of the line.
  bool only_matching = false;
  /// -v: the hit lines are those the job does not find, so they have no parts to highlight.
  bool invert_match = false;
  /// -Z: a NUL after each name in place of what follows it.
  bool null_after_name = false;
  /// -s: the messages about a list told among its hits are not shown.
  bool no_messages = false;
  /// -m: a list's hits end after this many.
  std::optional<std::uint64_t> max_count;
  /// -A, -B, -C: the lines shown around each hit line.
  LineContext context;
  /// "--" between groups of lines shown that do not touch: where a context was asked for,
  /// even of no lines.
  bool group_separators = false;
  /// grep's colours, as GREP_COLORS has them by default.
  bool colored = false;
  /// How standard output shows the bytes of lists and names.
  Display display;
  /// The parts of a hit line, for -o and for colour; none where the job has no parts. Must
  /// outlive the printer.
  const MatchParts* parts = nullptr;
};

/// How one list's lines are shown: the run's format and the list's name. Every call is
/// const, so the threads that find a list's hits can make their bytes while the printer shows
/// another list's.
class GrepLines {
 public:
  /// The lines of the list `name`, with its name before each where `named`; `format` must
  /// outlive this.
  GrepLines(const GrepFormat& format, std::string_view name, bool named)
      : format_(&format), name_(name), named_(named) {}
  /// The lines of the list `name`, named as `format` names a list that is part of a
  /// collection or not (`in_collection`).
  static GrepLines Of(const GrepFormat& format, std::string_view name, bool in_collection);

  /// Line `line_number`, a hit (after ':') or a line around one (after '-'), as shown: the
  /// line, or under -o a line for each part of a hit and nothing for a line around one.
  void AppendLine(std::string& to, std::string_view line, std::uint64_t line_number,
                  char separator) const;
  /// "--" and a line end, between groups of lines that do not touch.
  void AppendGroupSeparator(std::string& to) const;
  /// The list's name, then `after` (a separator where it is a colon or a dash), or a NUL in
  /// its place under -Z.
  void AppendName(std::string& to, char after) const;
  /// The list's name and `separator`, where its lines are named.
  void AppendPrefix(std::string& to, char separator) const;
  /// Whether a hit line's bytes depend on nothing but the line and its number: no lines
  /// around the hits, no "--" between them, each hit line shown as it comes.
  bool ShowsHitsAlone() const;
  /// The list's name.
  const std::string& Name() const { return name_; }

 private:
  void AppendText(std::string& to, std::string_view line, bool highlight) const;
  void Coloured(std::string& to, std::string_view sgr, std::string_view text) const;
  void Separator(std::string& to, char separator) const;

  const GrepFormat* format_;
  std::string name_;
  bool named_;
};

/// The bytes of a hit line as `lines` shows it, for the printer's one output.
class GrepHitFormat final : public HitFormat {
 public:
  explicit GrepHitFormat(const GrepLines& lines, bool numbered)
      : lines_(lines), numbered_(numbered) {}
  bool NeedsStart() const override { return numbered_; }
  void Append(std::string_view line, std::uint64_t line_number, std::optional<LineEnd> line_end,
              std::string& out) const override;

 private:
  const GrepLines& lines_;
  bool numbered_;
};

/// Where the printer's bytes and messages go.
class GrepOutput {
 public:
  virtual ~GrepOutput() = default;
  /// The bytes not yet sent, to which the printer appends whole lines: the same string for the
  /// printer's life.
  virtual std::string& Buffer() = 0;
  /// How many bytes buffered after a line make the printer call Send: 0 for every line.
  virtual std::size_t SendAt() const = 0;
  /// Sends what is buffered.
  virtual void Send() = 0;
  /// Sends what is buffered, then `bytes` as they stand.
  virtual void SendWith(std::string_view bytes) = 0;
  /// A line on standard error about list `name`: "NAME: reason", the name shown safely.
  virtual void Message(std::string_view name, std::string_view reason) = 0;
};

/// Shows the filter form's hits, list after list: through the Sink interface for a list
/// searched on this thread, or through Start, Hit, Context, AddCount and End for one whose
/// hits were found elsewhere. The lines around the hits come in list order among them, from
/// the pieces of a list in turn: a line may come again, or come though no hit wants it (the
/// last lines of a piece), and only those within the context of a hit are shown; it keeps at
/// most `before` of them. Every call from one thread.
class GrepPrinter final : public Sink {
 public:
  /// `progress`, where there is one, hears of the bytes read.
  GrepPrinter(const GrepFormat& format, GrepOutput& out, ProgressLine* progress)
      : format_(format),
        context_(ContextShown(format.output, format.context)),
        out_(out),
        to_(out.Buffer()),
        send_at_(out.SendAt()),
        progress_(progress),
        lines_(format_, {}, false),
        hit_format_(lines_, format.line_numbers),
        stop_(format.output, format.max_count, context_.after) {}
  // Its lines' format points into it.
  GrepPrinter(const GrepPrinter&) = delete;
  GrepPrinter& operator=(const GrepPrinter&) = delete;

  /// The list whose hits come next: `name` as output names it, and whether it is part of a
  /// collection (its hits then want its name under NamePrefix::kAuto).
  void Start(std::string_view name, bool in_collection);
  /// A hit of the list started (kBinaryHit and kNotice as above); false when the list need not
  /// be read further.
  bool Hit(std::string_view line, std::uint64_t line_number);
  /// For FilterOutput::kCount: `hits` more hits of the list started, found elsewhere.
  void AddCount(std::uint64_t hits);
  /// Hit lines of the list started, `hits` of them, made elsewhere by GrepLines as Hit would
  /// show them; only where GrepLines::ShowsHitsAlone holds.
  void Shown(std::string_view bytes, std::uint64_t hits);
  /// The list started has had all its hits.
  void End();
  /// How the hits are shown, for the whole run.
  const GrepFormat& Format() const { return format_; }

  /// Whether any list had a hit.
  bool Selected() const { return selected_; }
  /// FilterOutput::kQuiet found its hit: nothing more to search.
  bool QuietHit() const { return quiet_hit_; }

  /// The list started, read here: its bytes go to the progress line as they are read.
  void Begin(const TextReader& list) override;
  bool Matched(std::string_view line, std::uint64_t line_number, std::size_t group) override;
  void Progress(std::uint64_t line_number, bool read_next) override;
  bool ProgressEveryLine() const override { return false; }
  /// Where a hit line's bytes need nothing but the line and its number (and -m counts no hits).
  const HitFormat* Formatter() const override;
  bool Formatted(const FormattedHits& hits) override;
  LineContext ContextWanted() const override { return context_; }
  /// A line around the hits of the list started: shown if a hit wants it, else kept while a
  /// hit after it may.
  bool Context(std::string_view line, std::uint64_t line_number) override;
  /// End().
  void Finish(const TextReader& list) override;

 private:
  // A line kept for the context before a hit.
  struct Kept {
    std::uint64_t number = 0;
    std::string line;
  };

  // After each line.
  void LineDone() {
    if (to_.size() >= send_at_) out_.Send();
  }
  void ShowLine(std::string_view line, std::uint64_t line_number, char separator);
  void ShowKept(std::uint64_t hit_number);
  void Keep(std::string_view line, std::uint64_t line_number);

  GrepFormat format_;
  LineContext context_;
  GrepOutput& out_;
  std::string& to_;      // out_'s buffer
  std::size_t send_at_;  // out_'s
  ProgressLine* progress_;
  GrepLines lines_;  // of the list started
  GrepHitFormat hit_format_;
  const TextReader* reader_ = nullptr;
  std::uint64_t bytes_told_ = 0;  // of the list's bytes, to the progress line
  ListStop stop_;
  std::uint64_t last_shown_ = 0;  // the number of the list's last line shown, 0 for none yet
  bool shown_any_ = false;        // a line of any list was shown
  std::vector<Kept> kept_;        // a ring of the last lines kept, at most context_.before
  std::size_t kept_first_ = 0;    // where its oldest stands
  std::size_t kept_count_ = 0;
  bool selected_ = false;
  bool quiet_hit_ = false;
};

}  // namespace dialsift
