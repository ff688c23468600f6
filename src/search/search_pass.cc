/*
 * Carries the steps around a search pass: moving the progress mark, creating and naming the
 * result, guarding the list against being overwritten, and closing down. The functions share a
 * RunState, which holds the console, the open list, the spinner's counters and the mode flags.
 * FinishSearch comes last, since it closes the list that the identity check needs open, and it
 * picks its clean-up and its message by the mode flags and Found.
 */
#include "search/search_pass.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "run/stops.h"
#include "search/search.h"

namespace dialsift {

void AdvanceSpinner(RunState& state, int period, std::string_view suffix) {
  std::array<char, 1 + kShortTextMax> mark{};
  mark[0] = kSpinnerShapes[static_cast<std::size_t>(state.SpinnerIndex) % kSpinnerShapes.size()];
  // The buffer holds one shape byte and at most kShortTextMax bytes of suffix, so a longer suffix
  // is cut here.
  const std::size_t n = std::min(suffix.size(), kShortTextMax);
  suffix.copy(mark.data() + 1, n);
  state.console.ShowProgress(std::string_view(mark.data(), 1 + n));

  ++state.LineCounter;
  // The counter is reset last because two of these tests read it. The mark is drawn before
  // counting, so with a period of 200 and a counter starting at 0, the 200th call still shows the
  // old shape and the 201st the next. The index runs from 0 to 7, one full turn in 1600 calls.
  if (state.LineCounter == period) ++state.SpinnerIndex;
  if (state.SpinnerIndex == 8) state.SpinnerIndex = 0;
  if (state.LineCounter == period) state.LineCounter = 0;
}

void CreateResultFile(RunState& state, TextWriter& result, const std::string& name) {
  if (result.Create(name) == TextWriter::Created::kWriteProtected) {
    StopWriteProtected(state.console);
  }
}

std::string AreaCodeResultName(std::string_view list_name, std::string_view area_code) {
  return ChangeExtension(list_name, (ShortText(".") + UpperCaseText(area_code)).View());
}

std::string TextResultName(std::string_view list_name) {
  return ChangeExtension(list_name, ".STR");
}

std::string LocalResultNameOf(std::string_view list_name) {
  return ChangeExtension(list_name, ".LOC");
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperCaseByte(a[i]) != UpperCaseByte(b[i])) return false;
  }
  return true;
}

bool IsTheListFile(const RunState& state, const std::string& name) {
  struct stat list {};
  struct stat other {};
  // Once the list is closed this answers no, so the comparison has to be made while it is open.
  if (!state.ListFile.IsOpen() || ::fstat(state.ListFile.Descriptor(), &list) != 0) return false;
  if (::stat(name.c_str(), &other) != 0) return false;
  return list.st_dev == other.st_dev && list.st_ino == other.st_ino;
}

bool ResultIsTheList(const RunState& state, const std::string& result_name) {
  return EqualIgnoringCase(result_name, state.ListName) || IsTheListFile(state, result_name);
}

bool HasLocalExtension(std::string_view list_name) {
  return EqualIgnoringCase(ExtensionOf(list_name), ".LOC");
}

void StopResultGuard(RunState& state, std::string_view first, std::string_view second) {
  // The list is closed first, before control passes to the stop.
  state.ListFile.Close();
  StopAfterTone(state.console, {first, second});
}

void ReportSaved(RunState& state, std::string_view result_name) {
  state.console.EndLine();
  state.console.Write("Saved List to ");
  state.console.WriteLine(result_name);
}

void FinishSearch(RunState& state, const std::string& name, const ShortText& key) {
  state.ListFile.Close();
  state.console.ClearToLineEnd();
  // This return must stay ahead of the removal below, or a result with saved lines would be
  // deleted.
  if (state.Found) return;

  // In the text and area-code modes the name is worked out again, so `name` and `key` must be the
  // ones the result was created with, or unlink would hit another file. The local mode uses the
  // stored name and ignores both.
  std::string result_name;
  if (state.TextMode) {
    result_name = TextResultName(name);
  } else if (state.AreaCodeMode) {
    result_name = AreaCodeResultName(name, key);
  } else {
    result_name = state.LocalResultName;
  }
  // Nothing to tell whether the removal worked: an empty result is no loss either way.
  if (!result_name.empty()) ::unlink(result_name.c_str());

  state.console.EndLine();
  // The modes are tested in the same order as above, text first, so the message fits the file that
  // was removed.
  if (state.TextMode) {
    state.console.Write("String ");
    state.console.Write(key.View());
    state.console.WriteLine(" Not found");
  } else if (state.AreaCodeMode) {
    state.console.Write("No ");
    state.console.Write(key.View());
    state.console.WriteLine(" Areacode Found");
  } else {
    state.console.WriteLine("No Local BBS Found");
  }
}

}  // namespace dialsift
