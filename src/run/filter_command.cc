/*
 * Turns a command line of options into one FilterCommand, or into a help, version or usage-error
 * result. IsFilterForm decides whether the arguments are meant this way at all, ParseFilterCommand
 * scans them with getopt_long, and SkipsName applies the include and exclude globs gathered there.
 * The scan keeps the first bad value it meets and reads on; rules that tie options together are
 * checked after it, since options may come in any order. getopt's state is global to the process,
 * so two parses must not run at once.
 */
#include "run/filter_command.h"

#include <fnmatch.h>
#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>

#include "text/short_text.h"

namespace dialsift {

namespace {

// Long options without a short form: values above any byte.
enum : int {
  kLocal = 256,
  kNa,
  kXch,
  kArea,
  kText,
  kWord,
  kNumber,
  kClassic,
  kHelp,
  kVersion,
  kBinaryFiles,
  kProgress,
  kNoProgress,
  kColor,
  kInclude,
  kExclude,
  kExcludeDir,
};

// An option with a short form returns that letter, so both spellings share one case in the switch
// below. The all-zero entry ends the table, as getopt_long requires.
constexpr option kOptions[] = {
    {"local", no_argument, nullptr, kLocal},
    {"na", no_argument, nullptr, kNa},
    {"xch", required_argument, nullptr, kXch},
    {"area", required_argument, nullptr, kArea},
    {"text", required_argument, nullptr, kText},
    {"word", required_argument, nullptr, kWord},
    {"count", no_argument, nullptr, 'c'},
    {"files-with-matches", no_argument, nullptr, 'l'},
    {"quiet", no_argument, nullptr, 'q'},
    {"line-number", no_argument, nullptr, 'n'},
    {"with-filename", no_argument, nullptr, 'H'},
    {"no-filename", no_argument, nullptr, 'h'},
    {"threads", required_argument, nullptr, 'j'},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"binary-files", required_argument, nullptr, kBinaryFiles},
    {"progress", no_argument, nullptr, kProgress},
    {"no-progress", no_argument, nullptr, kNoProgress},
    {"number", required_argument, nullptr, kNumber},
    {"classic", no_argument, nullptr, kClassic},
    {"only-matching", no_argument, nullptr, 'o'},
    {"max-count", required_argument, nullptr, 'm'},
    {"invert-match", no_argument, nullptr, 'v'},
    {"color", optional_argument, nullptr, kColor},
    {"colour", optional_argument, nullptr, kColor},
    {"no-messages", no_argument, nullptr, 's'},
    {"null", no_argument, nullptr, 'Z'},
    {"files-without-match", no_argument, nullptr, 'L'},
    {"include", required_argument, nullptr, kInclude},
    {"exclude", required_argument, nullptr, kExclude},
    {"exclude-dir", required_argument, nullptr, kExcludeDir},
    {"after-context", required_argument, nullptr, 'A'},
    {"before-context", required_argument, nullptr, 'B'},
    {"context", required_argument, nullptr, 'C'},
    {nullptr, 0, nullptr, 0},
};

constexpr std::string_view kJobs = "--local, --area, --number, --text, --word";

// Whether `word` names a job in full, alone or with its value: the words that choose the filter
// form wherever they stand. No abbreviation, so that a classic command line never becomes
// one by chance.
bool IsJobOption(std::string_view word) {
  for (const std::string_view job : {"--local", "--area", "--text", "--word", "--number"}) {
    // After the name the word must end or go on with '=': "--text=abc" names a job, "--tex" and
    // "--textual" do not.
    if (word.starts_with(job) && (word.size() == job.size() || word[job.size()] == '=')) {
      return true;
    }
  }
  return false;
}

// A text or word as given: not empty, and within what a line can hold.
std::optional<std::string> KeyProblem(std::string_view option, std::string_view what,
                                      std::string_view key) {
  if (key.empty()) return std::string(option) + ": the " + std::string(what) + " is empty";
  if (key.size() > kShortTextMax) {
    return std::string(option) + ": the " + std::string(what) + " is longer than " +
           std::to_string(kShortTextMax) + " bytes";
  }
  return std::nullopt;
}

// The whole number of `option` given as `value`, `least` or more, or why it is refused.
template <typename Number>
std::variant<Number, std::string> WholeNumber(std::string_view option, std::string_view value,
                                              Number least) {
  // from_chars takes no leading blank or '+', and `end` shows how far it got: "12x" stops at the x
  // and is refused, as is an empty value.
  Number n = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
  const std::string quoted = std::string(option) + ": '" + std::string(value) + "' ";
  // A run of digits alone that does not fit is a number, just too large.
  if (error == std::errc::result_out_of_range && end == value.data() + value.size() &&
      value.front() != '-') {
    return quoted + "is too large: the largest is " +
           std::to_string(std::numeric_limits<Number>::max());
  }
  // An int below its range, such as -99999999999, comes here as well: it is too small, not too
  // large.
  if (error != std::errc() || end != value.data() + value.size() || n < least) {
    return quoted + "is not a whole number of " + std::to_string(least) + " or more";
  }
  return n;
}

bool IsLocal(const FilterJob& job) { return std::holds_alternative<LocalJob>(job); }

// The values of `option` given as `value`, split at its commas; an empty one is a problem.
std::vector<std::string_view> CommaParts(std::string_view option, std::string_view value,
                                         std::optional<std::string>& problem) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const std::size_t comma = value.find(',', from);
    // At the last part `comma` is npos, and substr cuts the huge length npos - from to what is
    // left.
    parts.push_back(value.substr(from, comma - from));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  const bool empty_part =
      std::any_of(parts.begin(), parts.end(), [](std::string_view part) { return part.empty(); });
  // "503,,206" is refused for its middle part. A value that is empty as a whole is left to the
  // caller's own checks.
  if (parts.size() > 1 && empty_part && !problem) {
    problem = std::string(option) + ": '" + std::string(value) + "' has an empty value";
  }
  return parts;
}

bool IsThreeDigits(std::string_view code) {
  return code.size() == 3 &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `glob` fits `name`: all of it, or for a name given, a part of it after a '/'.
bool Fits(const std::string& glob, std::string_view name, bool given) {
  // fnmatch needs a closing NUL, which a string_view does not promise. Its flags are 0, so '*'
  // also matches across a '/'.
  const std::string whole(name);
  if (::fnmatch(glob.c_str(), whole.c_str(), 0) == 0) return true;
  if (!given) return false;
  for (std::size_t at = 0; at < whole.size(); ++at) {
    // For "lists/old/a.txt" the tails "old/a.txt" and "a.txt" are tried. At a '/' that ends the
    // name, whole[at + 1] is the string's closing NUL, which may be read; in a run of slashes only
    // the last one starts a tail.
    if (whole[at] == '/' && whole[at + 1] != '/' &&
        ::fnmatch(glob.c_str(), whole.c_str() + at + 1, 0) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool SkipsName(const FilterCommand& command, std::string_view name, bool folder, bool given) {
  // One matching glob is enough to skip a folder, while for files the order of the globs counts.
  if (folder) {
    return std::any_of(command.folder_globs.begin(), command.folder_globs.end(),
                       [&](const std::string& glob) { return Fits(glob, name, given); });
  }
  if (command.file_globs.empty()) return false;
  // Walked from the back, so the last glob that fits decides. With --include=*.txt --exclude=old*,
  // "old.txt" is skipped and "new.txt" is kept.
  for (auto glob = command.file_globs.rbegin(); glob != command.file_globs.rend(); ++glob) {
    if (Fits(glob->glob, name, given)) return !glob->include;
  }
  // No glob fits, so the first one given sets the default: after a leading include the name is
  // skipped, after a leading exclude it is kept.
  return command.file_globs.front().include;
}

bool IsFilterForm(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return false;
  if (arguments[0].starts_with("--")) {
    // A lone --help or --version is left to ParseCommand, which has its own results for them; a
    // lone "--local" is the filter form.
    return arguments.size() > 1 || (arguments[0] != "--help" && arguments[0] != "--version");
  }
  // A classic text or word search: every word after the list is its text.
  if (arguments.size() > 1 && arguments[1].starts_with('"')) return false;
  for (const std::string& word : arguments) {
    // Words after "--" are operands, so a list named "--text" there does not choose the form.
    if (word == "--") break;
    if (IsJobOption(word)) return true;
  }
  return false;
}

FilterParse ParseFilterCommand(const std::vector<std::string>& arguments) {
  // getopt reorders the pointers, never the words; its messages name argv[0].
  std::vector<std::string> words;
  words.reserve(arguments.size() + 1);
  words.emplace_back("dialsift");
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // argv, optarg and the views cut from it point into `words`, which must not change from here on.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  FilterCommand command;
  // Held aside, as --na may come before the --local it belongs to.
  bool na = false;
  std::optional<std::string> problem;
  auto job = [&](const FilterJob& value) { command.jobs.push_back(value); };
  // -A and -B as given, and the -C (or -NUM) that stands for either where it is not.
  std::optional<std::uint64_t> after;
  std::optional<std::uint64_t> before;
  std::uint64_t around = 0;
  bool around_given = false;
  std::string digits;    // of a -NUM, as grep reads one: the digits of one word
  int digits_word = -1;  // the word they are in
  // Sets `into` only when the text is a whole number, so an optional for -A or -B stays empty on a
  // bad value.
  const auto context_length = [&](std::string_view option, std::string_view text, auto& into) {
    if (auto n = WholeNumber<std::uint64_t>(option, text, 0);
        const auto* lines = std::get_if<std::uint64_t>(&n)) {
      into = *lines;
    } else if (!problem) {
      problem = std::get<std::string>(std::move(n));
    }
  };
  optind = 0;  // a fresh scan, in case another ran before
  // Lets getopt print its own message, which is why the default case returns an error without one.
  opterr = 1;
  for (;;) {
    const int word = optind;
    const int c =
        ::getopt_long(argc, argv.data(), "clLqnoHhaj:m:vrRisZA:B:C:0123456789", kOptions, nullptr);
    if (c == -1) break;
    const std::string_view value = optarg != nullptr ? optarg : "";
    switch (c) {
      case kLocal:  // given twice, still one local search
        if (std::none_of(command.jobs.begin(), command.jobs.end(), IsLocal)) job(LocalJob{});
        break;
      case kNa:
        na = true;
        break;
      case kXch:
        command.exchange_file = std::string(value);
        break;
      case kArea:
        // "--area 503,206" adds two jobs. A bad part adds one too, but a set problem keeps the
        // command from being returned. The three-digit rule waits for the end of the scan, as
        // --classic lifts it and may come later.
        for (const std::string_view part : CommaParts("--area", value, problem)) {
          const ShortText code = UpperCaseText(part);
          if (!problem) problem = KeyProblem("--area", "area code", part);
          if (!problem && !IsNumeric(code.View())) {
            problem = "--area: '" + std::string(part) + "' is not a number";
          }
          job(AreaCodeJob{code});
        }
        break;
      case kNumber: {
        const std::vector<std::string_view> parts = CommaParts("--number", value, problem);
        for (std::size_t i = 0; i < parts.size(); ++i) {
          std::string_view part = parts[i];
          std::optional<PhoneNumber> number = ParsePhoneNumber(part);
          // A comma may also stand inside one number ("503,555-0138").
          if (!number && i + 1 < parts.size()) {
            // Both parts are views into the same argument, so one view from the first's start to
            // the second's end takes in the comma between them. If that fails too, `part` is
            // unchanged and the message names the first part alone.
            const std::string_view joined(part.data(), parts[i + 1].end() - part.begin());
            if ((number = ParsePhoneNumber(joined))) {
              part = joined;
              ++i;
            }
          }
          if (!problem && !number) {
            problem = "--number: '" + std::string(part) + "' is not a telephone number";
          }
          // A default PhoneNumber is added only when a problem is set, and then no command is
          // returned.
          job(NumberJob{number.value_or(PhoneNumber{})});
        }
        break;
      }
      case kClassic:
        command.classic = true;
        break;
      case kText:
      case kWord: {
        const bool word = c == kWord;
        if (!problem)
          problem = KeyProblem(word ? "--word" : "--text", word ? "word" : "text", value);
        job(TextJob{UpperCaseText(value), word});
        break;
      }
      case 'c':
        // The output modes have ranks: -q beats the others in any order, -l and -L beat -c, and of
        // -l and -L the later one wins.
        if (command.output == FilterOutput::kLines) command.output = FilterOutput::kCount;
        break;
      case 'l':
        if (command.output != FilterOutput::kQuiet) {
          command.output = FilterOutput::kFilesWithMatches;
        }
        break;
      case 'L':
        if (command.output != FilterOutput::kQuiet) {
          command.output = FilterOutput::kFilesWithoutMatch;
        }
        break;
      case 'q':
        command.output = FilterOutput::kQuiet;
        break;
      case 's':
        command.no_messages = true;
        break;
      case 'Z':
        command.null_after_name = true;
        break;
      case kInclude:
      case kExclude:
        // One list for both kinds keeps their order on the command line, which SkipsName depends
        // on.
        command.file_globs.push_back({std::string(value), c == kInclude});
        break;
      case kExcludeDir:
        command.folder_globs.emplace_back(value);
        break;
      case 'n':
        command.line_numbers = true;
        break;
      case 'o':
        command.only_matching = true;
        break;
      case 'v':
        command.invert_match = true;
        break;
      case 'H':
        command.names = NamePrefix::kAlways;
        break;
      case 'h':
        command.names = NamePrefix::kNever;
        break;
      case 'a':
        command.binary_as_text = true;
        break;
      case kBinaryFiles:
        if (value == "text" || value == "binary") {
          // Shares its field with -a, so the later one wins: "-a --binary-files=binary" ends up
          // false.
          command.binary_as_text = value == "text";
        } else if (!problem) {
          problem = "--binary-files: '" + std::string(value) + "' is not 'binary' or 'text'";
        }
        break;
      case 'A':
        context_length("--after-context", value, after);
        break;
      case 'B':
        context_length("--before-context", value, before);
        break;
      case 'C':
        around_given = true;
        context_length("--context", value, around);
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (word != digits_word) digits.clear();
        digits_word = word;
        digits += static_cast<char>(c);
        context_length("--context", digits, around);
        break;
      case 'r':  // folders are always walked, case always folded: grep's habits, harmless
      case 'R':
      case 'i':
        break;
      case 'j':
        // The 1 sets both the number's type, int, and the least value, so 0 threads are refused;
        // --max-count below accepts 0.
        if (auto n = WholeNumber("--threads", value, 1); const int* count = std::get_if<int>(&n)) {
          command.threads = *count;
        } else if (!problem) {
          problem = std::get<std::string>(std::move(n));
        }
        break;
      case 'm':
        if (auto n = WholeNumber<std::uint64_t>("--max-count", value, 0);
            const auto* most = std::get_if<std::uint64_t>(&n)) {
          command.max_count = *most;
        } else if (!problem) {
          problem = std::get<std::string>(std::move(n));
        }
        break;
      case kColor:
        // A bare --color has no optarg and means auto. "--color=" has an empty one, which fits
        // none of the values and is refused.
        if (optarg == nullptr || value == "auto") {
          command.color = ColorWhen::kAuto;
        } else if (value == "always" || value == "never") {
          command.color = value == "always" ? ColorWhen::kAlways : ColorWhen::kNever;
        } else if (!problem) {
          problem = "--color: '" + std::string(value) + "' is not 'never', 'always' or 'auto'";
        }
        break;
      case kProgress:
      case kNoProgress:
        command.progress = c == kProgress;
        break;
      case kHelp:
        // Returned at once, so --help wins over a bad value noted earlier and over a missing job.
        return FilterHelp{};
      case kVersion:
        return FilterVersion{};
      default:  // getopt has said what is wrong
        return FilterUsageError{};
    }
  }
  if (problem) return FilterUsageError{*problem};
  if (after || before || digits_word >= 0 || around_given) {
    // -A and -B each override -C for their own side, in any order: "-A 1 -C 3" gives 3 lines
    // before and 1 after. With -A alone the other side is 0.
    command.context = LineContext{before.value_or(around), after.value_or(around)};
  }
  if (command.jobs.empty()) return FilterUsageError{"no job given: one of " + std::string(kJobs)};
  for (const FilterJob& given : command.jobs) {
    if (const auto* area = std::get_if<AreaCodeJob>(&given);
        area != nullptr && !command.classic && !IsThreeDigits(area->area_code.View())) {
      return FilterUsageError{"--area: '" + area->area_code.Str() +
                              "' is not an area code of three digits"};
    }
  }
  if (command.classic && std::any_of(command.jobs.begin(), command.jobs.end(), [](const auto& j) {
        return std::holds_alternative<NumberJob>(j);
      })) {
    return FilterUsageError{"--number has no classic rule: leave out --classic"};
  }
  // The switch adds no second local job, so setting the first one found is enough.
  const auto local_job = std::find_if(command.jobs.begin(), command.jobs.end(), IsLocal);
  if (local_job != command.jobs.end()) {
    std::get<LocalJob>(*local_job).any_area_code = na;
  } else if (na) {
    return FilterUsageError{"--na goes only with --local"};
  } else if (command.exchange_file) {
    return FilterUsageError{"--xch goes only with --local"};
  }
  // getopt has moved the operands behind the options by now, so they run from optind to the end;
  // the - 1 leaves out the closing null pointer.
  command.lists.assign(argv.begin() + optind, argv.end() - 1);
  return command;
}

}  // namespace dialsift
