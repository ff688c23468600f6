#include "search/context_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "text/short_text.h"

namespace dialsift {
namespace {

// What a sink was handed, in order.
struct Line {
  std::uint64_t number;
  std::string text;
  bool hit;
  bool operator==(const Line&) const = default;
};

class RecordingSink final : public Sink {
 public:
  explicit RecordingSink(LineContext context) : context_(context) {}
  void Begin(const TextReader& /*list*/) override {}
  bool Matched(std::string_view line, std::uint64_t number, std::size_t /*group*/) override {
    lines.push_back({number, std::string(line), true});
    return true;
  }
  void Progress(std::uint64_t /*line_number*/, bool /*read_next*/) override {}
  bool ProgressEveryLine() const override { return false; }
  LineContext ContextWanted() const override { return context_; }
  bool Context(std::string_view line, std::uint64_t number) override {
    lines.push_back({number, std::string(line), false});
    return stop_after == 0 || number < stop_after;
  }
  void Finish(const TextReader& /*list*/) override {}

  std::vector<Line> lines;
  std::uint64_t stop_after = 0;  // Context says stop at this line

 private:
  LineContext context_;
};

// Where the lines of `bytes` start and end, as the line rules have them: CR, LF and CR LF each
// end one, a last line may have no end.
struct Span {
  std::size_t start;
  std::size_t end;
};
std::vector<Span> LinesOf(std::string_view bytes) {
  std::vector<Span> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r' && bytes[i] != '\n') continue;
    lines.push_back({start, i});
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < bytes.size()) lines.push_back({start, bytes.size()});
  return lines;
}

// The block `bytes`, numbered from `first`, its hits (the lines holding 'H') handed to a
// ContextLines over a sink that wants `context`, as a piece searched apart or as a block after
// none: what the sink was handed.
std::vector<Line> Walk(const std::string& bytes, LineContext context, bool piece,
                       std::uint64_t first = 1) {
  RecordingSink sink(context);
  ContextLines shown(sink);
  const LineBlock block{bytes.data(), bytes.data() + bytes.size()};
  if (piece) {
    shown.StartPiece(block, first);
  } else {
    shown.StartBlock(block, first);
  }
  const std::vector<Span> lines = LinesOf(bytes);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line(bytes.data() + lines[i].start, lines[i].end - lines[i].start);
    if (line.find('H') == std::string_view::npos) continue;
    EXPECT_TRUE(shown.Matched(line.substr(0, kShortTextMax), first + i, kNoGroup));
  }
  EXPECT_TRUE(shown.EndBlock(block.end, first + lines.size() - 1));
  return sink.lines;
}

// What Walk should hand on: every line within `context` of a hit, as a piece also its first
// `after` lines, and always its last `before` lines, each once and in order, cut at 255.
std::vector<Line> Expected(const std::string& bytes, LineContext context, bool piece,
                           std::uint64_t first = 1) {
  const std::vector<Span> lines = LinesOf(bytes);
  std::set<std::size_t> wanted;
  const std::size_t n = lines.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view line(bytes.data() + lines[i].start, lines[i].end - lines[i].start);
    const bool hit = line.find('H') != std::string_view::npos;
    if (hit) {
      for (std::size_t j = i >= context.before ? i - context.before : 0;
           j <= i + context.after && j < n; ++j) {
        wanted.insert(j);
      }
    }
    if ((piece && i < context.after) || i + context.before >= n) wanted.insert(i);
  }
  std::vector<Line> out;
  for (const std::size_t i : wanted) {
    const std::string_view line(bytes.data() + lines[i].start, lines[i].end - lines[i].start);
    out.push_back({first + i, std::string(line.substr(0, kShortTextMax)),
                   line.find('H') != std::string_view::npos});
  }
  return out;
}

TEST(ContextLines, HandsOnTheLinesAroundEachHitWithTheirNumbersEachOnce) {
  const std::string long_line = std::string(300, 'x') + "H";
  const std::vector<std::string> blocks = {
      "a\nH1\nb\nc\nd\ne\nH2\nf\n",
      // Every line end, empty lines among them, and a last line without one.
      "a\r\nb\rH1\n\n\r\r\nc\rd\r\nH2\r\ne\nf",
      // Hits that touch, at the first line and at the last.
      "H1\nH2\na\nb\nH3\nc\nH4",
      // A hit past a long line's cut, and one beside it.
      "a\n" + long_line + "\nb\n" + std::string(400, 'y') + "\nH\nc\n",
      "no hit\nat all\n",
  };
  const std::vector<LineContext> contexts = {{0, 1}, {1, 0}, {2, 3}, {5, 5}, {100, 100}};
  for (const std::string& bytes : blocks) {
    for (const LineContext& context : contexts) {
      for (const bool piece : {false, true}) {
        EXPECT_EQ(Walk(bytes, context, piece, 7), Expected(bytes, context, piece, 7))
            << ::testing::PrintToString(bytes) << " before " << context.before << " after "
            << context.after << (piece ? " as a piece" : "");
      }
    }
  }
}

TEST(ContextLines, OwesTheAfterContextOfABlocksLastHitToTheNextBlock) {
  RecordingSink sink({0, 2});
  ContextLines shown(sink);
  const std::string first = "a\nH\n";
  const std::string second = "b\nc\nd\n";
  shown.StartBlock({first.data(), first.data() + first.size()}, 1);
  EXPECT_TRUE(shown.Matched(std::string_view(first).substr(2, 1), 2, kNoGroup));
  EXPECT_TRUE(shown.EndBlock(first.data() + first.size(), 2));
  shown.StartBlock({second.data(), second.data() + second.size()}, 3);
  EXPECT_TRUE(shown.EndBlock(second.data() + second.size(), 5));
  const std::vector<Line> expected = {{2, "H", true}, {3, "b", false}, {4, "c", false}};
  EXPECT_EQ(sink.lines, expected);
}

TEST(ContextLines, EndsTheLastLineWhereTheTextEndsAndStopsWhereTheSinkSays) {
  // A Ctrl-Z ends the text inside the last line.
  RecordingSink sink({2, 0});
  ContextLines shown(sink);
  const std::string bytes = "a\nb\ncd\x1aH\n";
  shown.StartBlock({bytes.data(), bytes.data() + bytes.size()}, 1);
  EXPECT_TRUE(shown.EndBlock(bytes.data() + 5, 3));
  const std::vector<Line> expected = {{2, "b", false}, {3, "c", false}};
  EXPECT_EQ(sink.lines, expected);

  RecordingSink stops({0, 5});
  stops.stop_after = 3;
  ContextLines until(stops);
  const std::string lines = "H\nb\nc\nd\n";
  until.StartBlock({lines.data(), lines.data() + lines.size()}, 1);
  EXPECT_TRUE(until.Matched(std::string_view(lines).substr(0, 1), 1, kNoGroup));
  EXPECT_FALSE(until.EndBlock(lines.data() + lines.size(), 4));
  EXPECT_EQ(stops.lines.back().number, 3U);
}

TEST(ContextLines, WantingNoneHandsOnTheHitsAlone) {
  RecordingSink sink({0, 0});
  ContextLines shown(sink);
  EXPECT_FALSE(shown.Wanted());
  const std::string bytes = "a\nH\nb\n";
  shown.StartPiece({bytes.data(), bytes.data() + bytes.size()}, 1);
  EXPECT_TRUE(shown.Matched(std::string_view(bytes).substr(2, 1), 2, kNoGroup));
  EXPECT_TRUE(shown.EndBlock(bytes.data() + bytes.size(), 3));
  const std::vector<Line> expected = {{2, "H", true}};
  EXPECT_EQ(sink.lines, expected);
}

}  // namespace
}  // namespace dialsift
