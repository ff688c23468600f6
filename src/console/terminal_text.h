// Text bound for a terminal. A list line may hold any byte: none of its control bytes may
// reach the terminal raw (an escape sequence in a list would drive the user's screen), and on
// a UTF-8 terminal a line in the old PC code page 437 should look as it did on the PC.
#pragma once

#include <string>
#include <string_view>

namespace dialsift {

/// The character code page 437 shows for `byte`: its glyphs for 1 to 31 and 127, a blank for 0.
char16_t Cp437Character(unsigned char byte);

/// Appends `text` to `out` in the form a terminal is sent it. Tab and printable bytes stay.
/// With `utf8`: well-formed UTF-8 free of C1 controls keeps its characters, anything else
/// shows every byte as its code page 437 character, and control bytes always show as their
/// code page 437 glyphs. Without: caret notation ("^[", "^?"), "M-^[" for the C1 bytes 128 to
/// 159 (8-bit controls to many terminals), other bytes unchanged.
void AppendTerminalText(std::string& out, std::string_view text, bool utf8);

}  // namespace dialsift
