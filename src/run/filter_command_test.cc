#include "run/filter_command.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dialsift {
namespace {

using Words = std::vector<std::string>;

TEST(FilterCommandTest, ChosenByTheFirstWordAlone) {
  EXPECT_TRUE(IsFilterForm({"--text", "x"}));
  EXPECT_TRUE(IsFilterForm({"--verbose"}));
  EXPECT_TRUE(IsFilterForm({"--help", "908"}));
  EXPECT_TRUE(IsFilterForm({"--version", "--text"}));
  EXPECT_TRUE(IsFilterForm({"--"}));
  EXPECT_FALSE(IsFilterForm({}));
  EXPECT_FALSE(IsFilterForm({"--help"}));
  EXPECT_FALSE(IsFilterForm({"--version"}));
  EXPECT_FALSE(IsFilterForm({"-525"}));
  // A job option spelled in full anywhere before a lone "--".
  EXPECT_TRUE(IsFilterForm({"-c", "--text", "x"}));
  EXPECT_TRUE(IsFilterForm({"nj.txt", "--text", "x"}));
  EXPECT_TRUE(IsFilterForm({"", "--text", "x"}));
  EXPECT_TRUE(IsFilterForm({"-j", "2", "--area", "908", "nj"}));
  EXPECT_TRUE(IsFilterForm({"nj", "--area=908"}));
  EXPECT_TRUE(IsFilterForm({"nj", "-c", "--local"}));
  EXPECT_TRUE(IsFilterForm({"nj", "--word=south"}));
  EXPECT_TRUE(IsFilterForm({"nj", "--number", "9085551234"}));
  EXPECT_TRUE(IsFilterForm({"-h", "--local", "--", "--area"}));
  // Anything else stays the classic form.
  EXPECT_FALSE(IsFilterForm({"-h"}));
  EXPECT_FALSE(IsFilterForm({"-525"}));
  EXPECT_FALSE(IsFilterForm({"nj.txt", "908"}));
  EXPECT_FALSE(IsFilterForm({"nj.txt", "--are", "908"}));  // no abbreviation chooses
  EXPECT_FALSE(IsFilterForm({"nj.txt", "--areas"}));
  EXPECT_FALSE(IsFilterForm({"nj.txt", "-area"}));
  EXPECT_FALSE(IsFilterForm({"-c", "--", "--text", "x"}));
  EXPECT_FALSE(IsFilterForm({"l.txt", "\"modem --area"}));
  EXPECT_FALSE(IsFilterForm({"l.txt", "\"modem", "--area", "908"}));
}

// Each job's value: the area code upper-cased, the text as given and upper-cased, the local
// search's home area code required unless --na.
TEST(FilterCommandTest, EachJobAsTheClassicSearchTakesIt) {
  const auto parse = [](const Words& words) {
    return std::get<FilterCommand>(ParseFilterCommand(words));
  };
  const FilterCommand area = parse({"--area", "$1a", "--classic", "x.txt"});
  EXPECT_EQ(std::get<AreaCodeJob>(area.jobs.at(0)).area_code.View(), "$1A");
  EXPECT_TRUE(area.classic);
  EXPECT_FALSE(parse({"--area", "908"}).classic);
  // A number in any shape, ten digits or seven.
  const PhoneNumber number =
      std::get<NumberJob>(parse({"--number=1 (908) 231 4470"}).jobs.at(0)).number;
  EXPECT_EQ(number.AreaCode(), "908");
  EXPECT_EQ(number.Exchange(), "231");
  EXPECT_EQ(number.Four(), "4470");
  EXPECT_FALSE(std::get<NumberJob>(parse({"--number", "231.4470"}).jobs.at(0)).number.has_area);
  const FilterCommand text = parse({"--text", "south \"jersey\" ", "a", "b"});
  EXPECT_EQ(std::get<TextJob>(text.jobs.at(0)).text.View(), "SOUTH \"JERSEY\" ");
  EXPECT_FALSE(std::get<TextJob>(text.jobs.at(0)).word_mode);
  EXPECT_EQ(text.lists, (Words{"a", "b"}));
  const FilterCommand word = parse({"--word=south"});
  EXPECT_TRUE(std::get<TextJob>(word.jobs.at(0)).word_mode);
  EXPECT_TRUE(word.lists.empty());
  EXPECT_FALSE(std::get<LocalJob>(parse({"--local"}).jobs.at(0)).any_area_code);
  const FilterCommand na = parse({"--na", "l", "--local", "--xch", "x.xch", "-"});
  EXPECT_TRUE(std::get<LocalJob>(na.jobs.at(0)).any_area_code);
  EXPECT_EQ(na.exchange_file, "x.xch");
  EXPECT_EQ(na.lists, (Words{"l", "-"}));
}

// Jobs given more than once and mixed are kept in the order given; commas part the values of
// --area and --number alone; a comma inside one number stays in it; --local given twice is
// one local search, which --na belongs to wherever it stands.
TEST(FilterCommandTest, SeveralJobsInTheOrderGiven) {
  const auto jobs = [](const Words& words) {
    std::vector<std::string> shown;
    const FilterCommand command = std::get<FilterCommand>(ParseFilterCommand(words));
    for (const FilterJob& job : command.jobs) {
      if (const auto* area = std::get_if<AreaCodeJob>(&job)) {
        shown.push_back("area " + area->area_code.Str());
      } else if (const auto* local = std::get_if<LocalJob>(&job)) {
        shown.emplace_back(local->any_area_code ? "local na" : "local");
      } else if (const auto* text = std::get_if<TextJob>(&job)) {
        shown.push_back((text->word_mode ? "word " : "text ") + text->text.Str());
      } else {
        const PhoneNumber& n = std::get<NumberJob>(job).number;
        shown.push_back("number " + std::string(n.AreaCode()) + std::string(n.Exchange()) +
                        std::string(n.Four()));
      }
    }
    return shown;
  };
  EXPECT_EQ(jobs({"--area", "908", "--area", "201"}), (Words{"area 908", "area 201"}));
  EXPECT_EQ(jobs({"--area=908,201,609", "l"}), (Words{"area 908", "area 201", "area 609"}));
  EXPECT_EQ(jobs({"--text", "a,b", "--word", "c,d"}), (Words{"text A,B", "word C,D"}));
  EXPECT_EQ(jobs({"--area", "908", "--number", "555-1212"}), (Words{"area 908", "number 5551212"}));
  EXPECT_EQ(jobs({"--number", "908-231-4470,231-4470"}),
            (Words{"number 9082314470", "number 2314470"}));
  EXPECT_EQ(jobs({"--number", "503,555-0138,(908) 231-4470"}),
            (Words{"number 5035550138", "number 9082314470"}));
  EXPECT_EQ(jobs({"--local", "--text", "x", "--local", "--na"}), (Words{"local na", "text X"}));
  EXPECT_EQ(jobs({"--na", "--word", "x", "--local"}), (Words{"word X", "local na"}));
  // An empty value between commas, or a bad one, is refused.
  for (const Words& bad :
       {Words{"--area", "908,"}, Words{"--area", ",908"}, Words{"--area", "908,,201"},
        Words{"--area", "908,9O8"}, Words{"--number", "908-231-4470,"},
        Words{"--number", "503,555"}, Words{"--text", "x", "--area", "90"}}) {
    EXPECT_TRUE(std::holds_alternative<FilterUsageError>(ParseFilterCommand(bad)))
        << ::testing::PrintToString(bad);
  }
}

TEST(FilterCommandTest, OutputOptionsAsGrepRanksThem) {
  struct Case {
    Words words;
    FilterOutput output;
    NamePrefix names;
    bool numbers;
    int threads;
  } const cases[] = {
      {{"--text", "x"}, FilterOutput::kLines, NamePrefix::kAuto, false, 0},
      {{"--text", "x", "-c"}, FilterOutput::kCount, NamePrefix::kAuto, false, 0},
      {{"--text", "x", "-lc"}, FilterOutput::kFilesWithMatches, NamePrefix::kAuto, false, 0},
      {{"--text", "x", "-c", "-l"}, FilterOutput::kFilesWithMatches, NamePrefix::kAuto, false, 0},
      {{"--text", "x", "-q", "-l"}, FilterOutput::kQuiet, NamePrefix::kAuto, false, 0},
      {{"--text", "x", "-l", "--qu"}, FilterOutput::kQuiet, NamePrefix::kAuto, false, 0},
      {{"--text", "x", "-c", "-L"}, FilterOutput::kFilesWithoutMatch, NamePrefix::kAuto, false, 0},
      {{"--text", "x", "-L", "-c"}, FilterOutput::kFilesWithoutMatch, NamePrefix::kAuto, false, 0},
      {{"--text", "x", "-L", "-l"}, FilterOutput::kFilesWithMatches, NamePrefix::kAuto, false, 0},
      {{"--text", "x", "-lL"}, FilterOutput::kFilesWithoutMatch, NamePrefix::kAuto, false, 0},
      {{"--text", "x", "-L", "-q"}, FilterOutput::kQuiet, NamePrefix::kAuto, false, 0},
      {{"--text", "x", "-nH"}, FilterOutput::kLines, NamePrefix::kAlways, true, 0},
      {{"--text", "x", "-H", "-h"}, FilterOutput::kLines, NamePrefix::kNever, false, 0},
      {{"--text", "x", "-h", "--with"}, FilterOutput::kLines, NamePrefix::kAlways, false, 0},
      {{"--text", "x", "-j4"}, FilterOutput::kLines, NamePrefix::kAuto, false, 4},
      {{"--text", "x", "--threads=1"}, FilterOutput::kLines, NamePrefix::kAuto, false, 1},
  };
  for (const Case& c : cases) {
    const FilterCommand command = std::get<FilterCommand>(ParseFilterCommand(c.words));
    EXPECT_EQ(command.output, c.output) << ::testing::PrintToString(c.words);
    EXPECT_EQ(command.names, c.names) << ::testing::PrintToString(c.words);
    EXPECT_EQ(command.line_numbers, c.numbers) << ::testing::PrintToString(c.words);
    EXPECT_EQ(command.threads, c.threads) << ::testing::PrintToString(c.words);
  }
}

// The progress line as the last of --progress and --no-progress says, else as the outputs
// decide; grep's -r, -R and -i are taken and change nothing.
TEST(FilterCommandTest, ProgressAsLastSaidAndGrepsHabitsTaken) {
  const auto progress = [](const Words& words) {
    return std::get<FilterCommand>(ParseFilterCommand(words)).progress;
  };
  EXPECT_EQ(progress({"--text", "x"}), std::nullopt);
  EXPECT_EQ(progress({"--text", "x", "--progress"}), true);
  EXPECT_EQ(progress({"--no-prog", "--text", "x"}), false);
  EXPECT_EQ(progress({"--progress", "--text", "x", "--no-progress"}), false);
  const FilterCommand habits =
      std::get<FilterCommand>(ParseFilterCommand({"-r", "--text", "x", "-Ri", "l"}));
  EXPECT_EQ(habits.lists, (Words{"l"}));
  EXPECT_EQ(habits.output, FilterOutput::kLines);
}

// Parsed twice in one process, getopt starts afresh.
TEST(FilterCommandTest, HelpAndVersionAnywhereAndAFreshScanEachTime) {
  EXPECT_TRUE(std::holds_alternative<FilterHelp>(ParseFilterCommand({"--text", "x", "--help"})));
  EXPECT_TRUE(std::holds_alternative<FilterVersion>(ParseFilterCommand({"--vers", "--bogus"})));
  EXPECT_TRUE(std::holds_alternative<FilterHelp>(ParseFilterCommand({"--area", "9O8", "--help"})));
  EXPECT_TRUE(std::holds_alternative<FilterCommand>(ParseFilterCommand({"--text", "x", "l"})));
  const FilterCommand again = std::get<FilterCommand>(ParseFilterCommand({"--area", "908", "l"}));
  EXPECT_EQ(again.lists, (Words{"l"}));
  // After "--", words are lists.
  const FilterCommand rest =
      std::get<FilterCommand>(ParseFilterCommand({"--text", "x", "--", "-c"}));
  EXPECT_EQ(rest.lists, (Words{"-c"}));
  EXPECT_EQ(rest.output, FilterOutput::kLines);
}

// -A and -B as given, -C and -NUM for whichever is not, in any order; a -NUM is the digits
// of one word, the last such word counting. None given, no context at all.
TEST(FilterCommandTest, ContextLengthsAsGrepTakesThem) {
  struct Case {
    Words words;
    std::optional<LineContext> context;
  };
  const Case cases[] = {
      {{"--text", "x"}, std::nullopt},
      {{"--text", "x", "-A", "2"}, LineContext{0, 2}},
      {{"--text", "x", "-B3", "-C", "5"}, LineContext{3, 5}},
      {{"--text", "x", "-C", "5", "-A0"}, LineContext{5, 0}},
      {{"--text", "x", "--context=4", "--before-context", "1"}, LineContext{1, 4}},
      {{"--text", "x", "-12", "nj"}, LineContext{12, 12}},
      {{"--text", "x", "-1", "-2"}, LineContext{2, 2}},
      {{"--text", "x", "-nc3"}, LineContext{3, 3}},
      {{"--text", "x", "-C0"}, LineContext{0, 0}},
  };
  for (const Case& c : cases) {
    const FilterCommand command = std::get<FilterCommand>(ParseFilterCommand(c.words));
    const std::string what = ::testing::PrintToString(c.words);
    ASSERT_EQ(command.context.has_value(), c.context.has_value()) << what;
    if (!c.context) continue;
    EXPECT_EQ(command.context->before, c.context->before) << what;
    EXPECT_EQ(command.context->after, c.context->after) << what;
  }
  const auto problem = [](const Words& words) {
    return std::get<FilterUsageError>(ParseFilterCommand(words)).problem;
  };
  EXPECT_EQ(problem({"--text", "x", "-B", "two"}),
            "--before-context: 'two' is not a whole number of 0 or more");
  EXPECT_EQ(problem({"--text", "x", "-99999999999999999999"}),
            "--context: '99999999999999999999' is too large: the largest is 18446744073709551615");
}

}  // namespace
}  // namespace dialsift
