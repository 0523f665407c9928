// The Settings window on a headless Dear ImGui context: the hotkey recorder,
// the font-scale combo over any value a settings file may hold, and what
// closing the window sends to the device, read back from the simulator.

#include "HeadlessImGui.h"
#include "LinkTestFixture.h"
#include "MocSettingsWindow.h"
#include "MocSettingsWindowTabs.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using Hotkey = MocSettings::Hotkey;
using Recorder = MocSettingsWindow::Hotkeys;

// One recording: key states in order, each a list of held scancodes.
TEST(SettingsHotkeyRecorder, RecordsTheLargestSetAndKeepsItWhileKeysAreReleased)
{
    // One recording: `steps` are key states in order, and the other fields are the hotkey it
    // should leave.
    struct Case {
        const char* name;
        std::vector<std::vector<int>> steps;
        int scanCode;
        int ctrl, shift, alt;
        int keyCount;
    };
    const int C = SDL_SCANCODE_LCTRL, S = SDL_SCANCODE_LSHIFT, A = SDL_SCANCODE_LALT;
    // Right ctrl must count as ctrl just as left ctrl does; gui should never be recorded.
    const int RC = SDL_SCANCODE_RCTRL, G = SDL_SCANCODE_LGUI;
    const Case cases[] = {
        {"ctrl, shift, then P; released one by one", {{C}, {C, S}, {C, S, SDL_SCANCODE_P}, {C, S}, {C}, {}},
         SDL_SCANCODE_P, 1, 1, 0, 3},
        {"ctrl alone", {{C}, {}}, 0, 1, 0, 0, 1},
        {"right ctrl and a digit", {{RC, SDL_SCANCODE_1}}, SDL_SCANCODE_1, 1, 0, 0, 2},
        {"two letters: the lowest scancode", {{A, SDL_SCANCODE_Z, SDL_SCANCODE_B}}, SDL_SCANCODE_B, 0, 0, 1, 2},
        {"gui is never recorded", {{G, SDL_SCANCODE_A}}, SDL_SCANCODE_A, 0, 0, 0, 1},
        {"keys outside A..0 are not recorded", {{C, SDL_SCANCODE_F5}}, 0, 1, 0, 0, 1},
        {"a new press after a full release starts over", {{C, S, SDL_SCANCODE_X}, {}, {A, SDL_SCANCODE_Y}},
         SDL_SCANCODE_Y, 0, 0, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Any default record will do since every key field is overwritten, but index 1 needs at
        // least two defaults.
        Hotkey hotkey = MocSettings::DefaultHotkeys()[1]; // any record: its keys are overwritten
        // Clears the set kept from the previous case, which would otherwise survive as the largest
        // one.
        Recorder::ResetRecording();
        for (const auto& held : c.steps) {
            // One byte per scancode, 1 meaning held, passed with its length.
            std::vector<uint8_t> state(SDL_NUM_SCANCODES, 0);
            for (int code : held)
                state[static_cast<size_t>(code)] = 1;
            Recorder::UpdateFromKeyState(hotkey, state.data(), static_cast<int>(state.size()));
        }
        EXPECT_EQ(hotkey.scanCode, c.scanCode);
        EXPECT_EQ(hotkey.ctrl, c.ctrl);
        EXPECT_EQ(hotkey.shift, c.shift);
        EXPECT_EQ(hotkey.alt, c.alt);
        EXPECT_EQ(hotkey.gui, 0);
        // Modifiers plus the key: ctrl, shift and P count 3; ctrl alone counts 1.
        EXPECT_EQ(Recorder::KeyCount(hotkey), c.keyCount);
    }
}

TEST(SettingsHotkeyRecorder, AKeySetOfAnotherHotkeyIsInUse)
{
    // Resets the shared hotkey list so earlier tests' edits don't make a set look used.
    MocSettings::Get().hotkeys = MocSettings::DefaultHotkeys();
    const MocSettings::HotkeyList& list = MocSettings::Get().hotkeys;
    Hotkey copy = list[0];
    EXPECT_FALSE(Recorder::IsHotkeyAlreadyUsed(copy)) << "a record is never in use by itself";
    // Same keys as list[0] under another record's id: now they clash with list[0].
    copy.id = list[1].id;
    EXPECT_TRUE(Recorder::IsHotkeyAlreadyUsed(copy));
    // Picking the letter list[0] does not use keeps the new set apart from list[0]; with all three
    // modifiers the test expects no default to use it.
    copy.scanCode = list[0].scanCode == SDL_SCANCODE_Q ? SDL_SCANCODE_W : SDL_SCANCODE_Q;
    copy.ctrl = copy.shift = copy.alt = 1;
    EXPECT_FALSE(Recorder::IsHotkeyAlreadyUsed(copy));
}

class SettingsWindowFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings and window state are shared across tests, so both are reset at each end of a
        // test.
        MocSettings::ResetToDefaults();
        MocSettingsWindow::ResetForTesting();
    }
    void TearDown() override
    {
        MocSettings::ResetToDefaults();
        MocSettingsWindow::ResetForTesting();
    }
    // Each test gets its own temporary directory for the settings file.
    test_support::TempDir dir{"settings-window"};
};

// Whatever "fontScale10" a file holds, the combo shows one of its five
// entries, and a whole frame of the window draws (ASan catches an index
// past the list).
TEST_F(SettingsWindowFile, FontScaleFromAnyFileValueShowsAnEntryOfTheList)
{
    struct Case {
        int32_t fileValue;
        int index;
    };
    // The five entries are 8, 10, 12, 14 and 16, at indexes 0 to 4. 11 falls between two and maps
    // to 1. Anything above 16 clamps to 4, and anything below 8 to 0, both extremes of int32
    // included.
    const Case cases[] = {{8, 0}, {10, 1}, {12, 2}, {14, 3}, {16, 4}, {11, 1},
                          {20, 4}, {0, 0}, {-6, 0}, {2147483647, 4}, {-2147483647, 0}};
    test_support::HeadlessImGui imgui;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileValue);
        const std::string path = dir.File("MorvalenLumo.cfg");
        // Writes a settings file that holds only this one value.
        std::ofstream(path) << R"({"settings": {"appearance": {"fontScale10": )" << c.fileValue << "}}}";
        MocSettings::LoadFromFile(path);
        // The loader stores the value unchanged, even out of range, so FontScaleIndex alone has to
        // keep the combo inside its list.
        ASSERT_EQ(MocSettings::Get().appearance.fontScale10, c.fileValue);
        EXPECT_EQ(MocSettingsWindow::General::FontScaleIndex(c.fileValue), c.index);
        ImGui::NewFrame();
        ImGui::Begin("Settings");
        // A whole frame of the window's contents is drawn with the out-of-range value already
        // loaded.
        EXPECT_TRUE(MocSettingsWindow::ShowDialogContents(true));
        ImGui::End();
        ImGui::Render();
    }
    // Choosing an entry stores its value and scales the fonts.
    for (int index = 0; index < MocSettingsWindow::General::kFontScaleCount; ++index) {
        MocSettingsWindow::General::ApplyFontScaleIndex(index);
        // Index to value is index × 2 + 8; index 2 stores 12, and the fonts are scaled to 1.2.
        EXPECT_EQ(MocSettings::Get().appearance.fontScale10, index * 2 + 8);
        EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, static_cast<float>(index * 2 + 8) * 0.1f);
    }
}

class SettingsWindowClose : public linktest::LinkFixture {
protected:
    void SetUp() override
    {
        LinkFixture::SetUp();
        MocSettingsWindow::ResetForTesting();
    }
    void TearDown() override
    {
        MocSettingsWindow::ResetForTesting();
        // Clears everything a case may have changed: the legacy option, the picture settings, both
        // request flags and the device records.
        MocSettings::Get().lumoConfig.forceKeyboardInLegacyMode = 0;
        MocSettings::Get().lumo = MocSettings::Lumo{};
        g_lumoHidGlobals.sharpnessRequest = false;
        g_lumoHidGlobals.videoControlRequest = false;
        MocLumoMsg::ResetDeviceRecords();
        LinkFixture::TearDown();
    }

    // One frame with the "KB/Mouse" tab's controls drawn (it loads the PS/2
    // choice from the device).
    static void DrawKbMouseTab()
    {
        ImGui::NewFrame();
        ImGui::Begin("Settings");
        MocSettingsTabs::ShowKbMouseTab();
        ImGui::End();
        ImGui::Render();
    }
};

TEST_F(SettingsWindowClose, SendsThePs2ChoiceOnlyWhenItsLoadedTabChangedIt)
{
    struct Case {
        const char* name;
        bool devicePs2;  // features bit 6 of the device information
        bool tabDrawn;   // the KB/Mouse tab showed (and loaded the choice)
        bool editedPs2;  // the user's choice, when the tab showed
        bool reboot;     // ConfigPS2 and RebootLumo go out
    };
    const Case cases[] = {
        {"turned on", false, true, true, true},
        {"turned off", true, true, false, true},
        {"left as it was", true, true, true, false},
        {"tab never shown, device in PS/2 mode", true, false, false, false},
    };
    test_support::HeadlessImGui imgui;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MocSettingsWindow::ResetForTesting();
        // Each case gets a freshly started link to the simulator, with its own options.
        link.Close();
        lumosim::Options options;
        options.rebootMs = 50;
        StartLink(options);
        MocLumoMsg::UpdateDeviceInfo([&](MoMsg::Body::LumoInfo& info) {
            info.flags = 1u << 4; // the device offers PS/2
            info.features = c.devicePs2 ? uint32_t{MoMsg::Body::LumoInfo::FeaturePs2Enabled} : 0u;
        });
        if (c.tabDrawn) {
            DrawKbMouseTab();
            EXPECT_FALSE(MocSettingsWindow::KbMouse::IsTabClosed());
            // Stands for the user's choice, made after the tab loaded the device's setting.
            MocSettingsWindow::KbMouse::SetEditedPs2Mode(c.editedPs2);
        }
        sim->ClearRecord();
        // Closing must also mark the tab closed, drawn or not.
        MocSettingsWindow::OnDialogClosing();
        EXPECT_TRUE(MocSettingsWindow::KbMouse::IsTabClosed());
        if (c.reboot) {
            ASSERT_TRUE(sim->WaitForCount(lumosim::kRebootLumo, 1, 10000));
            std::vector<std::vector<uint8_t>> configs;
            bool rebootAfterConfig = false;
            for (const auto& m : sim->Messages()) {
                if (m.frame.type == lumosim::kTargetConfig)
                    configs.push_back(m.frame.body);
                if (m.frame.type == lumosim::kRebootLumo)
                    rebootAfterConfig = !configs.empty();
            }
            // Exactly one configuration message, carrying the new PS/2 choice.
            const std::vector<std::vector<uint8_t>> expected = {{4, static_cast<uint8_t>(c.editedPs2 ? 1 : 0)}};
            EXPECT_EQ(configs, expected);
            EXPECT_TRUE(rebootAfterConfig);
        } else {
            // Waits for queued output, so a count of zero means nothing was sent, not only that it
            // came late.
            SyncOutput();
            EXPECT_EQ(sim->CountOf(lumosim::kTargetConfig), 0u);
            EXPECT_EQ(sim->CountOf(lumosim::kRebootLumo), 0u);
        }
    }
}

TEST_F(SettingsWindowClose, SendsTheLegacyKeyboardConfigurationAndRaisesOnlyTheChangedPictureRequests)
{
    struct Case {
        const char* name;
        bool legacyOption;   // "forceKeyboardInLegacyMode"
        bool connected;
        bool pictureChanged; // the sliders moved
        bool sharpnessChanged;
    };
    const Case cases[] = {
        {"legacy option while connected", true, true, false, false},
        {"legacy option while not connected", true, false, false, false},
        {"no legacy option, picture sliders moved", false, true, true, false},
        {"sharpness filter switched", false, true, false, true},
        {"both", false, true, true, true},
    };
    test_support::HeadlessImGui imgui;
    StartLink();
    MocSettings& settings = MocSettings::Get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MocSettingsWindow::ResetForTesting();
        settings.lumo = MocSettings::Lumo{};
        g_lumoHidGlobals.sharpnessRequest = false;
        g_lumoHidGlobals.videoControlRequest = false;
        settings.lumoConfig.forceKeyboardInLegacyMode = c.legacyOption ? 1 : 0;
        // Whether the device counts as connected while the window closes.
        g_globals.connected = c.connected;
        // The window takes its copies the first time it draws; a setting
        // that differs at the close stands for a moved control.
        ImGui::NewFrame();
        ImGui::Begin("Settings");
        MocSettingsWindow::ShowDialogContents(true);
        ImGui::End();
        ImGui::Render();
        if (c.pictureChanged)
            settings.lumo.videoHue = 10;
        if (c.sharpnessChanged)
            settings.lumo.videoEnableSharpnessFilter = !settings.lumo.videoEnableSharpnessFilter;
        sim->ClearRecord();
        MocSettingsWindow::OnDialogClosing();
        // The connection is set back before SyncOutput flushes what the close queued.
        g_globals.connected = true;
        SyncOutput();
        const bool sent = c.legacyOption && c.connected;
        // The configuration goes out only with the legacy option on and a connected device.
        ASSERT_EQ(sim->CountOf(lumosim::kLumoConfig), sent ? 1u : 0u);
        for (const auto& m : sim->Messages()) {
            if (m.frame.type == lumosim::kLumoConfig) {
                // The test checks only its length and its last two bytes.
                ASSERT_EQ(m.frame.body.size(), 20u);
                EXPECT_EQ(m.frame.body[19], 1);
                EXPECT_EQ(m.frame.body[18], 0x30);
            }
        }
        // Each request is raised only when its own setting changed since the window took its copy.
        EXPECT_EQ(g_lumoHidGlobals.videoControlRequest.load(), c.pictureChanged);
        EXPECT_EQ(g_lumoHidGlobals.sharpnessRequest.load(), c.sharpnessChanged);
        if (c.pictureChanged) {
            // The copy came from a freshly reset Lumo, so the close writes its hue of 50 back over
            // the 10 set after drawing.
            EXPECT_EQ(settings.lumo.videoHue, 50) << "the window's copy is what the close stores";
        }
    }
}

} // namespace
