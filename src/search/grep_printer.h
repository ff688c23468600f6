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
/// Whether the search of a list goes on after its `hits`-th hit line: as GoesOnAfterHit, and
/// not past `max_count`.
bool GoesOnAfter(FilterOutput output, const std::optional<std::uint64_t>& max_count,
                 std::uint64_t hits);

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
  /// grep's colours, as GREP_COLORS has them by default.
  bool colored = false;
  /// How standard output shows the bytes of lists and names.
  Display display;
  /// The parts of a hit line, for -o and for colour; none where the job has no parts. Must
  /// outlive the printer.
  const MatchParts* parts = nullptr;
};

/// Where the printer's bytes and messages go.
class GrepOutput {
 public:
  virtual ~GrepOutput() = default;
  /// The bytes not yet sent, to which the printer appends whole lines.
  virtual std::string& Buffer() = 0;
  /// After each line appended: the owner may send what is buffered.
  virtual void LineDone() = 0;
  /// A line on standard error about list `name`: "NAME: reason", the name shown safely.
  virtual void Message(std::string_view name, std::string_view reason) = 0;
};

/// Shows the filter form's hits, list after list: through the Sink interface for a list
/// searched on this thread, or through Start, Hit, AddCount and End for one whose hits were
/// found elsewhere. Every call from one thread.
class GrepPrinter final : public Sink {
 public:
  /// `progress`, where there is one, hears of the bytes read.
  GrepPrinter(const GrepFormat& format, GrepOutput& out, ProgressLine* progress)
      : format_(format), out_(out), progress_(progress) {}

  /// The list whose hits come next: `name` as output names it, and whether it is part of a
  /// collection (its hits then want its name under NamePrefix::kAuto).
  void Start(std::string_view name, bool in_collection);
  /// A hit of the list started (kBinaryHit and kNotice as above); false when the list need not
  /// be read further.
  bool Hit(std::string_view line, std::uint64_t line_number);
  /// For FilterOutput::kCount: `hits` more hits of the list started, found elsewhere.
  void AddCount(std::uint64_t hits);
  /// The list started has had all its hits.
  void End();

  /// Whether any list had a hit.
  bool Selected() const { return selected_; }
  /// FilterOutput::kQuiet found its hit: nothing more to search.
  bool QuietHit() const { return quiet_hit_; }

  /// The list started, read here: its bytes go to the progress line as they are read.
  void Begin(const TextReader& list) override;
  bool Matched(std::string_view line, std::uint64_t line_number, std::size_t group) override;
  void Progress(std::uint64_t line_number, bool read_next) override;
  bool ProgressEveryLine() const override { return false; }
  /// End().
  void Finish(const TextReader& list) override;

 private:
  void WritePrefix(std::string& to) const;
  void WriteName(std::string& to, char after) const;
  void WriteLine(std::string& to, std::string_view line) const;
  void Coloured(std::string& to, std::string_view sgr, std::string_view text) const;
  void Separator(std::string& to) const;

  GrepFormat format_;
  GrepOutput& out_;
  ProgressLine* progress_;
  std::string name_;  // of the list started
  const TextReader* reader_ = nullptr;
  std::uint64_t bytes_told_ = 0;  // of the list's bytes, to the progress line
  std::uint64_t count_ = 0;
  bool named_ = false;
  bool selected_ = false;
  bool quiet_hit_ = false;
};

}  // namespace dialsift
