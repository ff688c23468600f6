#include "run/run.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <system_error>

#include "base/descriptor.h"
#include "base/exit_status.h"
#include "base/io_failure.h"
#include "base/stop.h"
#include "console/terminal_text.h"
#include "exchange/exchange.h"
#include "run/filter_hint.h"
#include "run/stops.h"
#include "run/version.h"
#include "search/search.h"
#include "text/text_file.h"

namespace dialsift {

namespace {

constexpr std::string_view kBanner = "DIALSIFT.EXE  Version " DIALSIFT_VERSION;
constexpr std::string_view kVersion = "dialsift " DIALSIFT_VERSION;
constexpr std::string_view kQuotingHint =
    "On a POSIX shell, protect the double quote: dialsift nj.txt '\"south'";
// The filter form, after the classic screen.
constexpr std::string_view kFilterSynopsis[] = {
    "",
    "For many lists, folders, archives and pipes, hits on standard output:",
    "  dialsift --local [--na] [--xch FILE] [OPTION]... [LIST]...",
    "  dialsift --area CODE [OPTION]... [LIST]...",
    "  dialsift --number N [OPTION]... [LIST]...",
    "  dialsift --text TEXT [OPTION]... [LIST]...",
    "  dialsift --word WORD [OPTION]... [LIST]...",
    "Jobs may be given more than once and mixed (--area 908,201 --text modem):",
    "a line any of them finds is shown once.",
    "Numbers in a line are read as numbers ((908) 231-4470, 1-908-231-4470,",
    "908.231.4470, 231-4470 ...), every one; --word finds a word as grep -w does.",
    "OPTION: -c --count, -l --files-with-matches, -q --quiet, -n --line-number,",
    "        -v --invert-match, -o --only-matching, -m --max-count N,",
    "        -A --after-context N, -B --before-context N, -C --context N (-N),",
    "        -H --with-filename, -h --no-filename, -j --threads N,",
    "        -a --binary-files=text, --color[=never|always|auto],",
    "        -L --files-without-match, -s --no-messages, -Z --null,",
    "        --include GLOB, --exclude GLOB, --exclude-dir GLOB,",
    "        --progress, --no-progress, --classic (the rules of the jobs above)",
};

// Inherits the call operator of every lambda it is built from, so std::visit picks the handler by
// the alternative's type. An alternative left without a handler fails to compile.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// The code is padded to three digits: code 5 gives "Runtime error 005 at ...". Sixteen bytes hold
// any 32-bit int, which needs at most 11 characters and the terminator.
std::string RuntimeErrorLine(const IoFailure& failure) {
  char number[16];
  std::snprintf(number, sizeof number, "%03d", failure.code);
  return std::string("Runtime error ") + number + " at " + failure.location + ".";
}

void WriteRuntimeError(Console& console, const IoFailure& failure) {
  console.ClearToLineEnd();  // a progress mark may stand on the line
  console.WriteLine(RuntimeErrorLine(failure));
}

int CheckOneExchange(Console& console, const ExchangeCheckCommand& check) {
  console.EndLine();
  switch (CheckExchange(check.exchange)) {
    case ExchangeAnswer::kAreaCode:
      console.WriteLine(check.exchange.Str() + " Is your Area Code Number");
      return exit_status::kSuccess;
    case ExchangeAnswer::kLocal:
      console.WriteLine("The Exchnage Is A Local Number");
      return exit_status::kSuccess;
    // Leaves the switch so that the function still ends in a return for the negative answer.
    case ExchangeAnswer::kNotLocal:
      break;
  }
  console.WriteLine("The Exchange Is Not A Local Number");
  return exit_status::kNothingFound;
}

// Whether `failure` is a result that could not be made where the user may not write.
bool IsResultNotWritable(const IoFailure& failure) {
  return (failure.code == exit_status::kWriteNotOpen ||
          failure.code == exit_status::kCloseNotOpen) &&
         (failure.err == EACCES || failure.err == EPERM || failure.err == EROFS);
}

// One line on standard error, after all the console has shown, in the form a terminal is
// sent list text.
void ShowHint(const std::string& hint) {
  const std::string line = "dialsift: " + hint;
  std::string shown;
  if (IsTerminal(STDERR_FILENO)) {
    AppendTerminalText(shown, line, TerminalUsesUtf8());
  } else {
    shown = line;
  }
  shown += '\n';
  // Nothing to do about a standard error that cannot be written.
  WriteEvery(STDERR_FILENO, shown);
}

// Shared by a failed open and a failed first read, so both look the same to the user.
Stop UnreadableListStop(const std::string& list_name) {
  return Stop{Stop::Form::kHelpHint, {"*** ERROR ***  Unable to read file " + list_name}};
}

// After the steps that may stop the run, and only then, the list's first read: a pipe's
// writer may keep it waiting, and all that stops the run is out by then.
void StartReadingTheList(Console& console, TextReader& list, const std::string& list_name) {
  console.Flush();
  if (!list.ReadFirstBlock()) throw UnreadableListStop(list_name);
}

// The local search's steps before the list is read, in this order: the exchange file
// opened, the guard, the exchange file loaded and rewritten sorted; then the search.
SearchOutcome RunLocalSearch(Console& console, TextReader& list, const std::string& list_name,
                             const LocalJob& job) {
  ExchangeFile exchange_file;
  OpenExchangeFile(exchange_file);
  // A stop thrown here comes before the exchange file is rewritten.
  std::string result_name = GuardLocalResult(list, list_name);
  ExchangeTable table = LoadExchangeList(exchange_file);
  SortAndSaveExchanges(table);
  StartReadingTheList(console, list, list_name);
  // The table lives until this call returns, so the view into its home area code stays valid
  // throughout the search.
  return SearchLocalExchanges(console, list, std::move(result_name), table.HomeAreaCode.View(),
                              table.Exchanges, job);
}

// Opens the list and runs the search: kSuccess when hits were saved,
// kNothingFound otherwise.
int SearchTheList(Console& console, const SearchCommand& search) {
  console.EndLine();
  // Opening a FIFO waits for its writer: the banner is out before that.
  console.Flush();
  TextReader list;
  if (!list.Open(search.list_name)) throw UnreadableListStop(search.list_name);
  const std::string& name = search.list_name;
  const SearchOutcome outcome =
      std::visit(Overloaded{
                     [&](const AreaCodeJob& job) {
                       std::string result_name = GuardAreaCodeResult(list, name, job);
                       StartReadingTheList(console, list, name);
                       return ExtractAreaCode(console, list, std::move(result_name), job);
                     },
                     [&](const LocalJob& job) { return RunLocalSearch(console, list, name, job); },
                     [&](const TextJob& job) {
                       std::string result_name = GuardTextResult(list, name);
                       StartReadingTheList(console, list, name);
                       return ExtractText(console, list, std::move(result_name), job);
                     },
                 },
                 search.job);
  list.Close();
  return outcome.found ? exit_status::kSuccess : exit_status::kNothingFound;
}

// SearchTheList, where memory or a thread the search cannot have ends it as a failed file
// operation does, named after the list, once its temporary is gone.
int RunSearch(Console& console, const SearchCommand& search) {
  try {
    return SearchTheList(console, search);
  } catch (const std::bad_alloc&) {
    throw MakeIoFailure(ENOMEM, "memory for the search of", search.list_name);
  } catch (const std::system_error& failure) {
    const int err = failure.code().value() > 0 ? failure.code().value() : EAGAIN;
    throw MakeIoFailure(err, "a thread for the search of", search.list_name);
  }
}

// Everything but the version line: the banner, then the job.
int RunJob(Console& console, const Command& command) {
  console.SetCursorVisible(false);
  console.WriteLine(kBanner);
  const int status = std::visit(
      Overloaded{
          [&](const UsageCommand&) {
            ShowUsage(console);
            return exit_status::kSuccess;
          },
          [&](const HelpCommand&) {
            ShowUsage(console);
            console.WriteLine(kQuotingHint);
            for (const std::string_view line : kFilterSynopsis) console.WriteLine(line);
            return exit_status::kSuccess;
          },
          [&](const VersionCommand&) { return exit_status::kSuccess; },
          [&](const WrongSyntaxCommand&) -> int {
            console.EndLine();
            // This handler returns nothing, so it declares int itself: a deduced void would differ
            // from the other handlers, and std::visit needs one return type.
            throw Stop{Stop::Form::kHelpHint, {"*** ERROR ***  Wrong Syntax"}};
          },
          [&](const ExchangeCheckCommand& check) { return CheckOneExchange(console, check); },
          [&](const SearchCommand& search) { return RunSearch(console, search); },
      },
      command);
  // A throw skips this line, which is why the Stop handler in RunProgram shows the cursor itself.
  console.SetCursorVisible(true);
  return status;
}

}  // namespace

int RunProgram(Console& console, const std::vector<std::string>& words) {
  const Command command = ParseCommand(words);
  int status = exit_status::kSuccess;
  ClassicEnding ending = ClassicEnding::kOther;
  try {
    if (std::holds_alternative<VersionCommand>(command)) {
      console.WriteLine(kVersion);
    } else {
      status = RunJob(console, command);
    }
  } catch (const Stop& stop) {
    if (stop.lines == WriteProtectedStop().lines) ending = ClassicEnding::kResultNotWritable;
    ShowStop(console, stop);
    console.SetCursorVisible(true);
    status = exit_status::kError;
  } catch (const IoFailure& failure) {
    if (IsResultNotWritable(failure)) ending = ClassicEnding::kResultNotWritable;
    WriteRuntimeError(console, failure);
    status = ExitStatusOf(failure);
  } catch (const std::bad_alloc&) {
    const IoFailure failure = MakeIoFailure(ENOMEM, "memory for", "the run");
    WriteRuntimeError(console, failure);
    status = ExitStatusOf(failure);
  }
  console.Restore();
  if (const auto* search = std::get_if<SearchCommand>(&command)) {
    if (const auto hint = FilterFormHint(*search, words, ending)) ShowHint(*hint);
  }
  return status;
}

}  // namespace dialsift
