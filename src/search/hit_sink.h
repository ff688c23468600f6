// Where a search's hits go: the result file, the console echo and the progress mark. A scan
// finds lines and hands them here; it knows nothing of output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result_file.h"
#include "console/console.h"
#include "text/text_file.h"

namespace dialsift {

/// The progress mark's shapes: it moves one shape every `period` lines.
inline constexpr std::string_view kSpinnerShapes = "\\|/-\\|/-";

/// Lines per step of the progress mark in the area-code and local searches.
inline constexpr int kAreaCodePeriod = 200;
inline constexpr int kLocalPeriod = 200;
/// Lines per step of the progress mark in the text search.
inline constexpr int kTextPeriod = 150;

/// What a search found: its result file's name, and whether anything was saved there.
struct SearchOutcome {
  std::string result_name;
  bool found = false;
};

/// The mark shown before line `line_number` (from 1) is read, moving every `period` lines.
char SpinnerShapeBefore(std::uint64_t line_number, int period);

/// Owns one search's result file and what the console shows of the search.
class HitSink {
 public:
  /// Starts the result file `result_name` (an earlier file of that name stays until the
  /// end); throws the write-protected Stop on a read-only disk (other failures surface at
  /// the first write or the close). Lines get the line end of `list`'s first line.
  HitSink(Console& console, const TextReader& list, std::string result_name, int period);

  /// Whether Progress shows anything: where not, a scan need not count lines.
  bool CountsLines() const { return console_.ShowsProgress(); }
  /// The progress mark as it stands before line `line_number` (from 1) is read.
  void Progress(std::uint64_t line_number);
  /// Sends what the console holds; called before each read of the list, so output keeps up
  /// with a slow list and an interrupt loses little.
  void BeforeRead() { console_.Flush(); }

  /// An area-code hit: the mark wiped, the line to the result file, then to the console.
  void AreaCodeHit(std::string_view line);
  /// A text hit: the line to the console over the mark, then to the result file.
  void TextHit(std::string_view line);
  /// The next exchange hit opens a group: an empty line before it, on both.
  void OpenGroup() { group_open_ = true; }
  /// An exchange hit: the mark wiped, the line to the result file and the console.
  void ExchangeHit(std::string_view line);

  /// After hits, puts the result file in place and shows "Saved List to " + its name under
  /// the last mark, or with `wipe_mark` in place of it; without, leaves no result.
  SearchOutcome Finish(bool wipe_mark);

 private:
  void WriteResultLine(std::string_view line);

  Console& console_;
  const TextReader& list_;
  ResultFile result_;
  std::string result_name_;
  int period_;
  bool found_ = false;
  bool group_open_ = false;
};

}  // namespace dialsift
