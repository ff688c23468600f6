// The exchange list: the home area code and the local exchanges kept in dialsift.xch, their
// loading, validation and sorted rewrite, and the check of one exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/descriptor.h"
#include "base/stop.h"
#include "text/short_text.h"
#include "text/text_file.h"

namespace dialsift {

/// The exchange file's name in the working folder, and as messages show it.
inline constexpr const char* kExchangeFileName = "dialsift.xch";
inline constexpr const char* kExchangeFileShownName = "DIALSIFT.XCH";
/// The name a setup copied from a DOS disk has; read when there is no kExchangeFileName.
inline constexpr const char* kDosExchangeFileName = "DIALSIFT.XCH";

/// The home area code and the exchanges, in file order until sorted.
struct ExchangeTable {
  /// The home area code, blanks removed.
  ShortText HomeAreaCode;
  /// The exchanges, each exactly 3 bytes that pass the numeric test.
  std::vector<ShortText> Exchanges;
  /// The file's lines up to and including the home-area-code line, whole and as they stand,
  /// without their line ends; empty for a table not read from a file, whose rewrite starts
  /// with the home area code alone.
  std::vector<std::string> HeadLines;
  /// How the file's lines end; its rewrite ends them the same way.
  LineEnd LineEnding = LineEnd::kCrLf;
  /// The file the table was read from, which its rewrite replaces.
  std::string FileName = kExchangeFileName;
  /// The bytes read from that file, through its end or its Ctrl-Z: a rewrite that would write
  /// exactly these is left out. Unset for a table not read from a file, which is always written.
  std::optional<std::string> FileBytes;

  /// How many exchanges the table holds.
  std::size_t ExchangeCount() const { return Exchanges.size(); }
};

/// What reading an exchange file found: a usable table, or its first fault.
struct ExchangeListVerdict {
  enum class Kind {
    kOk,
    /// A line that is not a 3-byte number (or a missing one): `lineNumber` and `text`.
    kBadLine,
    /// No exchange line after the home area code.
    kNotSetUp,
  };
  /// What was found.
  Kind kind = Kind::kOk;
  /// The physical line (from 1) the fault is reported at.
  std::int64_t lineNumber = 0;
  /// The faulty line's text, blanks removed; empty for a missing line.
  ShortText text;
};

/// An exchange file open for its one reading. Every byte read is kept, so that the load
/// parses them and the rewrite compares with them: the file is never read twice. Lines end at
/// CR LF, CR or LF; a Ctrl-Z ends the text. Read failures after the first throw IoFailure.
class ExchangeFile {
 public:
  ExchangeFile() = default;
  ExchangeFile(const ExchangeFile&) = delete;
  ExchangeFile& operator=(const ExchangeFile&) = delete;

  /// Opens `name` and reads its first bytes. False when it cannot be opened, is a folder, or
  /// that first read fails; Error() then holds the system error.
  bool Open(std::string name);
  /// Reads past a UTF-8 byte-order mark at the file's start, before its first line is read.
  void SkipByteOrderMark();
  /// True when no line is left: the end of the file or a Ctrl-Z.
  bool AtEnd();
  /// The next whole line without its line end, or empty at the end. The view is valid until
  /// the next call on this file.
  std::string_view ReadLine();
  /// The bytes read so far, a Ctrl-Z and what came with it in its read included.
  std::string_view Bytes() const { return bytes_; }
  /// The text read so far: the bytes before any Ctrl-Z.
  std::string_view Text() const { return std::string_view(bytes_).substr(0, text_end_); }
  /// The system error of the last failed Open.
  int Error() const { return error_; }
  /// The name it was opened by.
  const std::string& Name() const { return name_; }

 private:
  void ReadMore();

  std::string name_;
  std::string bytes_;
  std::size_t text_end_ = 0;  // where the text ends: a Ctrl-Z, or the bytes' end
  std::size_t next_ = 0;      // the start of the next line to give
  std::size_t scanned_ = 0;   // no line end in [next_, scanned_)
  Descriptor fd_;
  int error_ = 0;
  bool at_end_ = false;  // nothing more to read: the end, or a Ctrl-Z
};

/// Reads and validates the exchange file open in `file` into `table`, without stopping:
/// the verdict says what LoadExchangeList would report.
ExchangeListVerdict ReadExchangeList(ExchangeFile& file, ExchangeTable& table);

/// Opens the exchange file in the working folder into `file`: kExchangeFileName, or
/// kDosExchangeFileName where no kExchangeFileName exists. False when none opens; `file`'s
/// Name() and Error() then say which failed and why.
bool OpenWorkingExchangeFile(ExchangeFile& file);

/// Opens the exchange file in the working folder into `file` (kDosExchangeFileName where no
/// kExchangeFileName exists), its first bytes read; throws the Stop
/// "*** ERROR ***  Unable to read file DIALSIFT.XCH".
void OpenExchangeFile(ExchangeFile& file);

/// The table of the exchange file open in `file`, read to its end; throws the Stop with the
/// exact message for the first bad line, or for a file without exchanges.
ExchangeTable LoadExchangeList(ExchangeFile& file);

/// Sorts the exchanges (stable, ascending by bytes) and writes the head lines (or the home
/// area code alone), then the exchanges, one per line, each line ended as the table says.
/// Unless the bytes the table was read from are exactly that, the file `path` is replaced
/// atomically: the old file stays whole until the new one is complete. A file the user may
/// not write fails as creating it would (IoFailure); a read-only disk throws the
/// write-protected Stop.
void SortAndSaveExchanges(ExchangeTable& table, const std::string& path);

/// SortAndSaveExchanges over the file the table was read from.
inline void SortAndSaveExchanges(ExchangeTable& table) {
  SortAndSaveExchanges(table, table.FileName);
}

/// The stop for a bad exchange-file line, tone first:
/// "*** ERROR *** Invalid Number TEXT At Line Number N In DIALSIFT.XCH".
Stop BadExchangeLineStop(std::int64_t line_number, std::string_view text);

/// What the exchange file says of one exchange.
enum class ExchangeAnswer { kAreaCode, kLocal, kNotLocal };

/// The "-NNN" job for `exchange` (upper-cased, its leading "-" removed): whether it is the
/// home area code or a local exchange, from the exchange file loaded as the local search
/// loads it and left unchanged. Throws the Stop for an exchange that is not a three-digit
/// number (tested first), an unreadable file, or a file the loading refuses.
ExchangeAnswer CheckExchange(const ShortText& exchange);

}  // namespace dialsift
