// The program's own way of showing a search: each hit echoed to the console and saved to the
// result file, a progress mark while the list is read, and the last word on what was found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result_file.h"
#include "console/console.h"
#include "search/sink.h"
#include "text/text_file.h"

namespace dialsift {

/// The progress mark's shapes: it moves one shape every `period` lines.
inline constexpr std::string_view kSpinnerShapes = "\\|/-\\|/-";

/// The mark shown before line `line_number` (from 1) is read, moving every `period` lines.
char SpinnerShapeBefore(std::uint64_t line_number, int period);

/// What a job fixes of how its search is shown, before the list is read.
struct PrintSettings {
  /// The result file, made at Begin and removed again when nothing is found.
  std::string result_name;
  /// Lines per step of the progress mark.
  int period = 200;
  /// A hit goes to the console first, over the mark; else the mark is wiped and the hit goes
  /// to the result file first.
  bool echo_first = false;
  /// The mark is wiped before "Saved List to" rather than left under it.
  bool wipe_mark_at_end = false;
  /// The line that ends a search that found nothing.
  std::string not_found;
};

/// The bytes of a hit of no group for the classic printer: the line as the result saves it,
/// ended as the list's first line is; its plain console shows the same lines.
class ClassicHitFormat final : public HitFormat {
 public:
  bool NeedsStart() const override { return true; }
  /// The result's lines wait for the list's first line end.
  bool Appends(std::optional<LineEnd> line_end) const override { return line_end.has_value(); }
  void Append(std::string_view line, std::uint64_t line_number, std::optional<LineEnd> line_end,
              std::string& out) const override;
};

/// Shows one search as the program always has: a group opens with an empty line on both the
/// console and the result, whose lines end as the list's first line does.
class ClassicPrinter final : public Sink {
 public:
  /// Shows on `console`; nothing is made before Begin.
  ClassicPrinter(Console& console, PrintSettings settings);

  /// Makes the result's temporary (or opens what is written through); throws the
  /// write-protected Stop on a read-only disk (other failures surface at the first write or
  /// at Finish).
  void Begin(const TextReader& list) override;
  /// Saves and echoes `line`; always goes on.
  bool Matched(std::string_view line, std::uint64_t line_number, std::size_t group) override;
  /// Moves the mark where the console shows it; sends what the console holds before the list
  /// is read again, so output keeps up with a slow list and an interrupt loses little.
  void Progress(std::uint64_t line_number, bool read_next) override;
  /// Where the console shows the mark: it moves as the lines are looked at.
  bool ProgressEveryLine() const override { return shows_progress_; }
  /// Where the console writes text as it stands: a hit of no group is a line on each output.
  const HitFormat* Formatter() const override;
  /// Saves and echoes the hits.
  bool Formatted(const FormattedHits& hits) override;
  /// Gives the result its name whole and says "Saved List to" it, or removes what stands at
  /// the name and shows the not-found line; the mark is wiped either way.
  void Finish(const TextReader& list) override;

  /// Whether anything was saved.
  bool Found() const { return found_; }
  /// The result file's name.
  const std::string& ResultName() const { return settings_.result_name; }

 private:
  // Everything done to the result file is here.
  void CreateResult();
  void WriteResult(std::string_view line);
  void CloseResult();

  Console& console_;
  PrintSettings settings_;
  const TextReader* list_ = nullptr;
  ResultFile result_;
  std::size_t group_ = kNoGroup;
  std::uint64_t marked_line_ = 0;  // the line the mark was last shown for
  bool shows_progress_;
  bool found_ = false;
  ClassicHitFormat format_;
};

}  // namespace dialsift
