// The failure of a file operation that becomes the fatal I/O stop.
#pragma once

#include <string>
#include <string_view>

#include "base/exit_status.h"

namespace dialsift {

/// A file operation failed in a way the program does not handle itself. Run control reports
/// it as "Runtime error NNN at LOCATION." and ends with ExitStatusOf it.
struct IoFailure {
  int code;
  std::string location;
  /// The system error that caused it.
  int err = 0;
};

/// The exit status of the fatal I/O stop `failure`: its number, but 2 for the numbers 1 and
/// 2, which would read as "nothing found" or as a stop of the program's own.
int ExitStatusOf(const IoFailure& failure);

/// The fatal I/O stop's number for the system error `err`.
int RuntimeErrorNumber(int err);

/// The failure of `operation` ("write to", "read from", ...) on file `name` with system
/// error `err`; the location names both and the system's reason.
IoFailure MakeIoFailure(int err, std::string_view operation, std::string_view name);

/// Like MakeIoFailure, but with the number given rather than derived from `err`.
IoFailure MakeIoFailure(int code, int err, std::string_view operation, std::string_view name);

}  // namespace dialsift
