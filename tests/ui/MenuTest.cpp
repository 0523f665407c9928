// The side menu driven through whole headless frames: where it opens next to
// the toolbar, what its windows show (read back from their draw lists), and
// a chosen item closing the menu while its work waits for the next frame.

#include "ImGuiHeadless.h"
#include "MocAction.h"
#include "MocGlobals.h"
#include "MocLog.h"
#include "MocLumoMsg.h"
#include "MocMenu.h"
#include "MocSettings.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr float kItem = 44.0f;    // the toolbar's outer item size
constexpr float kWidth = 1280.0f; // the headless display
constexpr float kHeight = 720.0f;
const char* const kSep = "---";

// One line of a window as drawn: its text (or kSep for a separator) and a
// point inside it.
struct Line {
    std::string text;
    ImVec2 point;
};

class MenuTest : public ImGuiHeadless {
protected:
    static_assert(kWidth == kDisplayWidth && kHeight == kDisplayHeight);

    void SetUp() override
    {
        ImGuiHeadless::SetUp();
        MocLog::Initialize("", "", "");
        MocSettings::ResetToDefaults();
        MocLumoMsg::ResetDeviceRecords();
        g_globals.connected = false;
        g_globals.captureActive = false;
        g_globals.mouseJiggleActive = false;
        g_globals.exitRequested = false;
        MocAction::Initialize();
        g_globals.menuOpen = true;
        // Plain quads for lines and a colour no other part of a menu uses, so
        // separators can be told apart in the draw lists.
        ImGuiStyle& style = ImGui::GetStyle();
        style.AntiAliasedLines = false;
        style.Colors[ImGuiCol_Separator] = ImVec4(0.1f, 0.2f, 0.3f, 1.0f);
    }

    void TearDown() override
    {
        g_globals.connected = false;
        g_globals.menuOpen = false;
        g_globals.mouseJiggleActive = false;
        g_globals.exitRequested = false;
        MocLumoMsg::ResetDeviceRecords();
        MocSettings::ResetToDefaults();
        ImGuiHeadless::TearDown();
    }

    // What the toolbar does each frame: the menu only while it is open.
    void MenuFrames(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            Frame([this] {
                if (g_globals.menuOpen.load())
                    MocMenu::ShowMenu(mX, mY, ImVec2(kItem, kItem));
            });
    }

    // The lines of a window drawn in the last frame, top to bottom. Glyphs are
    // recognised by their place in the font atlas; the built-in font is
    // monospaced, so the column of each glyph gives the spaces back.
    static std::vector<Line> Lines(const char* windowName)
    {
        ImGuiWindow* window = ImGui::FindWindowByName(windowName);
        if (!window || !window->Active || window->Hidden)
            return {};
        const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
        std::map<std::pair<float, float>, const ImFontGlyph*> glyphsByUv;
        for (const ImFontGlyph& glyph : font->Glyphs) {
            if (glyph.Visible)
                glyphsByUv[{glyph.U0, glyph.V0}] = &glyph;
        }
        const float advance = font->FindGlyph('a')->AdvanceX;
        const ImU32 separator = ImGui::GetColorU32(ImGuiCol_Separator);

        std::map<long, std::vector<std::pair<float, char>>> rows; // row top -> (origin x, char)
        std::vector<std::pair<float, float>> separators;          // (top, left)
        const ImVector<ImDrawVert>& v = window->DrawList->VtxBuffer;
        for (int i = 0; i + 3 < v.Size; ++i) {
            if (v[i].col == separator) {
                separators.emplace_back(v[i].pos.y, v[i].pos.x);
                i += 3; // one quad per separator line
                continue;
            }
            const auto found = glyphsByUv.find({v[i].uv.x, v[i].uv.y});
            if (found == glyphsByUv.end())
                continue;
            const ImFontGlyph& g = *found->second;
            if (v[i + 1].uv.x != g.U1 || v[i + 2].uv.x != g.U1 || v[i + 2].uv.y != g.V1 || v[i + 3].uv.y != g.V1)
                continue;
            rows[std::lround(v[i].pos.y - g.Y0)].emplace_back(v[i].pos.x - g.X0, static_cast<char>(g.Codepoint));
            i += 3;
        }

        std::vector<std::pair<float, Line>> lines;
        for (auto& [top, glyphs] : rows) {
            std::sort(glyphs.begin(), glyphs.end());
            const float left = glyphs.front().first;
            std::string text;
            for (const auto& [x, c] : glyphs) {
                text.resize(static_cast<size_t>(std::lround((x - left) / advance)), ' ');
                text += c;
            }
            const ImVec2 point(left + advance, static_cast<float>(top) + font->FontSize * 0.5f);
            lines.push_back({static_cast<float>(top), {text, point}});
        }
        for (const auto& [top, left] : separators)
            lines.push_back({top, {kSep, ImVec2(left, top)}});
        std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Line> result;
        for (auto& line : lines)
            result.push_back(std::move(line.second));
        return result;
    }

    static std::vector<std::string> Texts(const char* windowName)
    {
        std::vector<std::string> texts;
        for (const Line& line : Lines(windowName))
            texts.push_back(line.text);
        return texts;
    }

    // Where `text` is drawn in the window; fails the test when it is not.
    static ImVec2 PointOf(const char* windowName, const std::string& text)
    {
        for (const Line& line : Lines(windowName)) {
            if (line.text == text)
                return line.point;
        }
        ADD_FAILURE() << '"' << text << "\" is not in " << windowName;
        return ImVec2(-1.0f, -1.0f);
    }

    // Rests the pointer on a submenu's label until it has opened; returns
    // the submenu's lines.
    std::vector<std::string> OpenSubmenu(const char* label)
    {
        MenuFrames(3);
        ImGui::GetIO().MousePos = PointOf("##SideMenu", label);
        MenuFrames(3);
        return Texts("##Menu_00");
    }

    // Presses and releases the left button at point; after the release
    // frame, as the item that was clicked left things.
    void ClickAt(ImVec2 point)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = point;
        MenuFrames(1);
        io.MouseDown[0] = true;
        MenuFrames(1);
        io.MouseDown[0] = false;
        MenuFrames(1);
    }

    static void SetGpios(uint8_t gpios)
    {
        MocLumoMsg::UpdateDeviceInfo([gpios](MoMsg::Body::LumoInfo& info) { info.gpios = gpios; });
    }

    float mX = 0.0f;
    float mY = 0.0f;
};

// Where the toolbar sits, and whether the menu must open to its left / above.
struct PlaceCase {
    const char* name;
    float x;
    float y;
    bool leftOf;
    bool above;
};

class MenuPlaceTest : public MenuTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(MenuPlaceTest, OpensBesideTheToolbarInsideTheWorkArea)
{
    mX = GetParam().x;
    mY = GetParam().y;
    // The first frames learn the menu's size; then the place holds.
    MenuFrames(4);
    const ImGuiWindow* window = ImGui::FindWindowByName("##SideMenu");
    ASSERT_NE(window, nullptr);
    const ImVec2 size = window->Size;
    ASSERT_GT(size.x, kItem);
    ASSERT_GT(size.y, kItem);
    EXPECT_FLOAT_EQ(window->Pos.x, GetParam().leftOf ? mX - size.x : mX + kItem);
    EXPECT_FLOAT_EQ(window->Pos.y, GetParam().above ? mY - size.y : mY + kItem);
    EXPECT_GE(window->Pos.x, 0.0f);
    EXPECT_LE(window->Pos.x + size.x, kDisplayWidth);
    EXPECT_LE(window->Pos.y + size.y, kDisplayHeight);
    MenuFrames(1);
    EXPECT_FLOAT_EQ(window->Pos.x, GetParam().leftOf ? mX - size.x : mX + kItem) << "stays put";
}

INSTANTIATE_TEST_SUITE_P(Docks, MenuPlaceTest,
                         ::testing::Values(PlaceCase{"TopLeft", 0.0f, 0.0f, false, false},
                                           PlaceCase{"RightEdge", kWidth - kItem, 0.0f, true, false},
                                           PlaceCase{"BottomRight", kWidth - kItem, kHeight - kItem, true, true},
                                           PlaceCase{"BottomLeft", 0.0f, kHeight - kItem, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ContentsCase {
    const char* name;
    bool connected;
    bool debugShown;
    std::vector<std::string> lines;
};

class MenuContentsTest : public MenuTest, public ::testing::WithParamInterface<ContentsCase> {};

TEST_P(MenuContentsTest, ItemsAndSeparatorsInOrder)
{
    g_globals.connected = GetParam().connected;
    if (GetParam().debugShown)
        MocAction::smOnDebugDialog->IsShown = [] { return true; };
    MenuFrames(3);
    EXPECT_EQ(Texts("##SideMenu"), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(States, MenuContentsTest,
                         ::testing::Values(ContentsCase{"NotConnected",
                                                        false,
                                                        false,
                                                        {"Settings", kSep, "Connect to Lumo", kSep, "Tools",
                                                         "Send Keys to Target", kSep, "About...", kSep, "Exit"}},
                                           ContentsCase{"Connected",
                                                        true,
                                                        false,
                                                        {"Settings", kSep, "Connect to Lumo", kSep, "Tools", "Advanced",
                                                         "Send Keys to Target", kSep, "About...", kSep, "Exit"}},
                                           ContentsCase{"DebugShown",
                                                        false,
                                                        true,
                                                        {"Settings", kSep, "Connect to Lumo", kSep, "Tools",
                                                         "Send Keys to Target", kSep, "About...", kSep, "(Debug Only)",
                                                         kSep, "Exit"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MenuTest, SubmenusListTheirShownItems)
{
    EXPECT_EQ(OpenSubmenu("Tools"), (std::vector<std::string>{"Full Screen", "Take a Screenshot",
                                                              "Paste Text to Target", "Jiggle/Shake Mouse"}))
        << "no recorder loaded: recording is not offered";

    g_globals.connected = true;
    SetGpios(6);
    MocSettings::Get().atxControl.enabled = true;
    EXPECT_EQ(OpenSubmenu("Advanced"), (std::vector<std::string>{"UART terminal", "I/O Configuration", "ATX Power",
                                                                 kSep, "File Sharing (Virtual Disk)"}))
        << "no reset button configured";
    MocSettings::Get().atxControl.resetButton = true;
    EXPECT_EQ(OpenSubmenu("Advanced"), (std::vector<std::string>{"UART terminal", "I/O Configuration", "ATX Power",
                                                                 "ATX Reset", kSep, "File Sharing (Virtual Disk)"}));
}

struct SendKeysCase {
    const char* name;
    bool connected;
    std::vector<int> macros; // indexes with text
    std::vector<std::string> lines;
};

class MenuSendKeysTest : public MenuTest, public ::testing::WithParamInterface<SendKeysCase> {};

TEST_P(MenuSendKeysTest, ReleaseKeysFixedKeysAndDefinedMacros)
{
    g_globals.connected = GetParam().connected;
    for (int index : GetParam().macros)
        MocSettings::Get().macro.macro[static_cast<size_t>(index)] = "echo " + std::to_string(index);
    EXPECT_EQ(OpenSubmenu("Send Keys to Target"), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Macros, MenuSendKeysTest,
    ::testing::Values(SendKeysCase{"OnlyMacro3Connected", true, {2}, {"Ctrl-Alt", "Ctrl-Alt-Del", "Alt-F4", "Macro 3"}},
                      SendKeysCase{"Macro1And3Connected",
                                   true,
                                   {0, 2},
                                   {"Ctrl-Alt", "Ctrl-Alt-Del", "Alt-F4", kSep, "Macro 1", "Macro 3"}},
                      SendKeysCase{"Macro1NotConnected", false, {0}, {"Ctrl-Alt", "Ctrl-Alt-Del", "Alt-F4", "Macro 1"}},
                      SendKeysCase{"AllFiveConnected",
                                   true,
                                   {0, 1, 2, 3, 4},
                                   {"Ctrl-Alt", "Ctrl-Alt-Del", "Alt-F4", kSep, "Macro 1", "Macro 2", "Macro 3",
                                    "Macro 4", "Macro 5"}},
                      SendKeysCase{"NoneConnected", true, {}, {"Ctrl-Alt", "Ctrl-Alt-Del", "Alt-F4"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MenuTest, ChangedReleaseHotkeyRelabelsTheFirstSendKeysItem)
{
    for (auto& hotkey : MocSettings::Get().hotkeys) {
        if (hotkey.id == MocSettings::Hotkey::ReleaseCapture) {
            hotkey.scanCode = SDL_SCANCODE_F12;
            hotkey.SetModifiers(0x00000101); // Ctrl + Shift
        }
    }
    const auto lines = OpenSubmenu("Send Keys to Target");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Ctrl-Shift-F12");
}

// Choosing an item in the menu itself or in a submenu: the menu is gone
// after that very frame, and the work waits for the next DoActions.
TEST_F(MenuTest, ChoosingAnItemClosesTheMenuAndTheWorkRunsNextFrame)
{
    MenuFrames(3);
    const ImVec2 exit = PointOf("##SideMenu", "Exit");
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = exit;
    MenuFrames(1);
    io.MouseDown[0] = true;
    MenuFrames(1);
    EXPECT_TRUE(g_globals.menuOpen.load()) << "a press alone chooses nothing";
    io.MouseDown[0] = false;
    MenuFrames(1);
    EXPECT_FALSE(g_globals.menuOpen.load());
    EXPECT_TRUE(MocAction::smOnExitApp->IsPending());
    EXPECT_FALSE(g_globals.exitRequested.load()) << "clicking never runs the work";
    MocAction::DoActions();
    EXPECT_TRUE(g_globals.exitRequested.load());

    g_globals.connected = true;
    g_globals.menuOpen = true;
    OpenSubmenu("Tools");
    ClickAt(PointOf("##Menu_00", "Jiggle/Shake Mouse"));
    EXPECT_FALSE(g_globals.menuOpen.load());
    EXPECT_FALSE(g_globals.mouseJiggleActive.load());
    MocAction::DoActions();
    EXPECT_TRUE(g_globals.mouseJiggleActive.load());
}

TEST_F(MenuTest, DisabledItemsTakeNoClickAndShowNoTooltip)
{
    // Not connected: the screenshot cannot be taken.
    OpenSubmenu("Tools");
    ClickAt(PointOf("##Menu_00", "Take a Screenshot"));
    EXPECT_TRUE(g_globals.menuOpen.load());
    EXPECT_FALSE(MocAction::smOnScreenshot->IsPending());
    EXPECT_TRUE(Texts("##Tooltip_00").empty());
}

TEST_F(MenuTest, TooltipIsTheActionsTextForItsState)
{
    MenuFrames(3);
    ImGui::GetIO().MousePos = PointOf("##SideMenu", "Settings");
    MenuFrames(2);
    EXPECT_EQ(Texts("##Tooltip_00"), (std::vector<std::string>{"Change settings"}));

    // Connected: the item keeps its label; the tooltip tells the state.
    g_globals.connected = true;
    ImGui::GetIO().MousePos = PointOf("##SideMenu", "Connect to Lumo");
    MenuFrames(2);
    EXPECT_EQ(Texts("##Tooltip_00"), (std::vector<std::string>{"Disconnect from Lumo"}));
}

} // namespace
