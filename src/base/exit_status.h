// The program's exit statuses, named once.
#pragma once

namespace dialsift::exit_status {

/// The usage screen, a search that saved hits, an exchange that is local or the area code.
inline constexpr int kSuccess = 0;
/// A search that found nothing; an exchange that is not local.
inline constexpr int kNothingFound = 1;
/// Every stop the program makes on an error it reports itself.
inline constexpr int kError = 2;

// The fatal I/O stop ends with its error number: the system's error code, or one of these.
/// A write that does not complete: no space, quota or file size limit.
inline constexpr int kDiskFull = 101;
/// Closing a file that is not open (its creation failed).
inline constexpr int kCloseNotOpen = 103;
/// Writing a file that is not open (its creation failed).
inline constexpr int kWriteNotOpen = 105;
/// A write-protected (read-only) disk met where the program does not expect it.
inline constexpr int kWriteProtected = 150;

}  // namespace dialsift::exit_status
