#include "search/local_search.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "exchange/exchange.h"
#include "search/hit_rules.h"
#include "search/search.h"
#include "search/search_pass.h"
#include "text/io_failure.h"

namespace dialsift {

namespace {

constexpr std::uint16_t kNoExchange = 0xFFFF;

// The distinct exchanges, and a quick way from 3 bytes of a line to the one they spell.
struct ExchangeIndex {
  explicit ExchangeIndex(const std::vector<ShortText>& exchanges) {
    digit_codes.fill(kNoExchange);
    for (const ShortText& exchange : exchanges) {
      const std::string_view code = exchange.View();
      std::size_t id = 0;
      while (id < codes.size() && codes[id] != code) ++id;
      slot_ids.push_back(id);
      if (id < codes.size()) continue;
      codes.push_back(code);
      if (code.size() != 3) {
        unindexed.push_back(id);
      } else if (const int n = DigitValue(code); n >= 0) {
        digit_codes[static_cast<std::size_t>(n)] = static_cast<std::uint16_t>(id);
      } else {
        other_codes.push_back(id);
      }
    }
  }

  // 000 to 999 for three decimal digits, else -1.
  static int DigitValue(std::string_view three) {
    int n = 0;
    for (const char c : three) {
      if (c < '0' || c > '9') return -1;
      n = n * 10 + (c - '0');
    }
    return n;
  }

  // The id of the exchange spelled by `three`, or kNoExchange.
  std::size_t Find(std::string_view three) const {
    if (const int n = DigitValue(three); n >= 0) return digit_codes[static_cast<std::size_t>(n)];
    for (const std::size_t id : other_codes) {
      if (codes[id] == three) return id;
    }
    return kNoExchange;
  }

  std::vector<std::string_view> codes;            // by id
  std::vector<std::size_t> slot_ids;              // the id of each exchange as given
  std::array<std::uint16_t, 1000> digit_codes{};  // id of each all-digit code
  std::vector<std::size_t> other_codes;           // 3-byte codes with "+", "-", "$" or hex letters
  std::vector<std::size_t> unindexed;             // codes of another length: tried on every line
};

// A hit line as its place in the list: offset << 8 | length (at most 255).
using HitRecord = std::uint64_t;

HitRecord MakeHitRecord(std::uint64_t offset, std::size_t length) {
  return offset << 8 | static_cast<std::uint64_t>(length);
}

std::uint64_t RecordOffset(HitRecord record) { return record >> 8; }
std::size_t RecordLength(HitRecord record) { return static_cast<std::size_t>(record & 0xFF); }

// Reads the lines of a group back from the list by their places. Lines that lie close
// together come in one read; far apart, each is read alone rather than with the bytes between.
class LineFetcher {
 public:
  LineFetcher(int fd, const std::string& name)
      : fd_(fd), name_(name), window_(new char[kWindowSize]) {}

  // The line of group[i]; the records of a group are in list order.
  std::string_view Line(const std::vector<HitRecord>& group, std::size_t i) {
    const std::uint64_t offset = RecordOffset(group[i]);
    const std::size_t length = RecordLength(group[i]);
    if (offset < start_ || offset + length > start_ + size_) {
      std::uint64_t end = offset + length;
      for (std::size_t j = i + 1; j < group.size(); ++j) {
        const std::uint64_t next_end = RecordOffset(group[j]) + RecordLength(group[j]);
        if (next_end - offset > kWindowSize || next_end - offset > kBytesPerLine * (j - i + 1)) {
          break;
        }
        end = next_end;
      }
      Load(offset, static_cast<std::size_t>(end - offset));
    }
    return {window_.get() + (offset - start_), length};
  }

 private:
  static constexpr std::size_t kWindowSize = 64 * 1024;
  // Reading more bytes than this per line costs more than a read of its own.
  static constexpr std::size_t kBytesPerLine = 2048;

  void Load(std::uint64_t offset, std::size_t length) {
    start_ = offset;
    size_ = 0;
    while (size_ < length) {
      const ssize_t n =
          ::pread(fd_, window_.get() + size_, length - size_, static_cast<off_t>(offset + size_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw MakeIoFailure(errno, "read from", name_);
      // The list got shorter while it was searched.
      if (n == 0) throw MakeIoFailure(EIO, "read from", name_);
      size_ += static_cast<std::size_t>(n);
    }
  }

  int fd_;
  const std::string& name_;
  std::unique_ptr<char[]> window_;
  std::uint64_t start_ = 0;
  std::size_t size_ = 0;
};

}  // namespace

void ReportExchangeHit(RunState& state, TextWriter& result, std::string_view line) {
  state.console.ClearToLineEnd();
  if (state.FirstHitOfGroup) result.WriteLine({});
  result.WriteLine(line);
  if (state.FirstHitOfGroup) state.console.EndLine();
  state.console.WriteLine(line);
  state.FirstHitOfGroup = false;
  state.Found = true;
}

void ScanForExchanges(RunState& state, TextWriter& result, const std::vector<ShortText>& exchanges,
                      std::string_view area_code, bool any_area_code) {
  const ExchangeIndex index(exchanges);
  std::vector<std::vector<HitRecord>> hits(index.codes.size());
  // The number of the line an exchange was last tried on, so each is tried once per line.
  std::vector<std::uint64_t> tried(index.codes.size(), 0);

  TextReader& list = state.ListFile;
  list.Rewind();
  std::uint64_t line_number = 0;
  while (!list.AtEnd()) {
    AdvanceSpinner(state, kLocalPeriod, {});
    const std::string_view line = list.ReadLine(kShortTextMax);
    ++line_number;
    if (!HasRequiredAreaCode(line, area_code, any_area_code)) continue;
    auto consider = [&](std::size_t id) {
      if (tried[id] == line_number) return;
      tried[id] = line_number;
      if (IsExchangeHit(line, index.codes[id], area_code, any_area_code)) {
        hits[id].push_back(MakeHitRecord(list.LineOffset(), line.size()));
      }
    };
    ForEachExchangeCandidate(line, [&](std::string_view three) {
      if (const std::size_t id = index.Find(three); id != kNoExchange) consider(id);
    });
    for (const std::size_t id : index.unindexed) consider(id);
  }

  LineFetcher fetcher(list.Descriptor(), list.Name());
  for (const std::size_t id : index.slot_ids) {
    state.FirstHitOfGroup = true;
    const std::vector<HitRecord>& group = hits[id];
    for (std::size_t i = 0; i < group.size(); ++i) {
      ReportExchangeHit(state, result, fetcher.Line(group, i));
    }
  }
}

void SearchLocalExchanges(RunState& state, const std::string& name, ShortText& key) {
  TextReader exchange_file;
  OpenExchangeFile(state, exchange_file);
  if (HasLocalExtension(name) || IsTheListFile(state, LocalResultNameOf(name))) {
    exchange_file.Close();
    StopResultGuard(state,
                    "*** ERROR ***  Do not use " + state.ListName + " to extract local numbers",
                    "Rename the extension .LOC to a different extension before using.");
  }
  ExchangeTable table;
  LoadExchangeList(state, exchange_file, table, key);
  exchange_file.Close();
  state.LocalResultName = LocalResultNameOf(name);
  SortAndSaveExchanges(state, table);

  TextWriter result;
  CreateResultFile(state, result, state.LocalResultName);
  ScanForExchanges(state, result, table.Exchanges, key, state.AnyAreaCodeMode);
  result.Close();
  if (state.Found) {
    state.console.ClearToLineEnd();
    ReportSaved(state, state.LocalResultName);
  }
}

}  // namespace dialsift
