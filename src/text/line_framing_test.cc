#include "text/line_framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace dialsift {
namespace {

// A line as the rules give it: where it begins in the text, and its bytes (up to 255).
struct Line {
  std::size_t start;
  std::string bytes;
  bool operator==(const Line&) const = default;
};

void PrintTo(const Line& line, std::ostream* os) {
  *os << line.start << ":" << ::testing::PrintToString(line.bytes);
}

// The lines of a whole text by the plain definition: each ends at CR LF, CR or LF, or with
// the text; only its first 255 bytes count.
std::vector<Line> PlainLines(std::string_view text) {
  std::vector<Line> lines;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t e = std::min(text.find_first_of("\r\n", i), text.size());
    const std::size_t length = e - i;
    lines.push_back({i, std::string(text.substr(i, std::min(length, kShortTextMax)))});
    i = e + (text.substr(e, 2) == "\r\n" ? 2 : 1);
  }
  return lines;
}

// Appends the lines of `block`, each at the text offset `offset_of` its first byte.
template <typename OffsetOf>
void AddLines(const LineBlock& block, const OffsetOf& offset_of, std::vector<Line>& to) {
  for (const char* p = block.begin; p < block.end;) {
    const char* const e = FindLineEnd(p, block.end);
    const auto length = std::min(static_cast<std::size_t>(e - p), kShortTextMax);
    to.push_back({offset_of(p), std::string(p, length)});
    p = SkipLineEnd(e, block.end);
  }
}

// Texts with every kind of line end, blank lines, and lines about and past 255 bytes.
std::vector<std::string> Texts() {
  std::vector<std::string> texts = {"",
                                    "a",
                                    "\r",
                                    "\n",
                                    "\r\n",
                                    "a\r",
                                    "\r\r\n\n",
                                    std::string(255, 'x'),
                                    std::string(256, 'x') + "\r\ny",
                                    std::string(600, 'x') + "\r"};
  std::mt19937 random(1981);
  const std::string ends[] = {"\r\n", "\r", "\n", "\n\r", "\r\r\n"};
  for (int t = 0; t < 40; ++t) {
    std::string text;
    while (text.size() < 3000) {
      const std::size_t length = random() % 4 == 0 ? 240 + random() % 40 : random() % 30;
      text += std::string(length, static_cast<char>('a' + random() % 26));
      if (random() % 3 == 0) text += '#';
      if (random() % 9 != 0) text += ends[random() % 5];
    }
    texts.push_back(text);
  }
  return texts;
}

// The marks in [begin, end).
std::size_t Marks(const char* begin, const char* end) {
  return static_cast<std::size_t>(std::count(begin, end, '#'));
}

// A text framed in runs of random length, each after the line the run before left
// unfinished (its first 255 bytes, carried), gives the lines of the whole text; every byte
// that is in no block given is told as skipped or is dropped from the carry, so that a
// reader can look at each byte once (the marks stand for a Ctrl-Z).
TEST(LineFramingTest, RunsOfAnyLengthGiveTheLinesOfTheWhole) {
  std::mt19937 random(1982);
  for (const std::string& text : Texts()) {
    for (const std::size_t most : {std::size_t{1}, std::size_t{7}, std::size_t{300}}) {
      LineFraming framing;
      std::vector<Line> lines;
      std::size_t marks = 0;
      std::string carried;
      std::size_t carried_at = 0;  // the text offset of the carried bytes
      for (std::size_t at = 0;;) {
        const std::size_t n = std::min<std::size_t>(1 + random() % most, text.size() - at);
        const bool at_end = at + n == text.size();
        const std::string run = carried + text.substr(at, n);
        const LineFraming::Framed f = framing.Frame(run.data(), run.data() + run.size(), at_end);
        AddLines(
            f.lines,
            [&](const char* p) {
              const auto i = static_cast<std::size_t>(p - run.data());
              return i < carried.size() ? carried_at + i : at + i - carried.size();
            },
            lines);
        marks += Marks(f.lines.begin, f.lines.end) + Marks(f.head, f.head_end) +
                 Marks(f.tail, f.tail_end);
        const auto pending = static_cast<std::size_t>(f.pending - run.data());
        carried_at =
            pending < carried.size() ? carried_at + pending : at + pending - carried.size();
        carried = run.substr(pending, kShortTextMax);
        // Carried bytes past the 255th are dropped: the reader looks at them then.
        marks += Marks(f.pending + carried.size(), run.data() + run.size());
        at += n;
        if (at_end) break;
      }
      const std::string what =
          ::testing::PrintToString(text.substr(0, 60)) + " runs of " + std::to_string(most);
      ASSERT_EQ(lines, PlainLines(text)) << what;
      EXPECT_EQ(marks, Marks(text.data(), text.data() + text.size())) << what;
    }
  }
}

// From any byte of a text, the framing after the byte before gives the lines of the whole
// that begin there or later, and no part of one that began before: what lets a piece of a
// list be framed by itself.
TEST(LineFramingTest, AfterTheByteBeforeGivesTheLinesThatBeginFromThere) {
  for (const std::string& text : Texts()) {
    const std::vector<Line> plain = PlainLines(text);
    for (std::size_t s = 1; s < text.size(); ++s) {
      LineFraming framing = LineFraming::After(text[s - 1]);
      const char* const begin = text.data() + s;
      const LineFraming::Framed f = framing.Frame(begin, text.data() + text.size(), true);
      std::vector<Line> lines;
      AddLines(
          f.lines, [&](const char* p) { return static_cast<std::size_t>(p - text.data()); }, lines);
      std::vector<Line> expected;
      std::copy_if(plain.begin(), plain.end(), std::back_inserter(expected),
                   [&](const Line& l) { return l.start >= s; });
      ASSERT_EQ(lines, expected) << ::testing::PrintToString(text.substr(0, 60)) << " from " << s;
    }
  }
}

}  // namespace
}  // namespace dialsift
