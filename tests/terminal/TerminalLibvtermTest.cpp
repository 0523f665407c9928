// Differential check against libvterm, an independent emulator: seeded random
// streams built from the sequences on which both agree are fed to both, and
// the screens (characters, colours, flags) and cursors must be equal.
//
// Where the two models differ by design the generator stays clear:
// - our positions are always relative to the margins, so libvterm runs in
//   origin mode (DECOM), set once at the start;
// - ED and DECALN work on the margin area here and on the whole screen in
//   libvterm, so ED, DECSED and DECALN are generated only while the margins
//   cover the screen;
// - SGR 1 after a colour keeps the colour here and brightens it in libvterm,
//   CNL scrolls here, DEL prints here: bold, CNL and DEL are left out;
// - DECRC clamps the saved position into the current margins here, so it is
//   generated only while the margins are those of the last DECSC;
// - a tab forward, LF, IND or RI from a pending wrap clears the wrap here
//   (every cursor movement does) and keeps it in libvterm, so they are not
//   generated then; nor is auto-wrap switched off then (libvterm still
//   wraps, we overwrite the last column), nor DECSC (libvterm saves the
//   pending wrap with the cursor);
// - erased blanks take the protected bit here (they take the current
//   attributes), so protected text comes in bursts that cannot wrap;
// - replies differ in form (8-bit CSI, DA contents) and are not compared;
// - left and right margins, SL, SR, DECBI, DECFI and the rectangle functions
//   are missing from or differ in libvterm 0.1.4; the sequence table covers them.
// - libvterm erases with the pen's colours only, so underline, blink and
//   reverse are compared on printed characters only (ours are blank either way).

#include "TerminalTestUtil.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <random>
#include <sstream>

namespace terminal {
namespace {

constexpr int kColumns = 20;
constexpr int kRows = 8;

class Reference {
public:
    Reference()
    {
        mVt = vterm_new(kRows, kColumns);
        vterm_set_utf8(mVt, 0);
        mScreen = vterm_obtain_screen(mVt);
        vterm_screen_reset(mScreen, 1);
    }
    ~Reference() { vterm_free(mVt); }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    void Feed(const std::string& bytes)
    {
        vterm_input_write(mVt, bytes.data(), bytes.size());
        char sink[256];
        while (vterm_output_read(mVt, sink, sizeof sink) > 0) {}
    }

    VTermScreenCell Cell(int row, int col) const
    {
        VTermScreenCell cell{};
        vterm_screen_get_cell(mScreen, VTermPos{row, col}, &cell);
        return cell;
    }

    VTermPos Cursor() const
    {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(mVt), &pos);
        return pos;
    }

private:
    VTerm* mVt = nullptr;
    VTermScreen* mScreen = nullptr;
};

// libvterm colour as an entry of our colour table.
int Entry(const VTermColor& c, bool foreground)
{
    if (foreground && VTERM_COLOR_IS_DEFAULT_FG(&c))
        return 7;
    if (!foreground && VTERM_COLOR_IS_DEFAULT_BG(&c))
        return 0;
    if (VTERM_COLOR_IS_INDEXED(&c))
        return c.indexed.idx;
    // A pen restored without an earlier DECSC is all zero in both: black.
    if (c.rgb.red == 0 && c.rgb.green == 0 && c.rgb.blue == 0)
        return 0;
    return -1;
}

int Entry(uint32_t rgb)
{
    for (int i = 0; i < 16; ++i)
        if (Terminal::s_colormap[i] == rgb)
            return i;
    return -1;
}

// One stream of agreed sequences.
class Generator {
public:
    // The terminal under test tells where the cursor stands, so that
    // protected text can be kept on one line.
    Generator(uint32_t seed, const Terminal& terminal) : mRng(seed), mTerminal(terminal) {}

    std::string Token();

private:
    uint32_t Pick(uint32_t n) { return mRng() % n; }
    std::string Num(uint32_t n) { return std::to_string(n); }
    std::string Csi(const std::string& body) { return "\x1b[" + body; }
    // A count: mostly small, sometimes 0 (default) or past the screen.
    std::string Count()
    {
        switch (Pick(6)) {
        case 0: return "";
        case 1: return "0";
        case 2: return Num(kColumns + Pick(10));
        default: return Num(1 + Pick(4));
        }
    }

    std::mt19937 mRng;
    const Terminal& mTerminal;
    bool mFullMargins = true;
    uint32_t mMargins = 0;       // top * 100 + bottom, 0 for the whole screen
    uint32_t mMarginsAtSave = 0; // the margins when DECSC ran
};

std::string Generator::Token()
{
    switch (Pick(30)) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5: {
        std::string text;
        for (uint32_t n = 1 + Pick(25); n > 0; --n)
            text.push_back(char(0x20 + Pick(0x5F)));
        return text;
    }
    case 6: return "\r";
    case 7: return mTerminal.screen().pendingWrap ? "\r" : "\n";
    case 8: return "\b";
    case 9: return mTerminal.screen().pendingWrap ? "\r" : "\t";
    case 10: return Csi(Num(Pick(kRows + 3)) + ";" + Num(Pick(kColumns + 3)) + (Pick(2) ? "H" : "f"));
    case 11: return Csi(Count() + "ABCD"[Pick(4)]);
    case 12: return Csi(Count() + "G`d"[Pick(3)]);
    case 13: return Csi(Count() + "aejk"[Pick(4)]);
    case 14: return Csi(Count() + "LM@PX"[Pick(5)]);
    case 15: return Csi(Count() + "ST"[Pick(2)]);
    case 16: return Csi(Num(Pick(3)) + "K");
    case 17:
        if (!mFullMargins)
            return Csi(Num(Pick(3)) + "K");
        return Csi(Num(Pick(3)) + "J");
    case 18:
    case 19: {
        static const uint32_t sgr[] = {0,  4,  5,  7,  24, 25, 27, 30, 31, 32, 33, 34, 35,
                                       36, 37, 39, 40, 41, 42, 43, 44, 45, 46, 47, 49};
        std::string body;
        for (uint32_t n = 1 + Pick(3); n > 0; --n)
            body += Num(sgr[Pick(sizeof sgr / sizeof sgr[0])]) + (n > 1 ? ";" : "");
        return Csi(body + "m");
    }
    case 20: return std::string("\x1b") + (mTerminal.screen().pendingWrap ? 'E' : "DME"[Pick(3)]);
    case 21: {
        if (Pick(3) == 0) {
            mFullMargins = true;
            mMargins = 0;
            return Csi("r");
        }
        const uint32_t top = 1 + Pick(kRows - 1);
        const uint32_t bottom = top + 1 + Pick(kRows - top);
        mFullMargins = top == 1 && bottom == uint32_t(kRows);
        mMargins = mFullMargins ? 0 : top * 100 + bottom;
        return Csi(Num(top) + ";" + Num(bottom) + "r");
    }
    case 22:
        if (mTerminal.screen().pendingWrap)
            return "\r"; // libvterm saves the pending wrap with the cursor; DECSC here does not
        if (Pick(2) || mMarginsAtSave != mMargins) {
            mMarginsAtSave = mMargins;
            return "\x1b"
                   "7";
        }
        return "\x1b"
               "8";
    case 23: return Pick(2) ? "\x1bH" : Csi(Pick(2) ? "g" : "3g");
    case 24: return mTerminal.screen().pendingWrap ? Csi(Count() + "Z") : Csi(Count() + "IZ"[Pick(2)]);
    case 25: return Csi(Pick(2) ? "4h" : "4l");
    case 26: return Csi(Pick(4) || mTerminal.screen().pendingWrap ? "?7h" : "?7l");
    case 27: {
        // Protected text in a burst that cannot wrap or scroll: erased and
        // scrolled-in blanks take the protected bit here (they take the
        // current attributes) and not in libvterm.
        const ScreenState& s = mTerminal.screen();
        const uint32_t room = s.pendingWrap ? 0 : s.right - s.cursor.column;
        std::string text;
        for (uint32_t n = Pick(room + 1); n > 0; --n)
            text.push_back(char(0x21 + Pick(0x5E)));
        return Csi("1\"q") + text + Csi(Pick(2) ? "0\"q" : "2\"q");
    }
    case 28:
        if (!mFullMargins)
            return Csi("?" + Num(Pick(3)) + "K");
        return Csi("?" + Num(Pick(3)) + "JK"[Pick(2)]);
    default: return mFullMargins ? "\x1b#8" : "\r";
    }
}

std::string Show(const std::string& bytes)
{
    std::ostringstream out;
    for (unsigned char c : bytes) {
        if (c == 0x1b)
            out << "\\e";
        else if (c < 0x20 || c >= 0x7F)
            out << "\\x" << std::hex << int(c) << std::dec;
        else
            out << c;
    }
    return out.str();
}

// The first difference between the two screens, or "" when they are equal.
std::string Compare(const Terminal& ours, const Reference& ref)
{
    const ScreenState& s = ours.screen();
    std::ostringstream diff;
    for (int row = 0; row < kRows; ++row) {
        for (int col = 0; col < kColumns; ++col) {
            const VTermScreenCell cell = ref.Cell(row, col);
            const char theirs = cell.chars[0] == 0 ? ' ' : char(cell.chars[0]);
            const char mine = char(s.character(row + 1, col + 1));
            const uint64_t attr = s.attribute(row + 1, col + 1);
            const int fg = Entry(Attr::Foreground(attr)), bg = Entry(Attr::Background(attr));
            bool equal = mine == theirs && fg == Entry(cell.fg, true) && bg == Entry(cell.bg, false);
            if (equal && mine != ' ') {
                equal = bool(attr & Attr::kUnderline) == (cell.attrs.underline != 0) &&
                        bool(attr & Attr::kBlink) == bool(cell.attrs.blink) &&
                        bool(attr & Attr::kInverse) == bool(cell.attrs.reverse);
            }
            if (!equal) {
                diff << "cell " << row + 1 << "," << col + 1 << ": ours '" << mine << "' fg " << fg << " bg " << bg
                     << " flags " << std::hex << (attr >> 48) << std::dec << ", libvterm '" << theirs << "' fg "
                     << Entry(cell.fg, true) << " bg " << Entry(cell.bg, false) << " u" << cell.attrs.underline << " b"
                     << cell.attrs.blink << " r" << cell.attrs.reverse;
                return diff.str();
            }
        }
    }
    const VTermPos cursor = ref.Cursor();
    if (int(s.cursor.row) != cursor.row + 1 || int(s.cursor.column) != cursor.col + 1) {
        diff << "cursor: ours " << s.cursor.row << "," << s.cursor.column << ", libvterm " << cursor.row + 1 << ","
             << cursor.col + 1;
        return diff.str();
    }
    return {};
}

std::string Dump(const Terminal& ours, const Reference& ref)
{
    std::ostringstream out;
    for (int row = 0; row < kRows; ++row) {
        std::string theirs;
        for (int col = 0; col < kColumns; ++col) {
            const uint32_t c = ref.Cell(row, col).chars[0];
            theirs.push_back(c == 0 ? ' ' : char(c));
        }
        out << "|" << ours.screen().rowText(row + 1) << "|   |" << theirs << "|\n";
    }
    return out.str();
}

TEST(TerminalLibvterm, RandomStreamsGiveEqualScreens)
{
    constexpr int kStreams = 400;
    constexpr int kTokens = 120;
    for (int stream = 0; stream < kStreams; ++stream) {
        auto ours = testing::MakeTerminal(kColumns, kRows);
        Generator gen(1000 + stream, *ours);
        Reference ref;
        const std::string start = "\x1b[?6h";
        testing::Feed(*ours, start);
        ref.Feed(start);
        std::string fed;
        // Compare after every token, so a failure names the token that diverged.
        for (int i = 0; i < kTokens; ++i) {
            const std::string token = gen.Token();
            fed += token;
            testing::Feed(*ours, token);
            ref.Feed(token);
            const std::string diff = Compare(*ours, ref);
            ASSERT_EQ(diff, "") << "stream " << stream << " token " << i << " [" << Show(token)
                                << "]\nbytes: " << Show(fed) << "\n"
                                << Dump(*ours, ref);
        }
    }
}

} // namespace
} // namespace terminal
