// The program's exit statuses and the failure that becomes the fatal I/O stop.
#pragma once

#include <string>
#include <string_view>

namespace dialsift {

/// Exit statuses the program ends with.
namespace exit_status {
/// Every outcome the program handles itself, errors included.
inline constexpr int kHandled = 0;
/// A write that does not complete: no space, quota or file size limit.
inline constexpr int kDiskFull = 101;
/// Closing a file that is not open (its creation failed).
inline constexpr int kCloseNotOpen = 103;
/// Writing a file that is not open (its creation failed).
inline constexpr int kWriteNotOpen = 105;
/// A write-protected (read-only) disk met where the program does not expect it.
inline constexpr int kWriteProtected = 150;
}  // namespace exit_status

/// A file operation failed in a way the program does not handle itself. Run control reports
/// it as "Runtime error NNN at LOCATION." and ends with status `code`.
struct IoFailure {
  int code;
  std::string location;
};

/// The fatal I/O stop's number for the system error `err`.
int RuntimeErrorNumber(int err);

/// The failure of `operation` ("write to", "read from", ...) on file `name` with system
/// error `err`; the location names both and the system's reason.
IoFailure MakeIoFailure(int err, std::string_view operation, std::string_view name);

/// Like MakeIoFailure, but with the number given rather than derived from `err`.
IoFailure MakeIoFailure(int code, int err, std::string_view operation, std::string_view name);

}  // namespace dialsift
