// Corner notifications driven through whole Dear ImGui frames on a fake clock:
// fading, expiry, the six visible places, placement and mouse input.

#include "ImGuiHeadless.h"
#include "MocNotifications.h"
#include "MocClock.h"
#include "NotificationsTestClock.h"

#include <cstring>
#include <string>

namespace {

class NotificationsTest : public ImGuiHeadless {
protected:
    void SetUp() override
    {
        ImGuiHeadless::SetUp();
        // The fake clock is set before Render, so anything still queued is stamped at 1000 ms like
        // the new toasts.
        FakeToastClock::Install(1000);
        Render(); // drains anything queued by an earlier test
        // Cleared after the drain so every test starts with no toasts on the list.
        ImGui::notifications.clear();
    }

    void TearDown() override
    {
        ImGui::notifications.clear();
        // Puts the program's clock back on SDL for tests that don't install the fake one.
        MocClock::UseSdl();
        ImGuiHeadless::TearDown();
    }

    void Render(int frames = 1)
    {
        for (int i = 0; i < frames; ++i) {
            Frame([] { ImGui::RenderNotifications(); });
        }
    }

    static ImGuiWindow* Toast(int index)
    {
        // The index is a place on screen, not a toast's identity: when the first toast expires,
        // the next one takes over "##toast0".
        const std::string name = "##toast" + std::to_string(index);
        return ImGui::FindWindowByName(name.c_str());
    }

    static bool Drawn(int index)
    {
        ImGuiWindow* window = Toast(index);
        // A window left over from an earlier frame exists but is not Active, so only a toast
        // submitted in this frame counts as drawn.
        return window != nullptr && window->Active;
    }
};

struct OpacityCase {
    int elapsedMs;
    float opacity; // negative: the toast is gone
};

class ToastOpacityTest : public NotificationsTest, public ::testing::WithParamInterface<OpacityCase> {};

TEST_P(ToastOpacityTest, FadesInHoldsFadesOutAndExpires)
{
    const OpacityCase& param = GetParam();
    ImGui::InsertNotification(ImGuiToast(ImGuiToastType::Success, 4000, "%s", "saved"));
    Render(); // appended at 1000 ms, the toast's creation time
    FakeToastClock::Set(1000 + param.elapsedMs);
    Render();

    if (param.opacity < 0.0f) {
        EXPECT_TRUE(ImGui::notifications.empty());
        EXPECT_FALSE(Drawn(0));
        return;
    }
    ASSERT_EQ(ImGui::notifications.size(), 1u);
    // Fade in over 150 ms up to 0.8, hold until dismiss time plus 150 ms, then fade out over 150
    // ms. For 4225, 75 ms into the fade-out: 0.8 × (1 − 75/150) = 0.4. At 4301 the toast is gone.
    EXPECT_NEAR(ImGui::GetToastOpacity(param.elapsedMs, 4000), param.opacity, 1e-6);
    ASSERT_TRUE(Drawn(0));
    // The window background carries the opacity as its alpha; a fully
    // transparent background is not drawn at all.
    const ImU32 backgroundRgb = ImGui::GetColorU32(ImGuiCol_WindowBg) & ~IM_COL32_A_MASK;
    const ImDrawList* drawList = Toast(0)->DrawList;
    int backgroundAlpha = -1;
    for (const ImDrawVert& vertex : drawList->VtxBuffer) {
        if ((vertex.col & ~IM_COL32_A_MASK) == backgroundRgb) {
            backgroundAlpha = static_cast<int>((vertex.col >> IM_COL32_A_SHIFT) & 0xFF);
            break;
        }
    }
    if (param.opacity == 0.0f) {
        EXPECT_EQ(backgroundAlpha, -1);
    } else {
        // Within one step of the expected byte: 0.4 gives about 102, 0.8 about 204.
        EXPECT_NEAR(backgroundAlpha, param.opacity * 255.0f, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(FourSecondToast, ToastOpacityTest,
                         ::testing::Values(OpacityCase{0, 0.0f}, OpacityCase{75, 0.4f}, OpacityCase{150, 0.8f},
                                           OpacityCase{151, 0.8f}, OpacityCase{4150, 0.8f}, OpacityCase{4225, 0.4f},
                                           OpacityCase{4300, 0.0f}, OpacityCase{4301, -1.0f}));

TEST_F(NotificationsTest, SixOfEightAreDrawnAndTheSeventhFollowsTheFirst)
{
    // Only the first toast lasts 1000 ms; the rest last 5000, so the first expires alone.
    ImGui::InsertNotification(ImGuiToast(ImGuiToastType::Info, 1000, "%s", "toast 1"));
    for (int i = 2; i <= 8; ++i) {
        ImGui::InsertNotification(ImGuiToast(ImGuiToastType::Info, 5000, "toast %d", i));
    }
    Render(3);
    ASSERT_EQ(ImGui::notifications.size(), 8u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(Drawn(i)) << i;
    }
    // No window was ever made for a seventh place.
    EXPECT_EQ(Toast(6), nullptr);

    // Stacked upwards from the bottom-right corner, 20 px in, 10 px apart.
    const ImGuiWindow* first = Toast(0);
    // The first toast's right and bottom edges sit 20 px inside the display's corner.
    EXPECT_FLOAT_EQ(first->Pos.x + first->Size.x, kDisplayWidth - 20.0f);
    EXPECT_FLOAT_EQ(first->Pos.y + first->Size.y, kDisplayHeight - 20.0f);
    for (int i = 1; i < 6; ++i) {
        const ImGuiWindow* below = Toast(i - 1);
        const ImGuiWindow* window = Toast(i);
        EXPECT_FLOAT_EQ(window->Pos.x + window->Size.x, kDisplayWidth - 20.0f) << i;
        // Each toast's bottom edge is 10 px above the top of the one below it.
        EXPECT_FLOAT_EQ(window->Pos.y + window->Size.y, below->Pos.y - 10.0f) << i;
    }

    // The first toast lives 1000 + 150 + 150 = 1300 ms, so 1301 ms after its creation it has
    // expired while the others hold.
    FakeToastClock::Set(1000 + 1301);
    Render(2);
    ASSERT_EQ(ImGui::notifications.size(), 7u);
    EXPECT_STREQ(ImGui::notifications[0].content, "toast 2");
    // "toast 7" moves up into the sixth place; "toast 8" stays listed but not drawn.
    EXPECT_STREQ(ImGui::notifications[5].content, "toast 7");
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(Drawn(i)) << i;
    }
    EXPECT_EQ(Toast(6), nullptr);
}

TEST_F(NotificationsTest, ToastWithoutButtonLetsClicksThrough)
{
    ImGui::InsertNotification(ImGuiToast(ImGuiToastType::Warning, 5000, "%s", "no button"));
    Render(3);
    ImGuiWindow* window = Toast(0);
    ASSERT_NE(window, nullptr);
    // Without a button the window takes no mouse input, so hovering its centre leaves it not
    // hovered.
    EXPECT_NE(window->Flags & ImGuiWindowFlags_NoMouseInputs, 0);

    ImGui::GetIO().MousePos = window->Rect().GetCenter();
    Render();
    EXPECT_NE(Context().HoveredWindow, window);
}

TEST_F(NotificationsTest, ToastWithButtonTakesTheClick)
{
    int presses = 0;
    ImGuiToast toast(ImGuiToastType::Info, 5000, "%s", "update available");
    toast.SetButton("Open", [&presses] { ++presses; });
    ImGui::InsertNotification(toast);
    Render(3);
    ImGuiWindow* window = Toast(0);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Flags & ImGuiWindowFlags_NoMouseInputs, 0);

    // The button is the last item: bottom-left inside the window padding.
    const ImVec2 padding = ImGui::GetStyle().WindowPadding;
    // 3 px inside the padded bottom-left corner, where the last item, the button, is drawn.
    const ImVec2 onButton(window->Pos.x + padding.x + 3.0f, window->Pos.y + window->Size.y - padding.y - 3.0f);
    Click(onButton, [] { ImGui::RenderNotifications(); });
    EXPECT_EQ(presses, 1);
}

TEST_F(NotificationsTest, TextIsDataAndCutToTheBuffer)
{
    const std::string hostile = "100%s %n %x";
    // This constructor takes no dismiss time; the text goes in only through "%s", so its %
    // sequences are copied as they stand.
    ImGuiToast literal(ImGuiToastType::Error, "%s", hostile.c_str());
    EXPECT_EQ(std::string(literal.content), hostile);
    EXPECT_EQ(literal.dismissTime, ImGuiToast::kDefaultDismissTimeMs);
    EXPECT_EQ(literal.title[0], '\0');

    const std::string longText(5000, 'x');
    ImGuiToast cut(ImGuiToastType::Error, 4000, "%s", longText.c_str());
    // 5000 characters are cut to the buffer's size minus one, the last byte holding the
    // terminator.
    EXPECT_EQ(std::strlen(cut.content), ImGuiToast::kTextSize - 1);
    EXPECT_EQ(cut.dismissTime, 4000);
}

} // namespace
