// Messages, the usage screen, the error tone and the stops: the ways a run ends early after
// telling the user why.
#pragma once

#include <initializer_list>
#include <string_view>

#include "console/console.h"

namespace dialsift {

/// Thrown by every stop; RunProgram catches it, restores the console and ends the run with
/// `status`. Unwinding closes files and removes temporary ones on the way.
struct RunStop {
  int status;
};

/// Sounds `count` tones of `frequency` Hz for `duration` ms, each followed by 200 ms of
/// silence; a value below 1 takes its default (3, 440, 250).
void Beep(Console& console, int count, int frequency, int duration);

/// The error tone every stop uses.
void ErrorTone(Console& console);

/// Writes the usage screen; the colour stays normal afterwards.
void ShowUsage(Console& console);

/// After the caller's message: tone, a line end, "For help, read DIALSIFT.DOC", end with 0.
[[noreturn]] void StopWithHelpHint(Console& console);

/// Tone first, then `lines`, then end with 0 (no help hint).
[[noreturn]] void StopAfterTone(Console& console, std::initializer_list<std::string_view> lines);

/// The read-only disk stop: tone, "*** ERROR ***  Disk Is Write-Protected",
/// "This program always writes to the disk", end with 0.
[[noreturn]] void StopWriteProtected(Console& console);

}  // namespace dialsift
