#include "exchange/exchange.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/atomic_file.h"
#include "base/io_failure.h"
#include "text/line_scan.h"

namespace dialsift {

namespace {

// Read size: an exchange file is small, so one read takes all of it.
constexpr std::size_t kReadSize = std::size_t{64} * 1024;
// The home area code is read from the first 3 bytes of its line only.
constexpr std::size_t kHomeAreaCodeBound = 3;

bool IsExchange(const ShortText& text) { return text.Size() == 3 && IsNumeric(text.View()); }

ShortText WithoutBlanks(std::string_view line) { return RemoveChar(' ', line); }

ExchangeListVerdict BadLine(std::int64_t line_number, ShortText text) {
  return {ExchangeListVerdict::Kind::kBadLine, line_number, text};
}

std::string NewContent(const ExchangeTable& table) {
  const std::string_view end = table.LineEnding == LineEnd::kLf ? "\n" : "\r\n";
  std::string content;
  content.reserve((table.Exchanges.size() + 1) * 5);
  const auto add_line = [&](std::string_view line) {
    content += line;
    content += end;
  };
  if (table.HeadLines.empty()) add_line(table.HomeAreaCode.View());
  for (const std::string& line : table.HeadLines) add_line(line);
  for (const ShortText& exchange : table.Exchanges) add_line(exchange.View());
  return content;
}

}  // namespace

bool ExchangeFile::Open(std::string name) {
  fd_.Reset();
  name_ = std::move(name);
  bytes_.clear();
  text_end_ = next_ = scanned_ = 0;
  error_ = 0;
  at_end_ = false;
  fd_.Reset(::open(name_.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd_.IsOpen() || ::fstat(fd_.Get(), &st) != 0) {
    error_ = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error_ = EISDIR;  // a folder opens but holds no text
  } else {
    try {
      ReadMore();
      return true;
    } catch (const IoFailure&) {  // error_ says why
    }
  }
  fd_.Reset();
  return false;
}

// One read appended to the bytes; a Ctrl-Z in it ends the text.
void ExchangeFile::ReadMore() {
  const std::size_t old = bytes_.size();
  bytes_.resize(old + kReadSize);
  const ssize_t n = ReadSome(fd_.Get(), bytes_.data() + old, kReadSize);
  if (n < 0) {
    error_ = errno;
    bytes_.resize(old);
    throw MakeIoFailure(error_, "read from", name_);
  }
  bytes_.resize(old + static_cast<std::size_t>(n));
  const void* const z = std::memchr(bytes_.data() + old, kCtrlZ, static_cast<std::size_t>(n));
  text_end_ = z != nullptr ? static_cast<std::size_t>(static_cast<const char*>(z) - bytes_.data())
                           : bytes_.size();
  at_end_ = n == 0 || z != nullptr;
  if (at_end_) fd_.Reset();
}

void ExchangeFile::SkipByteOrderMark() {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (next_ == 0 && Text().starts_with(kByteOrderMark)) next_ = scanned_ = kByteOrderMark.size();
}

bool ExchangeFile::AtEnd() {
  // Any byte left starts a line, if only an empty one.
  while (next_ == text_end_) {
    if (at_end_) return true;
    ReadMore();
  }
  return false;
}

std::string_view ExchangeFile::ReadLine() {
  if (AtEnd()) return {};
  for (;;) {
    const char* const begin = bytes_.data();
    const char* const text_end = begin + text_end_;
    const char* e = FindLineEnd(begin + scanned_, text_end);
    // A CR that ends what has been read may be the first half of a CR LF.
    const bool known = e != text_end && (at_end_ || e + 1 != text_end || *e != '\r');
    if (!known && at_end_) e = text_end;  // a last line without a line end
    if (known || at_end_) {
      const std::string_view line(begin + next_, static_cast<std::size_t>(e - (begin + next_)));
      next_ = scanned_ = static_cast<std::size_t>(SkipLineEnd(e, text_end) - begin);
      return line;
    }
    scanned_ = static_cast<std::size_t>(e - begin);
    ReadMore();
  }
}

ExchangeListVerdict ReadExchangeList(ExchangeFile& file, ExchangeTable& table) {
  table = ExchangeTable();
  table.FileName = file.Name();

  // The lines up to the home area code's are kept whole: its rewrite writes them as they are.
  std::int64_t line_number = 0;
  do {
    const std::string_view line = file.ReadLine();
    table.HeadLines.emplace_back(line);
    table.HomeAreaCode = WithoutBlanks(line.substr(0, kHomeAreaCodeBound));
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
    ShortText exchange = WithoutBlanks(file.ReadLine().substr(0, kShortTextMax));
    if (exchange.Empty()) continue;
    if (!IsExchange(exchange)) return BadLine(line_number, exchange);
    table.Exchanges.push_back(exchange);
  }
  if (table.Exchanges.empty()) return {ExchangeListVerdict::Kind::kNotSetUp, line_number, {}};
  const std::string_view text = file.Text();
  const char* const first_end = FindLineEnd(text.data(), text.data() + text.size());
  // A CR alone, or no line end at all, counts as CR LF.
  const bool lf = first_end != text.data() + text.size() && *first_end == '\n';
  table.LineEnding = lf ? LineEnd::kLf : LineEnd::kCrLf;
  table.FileBytes = std::string(file.Bytes());
  return {};
}

bool OpenWorkingExchangeFile(ExchangeFile& file) {
  if (file.Open(kExchangeFileName)) return true;
  struct stat st {};
  return file.Error() == ENOENT && ::lstat(kExchangeFileName, &st) != 0 && errno == ENOENT &&
         file.Open(kDosExchangeFileName);
}

void OpenExchangeFile(ExchangeFile& file) {
  if (OpenWorkingExchangeFile(file)) return;
  throw Stop{Stop::Form::kHelpHint,
             {std::string("*** ERROR ***  Unable to read file ") + kExchangeFileShownName}};
}

ExchangeTable LoadExchangeList(ExchangeFile& file) {
  ExchangeTable table;
  const ExchangeListVerdict verdict = ReadExchangeList(file, table);
  switch (verdict.kind) {
    case ExchangeListVerdict::Kind::kOk:
      break;
    case ExchangeListVerdict::Kind::kBadLine:
      throw BadExchangeLineStop(verdict.lineNumber, verdict.text.View());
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
  const std::string content = NewContent(table);
  // A file that already reads so is left alone: no temporary, no rename, no sync, so it
  // keeps its inode and times.
  if (table.FileBytes == content) return;

  AtomicFile file(path);
  if (file.Create() == AtomicFile::Created::kWriteProtected) throw WriteProtectedStop();
  file.Write(content);
  file.Commit();
}

ExchangeAnswer CheckExchange(const ShortText& exchange) {
  if (!IsNumeric(exchange.View())) {
    throw Stop{Stop::Form::kHelpHint,
               {"*** ERROR ***  Invalid Number " + exchange.Str() + " For Exchange"}};
  }
  if (exchange.Size() != 3) {
    throw Stop{Stop::Form::kHelpHint, {"*** ERROR ***  The Exchange Must Be A Three Digit Number"}};
  }

  ExchangeFile file;
  OpenExchangeFile(file);
  const ExchangeTable table = LoadExchangeList(file);
  // The home area code is the answer even when it is listed as an exchange too.
  if (exchange == table.HomeAreaCode) return ExchangeAnswer::kAreaCode;
  const bool local =
      std::find(table.Exchanges.begin(), table.Exchanges.end(), exchange) != table.Exchanges.end();
  return local ? ExchangeAnswer::kLocal : ExchangeAnswer::kNotLocal;
}

}  // namespace dialsift
