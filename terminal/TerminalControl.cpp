// The control functions of the terminal. Positions and counts are relative to
// the margins; every result is clamped into the margin area by ScreenState.

#include "terminal/Terminal.h"

#include <algorithm>
#include <string>

namespace terminal {

namespace {

using Level = MotLogger::Level;

uint32_t Count(uint32_t n)
{
    return n == 0 ? 1 : n;
}

std::string Join(const Terminal::Params& params)
{
    std::string out;
    for (size_t i = 0; i < params.size(); ++i) {
        if (i)
            out += ',';
        out += std::to_string(params[i]);
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// Shared screen work

void Terminal::index()
{
    // At the bottom margin the area scrolls up one line and the cursor stays where it is, so the
    // pending wrap is dropped by hand; otherwise the cursor moves one row down. row() and column()
    // count from the margin origin, starting at 1.
    ScreenState& s = mScreen;
    if (s.row() >= s.areaRows()) {
        s.scrollUp(1);
        s.pendingWrap = false;
    } else {
        s.moveTo(s.row() + 1, s.column());
    }
}

void Terminal::reverseIndex()
{
    // This mirrors index(): at the top margin the area scrolls down one line, and otherwise the
    // cursor moves one row up.
    ScreenState& s = mScreen;
    if (s.row() <= 1) {
        s.scrollDown(1);
        s.pendingWrap = false;
    } else {
        s.moveTo(s.row() - 1, s.column());
    }
}

void Terminal::nextLine(uint32_t n)
{
    ScreenState& s = mScreen;
    // below is the number of rows under the cursor inside the margins. If n fits, the cursor goes
    // down n rows to column 1; for example, row 10 of 24 with n = 3 gives row 13. If n does not
    // fit, the cursor is parked on the last row, column 1, and the area scrolls up by n.
    n = Count(n);
    const uint32_t below = s.areaRows() - s.row();
    if (below < n) {
        s.moveTo(s.areaRows(), 1);
        s.scrollUp(n);
    } else {
        s.moveTo(s.row() + n, 1);
    }
}

void Terminal::tabForward(uint32_t n)
{
    ScreenState& s = mScreen;
    // The walk steps one column before each check, so a stop at the starting column is not
    // counted. With stops at 9 and 17, column 1 and n = 2 land on 17. With no stop left, the walk
    // ends at the right margin.
    n = Count(n);
    uint32_t c = s.column();
    while (n > 0 && c < s.areaColumns()) {
        ++c;
        if (s.tabStops[c - 1])
            --n;
    }
    s.moveTo(s.row(), c);
}

void Terminal::tabBackward(uint32_t n)
{
    ScreenState& s = mScreen;
    // This mirrors tabForward(). The walk ends at column 1 when it runs out of stops.
    n = Count(n);
    uint32_t c = s.column();
    while (n > 0 && c > 1) {
        --c;
        if (s.tabStops[c - 1])
            --n;
    }
    s.moveTo(s.row(), c);
}

void Terminal::insertCharacters(uint32_t n)
{
    ScreenState& s = mScreen;
    // left is the number of cells from the cursor to the right margin, inclusive, and it caps n.
    // With 80 columns, the cursor at 75 and n = 2, cells 75..78 are copied to 77, which drops
    // 79..80, and then 75..76 are blanked. When n reaches left, nothing is copied and only the
    // blanking runs.
    const uint32_t row = s.row(), col = s.column(), cols = s.areaColumns();
    const uint32_t left = cols - col + 1;
    n = std::min(Count(n), left);
    if (n < left)
        s.copy(row, col, row, cols - n, row, col + n);
    s.fill(row, col, row, col + n - 1, false, ' ');
}

void Terminal::setTopBottom(uint32_t t, uint32_t b)
{
    ScreenState& s = mScreen;
    // A top of 0 means 1, and the top is capped at the height. A bottom of 0, or one at or past
    // the height, means the last row. A bottom above the top is raised to it, so with height 24,
    // (5, 3) gives the one-row region 5..5.
    const uint32_t top = std::min(t == 0 ? 1u : t, s.height);
    const uint32_t m = std::max(b, top);
    s.top = top;
    s.bottom = (b != 0 && m < s.height) ? m : s.height;
    // cursor.row and cursor.column are absolute grid positions, unlike row() and column(). Both
    // margin setters home the cursor to the area's top-left cell.
    s.cursor.row = s.top;
    s.cursor.column = s.left;
    s.pendingWrap = false;
}

void Terminal::setLeftRight(uint32_t l, uint32_t r)
{
    ScreenState& s = mScreen;
    // A left of 0 means 1, and the left is kept at or below width - 1, so the right margin can lie
    // past it. For example, width 80 with (80, 10) gives left 79 and right 80. On a one-column
    // grid, the max on the next lines keeps right equal to left at 1.
    const uint32_t left = std::max(1u, std::min(l == 0 ? 1u : l, s.width - 1));
    const uint32_t right = std::min(std::max(left + 1, r == 0 ? s.width : r), s.width);
    s.left = left;
    s.right = std::max(left, right);
    s.cursor.row = s.top;
    s.cursor.column = s.left;
    s.pendingWrap = false;
}

void Terminal::resetTabStops()
{
    // After clearing, stops are set at indexes 8, 16, and so on, which are columns 9, 17 and
    // onward; column 1 gets no stop.
    std::vector<uint8_t>& stops = mScreen.tabStops;
    std::fill(stops.begin(), stops.end(), 0);
    for (size_t i = 8; i < stops.size(); i += 8)
        stops[i] = 1;
}

bool Terminal::eraseDisplay(uint32_t n, bool selective)
{
    ScreenState& s = mScreen;
    // n = 0 erases from the cursor to the end of the area, n = 1 erases from the area start
    // through the cursor, and n = 2 erases the whole area. Any other n erases nothing and reports
    // false. The selective flag is handed straight to fill; DECSED and DECSEL set it, while ED and
    // EL do not.
    const uint64_t row = s.row(), col = s.column(), rows = s.areaRows(), cols = s.areaColumns();
    switch (n) {
    case 0:
        s.fill(row, col, row, cols, selective, ' ');
        s.fill(row + 1, 1, rows, cols, selective, ' ');
        return true;
    case 1:
        s.fill(1, 1, row - 1, cols, selective, ' ');
        s.fill(row, 1, row, col, selective, ' ');
        return true;
    case 2: s.fill(1, 1, rows, cols, selective, ' '); return true;
    default: return false;
    }
}

bool Terminal::eraseLine(uint32_t n, bool selective)
{
    ScreenState& s = mScreen;
    // This uses the same 0, 1 and 2 choices as eraseDisplay, limited to the cursor's row between
    // the margins.
    const uint64_t row = s.row(), col = s.column(), cols = s.areaColumns();
    switch (n) {
    case 0: s.fill(row, col, row, cols, selective, ' '); return true;
    case 1: s.fill(row, 1, row, col, selective, ' '); return true;
    case 2: s.fill(row, 1, row, cols, selective, ' '); return true;
    default: return false;
    }
}

bool Terminal::setModes(const Params& params, bool dec, bool value)
{
    // An empty list acts as a single 0.
    static const Params kNone{0};
    bool handled = true;
    // Every number is stored in its table even when it has no effect. handled is the AND over all
    // of them: for example, SM 4;12 still sets IRM, but the call reports false.
    for (uint32_t number : params.empty() ? kNone : params) {
        if (!dec) {
            mModes.set(number, value);
            if (number == Mode::IRM)
                logLine(Level::Debug, "IRM(%u)", unsigned(value));
            // Among ANSI modes, only IRM and LNM count as handled.
            handled = handled && (number == Mode::IRM || number == Mode::LNM);
            continue;
        }
        mDecModes.set(number, value);
        switch (number) {
        case DecMode::DECCOLM: {
            // The resize happens only when the width actually changes, and it uses the current
            // area row count as the row count. Afterwards, both margins are reset to the full grid
            // and the cursor goes home.
            const uint32_t wanted = value ? 132 : 80;
            if (mScreen.width != wanted) {
                mScreen.resize(wanted, mScreen.areaRows());
                setLeftRight(0, 0);
                setTopBottom(0, 0);
            }
            break;
        }
        case DecMode::DECCKM:
        case DecMode::DECSCLM:
        case DecMode::DECSCNM:
        case DecMode::DECOM:
        case DecMode::DECAWM:
        case DecMode::DECARM:
        // These modes are only stored here, with nothing else done.
        case DecMode::DECTCEM: break;
        default: handled = false; break;
        }
    }
    return handled;
}

// ---------------------------------------------------------------------------
// C0, C1 and escape functions

bool Terminal::BS()
{
    logLine(Level::Debug, "BS");
    // BS stops at the left margin and never wraps back to the previous row.
    mScreen.moveTo(mScreen.row(), mScreen.column() > 1 ? mScreen.column() - 1 : 1);
    return true;
}

bool Terminal::HT()
{
    logLine(Level::Debug, "HT");
    tabForward(1);
    return true;
}

bool Terminal::LF()
{
    logLine(Level::Debug, "LF");
    index();
    return true;
}

bool Terminal::VT()
{
    // VT and FF act exactly as LF does: one index, with no carriage return.
    logLine(Level::Debug, "VT");
    index();
    return true;
}

bool Terminal::FF()
{
    logLine(Level::Debug, "FF");
    index();
    return true;
}

bool Terminal::CR()
{
    logLine(Level::Debug, "CR");
    // Column 1 here is the left margin, not necessarily the first grid column.
    mScreen.moveTo(mScreen.row(), 1);
    return true;
}

bool Terminal::IND()
{
    logLine(Level::Debug, "IND");
    index();
    return true;
}

bool Terminal::NEL()
{
    logLine(Level::Debug, "NEL");
    nextLine(1);
    return true;
}

bool Terminal::HTS()
{
    logLine(Level::Debug, "HTS");
    // tabForward and tabBackward read the same slot, since both index tabStops by column() - 1.
    mScreen.tabStops[mScreen.column() - 1] = 1;
    return true;
}

bool Terminal::RI()
{
    logLine(Level::Debug, "RI");
    reverseIndex();
    return true;
}

bool Terminal::DECSC()
{
    logLine(Level::Debug, "DECSC");
    // There is a single saved slot, holding the absolute position and the attributes; a second
    // DECSC overwrites the first.
    mScreen.saved = mScreen.cursor;
    return false;
}

bool Terminal::DECRC()
{
    logLine(Level::Debug, "DECRC");
    ScreenState& s = mScreen;
    // The margins or the size may have changed since DECSC: the stored position
    // is brought back into the current margin area.
    const uint32_t row = std::clamp(s.saved.row, s.top, s.bottom);
    // For example, a saved row 20 with margins now at 5..15 is clamped to 15 and becomes relative
    // row 11.
    const uint32_t column = std::clamp(s.saved.column, s.left, s.right);
    // The saved attributes come back together with the position.
    s.cursor.attributes = s.saved.attributes;
    s.moveTo(row - s.top + 1, column - s.left + 1);
    return false;
}

bool Terminal::DECBI()
{
    logLine(Level::Debug, "DECBI");
    ScreenState& s = mScreen;
    // At the left margin, the area's contents shift right one column under a still cursor;
    // elsewhere, the cursor steps left.
    if (s.column() <= 1) {
        s.scrollRight(1);
        s.pendingWrap = false;
    } else {
        s.moveTo(s.row(), s.column() - 1);
    }
    return true;
}

bool Terminal::DECFI()
{
    logLine(Level::Debug, "DECFI");
    ScreenState& s = mScreen;
    // This mirrors DECBI at the right margin, shifting the contents left.
    if (s.column() >= s.areaColumns()) {
        s.scrollLeft(1);
        s.pendingWrap = false;
    } else {
        s.moveTo(s.row(), s.column() + 1);
    }
    return true;
}

bool Terminal::DECALN()
{
    logLine(Level::Debug, "DECALN");
    // The margin area is filled with 'E' non-selectively; the cursor and margins are not touched.
    mScreen.fill(1, 1, mScreen.areaRows(), mScreen.areaColumns(), false, 'E');
    return true;
}

bool Terminal::DECDHL(bool topHalf)
{
    logLine(Level::Debug, "DECDHL(%s)", topHalf ? "top" : "bottom");
    // The line size lives in the cursor attributes. kLineSize together with one half bit means
    // double height, and kLineSize alone means double width (DECDWL). The call does nothing while
    // DECLRMM is set.
    if (!mDecModes.get(DecMode::DECLRMM))
        mScreen.cursor.attributes |= Attr::kLineSize | (topHalf ? Attr::kDoubleHeightTop : Attr::kDoubleHeightBottom);
    return false;
}

bool Terminal::DECDWL()
{
    logLine(Level::Debug, "DECDWL");
    if (!mDecModes.get(DecMode::DECLRMM)) {
        mScreen.cursor.attributes |= Attr::kLineSize;
        mScreen.cursor.attributes &= ~(Attr::kDoubleHeightTop | Attr::kDoubleHeightBottom);
    }
    return false;
}

bool Terminal::DECSWL()
{
    logLine(Level::Debug, "DECSWL");
    // Clearing all three bits returns to single width and single height.
    mScreen.cursor.attributes &= ~(Attr::kLineSize | Attr::kDoubleHeightTop | Attr::kDoubleHeightBottom);
    return false;
}

bool Terminal::RIS()
{
    logLine(Level::Debug, "RIS");
    ScreenState& s = mScreen;
    // The parser is cleared and sent back to Ground, so a half-read sequence cannot swallow the
    // bytes that follow.
    mParse.clear();
    mParse.state = ParseState::Ground;
    s.cursor.attributes = kDefaultAttributes;
    s.pendingWrap = false;
    s.cursor.row = s.top;
    s.cursor.column = s.left;
    // The resize comes before the margin setters so they clamp against 80 × 24. The margins come
    // out as 1..24 and 1..80, the cursor is homed, and the pending wrap is cleared. Tab stops are
    // reset after the resize, over the vector at whatever size it then has.
    s.resize(80, 24);
    setTopBottom(1, 24);
    setLeftRight(1, 80);
    resetTabStops();
    // After the tables are cleared, only auto-wrap, auto-repeat and the visible cursor are set.
    // The output queue, the title and the saved cursor are left alone.
    mModes.clear();
    mDecModes.clear();
    mDecModes.set(DecMode::DECAWM, true);
    mDecModes.set(DecMode::DECARM, true);
    mDecModes.set(DecMode::DECTCEM, true);
    return true;
}

// ---------------------------------------------------------------------------
// CSI functions

bool Terminal::ICH(uint32_t n)
{
    logLine(Level::Debug, "ICH(%u)", n);
    insertCharacters(n);
    return true;
}

bool Terminal::CUU(uint32_t n)
{
    logLine(Level::Debug, "CUU(%u)", n);
    n = Count(n);
    // The subtraction is guarded because it is unsigned. CUU stops at the top margin and never
    // scrolls.
    mScreen.moveTo(mScreen.row() > n ? mScreen.row() - n : 1, mScreen.column());
    return true;
}

bool Terminal::CUD(uint32_t n)
{
    logLine(Level::Debug, "CUD(%u)", n);
    // The sum is widened to 64 bits so a huge count cannot wrap around; moveTo clamps it to the
    // bottom margin. Unlike CNL, CUD never scrolls.
    mScreen.moveTo(uint64_t(mScreen.row()) + Count(n), mScreen.column());
    return true;
}

bool Terminal::CUF(uint32_t n)
{
    logLine(Level::Debug, "CUF(%u)", n);
    mScreen.moveTo(mScreen.row(), uint64_t(mScreen.column()) + Count(n));
    return true;
}

bool Terminal::CUB(uint32_t n)
{
    logLine(Level::Debug, "CUB(%u)", n);
    n = Count(n);
    mScreen.moveTo(mScreen.row(), mScreen.column() > n ? mScreen.column() - n : 1);
    return true;
}

bool Terminal::CNL(uint32_t n)
{
    logLine(Level::Debug, "CNL(%u)", n);
    nextLine(n);
    return true;
}

bool Terminal::CPL(uint32_t n)
{
    logLine(Level::Debug, "CPL(%u)", n);
    n = Count(n);
    // CPL moves up like CUU but also goes to column 1, and it does not scroll.
    mScreen.moveTo(mScreen.row() > n ? mScreen.row() - n : 1, 1);
    return true;
}

bool Terminal::CHA(uint32_t n)
{
    logLine(Level::Debug, "CHA(%u)", n);
    // n goes to moveTo unchanged, and the clamping into the margin area handles 0 and out-of-range
    // values.
    mScreen.moveTo(mScreen.row(), n);
    return true;
}

bool Terminal::HPA(uint32_t n)
{
    logLine(Level::Debug, "HPA(%u)", n);
    mScreen.moveTo(mScreen.row(), n);
    return true;
}

bool Terminal::CUP(uint32_t row, uint32_t column)
{
    logLine(Level::Debug, "CUP(%u,%u)", row, column);
    // CUP and HVP are identical.
    mScreen.moveTo(row, column);
    return true;
}

bool Terminal::HVP(uint32_t row, uint32_t column)
{
    logLine(Level::Debug, "HVP(%u,%u)", row, column);
    mScreen.moveTo(row, column);
    return true;
}

bool Terminal::CHT(uint32_t n)
{
    logLine(Level::Debug, "CHT(%u)", n);
    tabForward(n);
    return true;
}

bool Terminal::ED(uint32_t n)
{
    logLine(Level::Debug, "ED(%u)", n);
    return eraseDisplay(n, false);
}

bool Terminal::EL(uint32_t n)
{
    logLine(Level::Debug, "EL(%u)", n);
    return eraseLine(n, false);
}

bool Terminal::IL(uint32_t n)
{
    logLine(Level::Debug, "IL(%u)", n);
    ScreenState& s = mScreen;
    const uint32_t row = s.row(), rows = s.areaRows(), cols = s.areaColumns();
    // below counts the rows from the cursor to the bottom margin, inclusive. With 24 rows, row 20
    // and n = 2, rows 20..22 move to 22..24, rows 23..24 are lost, and rows 20..21 are blanked.
    const uint32_t below = rows - row + 1;
    n = std::min(Count(n), below);
    if (n < below)
        s.copy(row, 1, rows - n, cols, row + n, 1);
    s.fill(row, 1, row + n - 1, cols, false, ' ');
    return true;
}

bool Terminal::DL(uint32_t n)
{
    logLine(Level::Debug, "DL(%u)", n);
    ScreenState& s = mScreen;
    const uint32_t row = s.row(), rows = s.areaRows(), cols = s.areaColumns();
    // With 24 rows, row 20 and n = 2, rows 22..24 move up to 20 and the freed rows 23..24 are
    // blanked. The rows above the cursor stay put.
    const uint32_t below = rows - row + 1;
    n = std::min(Count(n), below);
    if (n < below)
        s.copy(row + n, 1, rows, cols, row, 1);
    s.fill(rows - n + 1, 1, rows, cols, false, ' ');
    return true;
}

bool Terminal::DCH(uint32_t n)
{
    logLine(Level::Debug, "DCH(%u)", n);
    ScreenState& s = mScreen;
    const uint32_t row = s.row(), col = s.column(), cols = s.areaColumns();
    // With 80 columns, the cursor at 75 and n = 2, cells 77..80 shift to 75 and cells 79..80 are
    // blanked.
    const uint32_t left = cols - col + 1;
    n = std::min(Count(n), left);
    if (n < left)
        s.copy(row, col + n, row, cols, row, col);
    s.fill(row, cols - n + 1, row, cols, false, ' ');
    return true;
}

bool Terminal::SU(uint32_t n)
{
    logLine(Level::Debug, "SU(%u)", n);
    mScreen.scrollUp(Count(n));
    return true;
}

bool Terminal::SD(uint32_t n)
{
    logLine(Level::Debug, "SD(%u)", n);
    mScreen.scrollDown(Count(n));
    return false;
}

bool Terminal::ECH(uint32_t n)
{
    logLine(Level::Debug, "ECH(%u)", n);
    ScreenState& s = mScreen;
    // The cursor does not move and nothing shifts. The end column is widened to 64 bits so a large
    // count cannot wrap. ECH passes false for selective, unlike DECSERA.
    s.fill(s.row(), s.column(), s.row(), uint64_t(s.column()) + Count(n) - 1, false, ' ');
    return true;
}

bool Terminal::CBT(uint32_t n)
{
    logLine(Level::Debug, "CBT(%u)", n);
    tabBackward(n);
    return true;
}

bool Terminal::HPR(uint32_t n)
{
    logLine(Level::Debug, "HPR(%u)", n);
    mScreen.moveTo(mScreen.row(), uint64_t(mScreen.column()) + Count(n));
    return true;
}

bool Terminal::VPR(uint32_t n)
{
    logLine(Level::Debug, "VPR(%u)", n);
    mScreen.moveTo(uint64_t(mScreen.row()) + Count(n), mScreen.column());
    return true;
}

bool Terminal::HPB(uint32_t n)
{
    logLine(Level::Debug, "HPB(%u)", n);
    n = Count(n);
    mScreen.moveTo(mScreen.row(), mScreen.column() > n ? mScreen.column() - n : 1);
    return true;
}

bool Terminal::VPB(uint32_t n)
{
    logLine(Level::Debug, "VPB(%u)", n);
    n = Count(n);
    mScreen.moveTo(mScreen.row() > n ? mScreen.row() - n : 1, mScreen.column());
    return true;
}

bool Terminal::VPA(uint32_t n)
{
    logLine(Level::Debug, "VPA(%u)", n);
    mScreen.moveTo(n, mScreen.column());
    return true;
}

bool Terminal::DA(const Params& params)
{
    logLine(Level::Debug, "DA(%s)", Join(params).c_str());
    // Only the primary request, with no parameters or all zeros, gets a reply.
    if (std::any_of(params.begin(), params.end(), [](uint32_t v) { return v != 0; }))
        return false;
    // The reply begins with the single 8-bit CSI byte 0x9B rather than ESC [.
    output("\x9B"
           "?1;21;22c");
    return true;
}

bool Terminal::TBC(uint32_t n)
{
    logLine(Level::Debug, "TBC(%u)", n);
    std::vector<uint8_t>& stops = mScreen.tabStops;
    if (n == 0) {
        stops[mScreen.column() - 1] = 0;
        return true;
    }
    if (n == 3) {
        std::fill(stops.begin(), stops.end(), 0);
        return true;
    }
    return false;
}

bool Terminal::SM(const Params& params)
{
    logLine(Level::Debug, "SM(%s)", Join(params).c_str());
    return setModes(params, false, true);
}

bool Terminal::RM(const Params& params)
{
    logLine(Level::Debug, "RM(%s)", Join(params).c_str());
    return setModes(params, false, false);
}

bool Terminal::SGR(const Params& params)
{
    if (logs(Level::Debug))
        logLine(Level::Debug, "SGR(%s)", Join(params).c_str());
    // Colours are stored as the map's RGB value inside the attributes, not as an index; the
    // background copy is shifted into its own field.
    uint64_t& a = mScreen.cursor.attributes;
    auto foreground = [&](uint32_t entry) { a = (a & ~Attr::kForegroundMask) | s_colormap[entry]; };
    auto background = [&](uint32_t entry) {
        a = (a & ~Attr::kBackgroundMask) | (uint64_t(s_colormap[entry]) << Attr::kBackgroundShift);
    };
    bool handled = true;
    auto apply = [&](uint32_t v) {
        // Brightness follows the bold flag at the moment the colour is applied. So 1;31 picks
        // entry 9, while 31;1 picks entry 1 and then sets bold. The 39 and 49 resets ignore bold.
        const uint32_t bright = (a & Attr::kBold) ? 8 : 0;
        switch (v) {
        case 0: a = kDefaultAttributes; break;
        case 1: a |= Attr::kBold; break;
        case 4: a |= Attr::kUnderline; break;
        case 5: a |= Attr::kBlink; break;
        case 7: a |= Attr::kInverse; break;
        case 8: a |= Attr::kInvisible; break;
        case 22: a &= ~Attr::kBold; break;
        case 24: a &= ~Attr::kUnderline; break;
        case 25: a &= ~Attr::kBlink; break;
        case 27: a &= ~Attr::kInverse; break;
        case 28: a &= ~Attr::kInvisible; break;
        case 39: foreground(7); break;
        case 49: background(0); break;
        default:
            if (v >= 30 && v <= 37)
                foreground(v - 30 + bright);
            else if (v >= 40 && v <= 47)
                background(v - 40 + bright);
            else
                handled = false;
            break;
        }
    };
    // An empty SGR means 0, which resets to the defaults.
    if (params.empty())
        apply(0);
    // An unknown value makes the call report false, but the values around it still take effect.
    for (uint32_t v : params)
        apply(v);
    return handled;
}

bool Terminal::DSR(uint32_t n)
{
    logLine(Level::Debug, "DSR(%u)", n);
    if (n == 5) {
        // The literal is split because "\x9B0n" would read the 0 as part of the hex escape.
        output("\x9B"
               "0n");
        return true;
    }
    if (n == 6) {
        // The report gives row and column relative to the margins, as row() and column() count
        // them.
        output("\x9B"
               "%u;%uR",
               mScreen.row(), mScreen.column());
        return true;
    }
    return false;
}

bool Terminal::DECSTBM(uint32_t top, uint32_t bottom)
{
    logLine(Level::Debug, "DECSTBM(%u,%u)", top, bottom);
    setTopBottom(top, bottom);
    return true;
}

bool Terminal::DECSLRM(uint32_t left, uint32_t right)
{
    logLine(Level::Debug, "DECSLRM(%u,%u)", left, right);
    // DECSLRM sets the margins whether or not DECLRMM is set, and it homes the cursor like DECSTBM
    // does.
    setLeftRight(left, right);
    return true;
}

bool Terminal::SL(uint32_t n)
{
    logLine(Level::Debug, "SL(%u)", n);
    mScreen.scrollLeft(Count(n));
    return true;
}

bool Terminal::SR(uint32_t n)
{
    logLine(Level::Debug, "SR(%u)", n);
    mScreen.scrollRight(Count(n));
    return true;
}

bool Terminal::DECST8C()
{
    logLine(Level::Debug, "DECST8C");
    resetTabStops();
    return true;
}

bool Terminal::DECSED(uint32_t n)
{
    logLine(Level::Debug, "DECSED(%u)", n);
    return eraseDisplay(n, true);
}

bool Terminal::DECSEL(uint32_t n)
{
    logLine(Level::Debug, "DECSEL(%u)", n);
    return eraseLine(n, true);
}

bool Terminal::DECSET(const Params& params)
{
    if (logs(Level::Debug))
        logLine(Level::Debug, "DECSET(%s)", Join(params).c_str());
    return setModes(params, true, true);
}

bool Terminal::DECRST(const Params& params)
{
    if (logs(Level::Debug))
        logLine(Level::Debug, "DECRST(%s)", Join(params).c_str());
    return setModes(params, true, false);
}

bool Terminal::DECSCA(uint32_t n)
{
    logLine(Level::Debug, "DECSCA(%u)", n);
    // 1 sets the protected flag in the cursor attributes; 0 and 2 clear it. Other values change
    // nothing and report false.
    if (n == 1) {
        mScreen.cursor.attributes |= Attr::kProtected;
        return true;
    }
    if (n == 0 || n == 2) {
        mScreen.cursor.attributes &= ~Attr::kProtected;
        return true;
    }
    return false;
}

namespace {

// A rectangle parameter: 0 (missing) takes the default.
uint32_t Or(const Terminal::Params& params, size_t i, uint32_t fallback)
{
    // Both a missing parameter and an explicit 0 fall back to the default.
    const uint32_t v = i < params.size() ? params[i] : 0;
    return v == 0 ? fallback : v;
}

} // namespace

bool Terminal::DECCRA(const Params& params)
{
    if (logs(Level::Debug))
        logLine(Level::Debug, "DECCRA(%s)", Join(params).c_str());
    ScreenState& s = mScreen;
    // The parameters are source top, left, bottom and right, then destination top and left at
    // indexes 5 and 6. Indexes 4 and 7 are not read. The defaults copy the whole area onto itself
    // at 1,1.
    s.copy(Or(params, 0, 1), Or(params, 1, 1), Or(params, 2, s.areaRows()), Or(params, 3, s.areaColumns()),
           Or(params, 5, 1), Or(params, 6, 1));
    return true;
}

bool Terminal::DECFRA(const Params& params)
{
    if (logs(Level::Debug))
        logLine(Level::Debug, "DECFRA(%s)", Join(params).c_str());
    ScreenState& s = mScreen;
    // Other characters are refused quietly: the request was understood.
    const uint32_t c = params.empty() ? 0 : params[0];
    // The first parameter is the character code, and only 32..126 and 160..255 are filled. The
    // rectangle comes from parameters 1 to 4.
    if (!((c >= 32 && c <= 126) || (c >= 160 && c <= 255)))
        return true;
    s.fill(Or(params, 1, 1), Or(params, 2, 1), Or(params, 3, s.areaRows()), Or(params, 4, s.areaColumns()), false,
           uint8_t(c));
    return true;
}

bool Terminal::DECERA(const Params& params)
{
    if (logs(Level::Debug))
        logLine(Level::Debug, "DECERA(%s)", Join(params).c_str());
    ScreenState& s = mScreen;
    // This erase is non-selective. DECSERA below differs only in passing true for selective.
    s.fill(Or(params, 0, 1), Or(params, 1, 1), Or(params, 2, s.areaRows()), Or(params, 3, s.areaColumns()), false, ' ');
    return true;
}

bool Terminal::DECSERA(const Params& params)
{
    if (logs(Level::Debug))
        logLine(Level::Debug, "DECSERA(%s)", Join(params).c_str());
    ScreenState& s = mScreen;
    s.fill(Or(params, 0, 1), Or(params, 1, 1), Or(params, 2, s.areaRows()), Or(params, 3, s.areaColumns()), true, ' ');
    return true;
}

} // namespace terminal
