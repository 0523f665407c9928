#pragma once
// Drawing a Terminal with Dear ImGui: the one place where the emulator meets
// the user interface. The emulator itself (Terminal.h) builds without Dear
// ImGui; this header and TerminalDraw.cpp form the drawing library.

#include "terminal/Terminal.h"

#include <imgui.h>

namespace terminal {

// Paints the terminal's grid into the Dear ImGui window the caller has begun
// and moves the characters typed in it into the terminal's output queue;
// advances the terminal's blink clock and stores the size of the content
// drawn. Returns the window's cursor position after the drawing. UI thread,
// inside the current context, under the lock that serialises the terminal.
ImVec2 Draw(Terminal& terminal);

} // namespace terminal
