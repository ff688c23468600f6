/*
 * Turns a system error into a numbered failure with a readable location, and that number into an
 * exit status.
 */
#include "base/io_failure.h"

#include <cerrno>
#include <cstring>

namespace dialsift {

int RuntimeErrorNumber(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return exit_status::kDiskFull;
    case EROFS:
      return exit_status::kWriteProtected;
    default:
      // The status must fit a process exit code and must never read as success.
      return err > 0 && err < 256 ? err : 255;
  }
}

int ExitStatusOf(const IoFailure& failure) {
  // EPERM, 1 on Linux, passes through RuntimeErrorNumber unchanged; without this it would exit as
  // an empty search.
  return failure.code == exit_status::kNothingFound ? exit_status::kError : failure.code;
}

IoFailure MakeIoFailure(int code, int err, std::string_view operation, std::string_view name) {
  std::string location(operation);
  location += ' ';
  location += name;
  location += " (";
  location += std::strerror(err);
  location += ')';
  return IoFailure{code, std::move(location), err};
}

IoFailure MakeIoFailure(int err, std::string_view operation, std::string_view name) {
  // A quota error gets the disk-full number, but `err` goes along unmapped, so the location still
  // gives the exact reason.
  return MakeIoFailure(RuntimeErrorNumber(err), err, operation, name);
}

}  // namespace dialsift
