// SDL events handed to the capture, checked as the reports the simulated
// Lumo receives over a real link. The test thread stands in for the main
// loop; the manual clock stands in for time.

#include "HeadlessImGui.h"
#include "LinkTestFixture.h"
#include "MocAction.h"
#include "MocHidCapture.h"
#include "MocModalDialog.h"
#include "MocUtils.h"

#include <array>
#include <set>
#include <thread>

using linktest::LinkFixture;

namespace {

struct KeyReport {
    uint8_t modifiers;
    std::array<uint8_t, 6> keys;
    bool operator==(const KeyReport&) const = default;
};

std::ostream& operator<<(std::ostream& out, const KeyReport& r)
{
    out << "mods " << int(r.modifiers) << " keys";
    for (uint8_t k : r.keys)
        out << ' ' << int(k);
    return out;
}

struct MouseReport {
    uint8_t buttons;
    int dx, dy, wheel, pan;
};

struct AbsReport {
    uint8_t buttons;
    int x, y;
};

SDL_Event Key(bool down, int scancode, uint16_t mod = 0, bool repeat = false)
{
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    e.key.keysym.mod = mod;
    return e;
}

SDL_Event Motion(int x, int y, int xrel, int yrel, uint32_t state = 0)
{
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    e.motion.xrel = xrel;
    e.motion.yrel = yrel;
    e.motion.state = state;
    return e;
}

SDL_Event Button(bool down, uint8_t button)
{
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    e.button.clicks = 1;
    return e;
}

SDL_Event Wheel(float x, float y)
{
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.preciseX = x;
    e.wheel.preciseY = y;
    e.wheel.x = static_cast<int>(x);
    e.wheel.y = static_cast<int>(y);
    return e;
}

class Capture : public LinkFixture {
protected:
    void SetUp() override
    {
        LinkFixture::SetUp();
        MocClock::UseManual(100000);
        MocSettings::Get() = MocSettings();
        MocHidCapture::ResetForTest();
        MocHidCapture::SetKeyStateSource([this](uint8_t usage) { return held.count(usage) != 0; });
        g_globals.captureActive = false;
        g_globals.toolbarHidden = false;
        g_globals.videoPictureRect = {};
        StartLink();
        SetFirmware(2, 9);
    }

    void TearDown() override
    {
        MocHidCapture::SetKeyStateSource(nullptr);
        g_globals.captureActive = false;
        g_globals.videoPictureRect = {};
        LinkFixture::TearDown();
    }

    static void SetFirmware(uint16_t major, uint16_t minor)
    {
        MocLumoMsg::UpdateDeviceInfo([&](MoMsg::Body::LumoInfo& info) {
            info.firmwareMajor = major;
            info.firmwareMinor = minor;
        });
    }

    // Hands an event over like the main loop, and keeps the host key state
    // that SDL would show.
    void Send(const SDL_Event& e)
    {
        if (e.type == SDL_KEYDOWN)
            held.insert(static_cast<uint8_t>(e.key.keysym.scancode));
        if (e.type == SDL_KEYUP)
            held.erase(static_cast<uint8_t>(e.key.keysym.scancode));
        MocHidCapture::HandleEvent(e);
    }

    template <typename T>
    std::vector<T> Reports(uint16_t type, size_t bodySize, T (*decode)(const std::vector<uint8_t>&))
    {
        SyncOutput();
        std::vector<T> out;
        for (const auto& m : sim->Messages())
            if (m.frame.type == type && m.frame.body.size() == bodySize)
                out.push_back(decode(m.frame.body));
        return out;
    }

    std::vector<KeyReport> Keys()
    {
        return Reports<KeyReport>(400, 8, [](const std::vector<uint8_t>& b) {
            return KeyReport{b[0], {b[2], b[3], b[4], b[5], b[6], b[7]}};
        });
    }
    std::vector<MouseReport> Mice()
    {
        return Reports<MouseReport>(410, 5, [](const std::vector<uint8_t>& b) {
            return MouseReport{b[0], int8_t(b[1]), int8_t(b[2]), int8_t(b[3]), int8_t(b[4])};
        });
    }
    std::vector<AbsReport> Abs()
    {
        return Reports<AbsReport>(411, 7, [](const std::vector<uint8_t>& b) {
            return AbsReport{b[0], b[1] | (b[2] << 8), b[3] | (b[4] << 8)};
        });
    }

    std::set<uint8_t> held;
};

KeyReport R(uint8_t mods, std::array<uint8_t, 6> keys)
{
    return KeyReport{mods, keys};
}

} // namespace

TEST_F(Capture, KeysFillSixSlotsRepeatResendsAndReleaseEmptiesTheSlot)
{
    ASSERT_TRUE(MocUtils::IsHidCaptureInIntegrationMode());
    Send(Key(true, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT));
    Send(Key(true, SDL_SCANCODE_A, KMOD_LSHIFT));
    Send(Key(true, SDL_SCANCODE_A, KMOD_LSHIFT, true)); // auto-repeat
    for (int sc : {SDL_SCANCODE_B, SDL_SCANCODE_C, SDL_SCANCODE_D, SDL_SCANCODE_E, SDL_SCANCODE_F})
        Send(Key(true, sc, KMOD_LSHIFT));
    Send(Key(false, SDL_SCANCODE_A, KMOD_LSHIFT));
    Send(Key(false, SDL_SCANCODE_LSHIFT, 0));
    const std::vector<KeyReport> expected = {
        R(0x02, {0xE1, 0, 0, 0, 0, 0}),
        R(0x02, {0xE1, 0x04, 0, 0, 0, 0}),
        R(0x02, {0xE1, 0x04, 0, 0, 0, 0}),
        R(0x02, {0xE1, 0x04, 0x05, 0, 0, 0}),
        R(0x02, {0xE1, 0x04, 0x05, 0x06, 0, 0}),
        R(0x02, {0xE1, 0x04, 0x05, 0x06, 0x07, 0}),
        R(0x02, {0xE1, 0x04, 0x05, 0x06, 0x07, 0x08}),
        R(0x02, {0xE1, 0x04, 0x05, 0x06, 0x07, 0x08}), // the seventh key has no slot
        R(0x02, {0xE1, 0, 0x05, 0x06, 0x07, 0x08}),
        R(0x00, {0, 0, 0x05, 0x06, 0x07, 0x08}),
    };
    EXPECT_EQ(Keys(), expected);
}

TEST_F(Capture, KeysWithoutAKeyboardUsageSendNothing)
{
    // Media and application keys live above the keyboard page in SDL's
    // numbering; cutting them to a byte would press unrelated keys.
    for (int sc : {int(SDL_SCANCODE_MODE), int(SDL_SCANCODE_AUDIONEXT), int(SDL_SCANCODE_AUDIOPLAY),
                   0x1E8 /* 0xE8 after a cut */, 0}) {
        Send(Key(true, sc));
        Send(Key(false, sc));
    }
    EXPECT_TRUE(Keys().empty());
}

TEST_F(Capture, StaleKeysAreSweptAtMostEveryTwoSecondsButCapsLockStays)
{
    Send(Key(true, SDL_SCANCODE_CAPSLOCK));
    Send(Key(true, SDL_SCANCODE_X));
    held.clear(); // both key-ups went to another window
    MocClock::Advance(1999);
    Send(Key(true, SDL_SCANCODE_Y));
    EXPECT_EQ(Keys().back(), R(0, {0x39, 0x1B, 0x1C, 0, 0, 0})); // not yet: the sweep ran at the first key
    MocClock::Advance(1);
    held.clear(); // Y is lost as well
    Send(Key(true, SDL_SCANCODE_Z));
    EXPECT_EQ(Keys().back(), R(0, {0x39, 0, 0, 0x1D, 0, 0}));
}

TEST_F(Capture, AQuickTapIsPressedOnceEvenWhenTheHostAlreadyShowsItReleased)
{
    // Key-down and key-up arrived in one batch: when the down is handled the
    // host's key state already reads "up", and the sweep is due.
    MocHidCapture::HandleEvent(Key(true, SDL_SCANCODE_Q));
    MocHidCapture::HandleEvent(Key(false, SDL_SCANCODE_Q));
    EXPECT_EQ(Keys(), (std::vector<KeyReport>{R(0, {0x14, 0, 0, 0, 0, 0}), R(0, {0, 0, 0, 0, 0, 0})}));
}

TEST_F(Capture, NothingGoesOutInCaptureModeUntilCapturing)
{
    MocSettings::Get().hidCapture.desktopIntergration = 0;
    Send(Key(true, SDL_SCANCODE_A));
    Send(Button(true, SDL_BUTTON_LEFT));
    Send(Motion(10, 10, 5, 5));
    EXPECT_TRUE(Keys().empty());
    EXPECT_TRUE(Mice().empty());
    EXPECT_TRUE(Abs().empty());

    // Firmware older than 1.30 cannot do integration whatever the setting.
    MocSettings::Get().hidCapture.desktopIntergration = 1;
    SetFirmware(1, 29);
    EXPECT_FALSE(MocUtils::IsHidCaptureInIntegrationMode());
    SetFirmware(1, 30);
    EXPECT_TRUE(MocUtils::IsHidCaptureInIntegrationMode());
}

TEST_F(Capture, FastRelativeMotionIsClampedAndTheRemainderFollows)
{
    MocSettings::Get().hidCapture.desktopIntergration = 0;
    g_globals.captureActive = true;
    Send(Motion(0, 0, 500, -300));
    // Within the sampling interval the rest waits; the main loop flushes it.
    MocHidCapture::FlushPendingMotion();
    EXPECT_EQ(Mice().size(), 1u);
    for (int i = 0; i < 6; ++i) {
        MocClock::Advance(7);
        MocHidCapture::FlushPendingMotion();
    }
    int sumX = 0, sumY = 0;
    for (const MouseReport& m : Mice()) {
        EXPECT_LE(std::abs(m.dx), 127);
        EXPECT_LE(std::abs(m.dy), 127);
        sumX += m.dx;
        sumY += m.dy;
    }
    EXPECT_EQ(sumX, 500);
    EXPECT_EQ(sumY, -300);
    EXPECT_EQ(Mice().size(), 4u); // 127+127+127+119

    // Small movements inside one interval are summed, not lost.
    MocClock::Advance(7);
    Send(Motion(0, 0, 3, 1));
    Send(Motion(0, 0, 2, 1));
    MocClock::Advance(3);
    Send(Motion(0, 0, 4, 0));
    MocClock::Advance(4);
    Send(Motion(0, 0, 1, 1));
    const auto mice = Mice();
    ASSERT_EQ(mice.size(), 6u);
    EXPECT_EQ(mice[4].dx, 3);
    EXPECT_EQ(mice[5].dx, 7);
    EXPECT_EQ(mice[5].dy, 2);
}

TEST_F(Capture, AbsolutePositionsAreRelativeToTheVideoPanel)
{
    g_globals.videoPanelRect = {100.0f, 50.0f, 800.0f, 600.0f};
    struct Case {
        int x, y, ex, ey;
    } cases[] = {
        {-5, 10, 0, 0},                      // left of and above the panel
        {100, 50, 32767 / 800, 32767 / 600}, // the panel's first pixel counts as 1
        {499, 349, 16383, 16383},            // centre
        {899, 649, 32767, 32767},            // last pixel
        {2000, 2000, 32767, 32767},          // beyond
    };
    for (const Case& c : cases) {
        MocClock::Advance(7);
        Send(Motion(c.x, c.y, 0, 0, SDL_BUTTON_LMASK | SDL_BUTTON_RMASK));
    }
    const auto abs = Abs();
    ASSERT_EQ(abs.size(), std::size(cases));
    for (size_t i = 0; i < abs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(abs[i].x, cases[i].ex);
        EXPECT_EQ(abs[i].y, cases[i].ey);
        EXPECT_EQ(abs[i].buttons, 0x03); // left and right in HID order
    }
    // Inside one interval only the newest position goes out, once the
    // interval is over, so the target's pointer ends where the host's did.
    Send(Motion(200, 60, 0, 0));
    Send(Motion(300, 70, 0, 0));
    MocHidCapture::FlushPendingMotion();
    EXPECT_EQ(Abs().size(), std::size(cases));
    MocClock::Advance(7);
    MocHidCapture::FlushPendingMotion();
    ASSERT_EQ(Abs().size(), std::size(cases) + 1);
    EXPECT_EQ(Abs().back().x, int((300 + 1 - 100) / 800.0f * 32767));
}

// A picture 1360 x 765 drawn letterboxed at (280, 46) in a panel 1920 wide:
// bars of 280 pixels on either side. Expected values from integer arithmetic,
// (pixel + 1 - origin) * 32767 / size, within one step of rounding.
TEST(CaptureMapping, ThePictureRectangleMapsToTheFullRangeAndOutsideClampsToItsEdge)
{
    const MocGlobals::PanelRect picture{280.0f, 46.0f, 1360.0f, 765.0f};
    auto along = [](int pixel, int origin, int size) { return (pixel + 1 - origin) * 32767 / size; };
    const int midY = along(400, 46, 765);
    struct Case {
        const char* name;
        float x, y;
        int ex, ey;
    } cases[] = {
        {"top-left pixel", 280, 46, along(280, 280, 1360), along(46, 46, 765)},
        {"top-right pixel", 1639, 46, 32767, along(46, 46, 765)},
        {"bottom-left pixel", 280, 810, along(280, 280, 1360), 32767},
        {"bottom-right pixel", 1639, 810, 32767, 32767},
        {"centre", 959, 427, 16383, along(427, 46, 765)},
        {"in the left bar", 100, 400, 0, midY},
        {"in the right bar", 1800, 400, 32767, midY},
        {"above the picture", 700, 10, along(700, 280, 1360), 0},
        {"below and left of everything", -40, 2000, 0, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t x = 1, y = 1;
        MocHidCapture::MapToPicture(c.x, c.y, picture, x, y);
        EXPECT_NEAR(x, c.ex, 1);
        EXPECT_NEAR(y, c.ey, 1);
    }
    uint16_t x = 1, y = 1;
    MocHidCapture::MapToPicture(500, 500, MocGlobals::PanelRect{}, x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST_F(Capture, AbsolutePositionsFollowTheDrawnPictureNotThePanel)
{
    g_globals.videoPanelRect = {0.0f, 46.0f, 1920.0f, 765.0f};
    g_globals.videoPictureRect = {280.0f, 46.0f, 1360.0f, 765.0f};
    const int cases[][2] = {{279, 0}, {280, 32767 / 1360}, {1639, 32767}, {1700, 32767}};
    for (const auto& c : cases) {
        MocClock::Advance(7);
        Send(Motion(c[0], 400, 0, 0));
    }
    const auto abs = Abs();
    ASSERT_EQ(abs.size(), std::size(cases));
    for (size_t i = 0; i < abs.size(); ++i)
        EXPECT_EQ(abs[i].x, cases[i][1]) << "host x " << cases[i][0];
}

TEST_F(Capture, ReleaseAllSendsOneReleaseOfWhatIsHeldAndNothingWhenNothingIs)
{
    MocHidCapture::ReleaseAll("test");
    EXPECT_TRUE(Keys().empty());
    EXPECT_TRUE(Mice().empty());

    // Only keys held: a keyboard release, no mouse report.
    Send(Key(true, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT));
    Send(Key(true, SDL_SCANCODE_K, KMOD_LSHIFT));
    MocHidCapture::ReleaseAll("test");
    ASSERT_EQ(Keys().size(), 3u);
    EXPECT_EQ(Keys().back(), R(0, {0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(Mice().empty());

    // A button held with a position waiting for its interval: the button is
    // released and the late position does not press it again.
    g_globals.videoPanelRect = {0.0f, 0.0f, 800.0f, 600.0f};
    Send(Button(true, SDL_BUTTON_LEFT));
    MocClock::Advance(7);
    Send(Motion(100, 100, 0, 0, SDL_BUTTON_LMASK));
    Send(Motion(120, 110, 0, 0, SDL_BUTTON_LMASK)); // held back by the interval
    const size_t absBefore = Abs().size();
    MocHidCapture::ReleaseAll("test");
    ASSERT_EQ(Mice().size(), 2u);
    EXPECT_EQ(Mice().back().buttons, 0);
    EXPECT_EQ(Keys().size(), 3u); // no keys were held this time
    MocClock::Advance(7);
    MocHidCapture::FlushPendingMotion();
    ASSERT_EQ(Abs().size(), absBefore + 1);
    EXPECT_EQ(Abs().back().buttons, 0);

    // Nothing held any more: calling it every frame sends nothing.
    for (int i = 0; i < 5; ++i)
        MocHidCapture::ReleaseAll("test");
    EXPECT_EQ(Keys().size(), 3u);
    EXPECT_EQ(Mice().size(), 2u);
}

// A dialog takes the input from the frame it opens in, also one asked for by
// another thread: the key-ups that follow go to it, so what the target holds
// is released when it opens. Under capture the keys keep going to the target.
TEST_F(Capture, ADialogRaisedFromAnotherThreadReleasesWhatTheTargetHolds)
{
    test_support::HeadlessImGui imgui;
    auto frames = [](int count) {
        for (int i = 0; i < count; ++i) {
            ImGui::NewFrame();
            MocUi::ModalDialog::Refresh();
            ImGui::EndFrame();
        }
    };
    Send(Key(true, SDL_SCANCODE_A));
    Send(Button(true, SDL_BUTTON_LEFT));
    frames(1);
    ASSERT_EQ(Keys().size(), 1u);
    std::thread([] { MocUi::ModalDialog::CreateTextBox("Lumo Warning", "out of date"); }).join();
    frames(3);
    ASSERT_EQ(Keys().size(), 2u);
    EXPECT_EQ(Keys().back(), R(0, {0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(Mice().size(), 2u);
    EXPECT_EQ(Mice().back().buttons, 0);

    g_globals.captureActive = true;
    Send(Key(true, SDL_SCANCODE_B));
    std::thread([] { MocUi::ModalDialog::CreateTextBox("Second", "text"); }).join();
    frames(3);
    EXPECT_EQ(Keys().back(), R(0, {0x05, 0, 0, 0, 0, 0})) << "released under capture";
    MocUi::ModalDialog::DestroyAll();
}

TEST_F(Capture, ButtonsAndWheel)
{
    Send(Button(true, SDL_BUTTON_LEFT));
    Send(Button(true, SDL_BUTTON_RIGHT));
    Send(Button(true, SDL_BUTTON_MIDDLE));
    Send(Button(true, SDL_BUTTON_X1)); // goes out with the buttons unchanged
    Send(Button(false, SDL_BUTTON_RIGHT));
    Send(Wheel(0.0f, 0.4f));
    Send(Wheel(-2.0f, 3.0f));
    Send(Wheel(0.0f, 300.0f)); // clamped, not wrapped into the other direction
    const auto mice = Mice();
    ASSERT_EQ(mice.size(), 8u);
    const uint8_t buttons[] = {0x01, 0x03, 0x07, 0x07, 0x05, 0x05, 0x05, 0x05};
    for (size_t i = 0; i < mice.size(); ++i)
        EXPECT_EQ(mice[i].buttons, buttons[i]) << i;
    EXPECT_EQ(mice[5].wheel, 0);
    EXPECT_EQ(mice[6].wheel, 3);
    EXPECT_EQ(mice[6].pan, -2);
    EXPECT_EQ(mice[7].wheel, 127);
}

TEST_F(Capture, HotkeyMatching)
{
    struct Case {
        uint16_t mod;
        int scancode;
        int expectedId; // 0: none
    } cases[] = {
        {KMOD_LCTRL | KMOD_LALT, SDL_SCANCODE_LALT, MocSettings::Hotkey::ReleaseCapture},
        {KMOD_RCTRL | KMOD_LALT, SDL_SCANCODE_Q, MocSettings::Hotkey::ReleaseCapture}, // no key: any key
        {KMOD_LCTRL | KMOD_LSHIFT, SDL_SCANCODE_T, MocSettings::Hotkey::ToggleToolbar},
        {KMOD_LCTRL | KMOD_RSHIFT, SDL_SCANCODE_F, MocSettings::Hotkey::ToggleFullScreen},
        {KMOD_LCTRL | KMOD_LSHIFT, SDL_SCANCODE_1, MocSettings::Hotkey::SendAltTab},
        {KMOD_LCTRL | KMOD_LSHIFT | KMOD_LALT, SDL_SCANCODE_T, 0}, // flags must equal exactly
        {KMOD_LCTRL, SDL_SCANCODE_T, 0},
        {0, SDL_SCANCODE_T, 0},
        {KMOD_LCTRL | KMOD_LSHIFT, SDL_SCANCODE_Z, 0},
    };
    for (const Case& c : cases) {
        const MocSettings::Hotkey* hit = MocHidCapture::MatchHotkey(c.mod, c.scancode);
        EXPECT_EQ(hit ? int(hit->id) : 0, c.expectedId) << c.mod << "/" << c.scancode;
    }
    // A hotkey of one modifier and no key never fires.
    MocSettings::Get().hotkeys[0].alt = 0;
    EXPECT_EQ(MocHidCapture::MatchHotkey(KMOD_LCTRL, SDL_SCANCODE_LCTRL), nullptr);
}

TEST_F(Capture, ToolbarHotkeyActsOnTheClientAndTheTargetNeverSeesTheKey)
{
    Send(Key(true, SDL_SCANCODE_LCTRL, KMOD_LCTRL));
    Send(Key(true, SDL_SCANCODE_LSHIFT, KMOD_LCTRL | KMOD_LSHIFT));
    Send(Key(true, SDL_SCANCODE_T, KMOD_LCTRL | KMOD_LSHIFT));
    EXPECT_TRUE(g_globals.toolbarHidden.load());
    Send(Key(false, SDL_SCANCODE_T, KMOD_LCTRL | KMOD_LSHIFT));
    Send(Key(false, SDL_SCANCODE_LSHIFT, KMOD_LCTRL));
    Send(Key(false, SDL_SCANCODE_LCTRL, 0));
    for (const KeyReport& r : Keys())
        for (uint8_t k : r.keys)
            EXPECT_NE(k, SDL_SCANCODE_T);
    EXPECT_EQ(Keys().back(), R(0, {0, 0, 0, 0, 0, 0}));
}

TEST_F(Capture, ReleaseHotkeyEndsCaptureAndReleasesEverything)
{
    MocSettings::Get().hidCapture.desktopIntergration = 0;
    g_globals.captureActive = true;
    Send(Button(true, SDL_BUTTON_LEFT));
    Send(Key(true, SDL_SCANCODE_LCTRL, KMOD_LCTRL));
    Send(Key(true, SDL_SCANCODE_LALT, KMOD_LCTRL | KMOD_LALT)); // fires on the second modifier
    EXPECT_FALSE(g_globals.captureActive.load());
    EXPECT_EQ(Keys(), (std::vector<KeyReport>{R(0x01, {0xE0, 0, 0, 0, 0, 0}), R(0, {0, 0, 0, 0, 0, 0})}));
    const auto mice = Mice();
    ASSERT_EQ(mice.size(), 2u);
    EXPECT_EQ(mice.back().buttons, 0);

    // In integration mode the same keys go to the target instead.
    MocSettings::Get().hidCapture.desktopIntergration = 1;
    Send(Key(true, SDL_SCANCODE_LALT, KMOD_LCTRL | KMOD_LALT));
    EXPECT_EQ(Keys().back(), R(0x05, {0xE2, 0, 0, 0, 0, 0}));
}

TEST_F(Capture, LosingFocusReleasesHeldKeysAndButtons)
{
    Send(Key(true, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT));
    Send(Key(true, SDL_SCANCODE_K, KMOD_LSHIFT));
    Send(Button(true, SDL_BUTTON_LEFT));
    MocHidCapture::OnFocusLost();
    EXPECT_EQ(Keys().back(), R(0, {0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Mice().back().buttons, 0);
    const size_t keyCount = Keys().size();
    MocHidCapture::OnFocusLost(); // nothing held: nothing more to send
    EXPECT_EQ(Keys().size(), keyCount);
}

TEST_F(Capture, SentHotkeysPressAndReleaseTheirKeys)
{
    MocAction::Initialize();
    MocHidCapture::SendHotkey(MocSettings::Hotkey::ReleaseCapture);
    MocAction::smOnSendHotkeyToLumo_CtrlAltDel->DoAction();
    EXPECT_EQ(Keys(), (std::vector<KeyReport>{
                          R(0x05, {0xE0, 0xE2, 0, 0, 0, 0}),
                          R(0, {}), // the release hotkey: Ctrl+Alt, no key
                          R(0x05, {0xE0, 0xE2, 0x4C, 0, 0, 0}),
                          R(0, {}),
                      }));
}

TEST_F(Capture, TypedCharactersAreNotInTheLog)
{
    MocLog::mKeyboardLog->mLevel = MotLogger::Level::Trace;
    Send(Key(true, SDL_SCANCODE_P));
    Send(Key(false, SDL_SCANCODE_P));
    Send(Key(true, SDL_SCANCODE_F5));
    MocLog::mKeyboardLog->mLevel = MotLogger::Level::Info;
    const std::string log = LogText();
    EXPECT_EQ(log.find("sym.code 0x13"), std::string::npos);
    EXPECT_EQ(log.find("keys 13"), std::string::npos);
    EXPECT_NE(log.find("keys ** 00 00 00 00 00"), std::string::npos);
    EXPECT_NE(log.find("keys 3E 00"), std::string::npos); // control keys stay readable
}
