#pragma once
// A 5 x 7 pixel font for the simulated camera's picture: printable ASCII,
// one byte per column, bit 0 the top row.

#include <cstdint>

namespace lumosim {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;

// The five columns of c; characters outside 32..126 draw as '?'.
const uint8_t* Glyph(char c);

} // namespace lumosim
