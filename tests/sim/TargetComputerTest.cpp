// The simulated target computer fed report bodies directly: US-layout text,
// key events and keys down, relative and absolute pointer, and the bounds on
// what it keeps.

#include "LumoSimTarget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

using lumosim::TargetComputer;
using lumosim::TargetState;

namespace {

using Report = std::array<uint8_t, 8>;

// Builds an 8-byte keyboard body: modifiers in byte 0, byte 1 left zero, and the usages in the
// slots from byte 2 on, so up to six fit.
Report Keys(uint8_t modifiers, std::initializer_list<uint8_t> usages)
{
    Report r{};
    r[0] = modifiers;
    size_t i = 2;
    for (uint8_t u : usages)
        r[i++] = u;
    return r;
}

void Send(TargetComputer& target, const Report& r)
{
    target.OnKeyboard(r.data(), r.size());
}

// The US keyboard as printed on its keycaps, written out here apart from the
// decoder's own tables: usage, unshifted and shifted character.
std::map<char, std::pair<uint8_t, bool>> MakeUsKeycaps()
{
    // Letters a to z take the consecutive usages 0x04 to 0x1D, and capitals use the same usages
    // with Shift. Each entry pairs a usage with whether Shift is needed.
    std::map<char, std::pair<uint8_t, bool>> keys;
    for (int i = 0; i < 26; ++i) {
        keys[static_cast<char>('a' + i)] = {static_cast<uint8_t>(0x04 + i), false};
        keys[static_cast<char>('A' + i)] = {static_cast<uint8_t>(0x04 + i), true};
    }
    const struct {
        uint8_t usage;
        char plain, shifted;
    } caps[] = {{0x1E, '1', '!'}, {0x1F, '2', '@'},  {0x20, '3', '#'}, {0x21, '4', '$'}, {0x22, '5', '%'},
                {0x23, '6', '^'}, {0x24, '7', '&'},  {0x25, '8', '*'}, {0x26, '9', '('}, {0x27, '0', ')'},
                {0x2D, '-', '_'}, {0x2E, '=', '+'},  {0x2F, '[', '{'}, {0x30, ']', '}'}, {0x31, '\\', '|'},
                {0x33, ';', ':'}, {0x34, '\'', '"'}, {0x35, '`', '~'}, {0x36, ',', '<'}, {0x37, '.', '>'},
                {0x38, '/', '?'}};
    for (const auto& cap : caps) {
        keys[cap.plain] = {cap.usage, false};
        keys[cap.shifted] = {cap.usage, true};
    }
    // Space is the one key here without a shifted character.
    keys[' '] = {0x2C, false};
    return keys;
}

const std::map<char, std::pair<uint8_t, bool>>& UsKeycaps()
{
    // Built once on first use, then kept for the rest of the run.
    static const auto keys = MakeUsKeycaps();
    return keys;
}

// Types text the way the client does: the key with its shift state, then an
// empty report.
void Type(TargetComputer& target, const std::string& text, uint8_t shiftBit = lumosim::kLeftShift)
{
    const auto keys = UsKeycaps();
    for (char c : text) {
        // keys.at throws for a character the map lacks, such as a newline, so callers pass only
        // characters that are in the map.
        const auto& [usage, shift] = keys.at(c);
        // The shift bit is a parameter so the same text can be typed with either Shift.
        Send(target, Keys(shift ? shiftBit : 0, {usage}));
        Send(target, Keys(0, {}));
    }
}

TEST(TargetComputerTest, EveryPrintableCharacterTypesItself)
{
    const auto keys = UsKeycaps();
    std::string all;
    // The loop asserts that the map covers all 95 printable ASCII characters before any of them is
    // typed.
    for (int c = 0x20; c <= 0x7E; ++c) {
        ASSERT_TRUE(keys.count(static_cast<char>(c))) << "no key for '" << static_cast<char>(c) << "'";
        all.push_back(static_cast<char>(c));
    }
    for (uint8_t shiftBit : {lumosim::kLeftShift, lumosim::kRightShift}) {
        for (char c : all) {
            SCOPED_TRACE(std::string("character '") + c + "', shift bit " + std::to_string(shiftBit));
            // A fresh target for each character keeps one wrong decode from spoiling the next.
            TargetComputer target;
            Type(target, std::string(1, c), shiftBit);
            EXPECT_EQ(target.State().text, std::string(1, c));
        }
        // Then the whole string is typed on one target, which checks that presses and releases
        // leave no state behind between characters.
        TargetComputer target;
        Type(target, all, shiftBit);
        EXPECT_EQ(target.State().text, all);
    }
}

// The device types TextBatch bytes itself: each character is the key of the
// keycaps above pressed and released, whatever way the text is cut into
// messages; LF, CR and CR LF are one Enter each; other bytes type nothing.
TEST(TargetComputerTest, TextBatchTypesItsBytesWithTheUsKeys)
{
    std::string printable;
    for (int c = 0x20; c <= 0x7E; ++c)
        printable.push_back(static_cast<char>(c));
    // Each case holds the bytes sent, the text the target should end with, and how many bytes it
    // should count as untyped. A lone CR, a lone LF and a CR LF each give one newline, CR CR gives
    // two, and a tab types itself. In the last case, bytes 0x01, 0xC3, 0xA9 and 0x7F type nothing
    // and count as 4 untyped.
    const struct {
        std::string sent;
        std::string typed;
        uint64_t untyped;
    } cases[] = {
        {printable, printable, 0},
        {"a\nb\rc\r\nd\n\ne\r\rf\tg", "a\nb\nc\nd\n\ne\n\nf\tg", 0},
        {"x\x01y\xC3\xA9z\x7F", "xyz", 4},
    };
    for (const auto& c : cases) {
        // Chunks of 1, 2 and 7 split CR LF pairs and other runs across messages, so the decoder
        // must carry state between calls. A chunk of 100 sends each case in one message.
        for (size_t chunk : {size_t{1}, size_t{2}, size_t{7}, size_t{100}}) {
            SCOPED_TRACE(::testing::Message() << "text of " << c.sent.size() << " bytes in chunks of " << chunk);
            TargetComputer target;
            std::string log;
            for (size_t at = 0; at < c.sent.size(); at += chunk) {
                const std::string part = c.sent.substr(at, chunk);
                target.OnTextBatch(reinterpret_cast<const uint8_t*>(part.data()), part.size(), &log);
            }
            const TargetState s = target.State();
            EXPECT_EQ(s.text, c.typed);
            EXPECT_EQ(s.textBatchBytes, c.sent.size());
            // Each message counts once: the 95 printable bytes in chunks of 7 give 14 messages.
            EXPECT_EQ(s.textBatchCount, (c.sent.size() + chunk - 1) / chunk);
            EXPECT_EQ(s.textBatchUntyped, c.untyped);
            // After every batch, no key and no modifier may still be held.
            EXPECT_TRUE(s.keysDown.empty());
            EXPECT_EQ(s.modifiers, 0);
            EXPECT_EQ(s.keyboardReportCount, 0u); // the host sent none
            // Every character is one press and one release of its key.
            size_t downs = 0;
            for (const auto& e : s.keyEvents)
                downs += e.down && e.usage < 0xE0;
            EXPECT_EQ(downs, c.typed.size());
            EXPECT_NE(log.find("text batch of"), std::string::npos);
        }
    }
    // Shifted characters hold Shift while their key goes down.
    TargetComputer target;
    const std::string at = "@";
    // Called without a log this time.
    target.OnTextBatch(reinterpret_cast<const uint8_t*>(at.data()), at.size());
    const TargetState s = target.State();
    const auto press = std::find_if(s.keyEvents.begin(), s.keyEvents.end(),
                                     [](const lumosim::KeyEvent& e) { return e.down && e.usage == 0x1F; });
    ASSERT_NE(press, s.keyEvents.end());
    // The key for '@' must go down with the left shift bit already set in that event's modifiers.
    EXPECT_EQ(press->modifiers, lumosim::kLeftShift);
}

TEST(TargetComputerTest, SentenceWithShiftHeldAsItsOwnKey)
{
    // Shift pressed on its own first (as bit and usage 0xE1), the letter
    // while it is held, then both released in turn.
    TargetComputer target;
    // Modifier byte 0x02 and usage 0xE1 arrive together, and the shift key goes down once even
    // though both name it.
    Send(target, Keys(0x02, {0xE1}));
    Send(target, Keys(0x02, {0xE1, 0x0B})); // H
    Send(target, Keys(0x02, {0xE1}));
    // When a report drops both, the release of 0xE1 carries modifiers 0, as the fourth expected
    // event shows.
    Send(target, Keys(0, {}));
    Type(target, "ello, world.");
    Send(target, Keys(0, {0x28})); // Enter
    Send(target, Keys(0, {}));
    Send(target, Keys(0, {0x2B})); // Tab
    Send(target, Keys(0, {}));

    const TargetState s = target.State();
    EXPECT_EQ(s.text, "Hello, world.\n\t");
    EXPECT_TRUE(s.keysDown.empty());
    EXPECT_EQ(s.modifiers, 0);
    ASSERT_GE(s.keyEvents.size(), 4u);
    const lumosim::KeyEvent first[] = {{0xE1, true, 0x02}, {0x0B, true, 0x02}, {0x0B, false, 0x02}, {0xE1, false, 0}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.keyEvents[i].usage, first[i].usage);
        EXPECT_EQ(s.keyEvents[i].down, first[i].down);
        EXPECT_EQ(s.keyEvents[i].modifiers, first[i].modifiers);
    }
    // The H gives 4 events, each of the 12 characters of "ello, world." gives 2, and Enter and Tab
    // give a press and a release each, 32 in all. One report per event gives the same report
    // count.
    EXPECT_EQ(s.keyEvents.size(), 4u + 2u * 12 + 4u);
    EXPECT_EQ(s.keyboardReportCount, 4u + 2u * 12 + 4u);
}

// One scripted run: the reports sent in order, then the text, keys down, modifier byte and number
// of key events expected after them.
struct ScriptCase {
    const char* name;
    std::vector<Report> reports;
    std::string text;
    std::vector<uint8_t> keysDown;
    uint8_t modifiers;
    size_t keyEvents;
};

class TargetScriptTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(TargetScriptTest, Decodes)
{
    const ScriptCase& c = GetParam();
    TargetComputer target;
    for (const Report& r : c.reports)
        Send(target, r);
    const TargetState s = target.State();
    EXPECT_EQ(s.text, c.text);
    // keysDown is compared as a whole vector, so order matters, and the cases expect usages in
    // ascending order whatever order the slots held them in.
    EXPECT_EQ(s.keysDown, c.keysDown);
    EXPECT_EQ(s.modifiers, c.modifiers);
    EXPECT_EQ(s.keyEvents.size(), c.keyEvents);
}

// A usage held from one report to the next gives no new event, so the repeat case has one. Text
// follows slot order, giving "fedcba" from slots 0x09 down to 0x04, and dropping 0x07 adds a
// seventh event. Bits 0x22 hold 0xE1 and 0xE5 without text. A 0xE1 usage alone in a slot counts as
// Shift and turns 0x04 into "A". Bits 0x01, 0x04 and 0x80 type nothing, and under 0x10 backspace
// keeps the text. Six 0x01 slots change no keys but still apply the modifier bit.
INSTANTIATE_TEST_SUITE_P(
    Reports, TargetScriptTest,
    ::testing::Values(
        ScriptCase{"RepeatAddsNothing", {Keys(0, {0x04}), Keys(0, {0x04}), Keys(0, {0x04})}, "a", {0x04}, 0, 1},
        ScriptCase{"SixKeysInOneReport",
                   {Keys(0, {0x04, 0x05, 0x06, 0x07, 0x08, 0x09})},
                   "abcdef",
                   {0x04, 0x05, 0x06, 0x07, 0x08, 0x09},
                   0,
                   6},
        ScriptCase{"SixKeysThenOneReleased",
                   {Keys(0, {0x09, 0x08, 0x07, 0x06, 0x05, 0x04}), Keys(0, {0x09, 0x08, 0x06, 0x05, 0x04})},
                   "fedcba",
                   {0x04, 0x05, 0x06, 0x08, 0x09},
                   0,
                   7},
        ScriptCase{"KeyAddedWhileAnotherHeld", {Keys(0, {0x04}), Keys(0, {0x05, 0x04})}, "ab", {0x04, 0x05}, 0, 2},
        ScriptCase{"BackspaceRemovesLast",
                   {Keys(0, {0x04}), Keys(0, {}), Keys(0, {0x05}), Keys(0, {}), Keys(0, {0x2A}), Keys(0, {})},
                   "a",
                   {},
                   0,
                   6},
        ScriptCase{"BackspaceOnNothing", {Keys(0, {0x2A}), Keys(0, {})}, "", {}, 0, 2},
        ScriptCase{"ModifiersOnly", {Keys(0x22, {})}, "", {0xE1, 0xE5}, 0x22, 2},
        ScriptCase{"ModifierUsageInSlotOnly", {Keys(0, {0xE1}), Keys(0, {0xE1, 0x04})}, "A", {0x04, 0xE1}, 0x02, 2},
        ScriptCase{"CtrlCIsNoText",
                   {Keys(0x01, {0xE0}), Keys(0x01, {0xE0, 0x06}), Keys(0x01, {0xE0}), Keys(0, {})},
                   "",
                   {},
                   0,
                   4},
        ScriptCase{
            "AltAndGuiAreNoText", {Keys(0x04, {0x04}), Keys(0, {}), Keys(0x80, {0x05}), Keys(0, {})}, "", {}, 0, 8},
        ScriptCase{
            "CtrlBackspaceKeepsText", {Keys(0, {0x04}), Keys(0, {}), Keys(0x10, {0x2A})}, "a", {0x2A, 0xE4}, 0x10, 4},
        ScriptCase{"KeysWithoutCharacters", {Keys(0, {0x29, 0x3A, 0x4F, 0x39})}, "", {0x29, 0x39, 0x3A, 0x4F}, 0, 4},
        ScriptCase{"KeypadDigits", {Keys(0, {0x59, 0x62, 0x63, 0x57})}, "10.+", {0x57, 0x59, 0x62, 0x63}, 0, 4},
        ScriptCase{"RolloverKeepsKeys",
                   {Keys(0, {0x04}), Keys(0x02, {0x01, 0x01, 0x01, 0x01, 0x01, 0x01})},
                   "a",
                   {0x04, 0xE1},
                   0x02,
                   2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TargetComputerTest, ShortBodiesAreCountedNotDecoded)
{
    TargetComputer target;
    const uint8_t body[8] = {0, 0, 0x04, 0, 0, 0, 0, 0};
    // Each body is one byte shorter than its kind needs: 8 bytes for keyboard, 5 for mouse and 7
    // for absolute.
    EXPECT_FALSE(target.OnKeyboard(body, 7));
    EXPECT_FALSE(target.OnMouse(body, 4));
    EXPECT_FALSE(target.OnAbsMouse(body, 6));
    const TargetState s = target.State();
    // A rejected body only adds to ignoredReports. None adds to the per-kind report counts, and
    // pointerX stays -1 because no pointer has been placed.
    EXPECT_EQ(s.ignoredReports, 3u);
    EXPECT_TRUE(s.text.empty());
    EXPECT_EQ(s.keyboardReportCount + s.mouseReportCount + s.absReportCount, 0u);
    EXPECT_EQ(s.pointerX, -1);
}

void Move(TargetComputer& target, uint8_t buttons, int dx, int dy, int wheel = 0, int pan = 0)
{
    // Deltas, wheel and pan are cast to bytes, so they carry -128 to 127 in two's complement.
    const uint8_t body[5] = {buttons, static_cast<uint8_t>(dx), static_cast<uint8_t>(dy), static_cast<uint8_t>(wheel),
                             static_cast<uint8_t>(pan)};
    target.OnMouse(body, sizeof(body));
}

TEST(TargetComputerTest, RelativeReportsSumAndClampAtTheEdges)
{
    TargetComputer target;
    // With a 100 x 50 picture the pointer starts at the centre, 50,25, and the two moves add +20
    // and +2.
    target.SetPictureSize(100, 50);
    Move(target, 0, 10, 5);
    Move(target, 0, 10, -3, 1, -1);
    TargetState s = target.State();
    EXPECT_EQ(s.pointerX, 50 + 20); // starts at the centre
    EXPECT_EQ(s.pointerY, 25 + 2);
    ASSERT_EQ(s.mouseReports.size(), 2u);
    EXPECT_EQ(s.mouseReports[1].deltaX, 10);
    EXPECT_EQ(s.mouseReports[1].deltaY, -3);
    EXPECT_EQ(s.mouseReports[1].wheel, 1);
    EXPECT_EQ(s.mouseReports[1].pan, -1);

    // Subtracting 128 from 70,27 would go negative, so both axes clamp at 0.
    Move(target, 0, -128, -128);
    s = target.State();
    EXPECT_EQ(s.pointerX, 0);
    EXPECT_EQ(s.pointerY, 0);
    // From 0,0, a move of +127 clamps to the last pixel, 99 across and 49 down. Then -27 and -100
    // give 72 and 0.
    Move(target, 0, 127, 127);
    Move(target, 0, -27, -100);
    s = target.State();
    EXPECT_EQ(s.pointerX, 99 - 27);
    EXPECT_EQ(s.pointerY, 0);
    Move(target, 0, 127, 127);
    s = target.State();
    EXPECT_EQ(s.pointerX, 99);
    EXPECT_EQ(s.pointerY, 49);
}

TEST(TargetComputerTest, ButtonsFollowTheLastReport)
{
    TargetComputer target;
    // Buttons come from the latest report of either kind, relative or absolute.
    Move(target, 0x01, 0, 0);
    EXPECT_EQ(target.State().buttons, 0x01);
    Move(target, 0x05, 0, 0);
    EXPECT_EQ(target.State().buttons, 0x05);
    const uint8_t abs[7] = {0x02, 0, 0, 0, 0, 0, 0};
    target.OnAbsMouse(abs, sizeof(abs));
    EXPECT_EQ(target.State().buttons, 0x02);
    Move(target, 0, 0, 0);
    const TargetState s = target.State();
    EXPECT_EQ(s.buttons, 0);
    ASSERT_EQ(s.absReports.size(), 1u);
    // The absolute report's own record keeps its buttons even after a later relative report
    // cleared them.
    EXPECT_EQ(s.absReports[0].buttons, 0x02);
}

struct AbsCase {
    // Raw 16-bit absolute coordinates, and the pixel the test expects each pair to map to.
    uint16_t x, y;
    int pixelX, pixelY; // on 1920 x 1080
};

class TargetAbsTest : public ::testing::TestWithParam<AbsCase> {};

TEST_P(TargetAbsTest, MapsOntoThePicture)
{
    const AbsCase& c = GetParam();
    TargetComputer target;
    target.SetPictureSize(1920, 1080);
    // The buttons byte comes first, then x and y little-endian in bytes 1 to 4.
    const uint8_t body[7] = {0,
                             static_cast<uint8_t>(c.x),
                             static_cast<uint8_t>(c.x >> 8),
                             static_cast<uint8_t>(c.y),
                             static_cast<uint8_t>(c.y >> 8),
                             0,
                             0};
    target.OnAbsMouse(body, sizeof(body));
    const TargetState s = target.State();
    EXPECT_EQ(s.pointerX, c.pixelX);
    EXPECT_EQ(s.pointerY, c.pixelY);
    ASSERT_EQ(s.absReports.size(), 1u);
    EXPECT_EQ(s.absReports[0].x, c.x);
    EXPECT_EQ(s.absReports[0].y, c.y);
}

// The half range 16383 maps to 959,539 and the full range 32767 to the last pixel, 1919,1079.
// 65535, beyond the range, also stays on the last pixel.
INSTANTIATE_TEST_SUITE_P(Positions, TargetAbsTest,
                         ::testing::Values(AbsCase{0, 0, 0, 0}, AbsCase{16383, 16383, 959, 539},
                                           AbsCase{32767, 32767, 1919, 1079}, AbsCase{32767, 0, 1919, 0},
                                           AbsCase{65535, 40000, 1919, 1079}));

TEST(TargetComputerTest, NewPictureSizeRescalesThePointer)
{
    TargetComputer target;
    target.SetPictureSize(1920, 1080);
    // 0x7FFF on both axes puts the pointer on the bottom-right pixel of 1920 x 1080.
    const uint8_t corner[7] = {0, 0xFF, 0x7F, 0xFF, 0x7F, 0, 0};
    target.OnAbsMouse(corner, sizeof(corner));
    // After the resize, the pointer still sits on the last pixel, 639,479.
    target.SetPictureSize(640, 480);
    const TargetState s = target.State();
    EXPECT_EQ(s.pointerX, 639);
    EXPECT_EQ(s.pointerY, 479);
    EXPECT_EQ(s.pictureWidth, 640);
}

TEST(TargetComputerTest, ListsAndTextStayWithinTheirLimits)
{
    // The test expects the first limit to cap each kept list at 3 entries and the second to cap
    // the text at 8 bytes.
    TargetComputer target(TargetComputer::Limits{3, 8});
    for (int i = 0; i < 5; ++i)
        Move(target, 0, i, 0);
    Type(target, "abcdefghijklmnopqrst");
    const TargetState s = target.State();
    ASSERT_EQ(s.mouseReports.size(), 3u);
    // Five moves with deltas 0 to 4 leave the newest three, 2, 3 and 4, while the count still says
    // 5.
    EXPECT_EQ(s.mouseReports.front().deltaX, 2); // the newest kept
    EXPECT_EQ(s.mouseReports.back().deltaX, 4);
    EXPECT_EQ(s.mouseReportCount, 5u);
    EXPECT_EQ(s.keyEvents.size(), 3u);
    EXPECT_EQ(s.keyEvents.back().usage, 0x17); // 't' released
    EXPECT_FALSE(s.keyEvents.back().down);
    EXPECT_LE(s.text.size(), 8u);
    EXPECT_FALSE(s.text.empty());
    // What survives is the end of the typed string, at most 8 bytes of it.
    EXPECT_EQ(std::string("abcdefghijklmnopqrst").substr(20 - s.text.size()), s.text);
}

TEST(TargetComputerTest, ViewCarriesTextPointerAndButtons)
{
    TargetComputer target;
    target.SetPictureSize(320, 240);
    Type(target, "hi");
    Move(target, 0x01, 3, -4);
    lumosim::TargetView view = target.View();
    EXPECT_EQ(view.text, "hi");
    // From the centre of 320 x 240, which is 160,120, a move of +3,-4 gives 163,116.
    EXPECT_EQ(view.pointerX, 163);
    EXPECT_EQ(view.pointerY, 116);
    EXPECT_EQ(view.buttons, 0x01);
    EXPECT_EQ(view.pictureWidth, 320);
    EXPECT_EQ(view.pictureHeight, 240);

    // A long text reaches the picture as its newest part, from a line start.
    std::string longText;
    // The text grows one line past kViewTextBytes, so the view has to cut it.
    while (longText.size() <= TargetComputer::kViewTextBytes)
        longText += "line\n";
    target.Clear();
    for (char c : longText) {
        // Newline is not in the keycap map, so it is sent as Enter, usage 0x28.
        Send(target, Keys(0, {c == '\n' ? uint8_t{0x28} : UsKeycaps().at(c).first}));
        Send(target, Keys(0, {}));
    }
    view = target.View();
    EXPECT_LE(view.text.size(), TargetComputer::kViewTextBytes);
    // The test allows the cut to land up to 5 bytes past the limit, so the view can move forward
    // to the next line start, which the check below demands.
    EXPECT_GT(view.text.size(), TargetComputer::kViewTextBytes - 6);
    EXPECT_EQ(view.text.substr(0, 5), "line\n");
    EXPECT_EQ(longText.substr(longText.size() - view.text.size()), view.text);
    // Clear also removed the pointer, so pointerX is back at -1.
    EXPECT_EQ(view.pointerX, -1); // cleared
}

} // namespace
