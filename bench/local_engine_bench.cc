// Times the local search's engine on a list in memory: the per-line step that finds each
// line's exchange groups, against the step it replaces (every 3 bytes before a blank or "-"
// looked up, then the rule), and the holding and handing out of the groups.
//
//   local_engine_bench LIST EXCHANGES [ROUNDS]
//
// LIST and EXCHANGES as generate_list writes them: the exchange file's first line is the
// home area code. Prints one table row per job: the median of ROUNDS (default 9) timings.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "search/hit_rules.h"
#include "search/local_engine.h"
#include "text/short_text.h"

namespace dialsift {
namespace {

// The step being replaced, as it stood: the distinct codes, and a quick way from 3 bytes of a
// line to the one they spell.
constexpr std::uint16_t kNoExchange = 0xFFFF;

struct OldIndex {
  explicit OldIndex(const std::vector<ShortText>& exchanges) {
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
  static int DigitValue(std::string_view three) {
    int n = 0;
    for (const char c : three) {
      if (c < '0' || c > '9') return -1;
      n = n * 10 + (c - '0');
    }
    return n;
  }
  std::size_t Find(std::string_view three) const {
    if (!may_end[static_cast<unsigned char>(three[2])]) return kNoExchange;
    if (const int n = DigitValue(three); n >= 0) return digit_codes[static_cast<std::size_t>(n)];
    for (const std::size_t id : other_codes) {
      if (codes[id] == three) return id;
    }
    return kNoExchange;
  }
  std::vector<std::string_view> codes;
  std::vector<std::size_t> slot_ids;
  std::array<std::uint16_t, 1000> digit_codes{};
  std::vector<std::size_t> other_codes;
  std::vector<std::size_t> unindexed;
  std::array<bool, 256> may_end{};
  bool digit_last = true;
};

std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(1);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lines of `text` as the reader gives them: CR, LF or CR LF ends one, cut at 255 bytes.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(at, std::min(end - at, kShortTextMax)));
    at = end;
    if (at < text.size()) at += text.compare(at, 2, "\r\n") == 0 ? 2 : 1;
  }
  return lines;
}

template <typename Job>
double MedianSeconds(int rounds, Job&& job) {
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    job();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// What a job found, so that the old and the new step can be seen to agree.
struct Found {
  std::uint64_t hits = 0;
  std::uint64_t sum = 0;  // of line number * 1009 + group over the hits
  bool operator==(const Found&) const = default;
};

void Row(const char* job, double seconds, double base, const std::string& note) {
  std::printf("| %-44s | %8.4f | %7.2f | %s |\n", job, seconds, base > 0 ? seconds / base : 1.0,
              note.c_str());
}

int Main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: local_engine_bench LIST EXCHANGES [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc == 4 ? std::max(1, std::atoi(argv[3])) : 9;
  const std::string text = ReadAll(argv[1]);
  const std::string exchange_text = ReadAll(argv[2]);
  const std::vector<std::string_view> lines = SplitLines(text);
  const std::vector<std::string_view> exchange_lines = SplitLines(exchange_text);
  if (exchange_lines.size() < 2) {
    std::fprintf(stderr, "%s holds no exchange\n", argv[2]);
    return 1;
  }
  const std::string area_code(exchange_lines[0]);
  std::vector<ShortText> exchanges(exchange_lines.begin() + 1, exchange_lines.end());
  std::sort(exchanges.begin(), exchanges.end());

  std::printf("%zu lines, %zu bytes, %zu exchanges, area code %s, median of %d rounds\n\n",
              lines.size(), text.size(), exchanges.size(), area_code.c_str(), rounds);
  std::printf("| %-44s | %8s | %7s | %s |\n", "job", "median s", "x first", "found");
  std::printf("|%s|---------:|--------:|---|\n", std::string(46, '-').c_str());

  for (const bool any : {false, true}) {
    // The driver's prefilter, the same for both steps: only lines with the area code.
    std::vector<std::string_view> tried;
    for (const std::string_view line : lines) {
      if (any || line.find(area_code) != std::string_view::npos) tried.push_back(line);
    }
    const std::string mode = any ? "NA" : area_code;
    auto note = [&](const Found& f) {
      return std::to_string(f.hits) + " hits in " + std::to_string(tried.size()) + " lines";
    };

    Found old_found;
    const OldIndex index(exchanges);
    std::vector<std::uint64_t> stamp(index.codes.size(), 0);
    std::vector<std::vector<std::size_t>> slots_of(index.codes.size());
    for (std::size_t slot = 0; slot < index.slot_ids.size(); ++slot) {
      slots_of[index.slot_ids[slot]].push_back(slot);
    }
    const double old_seconds = MedianSeconds(rounds, [&] {
      Found f;
      std::uint64_t number = 0;
      for (const std::string_view line : tried) {
        ++number;
        if (!HasRequiredAreaCode(line, area_code, any)) continue;
        auto consider = [&](std::size_t id) {
          if (stamp[id] == number) return;
          stamp[id] = number;
          if (IsExchangeHit(line, index.codes[id], area_code, any)) {
            for (const std::size_t slot : slots_of[id]) {
              ++f.hits;
              f.sum += number * 1009 + slot;
            }
          }
        };
        ForEachExchangeCandidate(line, index.digit_last, [&](std::string_view three) {
          if (const std::size_t id = index.Find(three); id != kNoExchange) consider(id);
        });
        for (const std::size_t id : index.unindexed) consider(id);
      }
      old_found = f;
      std::fill(stamp.begin(), stamp.end(), 0);
    });
    Row(("old step, " + mode).c_str(), old_seconds, old_seconds, note(old_found));

    std::uint64_t candidates = 0;
    const double old_candidates = MedianSeconds(rounds, [&] {
      std::uint64_t n = 0;
      for (const std::string_view line : tried) {
        ForEachExchangeCandidate(line, index.digit_last, [&](std::string_view three) {
          n += index.Find(three) != kNoExchange;
        });
      }
      candidates = n;
    });
    Row(("  its candidates alone, " + mode).c_str(), old_candidates, old_seconds,
        std::to_string(candidates) + " exchanges to try");

    Found new_found;
    ExchangeMatcher matcher(exchanges, area_code, any);
    const double new_seconds = MedianSeconds(rounds, [&] {
      Found f;
      std::uint64_t number = 0;
      for (const std::string_view line : tried) {
        ++number;
        matcher.ForEachHit(line, [&](std::size_t group) {
          ++f.hits;
          f.sum += number * 1009 + group;
        });
      }
      new_found = f;
    });
    Row(("ExchangeMatcher, " + mode).c_str(), new_seconds, old_seconds,
        note(new_found) + (new_found == old_found ? ", as the old step" : ", NOT AS THE OLD STEP"));

    // The groups: held, then handed out to a sink that only adds up the bytes.
    struct Hit {
      std::size_t group;
      std::string_view line;
      std::uint64_t line_number;
    };
    std::vector<Hit> hits;
    std::uint64_t line_number = 0;
    for (const std::string_view line : tried) {
      ++line_number;
      matcher.ForEachHit(line, [&](std::size_t group) {
        hits.push_back({group, line, line_number});
      });
    }
    for (const std::size_t held : {ExchangeGroups::kHeldBytes, std::size_t{1} << 20}) {
      std::uint64_t bytes = 0;
      bool spilled = false;
      const double seconds = MedianSeconds(rounds, [&] {
        ExchangeGroups groups(held);
        for (const Hit& hit : hits) groups.Add(hit.group, hit.line, hit.line_number);
        std::uint64_t b = 0;
        groups.ForEach(
            [&](std::size_t, std::string_view line, std::uint64_t) { b += line.size() + 2; });
        bytes = b;
        spilled = groups.Spilled();
      });
      Row(("ExchangeGroups Add + ForEach, " + mode + ", held " + std::to_string(held >> 20) +
           " MiB")
              .c_str(),
          seconds, old_seconds,
          std::to_string(bytes) + " bytes of lines" + (spilled ? ", spilled" : ", in memory"));
    }
  }
  return 0;
}

}  // namespace
}  // namespace dialsift

int main(int argc, char** argv) { return dialsift::Main(argc, argv); }
