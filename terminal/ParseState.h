#pragma once
// State of the escape-sequence parser between bytes. Everything it collects
// comes from the target, so every buffer has a fixed ceiling: bytes past it are
// dropped, and a sequence whose intermediates overflowed is not dispatched.

#include <cstdint>
#include <string>
#include <vector>

namespace terminal {

// Parser ceilings.
inline constexpr size_t kMaxParameters = 32;          // further parameters are dropped
inline constexpr uint32_t kMaxParameterValue = 65535; // larger values saturate
inline constexpr size_t kMaxIntermediates = 8;        // private markers included
inline constexpr size_t kMaxControlString = 4096;     // OSC and DCS strings are cut here

struct ParseState {
    enum State : uint8_t {
        Ground = 0,
        Escape = 1,
        EscapeIntermediate = 2,
        CsiEntry = 3,
        CsiIgnore = 4,
        CsiParam = 5,
        CsiIntermediate = 6,
        DcsEntry = 7,
        DcsIntermediate = 8,
        DcsIgnore = 9,
        DcsParam = 10,
        DcsPassthrough = 11,
        SosPmApcString = 12,
        OscString = 13,
    };

    State state = Ground;
    std::string intermediates; // intermediate bytes and private markers "<" "=" ">" "?"
    std::string controlString; // OSC and DCS string bytes
    std::vector<uint32_t> parameters;
    bool intermediatesOverflow = false; // more than kMaxIntermediates were collected
    bool parametersOverflow = false;    // more than kMaxParameters were given

    void clear()
    {
        intermediates.clear();
        controlString.clear();
        parameters.clear();
        intermediatesOverflow = false;
        parametersOverflow = false;
    }
};

} // namespace terminal
