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

/// The home area code and the exchanges, in file order until sorted.
struct ExchangeTable {
  /// Slot 0: the home area code, blanks removed.
  ShortText HomeAreaCode;
  /// Slots 1 to ExchangeCount: each exactly 3 bytes that pass the numeric test.
  std::vector<ShortText> Exchanges;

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

/// Opens the exchange file in the working folder into `file`; throws the Stop
/// "*** ERROR ***  Unable to read file DIALSIFT.XCH".
void OpenExchangeFile(TextReader& file);

/// The table of the exchange file open in `file`; throws the Stop with the exact message for
/// the first bad line, or for a file without exchanges.
ExchangeTable LoadExchangeList(TextReader& file);

/// Sorts the exchanges (stable, ascending by bytes) and replaces the exchange file `path`
/// with the table, atomically: the old file stays whole until the new one is complete.
/// Throws the write-protected Stop on a read-only disk.
void SortAndSaveExchanges(ExchangeTable& table, const std::string& path = kExchangeFileName);

/// The stop for a bad exchange-file line, tone first:
/// "*** ERROR *** Invalid Number TEXT At Line Number N In DIALSIFT.XCH".
Stop BadExchangeLineStop(std::int64_t line_number, std::string_view text);

/// What the exchange file says of one exchange.
enum class ExchangeAnswer { kAreaCode, kLocal, kNotLocal };

/// The "-NNN" job for `exchange` (upper-cased, its leading "-" removed): whether it is the
/// home area code or a local exchange, from the exchange file, which it leaves unchanged.
/// Throws the Stop for an exchange that is not a three-digit number or an unreadable file.
ExchangeAnswer CheckExchange(const ShortText& exchange);

}  // namespace dialsift
