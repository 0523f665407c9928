// Mouse jiggle on the supervision tick, driven by the manual clock over a
// real link to the simulator (the test thread stands in for the timer
// thread), and the boot mouse's enable sequence with the user's answer.

#include "HeadlessImGui.h"
#include "LinkTestFixture.h"
#include "MocBootMouse.h"
#include "MocMainTimer.h"
#include "MocNotifications.h"
#include "MocUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using linktest::LinkFixture;
using test_support::WaitUntil;

struct Move {
    int buttons;
    int x;
    int y;
};

std::vector<Move> MouseMoves(const std::vector<lumosim::Received>& messages)
{
    std::vector<Move> moves;
    for (const auto& m : messages) {
        if (m.frame.type == lumosim::kMouse && m.frame.body.size() >= 3) {
            moves.push_back({m.frame.body[0], static_cast<int8_t>(m.frame.body[1]),
                             static_cast<int8_t>(m.frame.body[2])});
        }
    }
    return moves;
}

std::vector<std::vector<uint8_t>> TargetConfigBodies(const std::vector<lumosim::Received>& messages)
{
    std::vector<std::vector<uint8_t>> bodies;
    for (const auto& m : messages) {
        if (m.frame.type == lumosim::kTargetConfig)
            bodies.push_back(m.frame.body);
    }
    return bodies;
}

class Jiggle : public LinkFixture {
protected:
    void SetUp() override
    {
        LinkFixture::SetUp();
        StartLink();
        g_globals.lumoInfoUid = 1; // the device information is there: 1000 ms ticks
        g_globals.debugDoNotPing = true;
        MocBootMouse::ResetJiggleForTesting();
    }
    void TearDown() override
    {
        g_globals.mouseJiggleActive = false;
        g_globals.lumoInfoUid = 0;
        g_globals.debugDoNotPing = false;
        MocSettings::Get().general = MocSettings::General{};
        LinkFixture::TearDown();
    }
};

TEST_F(Jiggle, MovesOnlyWhileIdleInEachModeAndNeverRefreshesTheLastInput)
{
    struct Case {
        const char* name;
        int32_t mode;
        int32_t step;         // as the settings file may hold it
        int32_t idleSeconds;  // "mouseJiggle.idleSecondsToResume"
        bool active;          // the jiggle flag
        int ticks;            // one per second of the manual clock
        int inputAtTick;      // the user types at this tick (-1: never)
        int32_t expectedStep; // the step the movements use
    };
    const Case cases[] = {
        {"simple, defaults", 0, 5, 10, true, 30, -1, 5},
        {"simple, a key press at tick 15 pauses it", 0, 5, 10, true, 40, 15, 5},
        {"simple, step out of range is clamped", 0, 200, 5, true, 12, -1, 50},
        {"random, forty moves", 1, 5, 5, true, 45, -1, 5},
        {"random, wide step", 1, 50, 5, true, 45, -1, 50},
        {"other mode sends nothing", 7, 5, 5, true, 20, -1, 5},
        {"flag off sends nothing", 0, 5, 5, false, 20, -1, 5},
    };
    MocSettings& settings = MocSettings::Get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MocBootMouse::ResetJiggleForTesting();
        settings.general.mouseJiggleMode = c.mode;
        settings.general.mouseJiggleStep = c.step;
        settings.general.mouseJiggleIdleSecondsToResume = c.idleSeconds;
        g_globals.mouseJiggleActive = c.active;
        MocClock::UseManual(5'000'000);
        g_globals.lastInputTicks = MocClock::Now();
        SyncOutput();
        sim->ClearRecord();

        // The expected count, from the idle rule: a tick moves when more
        // than idleSeconds have passed since the last input.
        int expected = 0;
        uint64_t lastInput = MocClock::Now();
        for (int tick = 1; tick <= c.ticks; ++tick) {
            MocClock::Advance(1000);
            if (tick == c.inputAtTick) {
                lastInput = MocClock::Now();
                g_globals.lastInputTicks = lastInput;
            }
            const bool moves = c.active && (c.mode == 0 || c.mode == 1) &&
                               MocClock::Now() - lastInput > static_cast<uint64_t>(c.idleSeconds) * 1000;
            expected += moves ? 1 : 0;
            EXPECT_EQ(MocMainTimer::OnTimerEvent(), 1000u);
        }
        EXPECT_EQ(g_globals.lastInputTicks.load(), lastInput) << "a jiggle refreshed the last-input time";
        SyncOutput();
        const std::vector<Move> moves = MouseMoves(sim->Messages());
        ASSERT_EQ(static_cast<int>(moves.size()), expected);
        for (const Move& m : moves)
            EXPECT_EQ(m.buttons, 0) << "a jiggle holds a button";

        if (c.mode == 0) {
            for (size_t i = 0; i < moves.size(); ++i) {
                EXPECT_EQ(moves[i].x, (i % 2 == 0 ? -1 : 1) * c.expectedStep) << "move " << i;
                EXPECT_EQ(moves[i].y, 0);
            }
        } else if (c.mode == 1) {
            ASSERT_GE(moves.size(), 40u);
            int sumX = 0;
            int sumY = 0;
            for (size_t i = 0; i < 40; ++i) {
                const Move& m = moves[i];
                EXPECT_TRUE(m.x == 0 || m.y == 0) << "move " << i << " is not along one axis";
                EXPECT_LE(std::abs(m.x) + std::abs(m.y), 2 * c.expectedStep) << "move " << i;
                if (i >= 20) {
                    EXPECT_EQ(m.x, -moves[i - 20].x) << "move " << i << " does not undo move " << i - 20;
                    EXPECT_EQ(m.y, -moves[i - 20].y) << "move " << i << " does not undo move " << i - 20;
                }
                sumX += m.x;
                sumY += m.y;
            }
            EXPECT_EQ(sumX, 0);
            EXPECT_EQ(sumY, 0);
        }
    }
}

// The enable sequence with the desktop-integration question answered by a
// stand-in for the dialog: yes switches the mode and configures the
// target's USB (off, then the boot mouse on); no changes nothing.
TEST_F(Jiggle, BootMouseEnableFollowsTheAnswerToTheInteractionModeQuestion)
{
    struct Case {
        const char* name;
        int32_t mode; // "desktopIntergration" before
        bool answer;  // the user's answer, when asked
        bool asked;
        bool enabled;
        int32_t modeAfter;
        const char* notice; // the Info notification at the end; empty: none
    };
    const Case cases[] = {
        {"capture/release: no question", 0, false, false, true, 0, "Boot Mouse is enabled."},
        {"desktop integration, yes", 1, true, true, true, 0,
         "Boot Mouse is enabled.\nInteraction mode has been changed to Capture/Release."},
        {"desktop integration, no", 1, false, true, false, 1, ""},
    };
    test_support::HeadlessImGui imgui;
    // The notifications the worker raised, as the next frame lists them.
    auto takeNotices = [] {
        ImGui::NewFrame();
        ImGui::RenderNotifications();
        ImGui::Render();
        std::vector<std::string> texts;
        for (const ImGuiToast& toast : ImGui::notifications)
            texts.push_back(toast.content);
        ImGui::notifications.clear();
        return texts;
    };
    takeNotices();
    MocSettings& settings = MocSettings::Get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.hidCapture.desktopIntergration = c.mode;
        MocLumoMsg::UpdateDeviceInfo([](MoMsg::Body::LumoInfo& info) { info.features = 0; });
        bool asked = false;
        MocBootMouse::SetHooks({.askLeaveDesktopIntegration = [&](std::function<void(bool)> answer) {
            asked = true;
            answer(c.answer); // as the dialog's close does, on the asking thread here
        }});
        SyncOutput();
        sim->ClearRecord();
        ASSERT_TRUE(MocBootMouse::OnBootMouseEnable());
        ASSERT_TRUE(WaitUntil([] { return !MocBootMouse::IsBusy(); }, 10000));
        SyncOutput();
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(settings.hidCapture.desktopIntergration, c.modeAfter);
        EXPECT_EQ(MocUtils::IsUsbBootMouseEnabled(), c.enabled);
        const auto bodies = TargetConfigBodies(sim->Messages());
        if (c.enabled) {
            const std::vector<std::vector<uint8_t>> expected = {{0, 0}, {5, 1}};
            EXPECT_EQ(bodies, expected);
            EXPECT_NE(sim->GetIdentity().features & (1u << 7), 0u) << "the simulator did not switch its boot mouse on";
        } else {
            EXPECT_TRUE(bodies.empty());
        }
        const std::vector<std::string> notices = takeNotices();
        if (c.notice[0] != '\0') {
            EXPECT_EQ(notices, std::vector<std::string>({c.notice}));
        } else {
            EXPECT_TRUE(notices.empty());
        }
    }
    MocBootMouse::SetHooks({});
    MocLumoMsg::ResetDeviceRecords();
    settings.hidCapture.desktopIntergration = 1;
}

} // namespace
