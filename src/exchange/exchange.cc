#include "exchange/exchange.h"

#include <algorithm>
#include <string>

#include "base/atomic_file.h"

namespace dialsift {

namespace {

// The home area code is read from the first 3 bytes of its line only.
constexpr std::size_t kHomeAreaCodeBound = 3;

bool IsExchange(const ShortText& text) { return text.Size() == 3 && IsNumeric(text); }

ShortText WithoutBlanks(std::string_view line) { return RemoveChar(' ', line); }

ExchangeListVerdict BadLine(std::int64_t line_number, ShortText text) {
  return {ExchangeListVerdict::Kind::kBadLine, line_number, text};
}

}  // namespace

ExchangeListVerdict ReadExchangeList(TextReader& file, ExchangeTable& table) {
  table.HomeAreaCode = ShortText();
  table.Exchanges.clear();

  std::int64_t line_number = 0;
  do {
    table.HomeAreaCode = WithoutBlanks(file.ReadLine(kHomeAreaCodeBound));
    ++line_number;
  } while (table.HomeAreaCode.Empty() && !file.AtEnd());

  // The end of the file is told before the code itself is judged.
  if (file.AtEnd()) {
    return table.HomeAreaCode.Empty() ? BadLine(line_number, ShortText())
                                      : BadLine(line_number + 1, ShortText());
  }
  if (!IsExchange(table.HomeAreaCode)) return BadLine(line_number, table.HomeAreaCode);

  while (!file.AtEnd()) {
    ++line_number;
    ShortText exchange = WithoutBlanks(file.ReadLine(kShortTextMax));
    if (exchange.Empty()) continue;
    if (!IsExchange(exchange)) return BadLine(line_number, exchange);
    table.Exchanges.push_back(exchange);
  }
  if (table.Exchanges.empty()) return {ExchangeListVerdict::Kind::kNotSetUp, line_number, {}};
  return {};
}

void OpenExchangeFile(TextReader& file) {
  if (file.Open(kExchangeFileName)) return;
  throw Stop{Stop::Form::kHelpHint,
             {std::string("*** ERROR ***  Unable to read file ") + kExchangeFileShownName}};
}

ExchangeTable LoadExchangeList(TextReader& file) {
  ExchangeTable table;
  const ExchangeListVerdict verdict = ReadExchangeList(file, table);
  switch (verdict.kind) {
    case ExchangeListVerdict::Kind::kOk:
      break;
    case ExchangeListVerdict::Kind::kBadLine:
      throw BadExchangeLineStop(verdict.lineNumber, verdict.text);
    case ExchangeListVerdict::Kind::kNotSetUp:
      throw Stop{Stop::Form::kHelpHint,
                 {std::string("*** ERROR ***  ") + kExchangeFileShownName + " not setup properly"}};
  }
  return table;
}

Stop BadExchangeLineStop(std::int64_t line_number, std::string_view text) {
  std::string message = "*** ERROR *** Invalid Number ";
  message += text;
  message += " At Line Number ";
  message += std::to_string(line_number);
  message += " In ";
  message += kExchangeFileShownName;
  return Stop{Stop::Form::kToneFirst, {message}};
}

void SortAndSaveExchanges(ExchangeTable& table, const std::string& path) {
  std::stable_sort(table.Exchanges.begin(), table.Exchanges.end());

  std::string content;
  content.reserve((table.Exchanges.size() + 1) * 5);
  const auto add_line = [&content](std::string_view line) {
    content += line;
    content += "\r\n";
  };
  add_line(table.HomeAreaCode);
  for (const ShortText& exchange : table.Exchanges) add_line(exchange);

  AtomicFile file(path);
  if (file.Create() == AtomicFile::Created::kWriteProtected) throw WriteProtectedStop();
  file.Write(content);
  file.Commit();
}

ExchangeAnswer CheckExchange(const ShortText& exchange) {
  if (!IsNumeric(exchange)) {
    throw Stop{Stop::Form::kHelpHint,
               {"*** ERROR ***  Invalid Number " + exchange.Str() + " For Exchange"}};
  }
  if (exchange.Size() != 3) {
    throw Stop{Stop::Form::kHelpHint, {"*** ERROR ***  The Exchange Must Be A Three Digit Number"}};
  }

  TextReader file;
  OpenExchangeFile(file);
  // The first line is the home area code and is never counted as an exchange.
  if (file.ReadLine(kShortTextMax) == exchange.View()) return ExchangeAnswer::kAreaCode;
  bool found = false;
  while (!file.AtEnd()) {
    if (file.ReadLine(kShortTextMax) == exchange.View()) found = true;
  }
  return found ? ExchangeAnswer::kLocal : ExchangeAnswer::kNotLocal;
}

}  // namespace dialsift
