// Messages, the usage screen, the error tone, and how a stop is shown: the ways a run ends
// early after telling the user why.
#pragma once

#include <string_view>

#include "base/stop.h"
#include "console/console.h"

namespace dialsift {

/// Sounds `count` tones of `frequency` Hz for `duration` ms, each followed by 200 ms of
/// silence; a value below 1 takes its default (3, 440, 250).
void Beep(Console& console, int count, int frequency, int duration);

/// The error tone every stop uses.
void ErrorTone(Console& console);

/// Writes the usage screen; the colour stays normal afterwards.
void ShowUsage(Console& console);

/// Shows what a Stop reports: its lines, the tone and the help hint, or the tone first and
/// then its lines.
void ShowStop(Console& console, const Stop& stop);

}  // namespace dialsift
