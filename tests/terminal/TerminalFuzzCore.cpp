// Drawing step of terminal_fuzzer, which links the emulator core only: the
// characters typed into the window reach the output queue as the drawing
// would deliver them (one byte each; Dear ImGui drops a typed zero); nothing
// is painted.

#include "TerminalFuzz.h"

namespace terminal::fuzz {

void DrawStepRun(Terminal& t, const DrawStep& step)
{
    for (uint8_t i = 0; i < step.typedCount; ++i)
        if (step.typed[i] != 0)
            t.output(step.typed[i]);
}

} // namespace terminal::fuzz
