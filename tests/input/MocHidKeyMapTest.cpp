// The fixed two-byte table, the modifier byte, and the consumption rules of
// the single-byte path (no X server needed).
#include "MocHidKeyMap.h"
#include "MocLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

using MocUtils::Os::KeyboardLayout;

namespace {

class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override { MocLog::Initialize("", "", ""); }
};
// AddGlobalTestEnvironment takes ownership of the environment. The pointer is kept only so that
// registration happens during static initialization, before the tests run, so MocLog is
// initialized once before the first test.
const auto* const s_logEnvironment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

// One expected entry of the two-byte table: the layout, the character, and the HID usage and
// modifier byte that should type it. A modifier of 0x02 is Left Shift (see the modifier cases
// below) and 0x00 is none.
struct TableRow {
    KeyboardLayout layout;
    const char* text; // the character, UTF-8
    uint8_t usageId;
    uint8_t modifiers;
};

// Typed from the keyboard legends: the key and Shift state of each character.
const TableRow kRows[] = {
    {KeyboardLayout::EnglishUk, "¬", 0x35, 0x02}, {KeyboardLayout::EnglishUk, "£", 0x20, 0x02},
    {KeyboardLayout::German, "ü", 0x2F, 0x00},    {KeyboardLayout::German, "ö", 0x33, 0x00},
    {KeyboardLayout::German, "ä", 0x34, 0x00},    {KeyboardLayout::German, "Ü", 0x2F, 0x02},
    {KeyboardLayout::German, "Ö", 0x33, 0x02},    {KeyboardLayout::German, "Ä", 0x34, 0x02},
    {KeyboardLayout::German, "ß", 0x2D, 0x00},    {KeyboardLayout::German, "§", 0x20, 0x02},
    {KeyboardLayout::French, "£", 0x30, 0x02},    {KeyboardLayout::French, "µ", 0x31, 0x02},
    {KeyboardLayout::French, "§", 0x38, 0x02},    {KeyboardLayout::French, "°", 0x2D, 0x02},
    {KeyboardLayout::French, "²", 0x35, 0x00},    {KeyboardLayout::French, "é", 0x1F, 0x00},
    {KeyboardLayout::French, "è", 0x24, 0x00},    {KeyboardLayout::French, "ç", 0x26, 0x00},
    {KeyboardLayout::French, "à", 0x27, 0x00},    {KeyboardLayout::French, "ù", 0x34, 0x00},
};

// Lets gtest print the character itself, not the struct's raw bytes, in failure messages.
void PrintTo(const TableRow& row, std::ostream* out)
{
    *out << row.text;
}

class HidKeyMapUtf8Table : public ::testing::TestWithParam<TableRow> {};

// No table row has 0xFF in either field, so an output the call never writes cannot pass the two
// equality checks.
TEST_P(HidKeyMapUtf8Table, YieldsKeyAndModifiersAndConsumesTwoBytes)
{
    const TableRow& row = GetParam();
    // The trailing "x" puts a byte after the character, so the call must stop after exactly two
    // bytes. For "£" the text is three bytes long, and success leaves the cursor on 'x' with
    // remaining 1.
    const std::string text = std::string(row.text) + "x";
    const char* cursor = text.c_str();
    size_t remaining = text.size();
    uint8_t usageId = 0xFF, modifiers = 0xFF;
    ASSERT_TRUE(MocHidKeyMap::GetUtf8HidUsageId(row.layout, cursor, remaining, usageId, modifiers));
    EXPECT_EQ(usageId, row.usageId);
    EXPECT_EQ(modifiers, row.modifiers);
    EXPECT_EQ(cursor, text.c_str() + 2);
    EXPECT_EQ(remaining, text.size() - 2);
}

// gtest names must be identifiers, so the name is the layout's integer value plus the first two
// bytes in hex. Including the layout keeps "£" and "§" unique, since each appears under two
// layouts; 32 bytes holds "Layout", the integer, "_" and four hex digits.
INSTANTIATE_TEST_SUITE_P(EveryRow, HidKeyMapUtf8Table, ::testing::ValuesIn(kRows), [](const auto& info) {
    const TableRow& row = info.param;
    char name[32];
    std::snprintf(name, sizeof name, "Layout%d_%02X%02X", static_cast<int>(row.layout),
                  static_cast<uint8_t>(row.text[0]), static_cast<uint8_t>(row.text[1]));
    return std::string(name);
});

// The count ties the library's KeyboardHidUsageMap to kRows, so the table can hold no row the
// parameterized test skips. The byte checks hold only for code points below 0x800. For example,
// code point 0xE9 gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9.
TEST(HidKeyMapUtf8Table, HoldsExactlyTheRowsAndEachCodePointMatchesItsBytes)
{
    size_t count = 0;
    for (const auto& record : KeyboardHidUsageMap) {
        for (const HidUsage& usage : record.usages) {
            ++count;
            // Two-byte UTF-8 of the code point.
            EXPECT_EQ(usage.utf8[0], 0xC0 | (usage.codePoint >> 6)) << std::hex << usage.codePoint;
            EXPECT_EQ(usage.utf8[1], 0x80 | (usage.codePoint & 0x3F)) << std::hex << usage.codePoint;
        }
    }
    EXPECT_EQ(count, std::size(kRows));
}

// remaining is given separately from text, so a case can count fewer bytes than the string holds.
struct MissCase {
    const char* name;
    KeyboardLayout layout;
    std::string text;
    size_t remaining;
};

void PrintTo(const MissCase& c, std::ostream* out)
{
    *out << c.name;
}

class HidKeyMapUtf8Miss : public ::testing::TestWithParam<MissCase> {};

// A failed two-byte lookup must leave the cursor, the count and both outputs untouched. The
// single-byte path tested last behaves differently and consumes its byte even when it fails.
TEST_P(HidKeyMapUtf8Miss, FailsAndChangesNothing)
{
    const MissCase& c = GetParam();
    const char* cursor = c.text.c_str();
    size_t remaining = c.remaining;
    uint8_t usageId = 0xAA, modifiers = 0xBB;
    EXPECT_FALSE(MocHidKeyMap::GetUtf8HidUsageId(c.layout, cursor, remaining, usageId, modifiers));
    EXPECT_EQ(cursor, c.text.c_str());
    EXPECT_EQ(remaining, c.remaining);
    EXPECT_EQ(usageId, 0xAA);
    EXPECT_EQ(modifiers, 0xBB);
}

// The cases cover a character missing from the layout, an enum value outside the known layouts, a
// lead byte alone within the count, plain ASCII, and three-byte sequences.
INSTANTIATE_TEST_SUITE_P(Cases, HidKeyMapUtf8Miss,
                         ::testing::Values(MissCase{"UmlautUs", KeyboardLayout::EnglishUs, "ü", 2},
                                           MissCase{"UmlautUnsupported", KeyboardLayout::Unsupported, "ü", 2},
                                           MissCase{"UmlautFrench", KeyboardLayout::French, "ü", 2},
                                           MissCase{"PoundGerman", KeyboardLayout::German, "£", 2},
                                           MissCase{"OutOfRangeLayout", static_cast<KeyboardLayout>(9), "£", 2},
                                           // Only the lead byte lies inside the counted length.
                                           MissCase{"TruncatedAtEnd", KeyboardLayout::EnglishUk, "£", 1},
                                           MissCase{"Ascii", KeyboardLayout::German, "ab", 2},
                                           // Euro sign: three bytes, never in the table.
                                           MissCase{"ThreeByte", KeyboardLayout::German, "€", 3},
                                           MissCase{"ThreeByteFrench", KeyboardLayout::French, "€", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// sdl is an int because SDL's modifier constants are ORed together here and only cast back to
// SDL_Keymod inside the test.
struct ModifierCase {
    const char* name;
    int sdl;
    uint8_t hid;
};

void PrintTo(const ModifierCase& c, std::ostream* out)
{
    *out << c.name;
}

class HidKeyMapModifiers : public ::testing::TestWithParam<ModifierCase> {};

TEST_P(HidKeyMapModifiers, MapsFlagToReportBit)
{
    EXPECT_EQ(MocHidKeyMap::GetHidModifiers(static_cast<SDL_Keymod>(GetParam().sdl)), GetParam().hid);
}

// KMOD_MODE (AltGr) lands on the Right Alt bit 0x40, alone or together with KMOD_RALT. The lock
// flags add nothing. CtrlShiftAlt gives 0x01|0x20|0x04 = 0x25, with Caps ignored. All sets every
// bit, 0xFF.
INSTANTIATE_TEST_SUITE_P(
    EachFlag, HidKeyMapModifiers,
    ::testing::Values(ModifierCase{"LCtrl", KMOD_LCTRL, 0x01}, ModifierCase{"LShift", KMOD_LSHIFT, 0x02},
                      ModifierCase{"LAlt", KMOD_LALT, 0x04}, ModifierCase{"LGui", KMOD_LGUI, 0x08},
                      ModifierCase{"RCtrl", KMOD_RCTRL, 0x10}, ModifierCase{"RShift", KMOD_RSHIFT, 0x20},
                      ModifierCase{"RAlt", KMOD_RALT, 0x40}, ModifierCase{"RGui", KMOD_RGUI, 0x80},
                      ModifierCase{"AltGr", KMOD_MODE, 0x40}, ModifierCase{"AltGrAndRAlt", KMOD_MODE | KMOD_RALT, 0x40},
                      ModifierCase{"Locks", KMOD_NUM | KMOD_CAPS | KMOD_SCROLL, 0x00},
                      ModifierCase{"None", KMOD_NONE, 0x00},
                      ModifierCase{"CtrlShiftAlt", KMOD_LCTRL | KMOD_RSHIFT | KMOD_LALT | KMOD_CAPS, 0x25},
                      ModifierCase{"All", KMOD_CTRL | KMOD_SHIFT | KMOD_ALT | KMOD_GUI | KMOD_MODE, 0xFF}),
    [](const auto& info) { return std::string(info.param.name); });

// A byte SDL has no key for (a lone UTF-8 lead byte) fails but is consumed;
// the caller then goes on with the next byte.
TEST(HidKeyMapAsciiPath, ConsumesOneByteWhetherOrNotItTranslates)
{
    // The lead byte 0xC3 stands alone before 'z'. The first call fails yet advances one byte and
    // leaves usageId unchanged. The second call's result is ignored; it only has to consume the
    // 'z'.
    const std::string text = "\xC3z";
    const char* cursor = text.c_str();
    size_t remaining = text.size();
    uint8_t usageId = 0xAA, modifiers = 0xBB;
    EXPECT_FALSE(MocHidKeyMap::GetAsciiHidUsageId(cursor, remaining, usageId, modifiers));
    EXPECT_EQ(cursor, text.c_str() + 1);
    EXPECT_EQ(remaining, 1u);
    EXPECT_EQ(usageId, 0xAA);

    MocHidKeyMap::GetAsciiHidUsageId(cursor, remaining, usageId, modifiers);
    EXPECT_EQ(cursor, text.c_str() + 2);
    EXPECT_EQ(remaining, 0u);
}

} // namespace
