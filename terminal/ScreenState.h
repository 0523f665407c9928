#pragma once
// The character grid of the terminal: one byte and one 64-bit attribute word
// per cell, the cursor, the scrolling margins and the tab stops.
//
// Positions in this record (cursor, saved, margins) are grid coordinates,
// 1-based. The cursor always lies inside the margin area; every operation that
// moves it or changes the margins keeps it there. The rectangle operations take
// coordinates relative to the margins (row 1 is the top margin, column 1 the
// left margin) unless their `absolute` flag is set, and clip everything to the
// area, so no value coming from the target can address a cell outside the grid.
//
// Not locked: the owner of the Terminal serialises all calls.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace terminal {

// Cell attribute word.
namespace Attr {
inline constexpr uint64_t kForegroundMask = 0xFFFFFFull; // red bits 0-7, green 8-15, blue 16-23
inline constexpr unsigned kBackgroundShift = 24;
inline constexpr uint64_t kBackgroundMask = 0xFFFFFFull << 24;
inline constexpr uint64_t kBold = 1ull << 48;
inline constexpr uint64_t kUnderline = 1ull << 49;
inline constexpr uint64_t kBlink = 1ull << 50;
inline constexpr uint64_t kInverse = 1ull << 51;
inline constexpr uint64_t kInvisible = 1ull << 52;
inline constexpr uint64_t kProtected = 1ull << 53; // DECSCA: selective erasure spares the cell
inline constexpr uint64_t kLineSize = 1ull << 54;  // double width or double height
inline constexpr uint64_t kDoubleHeightTop = 1ull << 55;
inline constexpr uint64_t kDoubleHeightBottom = 1ull << 56;

constexpr uint32_t Foreground(uint64_t attributes)
{
    return uint32_t(attributes & kForegroundMask);
}
constexpr uint32_t Background(uint64_t attributes)
{
    return uint32_t((attributes & kBackgroundMask) >> kBackgroundShift);
}
} // namespace Attr

// Largest grid the emulator builds; larger requests are cut to these.
inline constexpr uint32_t kMaxColumns = 1024;
inline constexpr uint32_t kMaxRows = 1024;

struct CursorState {
    uint32_t row = 1;    // grid row, 1-based
    uint32_t column = 1; // grid column, 1-based
    uint64_t attributes = 0;
};

struct ScreenState {
    uint32_t height = 0;
    uint32_t width = 0;
    CursorState cursor;           // position, and the attributes given to printed and erased cells
    CursorState saved;            // DECSC; clamped into the margin area when restored
    uint32_t top = 1, bottom = 1; // scrolling margins, inclusive
    uint32_t left = 1, right = 1; // left and right margins, inclusive
    bool pendingWrap = false;
    std::vector<uint8_t> characters;  // height × width, row-major
    std::vector<uint64_t> attributes; // height × width, row-major
    std::vector<uint8_t> tabStops;    // width entries; 1 = stop; index = column counted from the left margin, 0-based

    // Sets the size (cut to 1..kMaxColumns, 1..kMaxRows), keeps the margins
    // but limits them to the new grid, clamps the cursor into the margin area,
    // resizes the vectors (contents are not rearranged) and blanks the whole
    // grid with the current attributes.
    void resize(uint32_t columns, uint32_t rows);

    uint32_t areaRows() const { return bottom - top + 1; }
    uint32_t areaColumns() const { return right - left + 1; }
    // Cursor relative to the margins, 1-based.
    uint32_t row() const { return cursor.row - top + 1; }
    uint32_t column() const { return cursor.column - left + 1; }
    // Moves the cursor to a position relative to the margins, clamped into the
    // margin area (0 counts as 1). Clears the pending-wrap flag.
    void moveTo(uint64_t row, uint64_t column);

    // Stores byte and the current attributes in each cell of the rectangle
    // (inclusive bounds) whose protected bit is clear, or in every cell when
    // selective is false. Clipped to the margin area, or to the grid when
    // absolute.
    void fill(uint64_t top, uint64_t left, uint64_t bottom, uint64_t right, bool selective, uint8_t byte,
              bool absolute = false);
    // Copies the source rectangle's characters and attribute words to the
    // destination corner, both clipped to the margin area (or the grid);
    // overlapping areas copy correctly.
    void copy(uint64_t sourceTop, uint64_t sourceLeft, uint64_t sourceBottom, uint64_t sourceRight, uint64_t destTop,
              uint64_t destLeft, bool absolute = false);

    // Scroll the margin area; a count larger than the area blanks all of it.
    void scrollUp(uint64_t n);
    void scrollDown(uint64_t n);
    void scrollLeft(uint64_t n);
    void scrollRight(uint64_t n);

    // Grid access, 1-based grid coordinates; the caller keeps them in range.
    size_t index(uint32_t gridRow, uint32_t gridColumn) const { return size_t(gridRow - 1) * width + (gridColumn - 1); }
    uint8_t character(uint32_t gridRow, uint32_t gridColumn) const { return characters[index(gridRow, gridColumn)]; }
    uint64_t attribute(uint32_t gridRow, uint32_t gridColumn) const { return attributes[index(gridRow, gridColumn)]; }
    // The bytes of one grid row.
    std::string rowText(uint32_t gridRow) const;

    // Every invariant the emulator keeps: sizes, vector lengths, margins inside
    // the grid, cursor inside the margins. For tests and the fuzz target.
    bool consistent() const;
};

} // namespace terminal
