// A search's result file: whole or not there. The hits go to a temporary beside the file
// and take its name only when the search ends with hits; until then, and after any failure
// or interrupt, an earlier file of that name stays as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "base/descriptor.h"

namespace dialsift {

/// How a result reaches its name.
enum class ResultWay {
  /// Nothing there, or a regular file (through links): a temporary renamed over it.
  kReplace,
  /// A device, FIFO or socket (through links): written as it is, never replaced; a FIFO
  /// waits for its reader at the first write.
  kWriteThrough,
  /// Cannot be written (a folder, a name that cannot be looked up): told at the first write
  /// or the close.
  kCannotCreate,
};

/// The way the result `name` is written, and for kCannotCreate the system error to tell.
struct ResultPlan {
  ResultWay way = ResultWay::kReplace;
  int error = 0;
  /// Written through to a FIFO, which is opened at the first write.
  bool fifo = false;
};

/// Decides how the result `name` is written, from what stands at that name now.
ResultPlan PlanResult(const std::string& name);

/// After a search that found nothing: a regular file or a symbolic link at `name` is
/// removed (scripts test for the file); anything else there is left, and nothing truncated.
void RemoveEmptyResult(const std::string& name);

/// One search's result file, written as PlanResult decides. Destroyed before Commit, it
/// removes its temporary and leaves the earlier file. Failures throw IoFailure naming the
/// result, never the temporary.
class ResultFile {
 public:
  /// Outcome of Create: only the read-only disk is told apart; a result that cannot be
  /// made fails at its first write (105) or its close (103).
  enum class Created { kOk, kWriteProtected };

  /// Names the result; nothing is made yet.
  explicit ResultFile(std::string name);
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;

  /// Makes the temporary, or opens what is written through.
  Created Create();
  /// The line end of every line, those already written included; the first call decides.
  /// Lines written before it wait in memory.
  void SetLineEnd(std::string_view end);
  /// Adds `line` and its line end.
  void WriteLine(std::string_view line);
  /// Adds `lines`, whole lines each ended with the line end, once it is set.
  void WriteLines(std::string_view lines);
  /// After hits: the result takes its name whole (CR LF line ends, if none was set), without
  /// a sync: a result can be made again. From just before it is in place, the interrupt
  /// signals are held for the rest of the process: the run then ends as a finished one.
  void Commit();
  /// After no hits: a failed creation is told (103), the temporary goes, and the name is
  /// left as RemoveEmptyResult leaves it.
  void RemoveEmpty();

 private:
  // A write to a result that was never made is told as such.
  void ThrowUnlessOpen() const;
  // Adds `bytes` to the file written through.
  void Put(std::string_view bytes);
  void Flush();
  void CloseThrough();
  [[noreturn]] void ThrowNotOpen(int code, std::string_view operation) const;

  std::string name_;
  std::optional<AtomicFile> replacement_;
  Descriptor through_;    // the file written through, when not replaced
  bool fifo_ = false;     // written through is a FIFO, opened at the first write
  int create_error_ = 0;  // why the result could not be made, when it could not
  std::string pending_;   // bytes for the file written through
  std::string line_end_;
  bool line_end_set_ = false;
  std::vector<std::string> waiting_;  // lines written before their line end was known
};

}  // namespace dialsift
