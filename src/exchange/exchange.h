// The exchange list: the home area code and the local exchanges kept in dialsift.xch, their
// loading, validation and sorted rewrite, and the check of one exchange.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
  /// Slot 0: the home area code, blanks removed.
  ShortText HomeAreaCode;
  /// Slots 1 to ExchangeCount: each exactly 3 bytes that pass the numeric test.
  std::vector<ShortText> Exchanges;
  /// The file's lines up to and including the home-area-code line, whole and as they stand,
  /// without their line ends; empty when the home area code alone heads the file.
  std::vector<std::string> HeadLines;
  /// How the file's lines end; its rewrite ends them the same way.
  LineEnd LineEnding = LineEnd::kCrLf;
  /// The file the table was read from, which its rewrite replaces.
  std::string FileName = kExchangeFileName;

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

/// Reads and validates the exchange file open in `file` into `table`, without stopping:
/// the verdict says what LoadExchangeList would report.
ExchangeListVerdict ReadExchangeList(TextReader& file, ExchangeTable& table);

/// Opens the exchange file in the working folder into `file`: kExchangeFileName, or
/// kDosExchangeFileName where no kExchangeFileName exists. False when none opens; `file`'s
/// Name() and Error() then say which failed and why.
bool OpenWorkingExchangeFile(TextReader& file);

/// Opens the exchange file in the working folder into `file` (kDosExchangeFileName where no
/// kExchangeFileName exists); throws the Stop "*** ERROR ***  Unable to read file DIALSIFT.XCH".
void OpenExchangeFile(TextReader& file);

/// The table of the exchange file open in `file`; throws the Stop with the exact message for
/// the first bad line, or for a file without exchanges.
ExchangeTable LoadExchangeList(TextReader& file);

/// Sorts the exchanges (stable, ascending by bytes) and writes the head lines (or the home
/// area code alone), then the exchanges, one per line, each line ended as the table says.
/// Unless the file `path` already holds exactly that, it is replaced atomically: the old file stays
/// whole until the new one is complete. A file the user may not write fails as creating it would
/// (IoFailure); a read-only disk throws the write-protected Stop.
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
