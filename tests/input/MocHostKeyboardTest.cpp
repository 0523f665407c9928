// The host's layout and keymap read from a private Xvfb: the layout name,
// and the key plus modifiers that type each character, for several layouts.
#include "MocHidKeyMap.h"
#include "PrivateXServer.h"
#include "xkb/MolXkbKeymap.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

using MocUtils::Os::KeyboardLayout;

namespace {

struct Stroke {
    uint8_t usageId;
    uint8_t modifiers;
    bool operator==(const Stroke&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Stroke& s)
{
    return out << "{usage 0x" << std::hex << int(s.usageId) << ", modifiers 0x" << int(s.modifiers) << "}";
}

// One byte through GetAsciiHidUsageId; nullopt-like {0xFF, 0xFF} on failure.
Stroke Translate(char byte)
{
    const char text[2] = {byte, '\0'};
    const char* cursor = text;
    size_t remaining = 1;
    uint8_t usageId = 0, modifiers = 0;
    if (!MocHidKeyMap::GetAsciiHidUsageId(cursor, remaining, usageId, modifiers))
        return {0xFF, 0xFF};
    EXPECT_EQ(remaining, 0u);
    return {usageId, modifiers};
}

constexpr uint8_t S = 0x02;     // Left Shift
constexpr uint8_t AltGr = 0x40; // Right Alt

// The US keyboard, written from its key legends: key usage and whether the
// character needs Shift.
std::map<char, Stroke> UsReference()
{
    std::map<char, Stroke> ref;
    for (char c = 'a'; c <= 'z'; ++c) {
        ref[c] = {uint8_t(0x04 + (c - 'a')), 0};
        ref[char(c - 'a' + 'A')] = {uint8_t(0x04 + (c - 'a')), S};
    }
    const char* digits = "1234567890";
    const char* shifted = "!@#$%^&*()";
    for (int i = 0; i < 10; ++i) {
        ref[digits[i]] = {uint8_t(0x1E + i), 0};
        ref[shifted[i]] = {uint8_t(0x1E + i), S};
    }
    const struct {
        char plain, shift;
        uint8_t usage;
    } punctuation[] = {{'-', '_', 0x2D},  {'=', '+', 0x2E}, {'[', '{', 0x2F},  {']', '}', 0x30},
                       {'\\', '|', 0x31}, {';', ':', 0x33}, {'\'', '"', 0x34}, {'`', '~', 0x35},
                       {',', '<', 0x36},  {'.', '>', 0x37}, {'/', '?', 0x38}};
    for (const auto& p : punctuation) {
        ref[p.plain] = {p.usage, 0};
        ref[p.shift] = {p.usage, S};
    }
    ref[' '] = {0x2C, 0};
    ref['\r'] = {0x28, 0};
    ref['\t'] = {0x2B, 0};
    ref['\b'] = {0x2A, 0};
    ref['\x1b'] = {0x29, 0};
    ref['\x7f'] = {0x4C, 0};
    return ref;
}

// SDL's video start-up talks to the session and system D-Bus (input methods,
// screen saver). Tests keep away from the machine's buses; libdbus would also
// keep a read buffer that LeakSanitizer reports.
void StartSdlVideo(const char* driver)
{
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    setenv("SDL_VIDEODRIVER", driver, 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
}

class HidKeyMapHostKeyboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(mServer.Start(&error)) << error;
    }
    // Switches the server's layout and makes the key map read it again.
    void Use(const std::string& layout)
    {
        ASSERT_TRUE(mServer.SetKeyboardMap(layout)) << layout;
        MocHidKeyMap::RefreshHostKeymap();
    }
    test_support::PrivateXServer mServer;
};

TEST_F(HidKeyMapHostKeyboard, LayoutNamesFromTheActiveGroup)
{
    const struct {
        const char* setxkbmap;
        KeyboardLayout expected;
    } cases[] = {{"us", KeyboardLayout::EnglishUs},
                 {"gb", KeyboardLayout::EnglishUk},
                 {"de", KeyboardLayout::German},
                 {"fr", KeyboardLayout::French},
                 // "English (US, intl., with dead keys)" only begins with "English (US)".
                 {"-layout us -variant intl", KeyboardLayout::Unsupported},
                 {"-layout de -variant qwerty", KeyboardLayout::German},
                 {"-layout fr -variant azerty", KeyboardLayout::French}};
    for (const auto& c : cases) {
        ASSERT_TRUE(mServer.SetKeyboardMap(c.setxkbmap)) << c.setxkbmap;
        EXPECT_EQ(MocUtils::Os::GetKeyboardLayout(), c.expected) << c.setxkbmap;
    }
}

TEST_F(HidKeyMapHostKeyboard, EveryPrintableAsciiOnUsKeyboard)
{
    Use("us");
    const std::map<char, Stroke> reference = UsReference();
    ASSERT_EQ(reference.size(), 95u + 5u); // 0x20..0x7E plus five control keys
    for (const auto& [byte, expected] : reference)
        EXPECT_EQ(Translate(byte), expected) << "byte 0x" << std::hex << int(uint8_t(byte));
}

TEST_F(HidKeyMapHostKeyboard, GermanKeyboardSwapsYAndZAndTypesAtWithAltGr)
{
    Use("de");
    EXPECT_EQ(Translate('z'), (Stroke{0x1C, 0}));
    EXPECT_EQ(Translate('y'), (Stroke{0x1D, 0}));
    EXPECT_EQ(Translate('Z'), (Stroke{0x1C, S}));
    EXPECT_EQ(Translate('@'), (Stroke{0x14, AltGr}));
    EXPECT_EQ(Translate('{'), (Stroke{0x24, AltGr})); // AltGr+7
    EXPECT_EQ(Translate('"'), (Stroke{0x1F, S}));     // Shift+2
    EXPECT_EQ(Translate('<'), (Stroke{0x64, 0}));     // only on the ISO key
    EXPECT_EQ(Translate('>'), (Stroke{0x64, S}));
}

TEST_F(HidKeyMapHostKeyboard, FrenchAndBritishKeyboards)
{
    Use("fr");
    EXPECT_EQ(Translate('a'), (Stroke{0x14, 0}));
    EXPECT_EQ(Translate('q'), (Stroke{0x04, 0}));
    EXPECT_EQ(Translate('m'), (Stroke{0x33, 0}));
    EXPECT_EQ(Translate('1'), (Stroke{0x1E, S}));
    Use("gb");
    EXPECT_EQ(Translate('"'), (Stroke{0x1F, S}));
    EXPECT_EQ(Translate('@'), (Stroke{0x34, S}));
    EXPECT_EQ(Translate('#'), (Stroke{0x31, 0}));
    // The pound sign's second byte alone is Latin-1 "£" to SDL: Shift+3 here.
    EXPECT_EQ(Translate('\xA3'), (Stroke{0x20, S}));
}

// SDL's own X11 keymap, an independent reading of the same server, must put
// every plain (unshifted) character on the same key. SDL keeps digit key
// codes on the AZERTY number row, so for "fr" only letters are compared.
TEST_F(HidKeyMapHostKeyboard, PlainKeysAgreeWithSdlX11Keymap)
{
    for (const char* layout : {"us", "de", "fr"}) {
        const bool lettersOnly = std::string(layout) == "fr";
        Use(layout);
        ASSERT_NO_FATAL_FAILURE(StartSdlVideo("x11"));
        int compared = 0;
        for (int c = 0x20; c < 0x7F; ++c) {
            const Stroke ours = Translate(char(c));
            const char name[2] = {char(c), '\0'};
            const SDL_Keycode key = SDL_GetKeyFromName(name);
            if (ours.modifiers != 0 || std::isupper(c) || (lettersOnly && !std::islower(c)))
                continue;
            const SDL_Scancode sdl = SDL_GetScancodeFromKey(key);
            EXPECT_EQ(ours.usageId, static_cast<uint8_t>(sdl)) << layout << " byte 0x" << std::hex << c;
            ++compared;
        }
        EXPECT_GE(compared, lettersOnly ? 26 : 40) << layout;
        SDL_Quit(); // the next layout starts SDL afresh with its own keymap
    }
}

TEST(HidKeyMapEvdev, EvdevCodesToUsages)
{
    // A few rows from each block of the table.
    EXPECT_EQ(MolXkbKeymap::HidUsageFromEvdev(30), 0x04);  // KEY_A
    EXPECT_EQ(MolXkbKeymap::HidUsageFromEvdev(44), 0x1D);  // KEY_Z
    EXPECT_EQ(MolXkbKeymap::HidUsageFromEvdev(11), 0x27);  // KEY_0
    EXPECT_EQ(MolXkbKeymap::HidUsageFromEvdev(28), 0x28);  // KEY_ENTER
    EXPECT_EQ(MolXkbKeymap::HidUsageFromEvdev(86), 0x64);  // KEY_102ND
    EXPECT_EQ(MolXkbKeymap::HidUsageFromEvdev(126), 0xE7); // KEY_RIGHTMETA
    EXPECT_EQ(MolXkbKeymap::HidUsageFromEvdev(101), 0);    // KEY_LINEFEED: no usage
    EXPECT_EQ(MolXkbKeymap::HidUsageFromEvdev(4000), 0);
}

TEST(HidKeyMapNoXDisplay, LayoutUnsupportedAndTypingFallsBackToSdl)
{
    // A socket path that cannot exist: every connection attempt fails.
    const std::string nowhere = "/nonexistent-" + std::to_string(getpid()) + "/X:0";
    setenv("DISPLAY", nowhere.c_str(), 1);
    EXPECT_EQ(MocUtils::Os::GetKeyboardLayout(), KeyboardLayout::Unsupported);

    std::string error;
    EXPECT_EQ(MolXkbKeymap::Load(nullptr, &error), nullptr);
    EXPECT_FALSE(error.empty());

    // SDL's default keymap (dummy video): the key, and Shift only for capitals.
    ASSERT_NO_FATAL_FAILURE(StartSdlVideo("dummy"));
    MocHidKeyMap::RefreshHostKeymap();
    EXPECT_EQ(Translate('a'), (Stroke{0x04, 0}));
    EXPECT_EQ(Translate('A'), (Stroke{0x04, S}));
    EXPECT_EQ(Translate('\r'), (Stroke{0x28, 0}));
    // A line feed has a key code but no key: usage 0 fills a slot, pressing nothing.
    EXPECT_EQ(Translate('\n'), (Stroke{0x00, 0}));
    SDL_Quit();
}

} // namespace
