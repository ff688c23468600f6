// Fast scans for line ends in a run of bytes: the hot loop of every search.
#pragma once

#include <cstddef>

#include "text/byte_sieve.h"

namespace dialsift {

/// The places where a CR or LF stands.
inline constexpr ByteSieve kLineEnds = [] {
  ByteSieve sieve;
  sieve.IsOneOf(0, {'\r', '\n'});
  return sieve;
}();

/// The first CR or LF in [p, end), or `end`.
inline const char* FindLineEnd(const char* p, const char* end) {
  const char* const e = SieveWalk(kLineEnds, p, end).Next();
  return e != nullptr ? e : end;
}

/// The last CR or LF in [begin, end), or nullptr.
inline const char* FindLastLineEnd(const char* begin, const char* end) {
  return LastPlace(kLineEnds, begin, end);
}

/// The start of the line after the line end at `e` (a CR, a LF, or `end` for a line that ends
/// with the run): a CR LF is one line end, so both are stepped over when both are in the run.
inline const char* SkipLineEnd(const char* e, const char* end) {
  if (e >= end) return end;
  return *e == '\r' && e + 1 < end && e[1] == '\n' ? e + 2 : e + 1;
}

/// Steps over line ends in bytes that come in runs, one read after another: a CR that ends
/// one run and a LF that starts the next are one line end, as if the runs were one.
class LineEndStepper {
 public:
  /// The start of a run: past its first byte when that is the LF of a CR that ended the run
  /// before. An empty run leaves the question open.
  const char* StartOfRun(const char* p, const char* end) {
    if (p == end || !cr_ended_run_) return p;
    cr_ended_run_ = false;
    return *p == '\n' ? p + 1 : p;
  }
  /// SkipLineEnd at `e`, a CR or LF of a run that ends at `end`, noting a CR that ends it.
  const char* Skip(const char* e, const char* end) {
    cr_ended_run_ = *e == '\r' && e + 1 == end;
    return SkipLineEnd(e, end);
  }
  /// As if a run before had ended with a CR.
  void NoteCrEndedRun() { cr_ended_run_ = true; }

 private:
  bool cr_ended_run_ = false;
};

/// The number of lines in a run of whole lines [begin, end), a last line without its end
/// included: CR, LF and CR LF each end one.
inline std::size_t CountLines(const char* begin, const char* end) {
  if (begin == end) return 0;
  const std::size_t ends = CountLineEnds(begin, end);
  const char last = end[-1];
  return ends + (last == '\r' || last == '\n' ? 0 : 1);
}

}  // namespace dialsift
