/*
 * Implements the grid operations: sizing, cursor placement, rectangle fill and copy, margin-area
 * scrolling, row readout and the invariant check. fill and copy first clip their 1-based
 * coordinates to an area (the margins, or the whole grid when absolute), then turn them into
 * row-major indexes with index, so every cell they touch lies inside the vectors. Each scroll is a
 * copy followed by a fill of the vacated rows or columns, and every filled cell takes the cursor's
 * current attributes. Until resize runs, width and height are zero and consistent() is false.
 */
#include "terminal/ScreenState.h"

#include <algorithm>
#include <cstring>

namespace terminal {

namespace {

struct Box {
    uint32_t top, left, bottom, right; // grid coordinates, inclusive
};

// The area the rectangle operations may touch, in grid coordinates.
Box Area(const ScreenState& s, bool absolute)
{
    if (absolute)
        return {1, 1, s.height, s.width};
    return {s.top, s.left, s.bottom, s.right};
}

} // namespace

void ScreenState::resize(uint32_t columns, uint32_t rows)
{
    width = std::clamp<uint32_t>(columns, 1, kMaxColumns);
    height = std::clamp<uint32_t>(rows, 1, kMaxRows);
    // Order matters: bottom is cut to the new height before top is cut to bottom, and right before
    // left, so top <= bottom and left <= right still hold; e.g. margins 15..20 resized to 10 rows
    // become 10..10.
    bottom = std::clamp<uint32_t>(bottom, 1, height);
    top = std::clamp<uint32_t>(top, 1, bottom);
    right = std::clamp<uint32_t>(right, 1, width);
    left = std::clamp<uint32_t>(left, 1, right);
    cursor.row = std::clamp(cursor.row, top, bottom);
    cursor.column = std::clamp(cursor.column, left, right);
    // The vectors grow or shrink at their tail, so old cells would land at shifted positions; the
    // fill below blanks all of them.
    const size_t cells = size_t(width) * height;
    characters.resize(cells);
    attributes.resize(cells);
    tabStops.resize(width);
    fill(1, 1, height, width, false, ' ', true);
}

void ScreenState::moveTo(uint64_t row, uint64_t column)
{
    // 0 and anything past the area clamp to its edges; e.g. with top 5, row 3 gives grid row 7 and
    // row 0 gives row 5. The clamp also keeps the casts below within 32 bits.
    row = std::clamp<uint64_t>(row, 1, areaRows());
    column = std::clamp<uint64_t>(column, 1, areaColumns());
    cursor.row = top + uint32_t(row) - 1;
    cursor.column = left + uint32_t(column) - 1;
    pendingWrap = false;
}

void ScreenState::fill(uint64_t t, uint64_t l, uint64_t b, uint64_t r, bool selective, uint8_t byte, bool absolute)
{
    const Box area = Area(*this, absolute);
    const uint64_t rows = area.bottom - area.top + 1;
    const uint64_t cols = area.right - area.left + 1;
    t = std::max<uint64_t>(t, 1);
    l = std::max<uint64_t>(l, 1);
    b = std::min(b, rows);
    r = std::min(r, cols);
    if (t > b || l > r)
        return;
    const uint64_t attr = cursor.attributes;
    for (uint64_t row = t; row <= b; ++row) {
        const size_t base = index(area.top + uint32_t(row) - 1, area.left + uint32_t(l) - 1);
        const size_t n = size_t(r - l + 1);
        if (!selective) {
            std::memset(&characters[base], byte, n);
            std::fill_n(&attributes[base], n, attr);
            continue;
        }
        for (size_t i = 0; i < n; ++i) {
            if (attributes[base + i] & Attr::kProtected)
                continue;
            characters[base + i] = byte;
            attributes[base + i] = attr;
        }
    }
}

void ScreenState::copy(uint64_t st, uint64_t sl, uint64_t sb, uint64_t sr, uint64_t dt, uint64_t dl, bool absolute)
{
    const Box area = Area(*this, absolute);
    const uint64_t rows = area.bottom - area.top + 1;
    const uint64_t cols = area.right - area.left + 1;
    st = std::max<uint64_t>(st, 1);
    sl = std::max<uint64_t>(sl, 1);
    dt = std::max<uint64_t>(dt, 1);
    dl = std::max<uint64_t>(dl, 1);
    sb = std::min(sb, rows);
    sr = std::min(sr, cols);
    if (st > sb || sl > sr || dt > rows || dl > cols)
        return;
    // The copied size is the smaller of the source and the room left from the destination corner;
    // e.g. 10 area rows, source rows 3..10, destination row 6 gives h = min(8, 5) = 5.
    const uint64_t h = std::min(sb - st + 1, rows - dt + 1);
    const uint64_t w = std::min(sr - sl + 1, cols - dl + 1);
    // Rows are separate stretches of the vectors; within one row memmove copes
    // with overlap. Walk the rows against the direction of the move.
    const bool upward = dt > st;
    for (uint64_t k = 0; k < h; ++k) {
        // When the destination lies below the source, rows go bottom-up so each source row is read
        // before it is overwritten; e.g. st 1, dt 2, h 3 copies row 3 to 4, then 2 to 3, then 1 to
        // 2.
        const uint64_t i = upward ? h - 1 - k : k;
        const size_t from = index(area.top + uint32_t(st + i) - 1, area.left + uint32_t(sl) - 1);
        const size_t to = index(area.top + uint32_t(dt + i) - 1, area.left + uint32_t(dl) - 1);
        std::memmove(&characters[to], &characters[from], size_t(w));
        std::memmove(&attributes[to], &attributes[from], size_t(w) * sizeof(uint64_t));
    }
}

void ScreenState::scrollUp(uint64_t n)
{
    // Example: with 5 area rows, n 2 copies rows 3..5 to 1..3 and then blanks rows 4..5; n of 5 or
    // more skips the copy and blanks rows 1..5.
    const uint64_t rows = areaRows();
    if (n < rows)
        copy(1 + n, 1, rows, areaColumns(), 1, 1);
    fill(n < rows ? rows - n + 1 : 1, 1, rows, areaColumns(), false, ' ');
}

void ScreenState::scrollDown(uint64_t n)
{
    const uint64_t rows = areaRows();
    if (n < rows)
        copy(1, 1, rows - n, areaColumns(), 1 + n, 1);
    fill(1, 1, std::min(n, rows), areaColumns(), false, ' ');
}

void ScreenState::scrollLeft(uint64_t n)
{
    const uint64_t cols = areaColumns();
    if (n < cols)
        copy(1, 1 + n, areaRows(), cols, 1, 1);
    fill(1, n < cols ? cols - n + 1 : 1, areaRows(), cols, false, ' ');
}

void ScreenState::scrollRight(uint64_t n)
{
    const uint64_t cols = areaColumns();
    if (n < cols)
        copy(1, 1, areaRows(), cols - n, 1, 1 + n);
    fill(1, 1, areaRows(), std::min(n, cols), false, ' ');
}

std::string ScreenState::rowText(uint32_t gridRow) const
{
    if (gridRow < 1 || gridRow > height)
        return {};
    const auto first = characters.begin() + ptrdiff_t(index(gridRow, 1));
    return std::string(first, first + width);
}

bool ScreenState::consistent() const
{
    const size_t cells = size_t(width) * height;
    return width >= 1 && width <= kMaxColumns && height >= 1 && height <= kMaxRows && characters.size() == cells &&
           attributes.size() == cells && tabStops.size() == width && top >= 1 && top <= bottom && bottom <= height &&
           left >= 1 && left <= right && right <= width && cursor.row >= top && cursor.row <= bottom &&
           cursor.column >= left && cursor.column <= right;
}

} // namespace terminal
