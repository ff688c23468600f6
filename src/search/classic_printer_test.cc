#include "search/classic_printer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "search/search.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

using support::FileExists;
using support::ReadFile;
using support::TempDir;
using support::WriteFile;

TEST(ClassicPrinter, ProgressMarkMovesOnceEveryPeriodAndWrapsAfterEightShapes) {
  std::string marks;
  for (std::uint64_t line = 1; line <= 450; ++line) marks += SpinnerShapeBefore(line, 200);
  EXPECT_EQ(marks, std::string(200, '\\') + std::string(200, '|') + std::string(50, '/'));
  for (std::uint64_t step = 0; step < 8; ++step) {
    EXPECT_EQ(SpinnerShapeBefore(step * 150 + 1, 150), "\\|/-\\|/-"[step]) << step;
  }
  EXPECT_EQ(SpinnerShapeBefore(8 * 150 + 1, 150), '\\');
  // Far past what a 16-bit counter would hold, the shapes still go round in turn.
  EXPECT_EQ(SpinnerShapeBefore(200ull * 8 * 1000000 + 201, 200), '|');
}

// A recorder that also counts how often what it holds is sent.
class FlushCountingConsole : public RecordingConsole {
 public:
  using RecordingConsole::RecordingConsole;
  void Flush() override { ++flushes; }
  int flushes = 0;
};

struct Printed {
  std::string transcript;
  std::string result;  // "(none)" when no result file is left
  int flushes = 0;
  bool found = false;
};

// One list's calls on a printer with `settings`, saving to "out" beside a list of `list` bytes.
Printed Print(PrintSettings settings, const std::string& list_bytes,
              const std::function<void(Sink&)>& calls, bool shows_progress = true) {
  TempDir dir;
  WriteFile(dir / "list", list_bytes);
  TextReader list;
  EXPECT_TRUE(list.Open(dir / "list"));
  EXPECT_TRUE(list.ReadFirstBlock());  // as run control reads it before the search begins
  settings.result_name = dir / "out";
  FlushCountingConsole console(shows_progress);
  ClassicPrinter printer(console, settings);
  printer.Begin(list);
  calls(printer);
  printer.Finish(list);
  std::string transcript = console.Transcript();
  // The result's name varies with the folder.
  for (std::size_t at; (at = transcript.find(dir / "out")) != std::string::npos;) {
    transcript.replace(at, (dir / "out").size(), "OUT");
  }
  return {transcript, FileExists(dir / "out") ? ReadFile(dir / "out") : "(none)", console.flushes,
          printer.Found()};
}

TEST(ClassicPrinter, EachJobShowsItsHitsInItsOwnOrder) {
  auto two_hits = [](std::size_t group1, std::size_t group2) {
    return [=](Sink& sink) {
      sink.Progress(1, false);
      EXPECT_TRUE(sink.Matched("ONE 908", 1, group1));
      sink.Progress(3, false);
      EXPECT_TRUE(sink.Matched("TWO 908", 3, group2));
      sink.Progress(3, true);
    };
  };
  const std::string list = "ONE 908\r\nx\r\nTWO 908\r\n";
  // Area code: the mark wiped, the result written, then the echo.
  const Printed area = Print(PrintSettingsFor(AreaCodeJob{ShortText("908")}, ""), list,
                             two_hits(kNoGroup, kNoGroup));
  EXPECT_EQ(
      area.transcript,
      "{progress \\}{clear}ONE 908\n{progress \\}{clear}TWO 908\n\nSaved List to OUT\n{clear}");
  EXPECT_EQ(area.result, "ONE 908\r\nTWO 908\r\n");
  // Text: the echo over the mark, nothing wiped before it.
  const Printed text = Print(PrintSettingsFor(TextJob{ShortText("ONE"), false}, ""), list,
                             two_hits(kNoGroup, kNoGroup));
  EXPECT_EQ(text.transcript,
            "{progress \\}ONE 908\n{progress \\}TWO 908\n\nSaved List to OUT\n{clear}");
  EXPECT_EQ(text.result, "ONE 908\r\nTWO 908\r\n");
  // Local: each group opens with an empty line, after the wipe; the summary wipes the mark.
  const Printed local = Print(PrintSettingsFor(LocalJob{}, ""), list, two_hits(0, 2));
  EXPECT_EQ(local.transcript,
            "{progress \\}{clear}\nONE 908\n{progress \\}{clear}\nTWO 908\n{clear}\nSaved List to "
            "OUT\n{clear}");
  EXPECT_EQ(local.result, "\r\nONE 908\r\n\r\nTWO 908\r\n");
  const Printed one_group = Print(PrintSettingsFor(LocalJob{}, ""), list, two_hits(1, 1));
  EXPECT_EQ(one_group.result, "\r\nONE 908\r\nTWO 908\r\n");
  for (const Printed* p : {&area, &text, &local, &one_group}) {
    EXPECT_TRUE(p->found);
    EXPECT_EQ(p->flushes, 2);  // before the first read and the next
  }
}

TEST(ClassicPrinter, NothingFoundRemovesTheResultAndSaysSo) {
  const struct {
    PrintSettings settings;
    std::string said;
  } cases[] = {
      {PrintSettingsFor(AreaCodeJob{ShortText("908")}, ""), "No 908 Areacode Found"},
      {PrintSettingsFor(LocalJob{true}, ""), "No Local BBS Found"},
      {PrintSettingsFor(TextJob{ShortText("SOUTH JERSEY"), false}, ""),
       "String SOUTH JERSEY Not found"},
      {PrintSettingsFor(TextJob{ShortText("SOUTH"), true}, ""), "String SOUTH\" Not found"},
  };
  for (const auto& c : cases) {
    const Printed p = Print(c.settings, "x\r\ny\r\n", [](Sink& sink) { sink.Progress(2, true); });
    EXPECT_EQ(p.transcript, "{progress \\}{clear}\n" + c.said + "\n") << c.said;
    EXPECT_EQ(p.result, "(none)") << c.said;
    EXPECT_FALSE(p.found);
  }
}

TEST(ClassicPrinter, TheMarkMovesWithTheLinesWhereTheConsoleShowsIt) {
  PrintSettings settings = PrintSettingsFor(TextJob{ShortText("A"), false}, "");
  settings.period = 2;
  auto walk = [](Sink& sink) {
    // A line heard twice (before its visit, then as the end of a block) is marked once.
    for (std::uint64_t n = 1; n <= 5; ++n) sink.Progress(n, false);
    sink.Progress(5, true);
    sink.Progress(7, true);
  };
  const Printed shown = Print(settings, "", walk);
  EXPECT_EQ(shown.transcript,
            "{progress \\}{progress \\}{progress |}{progress |}{progress /}{progress -}{clear}\n"
            "String A Not found\n");
  EXPECT_EQ(shown.flushes, 3);
  const Printed pipe = Print(settings, "", walk, /*shows_progress=*/false);
  EXPECT_EQ(pipe.transcript, "{clear}\nString A Not found\n");
}

TEST(ClassicPrinter, ResultLinesEndAsTheListsFirstLineDoes) {
  auto hit = [](Sink& sink) {
    sink.Matched("A", 1, kNoGroup);
    sink.Matched("B", 2, kNoGroup);
  };
  const PrintSettings settings = PrintSettingsFor(AreaCodeJob{ShortText("908")}, "");
  EXPECT_EQ(Print(settings, "A\nB\r\n", hit).result, "A\nB\n");
  EXPECT_EQ(Print(settings, "A\r\nB\n", hit).result, "A\r\nB\r\n");
  EXPECT_EQ(Print(settings, "A\rB\n", hit).result, "A\r\nB\r\n");
}

}  // namespace
}  // namespace dialsift
