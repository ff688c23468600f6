// A run ended early on an error the program reports itself: what the lower layers raise and
// run control shows, in one of two forms, before it ends the run.
#pragma once

#include <string>
#include <vector>

namespace dialsift {

/// Thrown where a run must end with a message; unwinding closes files and removes temporary
/// ones on the way to run control.
struct Stop {
  enum class Form {
    /// The lines, the error tone, a line end and "For help, read DIALSIFT.DOC".
    kHelpHint,
    /// The error tone, then the lines; no help hint.
    kToneFirst,
  };
  Form form;
  std::vector<std::string> lines;
};

/// The read-only disk stop: "*** ERROR ***  Disk Is Write-Protected" and
/// "This program always writes to the disk", after the tone.
inline Stop WriteProtectedStop() {
  return Stop{Stop::Form::kToneFirst,
              {"*** ERROR ***  Disk Is Write-Protected", "This program always writes to the disk"}};
}

}  // namespace dialsift
