// The run state: one instance for the whole run, shared by run control and the searches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "text/short_text.h"
#include "text/text_file.h"

namespace dialsift {

/// Everything a run knows; set up by run control before any search starts.
struct RunState {
  explicit RunState(Console& console_in) : console(console_in) {}

  /// Where everything the run shows goes.
  Console& console;
  /// The words of the command tail; Arguments[0] is argument 1.
  std::vector<std::string> Arguments;
  /// Argument 1 exactly as typed: the list file's name.
  std::string ListName;
  /// The key the search works on: argument 2 upper-cased, assembled for a text search, and
  /// replaced by the home area code in the local search.
  ShortText SearchKey;
  /// Argument 2 passed the numeric test: an area-code search.
  bool AreaCodeMode = false;
  /// Argument 2 is "NA": a local search without the home area code.
  bool AnyAreaCodeMode = false;
  /// Argument 2 begins with a double quote: a text search.
  bool TextMode = false;
  /// At least one hit has been written (the exchange check uses it for its own answer).
  bool Found = false;
  /// Progress mark state.
  std::int16_t SpinnerIndex = 0;
  std::int16_t LineCounter = 0;
  /// The list file, open from RunSearch to FinishSearch.
  TextReader ListFile;
  /// The local search's result name, kept for the end of the run.
  std::string LocalResultName;
  /// The next exchange hit opens its group.
  bool FirstHitOfGroup = false;

  /// Number of words on the command tail.
  int ArgumentCount() const { return static_cast<int>(Arguments.size()); }
  /// Argument `n` (1-based); empty text when absent.
  std::string_view Argument(int n) const {
    return n >= 1 && n <= ArgumentCount() ? std::string_view(Arguments[n - 1]) : std::string_view();
  }
};

}  // namespace dialsift
