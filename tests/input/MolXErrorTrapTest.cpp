// X errors during a trapped look-up are recorded, not fatal; errors on other
// connections still reach the handler installed before the trap.
#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool, ...) would break its templates.
#include "PrivateXServer.h"
#include "xkb/MolXErrorTrap.h"

#include <X11/XKBlib.h>

namespace {

int s_foreignErrors = 0;
int CountingHandler(Display*, XErrorEvent*)
{
    ++s_foreignErrors;
    return 0;
}

constexpr Atom kNoSuchAtom = 0x1FFFFFFF;

class HidKeyMapXErrorTrap : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(mServer.Start(&error)) << error;
    }
    test_support::PrivateXServer mServer;
};

TEST_F(HidKeyMapXErrorTrap, ProtocolErrorOnWatchedDisplayIsRecorded)
{
    // Xlib's default handler would end the process on this error.
    XSetErrorHandler(nullptr);
    MolXErrorTrap trap;
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    trap.Watch(display);
    EXPECT_EQ(XGetAtomName(display, kNoSuchAtom), nullptr);
    EXPECT_TRUE(trap.ErrorSeen());
    EXPECT_EQ(trap.LastErrorCode(), BadAtom);
    EXPECT_FALSE(trap.IoErrorSeen());
    XCloseDisplay(display);
}

TEST_F(HidKeyMapXErrorTrap, ErrorsOnOtherDisplaysGoToThePreviousHandlerWhichIsRestored)
{
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XSetErrorHandler(&CountingHandler);
    s_foreignErrors = 0;
    {
        MolXErrorTrap trap;
        Display* watched = XOpenDisplay(nullptr);
        ASSERT_NE(watched, nullptr);
        trap.Watch(watched);
        EXPECT_EQ(XGetAtomName(other, kNoSuchAtom), nullptr);
        EXPECT_EQ(s_foreignErrors, 1);
        EXPECT_FALSE(trap.ErrorSeen());
        XCloseDisplay(watched);
    }
    EXPECT_EQ(XSetErrorHandler(nullptr), &CountingHandler);
    XCloseDisplay(other);
}

TEST_F(HidKeyMapXErrorTrap, LostServerDoesNotEndTheProcess)
{
    MolXErrorTrap trap;
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    trap.Watch(display);
    mServer.Stop(); // the server is gone; the next round trip breaks the connection
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    XSync(display, False);
    EXPECT_TRUE(trap.IoErrorSeen());
    if (xkb)
        XkbFreeKeyboard(xkb, 0, True);
    XCloseDisplay(display);
}

} // namespace
