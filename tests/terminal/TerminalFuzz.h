#pragma once
// The terminal fuzz driver's input reader and its drawing step. The driver
// (TerminalFuzz.cpp) builds twice: terminal_fuzzer against the emulator core
// only, where a drawing step only delivers the typed bytes, and
// terminal_draw_fuzzer, which draws a headless Dear ImGui frame
// (TerminalFuzzDraw.cpp). Both read the same input layout.

#include "terminal/Terminal.h"

#include <cstddef>
#include <cstdint>

namespace terminal::fuzz {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    bool more() const { return pos < size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint32_t word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | byte();
        return v;
    }
};

// One drawing step as read from the input: the frame time and up to three
// characters typed into the window.
struct DrawStep {
    float deltaTime = 0.0f; // seconds
    uint8_t typed[3] = {};
    uint8_t typedCount = 0;
};

inline DrawStep ReadDrawStep(Reader& in)
{
    DrawStep step;
    step.deltaTime = float(in.byte() + 1) / 64.0f;
    for (uint8_t n = in.byte() % 4; n > 0; --n)
        step.typed[step.typedCount++] = in.byte();
    return step;
}

// Defined by each fuzz target.
void DrawStepRun(Terminal& t, const DrawStep& step);

} // namespace terminal::fuzz
