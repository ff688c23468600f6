#include "run/run.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "exchange/exchange.h"
#include "run/stops.h"
#include "search/search.h"
#include "text/io_failure.h"

namespace dialsift {

namespace {

constexpr std::string_view kBanner = "DIALSIFT.EXE  Version 1.4";

// Words are maximal runs of bytes above the blank.
void SplitWords(std::string_view tail, std::vector<std::string>& words) {
  std::size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) <= 32) ++i;
    const std::size_t start = i;
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) > 32) ++i;
    if (i > start) words.emplace_back(tail.substr(start, i - start));
  }
}

std::string RuntimeErrorLine(const IoFailure& failure) {
  char number[16];
  std::snprintf(number, sizeof number, "%03d", failure.code);
  return std::string("Runtime error ") + number + " at " + failure.location + ".";
}

void WriteRuntimeError(Console& console, const IoFailure& failure) {
  console.ClearToLineEnd();  // a progress mark may stand on the line
  console.WriteLine(RuntimeErrorLine(failure));
}

}  // namespace

std::vector<std::string> CommandTailWords(const std::vector<std::string>& arguments) {
  std::vector<std::string> words;
  if (arguments.empty()) return words;
  std::size_t rest = 0;
  // A POSIX file name may hold blanks, so a first argument is one word as the shell gave it.
  if (!arguments[0].empty()) {
    words.push_back(arguments[0]);
    rest = 1;
  }
  std::string tail;
  for (std::size_t i = rest; i < arguments.size(); ++i) {
    if (i > rest) tail += ' ';
    tail += arguments[i];
  }
  SplitWords(tail, words);
  return words;
}

void ClassifySearchKey(RunState& state) {
  ShortText& key = state.SearchKey;
  const int count = state.ArgumentCount();
  if (count < 2) return;
  if (key.Empty() || key.At(1) != '"') {
    state.AreaCodeMode = IsNumeric(key);
    state.AnyAreaCodeMode = key == ShortText("NA");
    if (!state.AreaCodeMode && !state.AnyAreaCodeMode) {
      state.console.WriteLine("*** ERROR ***  Wrong Syntax");
      StopWithHelpHint(state.console);
    }
    return;
  }
  DeleteText(key, 1, 1);
  // With seven or more words only the second is searched, and nothing says so.
  if (count <= 6) {
    for (int n = 3; n <= count; ++n) {
      key += " ";
      key += state.Argument(n);
    }
    key = UpperCaseText(key);
  }
  state.TextMode = true;
}

void RunSearch(RunState& state, ShortText key, const std::string& name) {
  Console& console = state.console;
  console.EndLine();
  state.AnyAreaCodeMode = state.TextMode = state.AreaCodeMode = false;
  state.LineCounter = state.SpinnerIndex = 0;
  state.Found = false;
  state.SearchKey = key;
  ClassifySearchKey(state);

  if (!state.ListFile.Open(name)) {
    console.Write("*** ERROR ***  Unable to read file ");
    console.Write(name);
    console.EndLine();
    StopWithHelpHint(console);
  }
  if (state.TextMode) {
    ExtractText(state, name, state.SearchKey);
  } else if (state.AreaCodeMode) {
    ExtractAreaCode(state, name, state.SearchKey);
  } else {
    SearchLocalExchanges(state, name, state.SearchKey);
  }
  FinishSearch(state, name, state.SearchKey);
}

int RunProgram(Console& console, std::vector<std::string> words) {
  RunState state(console);
  state.Arguments = std::move(words);
  int status = exit_status::kHandled;
  try {
    console.SetCursorVisible(false);
    state.ListName = std::string(state.Argument(1));
    const ShortText second_argument = UpperCaseText(state.Argument(2));
    console.WriteLine(kBanner);
    if (state.ArgumentCount() == 1 && state.ListName.front() == '-') {
      CheckExchange(state, UpperCaseText(state.ListName));
    } else if (state.ArgumentCount() >= 1) {
      RunSearch(state, second_argument, state.ListName);
    } else {
      ShowUsage(console);
    }
    console.SetCursorVisible(true);
  } catch (const RunStop& stop) {
    status = stop.status;
  } catch (const IoFailure& failure) {
    WriteRuntimeError(console, failure);
    status = failure.code;
  } catch (const std::bad_alloc&) {
    const IoFailure failure = MakeIoFailure(ENOMEM, "memory for", state.ListName);
    WriteRuntimeError(console, failure);
    status = failure.code;
  }
  console.Restore();
  return status;
}

}  // namespace dialsift
