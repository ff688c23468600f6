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

#include "base/io_failure.h"
#include "exchange/exchange.h"
#include "search/hit_rules.h"
#include "search/list_scan.h"
#include "search/search.h"
#include "search/search_pass.h"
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

// A hit: where its line is held, and the exchange it hit.
struct Hit {
  std::size_t at;
  std::uint16_t id;
  std::uint8_t length;  // lines are at most 255 bytes
};

}  // namespace

void ScanForExchanges(TextReader& list, HitSink& sink, const std::vector<ShortText>& exchanges,
                      std::string_view area_code, bool any_area_code) {
  const ExchangeIndex index(exchanges);
  std::string held;  // the hit lines, in list order
  std::vector<Hit> hits;
  // The number of the line an exchange was last tried on, so each is tried once per line.
  std::vector<std::uint64_t> tried(index.codes.size(), 0);
  std::uint64_t line_number = 0;

  // One read of the list finds every hit; only lines with the home area code can be hits
  // unless "NA" was given.
  const CandidateFinder finder =
      any_area_code ? CandidateFinder() : CandidateFinder::Exact(area_code);
  ScanList(list, finder, sink, [&](std::string_view line) {
    ++line_number;
    if (!HasRequiredAreaCode(line, area_code, any_area_code)) return;
    const std::size_t at = held.size();
    bool kept = false;
    auto consider = [&](std::size_t id) {
      if (tried[id] == line_number) return;
      tried[id] = line_number;
      if (!IsExchangeHit(line, index.codes[id], area_code, any_area_code)) return;
      if (!kept) held.append(line);
      kept = true;
      hits.push_back(
          Hit{at, static_cast<std::uint16_t>(id), static_cast<std::uint8_t>(line.size())});
    };
    ForEachExchangeCandidate(line, index.digit_last, [&](std::string_view three) {
      if (const std::size_t id = index.Find(three); id != kNoExchange) consider(id);
    });
    for (const std::size_t id : index.unindexed) consider(id);
  });

  // Each exchange as given gets its group, in the sorted order, its lines in list order.
  std::vector<std::vector<const Hit*>> by_id(index.codes.size());
  for (const Hit& hit : hits) by_id[hit.id].push_back(&hit);
  for (const std::size_t id : index.slot_ids) {
    if (by_id[id].empty()) continue;
    sink.OpenGroup();
    for (const Hit* hit : by_id[id])
      sink.ExchangeHit(std::string_view(held).substr(hit->at, hit->length));
  }
}

SearchOutcome SearchLocalExchanges(Console& console, TextReader& list, const std::string& list_name,
                                   const LocalJob& job) {
  TextReader exchange_file;
  OpenExchangeFile(exchange_file);
  std::string result_name = LocalResultNameOf(list_name);
  if (HasLocalExtension(list_name) || IsTheListFile(list, result_name)) {
    throw ResultGuardStop("*** ERROR ***  Do not use " + list_name + " to extract local numbers",
                          "Rename the extension .LOC to a different extension before using.");
  }
  ExchangeTable table = LoadExchangeList(exchange_file);
  exchange_file.Close();
  SortAndSaveExchanges(table);

  HitSink sink(console, list, std::move(result_name), kLocalPeriod);
  ScanForExchanges(list, sink, table.Exchanges, table.HomeAreaCode.View(), job.any_area_code);
  return sink.Finish(/*wipe_mark=*/true);
}

}  // namespace dialsift
