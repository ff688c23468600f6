#include "search/local_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "exchange/exchange.h"
#include "search/hit_rules.h"
#include "search/list_scan.h"
#include "search/search.h"
#include "search/search_pass.h"
#include "text/io_failure.h"
#include "text/line_scan.h"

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
      if (!code.empty()) may_end[static_cast<unsigned char>(code.back())] = true;
      if (code.empty() || code.back() < '0' || code.back() > '9') digit_last = false;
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
    // Most places end in a byte no exchange ends in, a blank of a column table above all.
    if (!may_end[static_cast<unsigned char>(three[2])]) return kNoExchange;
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
  std::array<bool, 256> may_end{};                // the last bytes of the codes
  bool digit_last = true;                         // every code ends in a decimal digit
};

// A hit: the line's place in the list and the exchange it hit.
struct Hit {
  std::uint64_t offset;
  std::uint16_t id;
  std::uint8_t length;  // lines are at most 255 bytes
};

void ThrowUnlessComplete(ssize_t n, const std::string& operation, const std::string& name) {
  if (n < 0) throw MakeIoFailure(errno, operation, name);
  // Nothing read where the list had a line: it got shorter while it was searched.
  if (n == 0) throw MakeIoFailure(EIO, operation, name);
}

// Reads hit lines back from the list in list order, through one window moved forward.
class ListWindow {
 public:
  ListWindow(int fd, const std::string& name)
      : fd_(fd), name_(name), window_(new char[TextReader::kBufferSize]) {}

  std::string_view Line(const Hit& hit) {
    if (hit.offset < start_ || hit.offset + hit.length > start_ + size_) {
      start_ = hit.offset;
      size_ = 0;
      while (size_ < hit.length) {
        const ssize_t n = ::pread(fd_, window_.get() + size_, TextReader::kBufferSize - size_,
                                  static_cast<off_t>(start_ + size_));
        if (n < 0 && errno == EINTR) continue;
        ThrowUnlessComplete(n, "read from", name_);
        size_ += static_cast<std::size_t>(n);
      }
    }
    return {window_.get() + (hit.offset - start_), hit.length};
  }

 private:
  int fd_;
  const std::string& name_;
  std::unique_ptr<char[]> window_;
  std::uint64_t start_ = 0;
  std::size_t size_ = 0;
};

// Where the groups are put together in their final order, each written at its own place: the
// result file itself when it can be read back, else a temporary file copied to it afterwards.
class GroupFile {
 public:
  explicit GroupFile(TextWriter& result) {
    struct stat st {};
    if (result.IsOpen() && result.Readable() && ::fstat(result.Descriptor(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
      fd_ = result.Descriptor();
      name_ = result.Name();
      return;
    }
    staged_.reset(std::tmpfile());
    if (!staged_) throw MakeIoFailure(errno, "create of", "a temporary file");
    fd_ = ::fileno(staged_.get());
    name_ = "a temporary file";
  }

  bool Staged() const { return staged_ != nullptr; }

  void WriteAt(std::uint64_t offset, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw MakeIoFailure(n < 0 ? errno : ENOSPC, "write to", name_);
      data += n;
      size -= static_cast<std::size_t>(n);
      offset += static_cast<std::uint64_t>(n);
    }
  }

  // Calls `visit(line)` for each line of the first `total` bytes, in order.
  template <typename Visit>
  void ForEachLine(std::uint64_t total, Visit&& visit) {
    std::unique_ptr<char[]> buffer(new char[TextReader::kBufferSize]);
    std::size_t held = 0;  // bytes of a line cut off by the last read, moved to the front
    for (std::uint64_t offset = 0; offset < total;) {
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(TextReader::kBufferSize - held, total - offset));
      const ssize_t n = ::pread(fd_, buffer.get() + held, want, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      ThrowUnlessComplete(n, "read from", name_);
      offset += static_cast<std::uint64_t>(n);
      const char* p = buffer.get();
      const char* const end = buffer.get() + held + static_cast<std::size_t>(n);
      // Every line here was written by this search and ends with CR LF.
      for (const char* e; (e = FindLineEnd(p, end)) + 1 < end; p = e + 2) {
        visit(std::string_view(p, static_cast<std::size_t>(e - p)));
      }
      held = static_cast<std::size_t>(end - p);
      std::memmove(buffer.get(), p, held);
    }
  }

 private:
  struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, CloseFile> staged_;
  int fd_ = -1;
  std::string name_;
};

// The groups being put together: a small buffer for each exchange as given, written out at
// the group's own place in the file whenever it fills.
class GroupWriter {
 public:
  GroupWriter(GroupFile& file, const std::vector<std::uint64_t>& starts, std::size_t groups)
      : file_(file), next_(starts) {
    // About a MiB in all, however many groups, but room for a whole line in each.
    chunk_ = std::clamp<std::size_t>((1u << 20) / std::max<std::size_t>(groups, 1), 1024, 65536);
    arena_.reset(new char[chunk_ * next_.size()]);
    used_.assign(next_.size(), 0);
  }

  // Appends `line` and a CR LF to the group of `slot`.
  void AppendLine(std::size_t slot, std::string_view line) {
    if (used_[slot] + line.size() + 2 > chunk_) Flush(slot);
    char* const to = arena_.get() + slot * chunk_ + used_[slot];
    if (!line.empty()) std::memcpy(to, line.data(), line.size());
    to[line.size()] = '\r';
    to[line.size() + 1] = '\n';
    used_[slot] += line.size() + 2;
  }

  void FlushAll() {
    for (std::size_t slot = 0; slot < used_.size(); ++slot) Flush(slot);
  }

 private:
  void Flush(std::size_t slot) {
    file_.WriteAt(next_[slot], arena_.get() + slot * chunk_, used_[slot]);
    next_[slot] += used_[slot];
    used_[slot] = 0;
  }

  GroupFile& file_;
  std::vector<std::uint64_t> next_;  // where each group's next bytes go
  std::vector<std::size_t> used_;
  std::unique_ptr<char[]> arena_;
  std::size_t chunk_ = 0;
};

}  // namespace

void ReportExchangeHit(RunState& state, TextWriter* result, std::string_view line) {
  state.console.ClearToLineEnd();
  if (result != nullptr) {
    if (state.FirstHitOfGroup) result->WriteLine({});
    result->WriteLine(line);
  }
  if (state.FirstHitOfGroup) state.console.EndLine();
  state.console.WriteLine(line);
  state.FirstHitOfGroup = false;
  state.Found = true;
}

void ScanForExchanges(RunState& state, TextWriter& result, const std::vector<ShortText>& exchanges,
                      std::string_view area_code, bool any_area_code) {
  const ExchangeIndex index(exchanges);
  std::vector<Hit> hits;
  std::vector<std::uint64_t> group_bytes(index.codes.size(), 0);
  // The number of the line an exchange was last tried on, so each is tried once per line.
  std::vector<std::uint64_t> tried(index.codes.size(), 0);
  std::uint64_t line_number = 0;

  // One read of the list finds every hit; only lines with the home area code can be hits
  // unless "NA" was given.
  const CandidateFinder finder =
      any_area_code ? CandidateFinder() : CandidateFinder::Exact(area_code);
  ScanList(state, kLocalPeriod, finder, [&](std::string_view line, std::uint64_t offset) {
    ++line_number;
    if (!HasRequiredAreaCode(line, area_code, any_area_code)) return;
    auto consider = [&](std::size_t id) {
      if (tried[id] == line_number) return;
      tried[id] = line_number;
      if (IsExchangeHit(line, index.codes[id], area_code, any_area_code)) {
        hits.push_back(
            Hit{offset, static_cast<std::uint16_t>(id), static_cast<std::uint8_t>(line.size())});
        group_bytes[id] += line.size() + 2;
      }
    };
    ForEachExchangeCandidate(line, index.digit_last, [&](std::string_view three) {
      if (const std::size_t id = index.Find(three); id != kNoExchange) consider(id);
    });
    for (const std::size_t id : index.unindexed) consider(id);
  });
  if (hits.empty()) return;

  // Each exchange as given gets its group, an empty line then its lines, at a known place.
  std::vector<std::uint64_t> starts(index.slot_ids.size(), 0);
  std::vector<std::vector<std::size_t>> slots_of(index.codes.size());
  std::uint64_t total = 0;
  std::size_t groups = 0;
  for (std::size_t slot = 0; slot < index.slot_ids.size(); ++slot) {
    const std::size_t id = index.slot_ids[slot];
    if (group_bytes[id] == 0) continue;
    starts[slot] = total;
    total += 2 + group_bytes[id];
    slots_of[id].push_back(slot);
    ++groups;
  }

  GroupFile file(result);
  {
    GroupWriter writer(file, starts, groups);
    for (std::size_t slot = 0; slot < starts.size(); ++slot) {
      if (group_bytes[index.slot_ids[slot]] != 0) writer.AppendLine(slot, {});
    }
    ListWindow window(state.ListFile.Descriptor(), state.ListFile.Name());
    for (const Hit& hit : hits) {
      const std::string_view line = window.Line(hit);
      for (const std::size_t slot : slots_of[hit.id]) writer.AppendLine(slot, line);
    }
    writer.FlushAll();
  }

  // The groups as they now stand in order, to the console (and the result, if staged).
  TextWriter* const copy_to = file.Staged() ? &result : nullptr;
  file.ForEachLine(total, [&](std::string_view line) {
    if (line.empty()) {
      state.FirstHitOfGroup = true;  // hit lines are never empty: this opens a group
      return;
    }
    ReportExchangeHit(state, copy_to, line);
  });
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
