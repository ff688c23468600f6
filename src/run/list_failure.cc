/*
 * Turns a failure value into the words a message gives after the list's name. Text() asks Words()
 * for the phrase that fits the kind, then adds the note on an archive cut short. Nothing is stored
 * or printed here, and only the fields a kind's phrase uses are looked at.
 */
#include "run/list_failure.h"

#include <cstdio>
#include <cstring>

namespace dialsift {

namespace {

std::string Words(const ListFailure& f) {
  using Kind = ListFailure::Kind;
  // Built ahead of the switch, though only the kLsarRefused and kUnarFailed phrases end with it; a
  // status of 143 gives "(status 143)".
  const std::string status = "(status " + std::to_string(f.status) + ")";
  switch (f.kind) {
    case Kind::kSystem:
      return std::strerror(f.err);
    case Kind::kFolderMoved:
      return "folder moved while it was searched";
    case Kind::kInputIsOutput:
      return "input file is also the output";
    case Kind::kArchive:
    case Kind::kNoArchiveLibrary:
      return f.detail;
    case Kind::kArchiveUnreadable:
      return "cannot be read";
    case Kind::kTooDeep:
      return "an archive inside 4 others: not opened";
    case Kind::kBadTarHeader:
      return "tar header checksum is wrong: not read as a tar, searched as one list";
    case Kind::kGzipCrc: {
      // The finished text is always 45 characters, since %08x pads both sums to eight digits, so
      // 64 bytes hold it with its terminator.
      char text[64];
      std::snprintf(text, sizeof text, "gzip bad CRC: 0x%08x should be 0x%08x",
                    static_cast<unsigned>(f.found), static_cast<unsigned>(f.stored));
      return text;
    }
    case Kind::kNoUnar:
      return f.detail + " archive; install unar to read it";
    case Kind::kLsarNotRun:
      return "lsar cannot be run: " + std::string(std::strerror(f.err));
    case Kind::kLsarRefused:
      return f.detail + " archive that lsar cannot read " + status;
    case Kind::kUnarNotRun:
      return "unar cannot be run: " + std::string(std::strerror(f.err));
    case Kind::kUnarFailed:
      return "unar could not extract it " + status;
    case Kind::kUnarChecksum:
      return "checksum failed (unar: " + f.detail + ")";
    case Kind::kUnarTest:
      return "unar: " + f.detail;
    case Kind::kNoTemporaryFile:
      return "no temporary file for unar: " + std::string(std::strerror(f.err));
    case Kind::kTooLargeForUnar:
      return "larger than 256 MiB: not copied for unar to read";
    case Kind::kTemporaryWrite:
      return "temporary file for unar: " + std::string(std::strerror(f.err));
  }
  // Reached only by a value outside the enumerators, as each of them returns above; without a
  // default label, compilers can warn of a new kind left out.
  return {};
}

}  // namespace

std::string ListFailure::Text() const {
  std::string text = Words(*this);
  if (rest_not_searched) text += "; the rest of the archive was not searched";
  return text;
}

}  // namespace dialsift
