/*
 * Tests the loop's frame pacing and input routing. `IsFrameDue` takes the time, link and video
 * state, refresh rate and a deadline by reference; it returns whether to draw and may move the
 * deadline. `IsWithheldNavigationKey` picks out the SDL key events that are held back.
 */
#include "MocApplication.h"

#include <gtest/gtest.h>

namespace {

// One table row: `deadline` goes into the call by reference, and `expectDeadline` is what it must
// read afterwards.
struct PacingCase {
    const char* name;
    uint64_t now;
    bool connected;
    bool videoWaiting;
    int refreshRate;
    uint64_t deadline;
    bool expectDue;
    uint64_t expectDeadline;
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const PacingCase& c, std::ostream* os)
{
    *os << c.name;
}

class PacingTest : public testing::TestWithParam<PacingCase> {};

TEST_P(PacingTest, DecidesFrameAndNextDeadline)
{
    const PacingCase& c = GetParam();
    // A copy is taken because the parameter is const and the call writes the deadline through its
    // reference.
    uint64_t deadline = c.deadline;
    EXPECT_EQ(MocApplication::Pacing::IsFrameDue(c.now, c.connected, c.videoWaiting, c.refreshRate, deadline),
              c.expectDue);
    EXPECT_EQ(deadline, c.expectDeadline);
}

// A waiting video frame renders even when the deadline is far off; "VideoFrameRendersAtOnce" goes
// from deadline 5000 to 1048. Cases that are not yet due leave the deadline as it was. A rate of
// zero or below gives 1000 or 3000 ms, never a division fault.
INSTANTIATE_TEST_SUITE_P(Loop, PacingTest,
                         testing::Values(PacingCase{"IdleDue", 1000, false, false, 60, 1000, true, 1033},
                                         PacingCase{"IdleNotYet", 1000, false, false, 60, 1001, false, 1001},
                                         PacingCase{"IdleIgnoresVideo", 1000, false, true, 60, 1010, false, 1010},
                                         PacingCase{"VideoFrameRendersAtOnce", 1000, true, true, 60, 5000, true, 1048},
                                         PacingCase{"VideoFrameAt30", 1000, true, true, 30, 0, true, 1099},
                                         PacingCase{"ConnectedFallbackDue", 2000, true, false, 60, 2000, true, 2016},
                                         PacingCase{"ConnectedFallbackNotYet", 2000, true, false, 60, 2001, false,
                                                    2001},
                                         PacingCase{"RateZeroDoesNotDivideByZero", 2000, true, false, 0, 0, true, 3000},
                                         PacingCase{"NegativeRateTreatedAsOne", 2000, true, true, -5, 0, true, 5000}),
                         [](const testing::TestParamInfo<PacingCase>& info) { return info.param.name; });

TEST(PacingTest, TwoFramesFiveMillisecondsApartRenderTwice)
{
    uint64_t deadline = 0;
    // Each frame with video waiting is due at once, so 100 and 105 both draw, and the second sets
    // the deadline to 153. At 106 there is no video and 153 has not come, so nothing is drawn.
    EXPECT_TRUE(MocApplication::Pacing::IsFrameDue(100, true, true, 60, deadline));
    EXPECT_TRUE(MocApplication::Pacing::IsFrameDue(105, true, true, 60, deadline));
    EXPECT_FALSE(MocApplication::Pacing::IsFrameDue(106, true, false, 60, deadline));
}

TEST(EventRoutingTest, WithholdsOnlyFocusMovingKeys)
{
    const SDL_Scancode withheld[] = {SDL_SCANCODE_RETURN,   SDL_SCANCODE_TAB,    SDL_SCANCODE_RIGHT,
                                     SDL_SCANCODE_LEFT,     SDL_SCANCODE_DOWN,   SDL_SCANCODE_UP,
                                     SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_RETURN2};
    // Key-down and key-up are treated alike: the eight scancodes listed are held back, while
    // letters, Escape and text-input events are not.
    for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
        SDL_Event event{};
        event.type = type;
        for (SDL_Scancode code : withheld) {
            event.key.keysym.scancode = code;
            EXPECT_TRUE(MocApplication::IsWithheldNavigationKey(event)) << code;
        }
        event.key.keysym.scancode = SDL_SCANCODE_A;
        EXPECT_FALSE(MocApplication::IsWithheldNavigationKey(event));
        event.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
        EXPECT_FALSE(MocApplication::IsWithheldNavigationKey(event));
    }
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    EXPECT_FALSE(MocApplication::IsWithheldNavigationKey(text));
}

} // namespace
