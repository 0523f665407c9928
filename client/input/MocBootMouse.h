#pragma once
// Boot-protocol mouse and mouse jiggle.

class MocBootMouse {
public:
    static void OnBootMouseDisable(bool notify);
    // Toggles the boot-protocol mouse (action and hotkey, main thread).
    static void OnBootMouseRequest();
    // One jiggle movement (supervision timer).
    static void JiggleMouse();
};
