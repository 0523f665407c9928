// Control sequences in, screen, cursor and reply out: one table row per case,
// on a 10 × 5 grid whose margins start as the whole grid.

#include "TerminalTestUtil.h"

#include <gtest/gtest.h>

namespace terminal {
namespace {

using testing::Feed;
using testing::MakeTerminal;
using testing::ReadAll;
using testing::Rows;

// DECALN fills the whole grid, so erasing and scrolling cases show their effect as blank cells in
// rows of E.
const std::string kAlign = "\x1b#8"; // DECALN: fill with "E"

struct SequenceCase {
    const char* name;
    std::string input;
    std::vector<std::string> rows; // all five, trailing blanks removed
    // These are 1-based positions on the whole grid, while DSR replies count from the margins: in
    // cup_inside_margins_and_dsr the cursor is at grid row 2 but the reply says row 1.
    uint32_t cursorRow;            // grid coordinates
    uint32_t cursorColumn;
    // These are the bytes the terminal queued for the host, drained with ReadAll; the string is
    // empty when no reply is due.
    std::string reply;
};

// Lets gtest print a failing case by its name instead of its bytes.
std::ostream& operator<<(std::ostream& os, const SequenceCase& c)
{
    return os << c.name;
}

class SequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SequenceTest, ScreenCursorAndReply)
{
    const SequenceCase& c = GetParam();
    auto t = MakeTerminal(10, 5);
    Feed(*t, c.input);
    EXPECT_EQ(Rows(*t), c.rows);
    EXPECT_EQ(t->screen().cursor.row, c.cursorRow);
    EXPECT_EQ(t->screen().cursor.column, c.cursorColumn);
    EXPECT_EQ(ReadAll(*t), c.reply);
    // The screen invariants are checked for every case, not only the visible rows.
    EXPECT_TRUE(t->screen().consistent());
}

// Rows are read from the grid's left edge with trailing blanks cut, so "  X" is X in column 3. In
// cup, CUP 2;3 puts X at row 2, column 3, and printing moves the cursor to column 4. In
// decrc_clamped_into_new_margins, DECSC saves row 5, column 8; after DECSTBM 2;3 the restore
// clamps the row to the bottom margin 3, so X lands at 3,8 and the cursor ends at 3,9. In
// huge_parameter_saturates the count exceeds 32 bits and saturates, and CUD stops at row 5.
const SequenceCase kCases[] = {
    // Cursor movement, relative to the margins.
    {"cup", "\x1b[2;3HX", {"", "  X", "", "", ""}, 2, 4, ""},
    {"cup_missing_row_is_1", "\x1b[;5HX", {"    X", "", "", "", ""}, 1, 6, ""},
    {"cup_clamped_to_grid", "\x1b[99;99HX", {"", "", "", "", "         X"}, 5, 10, ""},
    {"cup_inside_margins_and_dsr",
     "\x1b[2;4r\x1b[1;1HX\x1b[6n",
     {"", "X", "", "", ""},
     2,
     2,
     "\x9B"
     "1;2R"},
    {"cuu_stops_at_top_margin", "\x1b[2;4r\x1b[3;1H\x1b[9AX", {"", "X", "", "", ""}, 2, 2, ""},
    {"cud_stops_at_bottom_margin", "\x1b[2;4r\x1b[9BX", {"", "", "", "X", ""}, 4, 2, ""},
    {"cuf_cub", "\x1b[5CX\x1b[3DY", {"   Y X", "", "", "", ""}, 1, 5, ""},
    {"cuf_stops_at_right_margin", "\x1b[3;6s\x1b[99CX", {"     X", "", "", "", ""}, 1, 6, ""},
    {"cpl", "\x1b[4;5H\x1b[2FX", {"", "X", "", "", ""}, 2, 2, ""},
    {"hpr_vpr_hpb_vpb", "\x1b[2a\x1b[2eX\x1b[1j\x1b[1kY", {"", "  Y", "  X", "", ""}, 2, 4, ""},
    {"vpa_hpa_cha", "\x1b[4d\x1b[6`X\x1b[2GY", {"", "", "", " Y   X", ""}, 4, 3, ""},
    {"bs_stops_at_left_margin", "\x1b[3;6sAB\b\b\bC", {"  CB", "", "", "", ""}, 1, 4, ""},
    {"huge_parameter_saturates", "\x1b[4294967296999BX", {"", "", "", "", "X"}, 5, 2, ""},
    {"c1_csi_and_nel",
     "\x9B"
     "2;3HX\x85Y",
     {"", "  X", "Y", "", ""},
     3,
     2,
     ""},

    // Scrolling regions.
    {"lf_scrolls_region", "A\x1b[2;4rB\nC\nD\nE", {"A", " C", "  D", "   E", ""}, 4, 5, ""},
    {"ri_scrolls_region_down", "\x1b[2;4rA\x1bMB", {"", " B", "A", "", ""}, 2, 3, ""},
    {"su_larger_than_region_blanks_it",
     kAlign + "\x1b[2;4r\x1b[100S",
     {"EEEEEEEEEE", "", "", "", "EEEEEEEEEE"},
     2,
     1,
     ""},
    {"sd_in_region", "1\r\n2\r\n3\r\n4\r\n5\x1b[2;4r\x1b[T", {"1", "", "2", "3", "5"}, 2, 1, ""},
    {"cnl_at_bottom_scrolls_n", "\x1b[5;1HA\x1b[2EB", {"", "", "A", "", "B"}, 5, 2, ""},
    {"sl_sr", "ABC\x1b[1 @\x1b[2 A", {"  BC", "", "", "", ""}, 1, 4, ""},
    {"decbi_at_left_margin",
     "AB\x1b[1G\x1b"
     "6",
     {" AB", "", "", "", ""},
     1,
     1,
     ""},
    {"decfi_at_right_margin",
     "AB\x1b[10G\x1b"
     "9",
     {"B", "", "", "", ""},
     1,
     10,
     ""},

    // Insert and delete.
    {"il_within_region", "1\r\n2\r\n3\r\n4\r\n5\x1b[2;4r\x1b[2;1H\x1b[L", {"1", "2", "", "3", "5"}, 3, 1, ""},
    {"dl", "1\r\n2\r\n3\r\n4\r\n5\x1b[3;1H\x1b[M", {"1", "2", "4", "5", ""}, 3, 1, ""},
    {"dl_count_beyond_region", "1\r\n2\r\n3\r\n4\r\n5\x1b[2;4r\x1b[2;1H\x1b[99M", {"1", "2", "", "", "5"}, 3, 1, ""},
    {"ich", "ABCDEFGHIJ\x1b[1;3H\x1b[2@", {"AB  CDEFGH", "", "", "", ""}, 1, 3, ""},
    {"dch", "ABCDEFGHIJ\x1b[1;2H\x1b[3P", {"AEFGHIJ", "", "", "", ""}, 1, 2, ""},
    {"dch_inside_left_right_margins", "ABCDEFGHIJ\x1b[3;6s\x1b[1;1H\x1b[P", {"ABDEF GHIJ", "", "", "", ""}, 1, 3, ""},
    {"ech", "ABCDEFGHIJ\x1b[1;4H\x1b[3X", {"ABC   GHIJ", "", "", "", ""}, 1, 4, ""},
    {"ech_stops_at_right_margin", "ABCDEFGHIJ\x1b[1;8H\x1b[99X", {"ABCDEFG", "", "", "", ""}, 1, 8, ""},
    {"insert_mode", "ABC\x1b[1G\x1b[4hX", {"XABC", "", "", "", ""}, 1, 2, ""},

    // Erasing, with and without protection.
    {"el_0_1_2",
     "ABCDEFGHIJABCDEFGHIJABCDEFGHIJ\x1b[1;5H\x1b[K\x1b[2;5H\x1b[1K\x1b[3;5H\x1b[2K",
     {"ABCD", "     FGHIJ", "", "", ""},
     3,
     5,
     ""},
    {"ed_0", kAlign + "\x1b[3;4H\x1b[J", {"EEEEEEEEEE", "EEEEEEEEEE", "EEE", "", ""}, 3, 4, ""},
    {"ed_1", kAlign + "\x1b[3;4H\x1b[1J", {"", "", "    EEEEEE", "EEEEEEEEEE", "EEEEEEEEEE"}, 3, 4, ""},
    {"ed_2_only_inside_margins", kAlign + "\x1b[2;4r\x1b[2J", {"EEEEEEEEEE", "", "", "", "EEEEEEEEEE"}, 2, 1, ""},
    {"ed_erases_protected", "\x1b[1\"qAB\x1b[0\"qCD\x1b[2J", {"", "", "", "", ""}, 1, 5, ""},
    {"decsed_spares_protected", "\x1b[1\"qAB\x1b[0\"qCD\x1b[?2J", {"AB", "", "", "", ""}, 1, 5, ""},
    {"decsel_spares_protected", "A\x1b[1\"qB\x1b[2\"qC\x1b[?2K", {" B", "", "", "", ""}, 1, 4, ""},
    {"decsera_spares_protected", "\x1b[1\"qAB\x1b[0\"qCD\x1b[1;1;1;10${", {"AB", "", "", "", ""}, 1, 5, ""},
    {"decera_erases_protected", "\x1b[1\"qAB\x1b[0\"qCD\x1b[1;1;1;10$z", {"", "", "", "", ""}, 1, 5, ""},
    {"decfra_fills", "\x1b[65;1;1;2;3$x", {"AAA", "AAA", "", "", ""}, 1, 1, ""},
    {"decfra_refuses_127", "\x1b[127;1;1;2;3$x", {"", "", "", "", ""}, 1, 1, ""},
    {"deccra_copies", "AB\x1b[1;1;1;2;1;3;4;1$v", {"AB", "", "   AB", "", ""}, 1, 3, ""},
    {"deccra_clipped_at_margin", "ABCDE\x1b[1;1;1;5;1;2;8;1$v", {"ABCDE", "       ABC", "", "", ""}, 1, 6, ""},

    // Tabs.
    {"ht_default_stops", "\tX\tY", {"        XY", "", "", "", ""}, 1, 10, ""},
    {"hts_and_tbc_0", "\x1b[3G\x1bH\x1b[1G\tX\x1b[3G\x1b[g\x1b[1G\tY", {"  X     Y", "", "", "", ""}, 1, 10, ""},
    {"tbc_3_and_cbt", "\x1b[3g\tX\x1b[ZY", {"Y        X", "", "", "", ""}, 1, 2, ""},
    {"cht_cbt_counts",
     "\x1b[3g\x1b[3G\x1bH\x1b[5G\x1bH\x1b[7G\x1bH\x1b[1G\x1b[2IX\x1b[9G\x1b[3ZY",
     {"  Y X", "", "", "", ""},
     1,
     4,
     ""},
    {"decst8c", "\x1b[3g\x1b[?W\tX", {"        X", "", "", "", ""}, 1, 10, ""},
    {"tab_stops_follow_left_margin", "\x1b[2;10s\tX", {"         X", "", "", "", ""}, 1, 10, ""},

    // Wrap at the right margin.
    {"wrap", "ABCDEFGHIJK", {"ABCDEFGHIJ", "K", "", "", ""}, 2, 2, ""},
    {"no_wrap_overwrites_last_column", "\x1b[?7lABCDEFGHIJK", {"ABCDEFGHIK", "", "", "", ""}, 1, 10, ""},
    {"wrap_inside_left_right_margins", "\x1b[3;6sABCDEF", {"  ABCD", "  EF", "", "", ""}, 2, 5, ""},
    {"pending_wrap_cleared_by_movement", "ABCDEFGHIJ\x1b[1;10HX", {"ABCDEFGHIX", "", "", "", ""}, 1, 10, ""},
    {"wrap_at_bottom_scrolls", "\x1b[5;1HABCDEFGHIJK", {"", "", "", "ABCDEFGHIJ", "K"}, 5, 2, ""},

    // Save and restore.
    {"decsc_decrc",
     "\x1b[2;3H\x1b"
     "7\x1b[5;5HX\x1b"
     "8Y",
     {"", "  Y", "", "", "    X"},
     2,
     4,
     ""},
    {"decrc_clamped_into_new_margins",
     "\x1b[5;8H\x1b"
     "7\x1b[2;3r\x1b"
     "8X",
     {"", "", "       X", "", ""},
     3,
     9,
     ""},

    // Reports.
    {"dsr_5",
     "\x1b[5n",
     {"", "", "", "", ""},
     1,
     1,
     "\x9B"
     "0n"},
    {"dsr_6",
     "\x1b[3;7H\x1b[6n",
     {"", "", "", "", ""},
     3,
     7,
     "\x9B"
     "3;7R"},
    {"dsr_6_relative_to_left_right_margins",
     "\x1b[3;6s\x1b[2;2H\x1b[6n",
     {"", "", "", "", ""},
     2,
     4,
     "\x9B"
     "2;2R"},
    {"dsr_unknown", "\x1b[7n", {"", "", "", "", ""}, 1, 1, ""},
    {"da", "\x1b[c\x1b[0c", {"", "", "", "", ""}, 1, 1, "\x9B?1;21;22c\x9B?1;21;22c"},
    {"da_non_zero_parameter", "\x1b[1c", {"", "", "", "", ""}, 1, 1, ""},

    // Strings and bytes that never reach the screen.
    {"bytes_a0_ff_ignored",
     "A\xA0\xC3\xA9\xFF"
     "B",
     {"AB", "", "", "", ""},
     1,
     3,
     ""},
    {"osc_bel_does_not_end_it", "\x1b]0;title\x07still\x1b\\X", {"X", "", "", "", ""}, 1, 2, ""},
    {"dcs_and_apc_dropped", "\x1bPq#0;2;0\x1b\\\x1b_apc\x9CX", {"X", "", "", "", ""}, 1, 2, ""},
    {"can_aborts_csi",
     "\x1b[2\x18"
     "5HX",
     {"5HX", "", "", "", ""},
     1,
     4,
     ""},
    {"colon_ignores_csi", "\x1b[2:3HX", {"X", "", "", "", ""}, 1, 2, ""},
    {"c1_without_function_prints", "\x80\x99", {"\x80\x99", "", "", "", ""}, 1, 3, ""},
    {"del_prints", "\x7f", {"\x7f", "", "", "", ""}, 1, 2, ""},
};

// The case name becomes the test name, so names must be unique.
INSTANTIATE_TEST_SUITE_P(Table, SequenceTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SequenceCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Attributes

uint32_t Fg(const Terminal& t, uint32_t row, uint32_t col)
{
    // Cells keep the colour value itself, so Fg and Bg compare with s_colormap entries, not table
    // indices.
    return Attr::Foreground(t.screen().attribute(row, col));
}
uint32_t Bg(const Terminal& t, uint32_t row, uint32_t col)
{
    return Attr::Background(t.screen().attribute(row, col));
}

TEST(TerminalAttributes, BoldSelectsBrightEntriesOnlyForLaterColours)
{
    auto t = MakeTerminal(10, 5);
    // For A, bold comes before 31, so red takes the bright entry. For B, 31 comes first and keeps
    // entry 1 although bold follows. For C, 1;44 sets bold before 44, so the background takes
    // entry 12.
    Feed(*t, "\x1b[1;31mA\x1b[0m\x1b[31;1mB\x1b[1;44mC");
    EXPECT_EQ(Fg(*t, 1, 1), 0x0000FFu);                // entry 9: 255, 0, 0
    EXPECT_EQ(Fg(*t, 1, 2), Terminal::s_colormap[1]);  // entry 1 kept
    EXPECT_EQ(Bg(*t, 1, 3), Terminal::s_colormap[12]); // bold background 4 → 12
    EXPECT_TRUE(t->screen().attribute(1, 1) & Attr::kBold);
}

TEST(TerminalAttributes, UnknownSgrParametersChangeNothing)
{
    auto t = MakeTerminal(10, 5);
    // Each parameter is handled alone: 38 and 200 are unknown and skipped, but the 5 between them
    // still sets blink.
    Feed(*t, "\x1b[38;5;200mA");
    const uint64_t a = t->screen().attribute(1, 1);
    EXPECT_EQ(a, Terminal::kDefaultAttributes | Attr::kBlink);
}

TEST(TerminalAttributes, FlagsSetAndCleared)
{
    auto t = MakeTerminal(10, 5);
    // A turns on five flags. B turns each one off again and lands on the defaults. C sets colour
    // entries 3 and 2. D restores both default colours with 39;49. E resets everything with an
    // empty SGR.
    Feed(*t, "\x1b[1;4;5;7;8mA\x1b[22;24;25;27;28mB\x1b[33;42mC\x1b[39;49mD\x1b[mE");
    const uint64_t flags = Attr::kBold | Attr::kUnderline | Attr::kBlink | Attr::kInverse | Attr::kInvisible;
    EXPECT_EQ(t->screen().attribute(1, 1) & flags, flags);
    EXPECT_EQ(t->screen().attribute(1, 2), Terminal::kDefaultAttributes);
    EXPECT_EQ(Fg(*t, 1, 3), Terminal::s_colormap[3]);
    EXPECT_EQ(Bg(*t, 1, 3), Terminal::s_colormap[2]);
    EXPECT_EQ(t->screen().attribute(1, 4), Terminal::kDefaultAttributes);
    EXPECT_EQ(t->screen().attribute(1, 5), Terminal::kDefaultAttributes);
}

TEST(TerminalAttributes, ErasedAndScrolledInCellsTakeTheCurrentColours)
{
    auto t = MakeTerminal(10, 5);
    // ED 2 paints every cell with background 4; SU 1 then moves row 2 up into row 1 and brings in
    // a blank bottom row with background 5.
    Feed(*t, "\x1b[44m\x1b[2J\x1b[45m\x1b[S");
    EXPECT_EQ(Bg(*t, 1, 1), Terminal::s_colormap[4]);
    EXPECT_EQ(Bg(*t, 5, 10), Terminal::s_colormap[5]);
    EXPECT_EQ(t->screen().character(5, 10), ' ');
}

TEST(TerminalAttributes, LineSizeBitsFollowDec69)
{
    auto t = MakeTerminal(10, 5);
    // All four letters share row 1 yet keep different bits, so the line-size bits are stored in
    // each cell as it is printed. ESC # 3 gives A kLineSize and the top bit, ESC # 6 gives B
    // kLineSize alone, and ESC # 5 leaves C none. Once mode 69 is set, ESC # 4 gives D none
    // either.
    Feed(*t, "\x1b#3A\x1b#6B\x1b#5C\x1b[?69h\x1b#4D");
    const uint64_t lineBits = Attr::kLineSize | Attr::kDoubleHeightTop | Attr::kDoubleHeightBottom;
    EXPECT_EQ(t->screen().attribute(1, 1) & lineBits, Attr::kLineSize | Attr::kDoubleHeightTop);
    EXPECT_EQ(t->screen().attribute(1, 2) & lineBits, Attr::kLineSize);
    EXPECT_EQ(t->screen().attribute(1, 3) & lineBits, 0u);
    EXPECT_EQ(t->screen().attribute(1, 4) & lineBits, 0u);
}

TEST(TerminalAttributes, SaveAndRestoreCarryAttributes)
{
    auto t = MakeTerminal(10, 5);
    // DECSC saves the green pen, SGR 0 clears it and DECRC brings it back, so A is printed in
    // entry 2.
    Feed(*t, "\x1b[32m\x1b"
             "7\x1b[0m\x1b"
             "8A");
    EXPECT_EQ(Fg(*t, 1, 1), Terminal::s_colormap[2]);
}

// ---------------------------------------------------------------------------
// The default 80 x 24 screen

TEST(TerminalDefaultScreen, EightyOneCharactersWrapOrOverwrite)
{
    Terminal t;
    // The 80 a's fill row 1 and leave a pending wrap; b wraps to row 2, column 1, and the cursor
    // stands at column 2.
    testing::Feed(t, std::string(80, 'a') + "b");
    EXPECT_EQ(t.screen().cursor.row, 2u);
    EXPECT_EQ(t.screen().cursor.column, 2u);
    EXPECT_EQ(Rows(t)[1], "b");
    // With auto-wrap off, the 81st character overwrites column 80 and the cursor stays there.
    testing::Feed(t, "\x1b[?7l\x1b[5;1H" + std::string(80, 'a') + "b");
    EXPECT_EQ(Rows(t)[4], std::string(79, 'a') + "b");
    EXPECT_EQ(t.screen().cursor.row, 5u);
    EXPECT_EQ(t.screen().cursor.column, 80u);
}

TEST(TerminalDefaultScreen, MarginsFiveToTenMoveCupAndDsr)
{
    Terminal t;
    // With margins 5;10 the origin is row 5: CUP 1;1 lands on grid row 5, and DSR still reports
    // 1;1.
    testing::Feed(t, "\x1b[5;10r\x1b[1;1H\x1b[6n");
    EXPECT_EQ(t.screen().cursor.row, 5u);
    EXPECT_EQ(ReadAll(t), "\x9B"
                          "1;1R");
    // ESC [ r resets the margins to the whole screen, so SU 100 after DECALN scrolls past all 24
    // rows and blanks every one.
    testing::Feed(t, "\x1b[r\x1b#8\x1b[100S");
    for (const std::string& row : Rows(t))
        EXPECT_EQ(row, "");
}

// ---------------------------------------------------------------------------
// Sizes, modes, reset

TEST(TerminalModes, Deccolm132KeepsMarginRowsAndRisRestores80x24)
{
    Terminal t;
    // Switching to 132 columns keeps only the six rows of the 5;10 margins, so the margins then
    // cover the whole screen, and the text is cleared.
    testing::Feed(t, "hello\x1b[5;10r\x1b[?3h");
    EXPECT_EQ(t.screen().width, 132u);
    EXPECT_EQ(t.screen().height, 6u);
    EXPECT_EQ(t.screen().top, 1u);
    EXPECT_EQ(t.screen().bottom, 6u);
    EXPECT_EQ(t.screen().right, 132u);
    EXPECT_EQ(Rows(t)[0], "");
    // RIS returns to 80 × 24, clears the screen and restores the default modes checked below.
    testing::Feed(t, "X\x1b"
                     "c");
    EXPECT_EQ(t.screen().width, 80u);
    EXPECT_EQ(t.screen().height, 24u);
    EXPECT_EQ(Rows(t)[0], "");
    EXPECT_TRUE(t.dec_mode(DecMode::DECAWM));
    EXPECT_TRUE(t.dec_mode(DecMode::DECARM));
    EXPECT_TRUE(t.dec_mode(DecMode::DECTCEM));
    EXPECT_FALSE(t.dec_mode(DecMode::DECCOLM));
    EXPECT_TRUE(t.screen().consistent());
}

TEST(TerminalModes, DeccolmResetOnAn80ColumnScreenChangesNothing)
{
    Terminal t;
    // ?3l on a screen that is already 80 wide neither resizes nor clears it.
    testing::Feed(t, "hello\x1b[?3l");
    EXPECT_EQ(Rows(t)[0], "hello");
    EXPECT_EQ(t.screen().width, 80u);
}

TEST(TerminalModes, ModeTablesStoreAnyNumber)
{
    Terminal t;
    // ANSI modes 20 and 77 and DEC modes 1, 6 and 1000 are set, then DEC 6 is reset; mode 4 was
    // never set, and 0xFFFFFFFF reads false.
    testing::Feed(t, "\x1b[20;77h\x1b[?1;6;1000h\x1b[?6l");
    EXPECT_TRUE(t.mode(20));
    EXPECT_TRUE(t.mode(77));
    EXPECT_TRUE(t.dec_mode(1));
    EXPECT_TRUE(t.dec_mode(1000));
    EXPECT_FALSE(t.dec_mode(6));
    EXPECT_FALSE(t.mode(4));
    EXPECT_FALSE(t.mode(0xFFFFFFFFu));
}

TEST(TerminalModes, LfIgnoresLnm)
{
    auto t = MakeTerminal(10, 5);
    // LNM is set, yet LF only moves down: after AB the cursor is at column 3, so C lands there on
    // row 2.
    Feed(*t, "\x1b[20hAB\nC");
    EXPECT_EQ(Rows(*t)[1], "  C");
}

TEST(TerminalApi, ResetTitleAndWrite)
{
    Terminal t;
    // The title is stored with a ###Terminal suffix, and title() replaces only the part before it.
    EXPECT_EQ(t.title(), "Terminal###Terminal");
    t.title("x");
    EXPECT_EQ(t.title(), "x###Terminal");
    t.write("AB\0CD", -1); // up to the terminating zero
    // A length of 1 takes only E.
    t.write("EF", 1);
    const uint8_t body[] = {'G', 0x00, 'H'}; // a link message body: the zero is a byte like any other
    t.write(body, sizeof body);
    // The NUL from body reaches the emulator and prints nothing, so H follows G directly.
    EXPECT_EQ(Rows(t)[0], "ABEGH");
    t.reset();
    EXPECT_EQ(t.title(), "Terminal###Terminal");
    EXPECT_EQ(Rows(t)[0], "");
}

TEST(TerminalApi, ParametersParsedAsSpecified)
{
    Terminal t;
    // An empty parameter reads as 0, so ";5" parses as {0, 5}.
    testing::Feed(t, "\x1b[;5");
    EXPECT_EQ(t.parser().parameters, (std::vector<uint32_t>{0, 5}));
    // A new CSI drops the old parameters; ? and $ both collect as intermediates, and without a
    // final byte the parser waits in CsiIntermediate.
    testing::Feed(t, "\x1b[?12;;3$");
    EXPECT_EQ(t.parser().parameters, (std::vector<uint32_t>{12, 0, 3}));
    EXPECT_EQ(t.parser().intermediates, "?$");
    EXPECT_EQ(t.parser().state, ParseState::CsiIntermediate);
}

TEST(TerminalApi, ReadMovesBytesFromTheFront)
{
    Terminal t;
    // Two replies are queued: the 3-byte DSR 5 report, then the 5-byte cursor report.
    testing::Feed(t, "\x1b[5n\x1b[6n");
    uint8_t buffer[3];
    // A 3-byte read takes exactly the first reply and leaves the second whole.
    ASSERT_EQ(t.read(buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "\x9B"
                                                               "0n");
    EXPECT_EQ(ReadAll(t), "\x9B"
                          "1;1R");
    EXPECT_EQ(t.read(buffer, sizeof buffer), 0u);
}

TEST(TerminalApi, ResizeKeepsMarginsInsideTheGrid)
{
    Terminal t;
    // With top and bottom margins 5;20, left and right margins 10;70 and the cursor at 8;40,
    // resizing to 30 × 10 cuts the bottom and right margins to the new edges while the top and
    // left ones stay.
    testing::Feed(t, "\x1b[5;20r\x1b[10;70s\x1b[8;40H");
    t.resize(30, 10);
    const ScreenState& s = t.screen();
    EXPECT_TRUE(s.consistent());
    EXPECT_EQ(s.bottom, 10u);
    EXPECT_EQ(s.right, 30u);
    EXPECT_EQ(s.top, 5u);
    EXPECT_EQ(s.left, 10u);
    EXPECT_LE(s.cursor.row, 10u);
    // A zero size becomes one column; an oversized one is capped at kMaxColumns by kMaxRows.
    t.resize(0, 0);
    EXPECT_TRUE(t.screen().consistent());
    EXPECT_EQ(t.screen().width, 1u);
    t.resize(100000, 100000);
    EXPECT_EQ(t.screen().width, kMaxColumns);
    EXPECT_EQ(t.screen().height, kMaxRows);
    EXPECT_TRUE(t.screen().consistent());
}

TEST(TerminalApi, OneColumnGridStaysUsable)
{
    auto t = MakeTerminal(1, 3);
    // On a one-column grid, margins past the width, counts larger than the grid, tabs, DECALN and
    // DSR must keep the screen consistent, and the cursor reports 1;1.
    Feed(*t, "ABC\x1b[1;5s\x1b[5@\x1b[3P\x1b[2 @\t\x1b[Z\x1b#8\x1b[6n");
    EXPECT_TRUE(t->screen().consistent());
    EXPECT_EQ(ReadAll(*t), "\x9B"
                           "1;1R");
}

} // namespace
} // namespace terminal
