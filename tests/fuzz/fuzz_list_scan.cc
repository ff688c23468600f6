// The searches' walk over the list (ScanList), on bytes placed across the reader's first
// refill: every line it gives is a line of the file, cut at 255 bytes, at its own offset, in
// order, with its number; without a key it gives them all, with one at least every line
// whose first 255 bytes hold the key; the sink hears of each line before its visit, and of
// the last line at the end.
//
// Input: a flag byte, the key's length, 2 bytes of shift, the key, then the bytes that end
// the file. Before them stands filler (per the flags) that ends `shift` bytes short of the
// reader's buffer size, so the fuzzed bytes straddle the refill.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "search/list_scan.h"
#include "text/text_file.h"

namespace {

using dialsift::fuzz::Check;

// A line of the file: its offset and its first 255 bytes.
struct Line {
  std::size_t offset;
  std::string_view cut;
};

// Every line of `bytes`: the file ends at its first Ctrl-Z, a line at CR LF, CR or LF. The
// search goes by memchr, which is quick on the long filler.
std::vector<Line> AllLines(std::string_view bytes) {
  if (const void* z = std::memchr(bytes.data(), '\x1a', bytes.size())) {
    bytes = bytes.substr(0, static_cast<std::size_t>(static_cast<const char*>(z) - bytes.data()));
  }
  const auto next = [&](char c, std::size_t from) {
    const void* p = std::memchr(bytes.data() + from, c, bytes.size() - from);
    return p == nullptr ? bytes.size()
                        : static_cast<std::size_t>(static_cast<const char*>(p) - bytes.data());
  };
  std::vector<Line> lines;
  std::size_t i = 0;
  std::size_t cr = next('\r', 0);
  std::size_t lf = next('\n', 0);
  while (i < bytes.size()) {
    if (cr < i) cr = next('\r', i);
    if (lf < i) lf = next('\n', i);
    const std::size_t end = std::min(cr, lf);
    lines.push_back({i, bytes.substr(i, std::min<std::size_t>(end - i, 255))});
    i = end;
    if (i < bytes.size()) i += (end == cr && lf == cr + 1) ? 2 : 1;
  }
  return lines;
}

// Filler of each style, made once at the largest size and cut to length.
std::string_view Filler(int style, std::size_t size) {
  static const std::string fillers[3] = {
      [] {  // short lines
        std::string f;
        while (f.size() < dialsift::TextReader::kBufferSize)
          f += "FILL 0123456789 908-525-1234\r\n";
        return f;
      }(),
      std::string(dialsift::TextReader::kBufferSize, 'x'),  // one line longer than the buffer
      [] {                                                  // lines of about the bound
        std::string f;
        for (std::size_t n = 0; f.size() < dialsift::TextReader::kBufferSize; ++n) {
          f.append(253 + n % 4, static_cast<char>('a' + n % 26));
          f += n % 2 == 0 ? "\n" : "\r\n";
        }
        return f;
      }(),
  };
  return std::string_view(fillers[style - 1]).substr(0, size);
}

// Whether `cut` holds `core`, with a-z taken as A-Z when `fold`.
bool Holds(std::string_view cut, const std::string& core, bool fold) {
  if (!fold) return cut.find(core) != std::string_view::npos;
  char upper[255];
  for (std::size_t i = 0; i < cut.size(); ++i) {
    const char c = cut[i];
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return std::string_view(upper, cut.size()).find(core) != std::string_view::npos;
}

// Keeps what it last heard of the walk's progress, and that it goes forward.
class ProgressSink final : public dialsift::Sink {
 public:
  void Begin(const dialsift::TextReader&) override {}
  bool Matched(std::string_view, std::uint64_t, std::size_t) override { return true; }
  void Progress(std::uint64_t line_number, bool read_next_now) override {
    Check(line_number >= last && line_number > 0, "progress goes forward");
    last = line_number;
    read_next = read_next_now;
  }
  bool ProgressEveryLine() const override { return true; }
  void Finish(const dialsift::TextReader&) override {}

  std::uint64_t last = 0;
  bool read_next = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const int finder_kind = data[0] & 3;          // none, exact, text, exact
  const int filler_style = (data[0] >> 3) & 3;  // none, short lines, a long line, bound-sized
  const std::size_t shift = (data[2] | (data[3] << 8)) % 4096;
  const std::string_view rest = all.substr(4);
  const std::size_t key_size = data[1] % 8 % (rest.size() + 1);
  // No key holds a line end: the command line's words have none, and the home area code is
  // a number.
  std::string key;
  for (const char c : rest.substr(0, key_size)) {
    if (c != '\r' && c != '\n') key += c;
  }
  const std::string tail(rest.substr(key_size));

  std::string bytes(filler_style == 0
                        ? std::string_view()
                        : Filler(filler_style, dialsift::TextReader::kBufferSize - shift));
  bytes += tail;
  const char* const file = dialsift::fuzz::WriteScratch(bytes);

  dialsift::CandidateFinder finder;
  if (finder_kind == 1 || finder_kind == 3) finder = dialsift::CandidateFinder::Exact(key);
  if (finder_kind == 2) finder = dialsift::CandidateFinder::ForText(key);
  // What the finder must never miss: the key, trimmed of blanks for the text search.
  std::string core = key;
  if (finder_kind == 2) {
    const std::size_t first = core.find_first_not_of(' ');
    core = first == std::string::npos ? std::string()
                                      : core.substr(first, core.find_last_not_of(' ') - first + 1);
  }

  // The machine's path, which ScanList takes below, and SSE2, which other machines take,
  // find the same places and count the same lines.
  if (finder.Filters()) {
    const dialsift::CandidateFinder sse2 = finder.WithWidth(dialsift::SieveWidth::kSse2);
    const char* const end = bytes.data() + bytes.size();
    for (const char* p = bytes.data(); p < end;) {
      const char* const found = finder.Find(p, end);
      Check(sse2.Find(p, end) == found, "the SSE2 path finds the same place");
      if (found == end) break;
      p = found + 1;
    }
  }
  {
    const char* const begin = bytes.data() + shift % (bytes.size() + 1);
    const char* const end = bytes.data() + bytes.size();
    Check(dialsift::CountLineEnds(begin, end) ==
              dialsift::CountLineEnds(begin, end, dialsift::SieveWidth::kSse2),
          "the SSE2 path counts the same lines");
  }

  const std::vector<Line> lines = AllLines(bytes);
  const bool may_skip = finder.Filters();
  const bool fold = finder_kind == 2;
  std::size_t at = 0;  // the next line of the file not yet visited or passed over

  dialsift::TextReader list;
  if (!list.Open(file)) std::abort();
  ProgressSink sink;
  dialsift::ScanList(
      list, finder, sink, [&](std::string_view line, std::size_t key_at, auto line_number) {
        const std::uint64_t offset = list.OffsetOf(line.data());
        for (; at < lines.size() && lines[at].offset < offset; ++at) {
          Check(may_skip && !Holds(lines[at].cut, core, fold),
                "no line that may be a hit is passed over");
        }
        Check(at < lines.size() && lines[at].offset == offset, "a visit is at a line's start");
        Check(lines[at].cut == line, "a visit gives the line cut at 255 bytes");
        Check(may_skip ? key_at != std::string_view::npos : key_at == std::string_view::npos,
              "a key's place with a key, none without");
        if (may_skip && key_at + core.size() <= line.size()) {
          Check(!Holds(line.substr(0, key_at + core.size() - 1), core, fold) &&
                    Holds(line.substr(key_at, core.size()), core, fold),
                "the key's place within the cut is its first");
        }
        Check(line_number() == at + 1, "a visit gives the line's number");
        Check(sink.last == at + 1 && !sink.read_next, "the sink hears of a line before its visit");
        ++at;
        return true;
      });
  Check(lines.empty() || (sink.last == lines.size() && sink.read_next),
        "at the end the sink has heard of the last line");
  for (; at < lines.size(); ++at) {
    Check(may_skip && !Holds(lines[at].cut, core, fold),
          "no line that may be a hit is left at the end");
  }
  return 0;
}
