/*
 * Produces the usage screen, the tones and the display of a Stop, entirely through calls on
 * Console. ShowStop uses the stop's form to place ErrorTone before the lines, or after them with
 * the help hint. Nothing here ends the run or sets a status; the caller does that afterwards.
 */
#include "run/stops.h"

namespace dialsift {

namespace {

constexpr std::string_view kUsageTitle = "DIALSIFT -nnn or filename [areacode or \"string or na]";

constexpr std::string_view kUsageBody[] = {
    "FILENAME is the name of the BBS list file to search.",
    "    -NNN is optional.  Searches for a local exchange.",
    "AREACODE is optional.  Searches for areacode only.",
    " \"STRING is optional.  Searches for a string only.",
    "      NA is optional.  Searches for exchange with out areacode.",
    "",
    "EX: DIALSIFT -525                  will inform if exchange 525 is local or not.",
    "EX: DIALSIFT njbbs144.txt          will search for all local exchage numbers.",
    "EX: DIALSIFT njbbs144.txt 908      will search for 908 areacode phone numbers.",
    "EX: DIALSIFT njbbs144.txt \"south   will search for the string \"SOUTH\"",
    "EX: DIALSIFT njbbs144.txt \"south\"  will search for the word \"SOUTH\"",
    "",
    "For further instructions on running DIALSIFT, please read DIALSIFT.DOC",
};

}  // namespace

// Each value is defaulted on its own. Passing 0, 0, 0 asks for three 440 Hz tones of 250 ms and
// takes 3 * (250 + 200) = 1350 ms of waits, since the silence follows the last tone too.
void Beep(Console& console, int count, int frequency, int duration) {
  if (count < 1) count = 3;
  if (frequency < 1) frequency = 440;
  if (duration < 1) duration = 250;
  for (int i = 0; i < count; ++i) {
    console.StartTone(frequency);
    console.Wait(duration);
    console.StopTone();
    console.Wait(200);
  }
}

void ErrorTone(Console& console) { Beep(console, 1, 2000, 50); }

void ShowUsage(Console& console) {
  console.EndLine();
  console.SetTextColour(TextColour::kBright);
  console.WriteLine(kUsageTitle);
  console.EndLine();
  // Set back before the body, so only the title is bright.
  console.SetTextColour(TextColour::kNormal);
  for (const std::string_view line : kUsageBody) console.WriteLine(line);
}

void ShowStop(Console& console, const Stop& stop) {
  if (stop.form == Stop::Form::kToneFirst) ErrorTone(console);
  for (const std::string& line : stop.lines) console.WriteLine(line);
  if (stop.form == Stop::Form::kHelpHint) {
    // The lines are written before the tone and its waits begin.
    ErrorTone(console);
    console.EndLine();
    console.WriteLine("For help, read DIALSIFT.DOC");
  }
}

}  // namespace dialsift
