#pragma once
// Boot-protocol mouse and mouse jiggle.
//
// Boot mouse: a target whose firmware setup drives USB in boot mode only
// understands the boot-protocol mouse. Switching it on reconfigures the
// target-side USB (USB off, 1 s, BootMouse on); switching it off reboots the
// Lumo, which comes back with it off, and the connection follows it. Both
// sequences run on one tracked worker thread (the 1 s pause, the wait for
// the user's answer and the 500 ms after the reboot never block the main
// thread or the link's read thread); Shutdown joins it at exit.
//
// The automatic disable (a device state record saying the target left boot
// mode while the boot mouse is on) runs at most once per connection: the
// state records that keep arriving until the connection ends do not start
// it again.
//
// Jiggle: one small movement per supervision tick while the user is idle
// (the caller checks the flag and the idle time). The movements go straight
// to the link and never refresh the last-input time; they carry no buttons,
// so nothing is ever left held on the target. Its statics belong to the
// timer thread.

#include <cstdint>
#include <functional>

class MocBootMouse {
public:
    // What the user interface does for this feature, installed at start-up
    // (client/core wires them). An empty hook counts as "no".
    struct Hooks {
        // Main thread: shows the question whether to leave desktop
        // integration; calls answer exactly once on the main thread (true
        // only for " Yes "; closing the dialog counts as no).
        std::function<void(std::function<void(bool yes)> answer)> askLeaveDesktopIntegration;
    };
    static void SetHooks(Hooks hooks);

    // Toggles the boot-protocol mouse (action and hotkey, main thread).
    static void OnBootMouseRequest();
    // Starts the enable sequence on the worker; false while the worker runs.
    static bool OnBootMouseEnable();
    // Starts the disable sequence on the worker (RebootLumo, 500 ms, end of
    // the connection, reconnection once the device is back); notify adds the
    // notice at the end. False while the worker runs.
    static bool OnBootMouseDisable(bool notify);
    // The device state handler's check (link read thread): the target left
    // boot mode while the boot mouse is on. Once per connection.
    static void OnDeviceStateChanged();
    // Whether a sequence is running on the worker. Any thread.
    static bool IsBusy();
    // Stops waiting and joins the worker (exit, main thread).
    static void Shutdown();

    // One jiggle movement (supervision timer thread).
    static void JiggleMouse();
    // Jiggle state back to its start (tests).
    static void ResetJiggleForTesting();
};
