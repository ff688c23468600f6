#include "exchange/exchange.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "base/atomic_file.h"
#include "base/io_failure.h"

namespace dialsift {

namespace {

// The home area code is read from the first 3 bytes of its line only.
constexpr std::size_t kHomeAreaCodeBound = 3;

bool IsExchange(const ShortText& text) { return text.Size() == 3 && IsNumeric(text.View()); }

ShortText WithoutBlanks(std::string_view line) { return RemoveChar(' ', line); }

ExchangeListVerdict BadLine(std::int64_t line_number, ShortText text) {
  return {ExchangeListVerdict::Kind::kBadLine, line_number, text};
}

// The first `size` bytes of the file open in `file`, read once more; nullopt for a file that
// cannot be read twice (a pipe).
std::optional<std::string> ReadAgain(const TextReader& file, std::uint64_t size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(file.Descriptor(), bytes.data() + done, bytes.size() - done,
                              static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ESPIPE) return std::nullopt;
    if (n < 0) throw MakeIoFailure(errno, "read from", file.Name());
    if (n == 0) return std::nullopt;  // cut short since it was read
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

// The lines of `bytes`, each ended by CR LF, CR or LF, without their ends.
std::vector<std::string> SplitLines(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    const std::size_t end = std::min(bytes.find_first_of("\r\n"), bytes.size());
    lines.emplace_back(bytes.substr(0, end));
    std::size_t next = end < bytes.size() ? end + 1 : end;
    if (bytes.substr(end, 2) == "\r\n") ++next;
    bytes.remove_prefix(next);
  }
  return lines;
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

// Whether the file `path` can be read and holds exactly `content`.
bool FileHolds(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::uint64_t>(st.st_size) == content.size();
  char buffer[64 * 1024];
  std::size_t done = 0;
  // One read past the content's end must find the end of the file.
  while (same) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      same = n == 0 && done == content.size();
      break;
    }
    const auto got = static_cast<std::size_t>(n);
    same =
        done + got <= content.size() && content.substr(done, got) == std::string_view(buffer, got);
    done += got;
  }
  ::close(fd);
  return same;
}

}  // namespace

ExchangeListVerdict ReadExchangeList(TextReader& file, ExchangeTable& table) {
  table = ExchangeTable();
  table.FileName = file.Name();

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

  // Where the line after the home area code's starts: the file's head ends there.
  std::uint64_t head_size = 0;
  while (!file.AtEnd()) {
    ++line_number;
    ShortText exchange = WithoutBlanks(file.ReadLine(kShortTextMax));
    if (head_size == 0) head_size = file.LineOffset();
    if (exchange.Empty()) continue;
    if (!IsExchange(exchange)) return BadLine(line_number, exchange);
    table.Exchanges.push_back(exchange);
  }
  if (table.Exchanges.empty()) return {ExchangeListVerdict::Kind::kNotSetUp, line_number, {}};
  if (const std::optional<std::string> head = ReadAgain(file, head_size)) {
    table.HeadLines = SplitLines(*head);
  }
  table.LineEnding = file.LineEnding();
  return {};
}

bool OpenWorkingExchangeFile(TextReader& file) {
  if (file.Open(kExchangeFileName)) return true;
  struct stat st {};
  return file.Error() == ENOENT && ::lstat(kExchangeFileName, &st) != 0 && errno == ENOENT &&
         file.Open(kDosExchangeFileName);
}

void OpenExchangeFile(TextReader& file) {
  if (OpenWorkingExchangeFile(file)) return;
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
  if (FileHolds(path, content)) return;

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

  TextReader file;
  OpenExchangeFile(file);
  const ExchangeTable table = LoadExchangeList(file);
  // The home area code is the answer even when it is listed as an exchange too.
  if (exchange == table.HomeAreaCode) return ExchangeAnswer::kAreaCode;
  const bool local =
      std::find(table.Exchanges.begin(), table.Exchanges.end(), exchange) != table.Exchanges.end();
  return local ? ExchangeAnswer::kLocal : ExchangeAnswer::kNotLocal;
}

}  // namespace dialsift
