#pragma once
// Boot-protocol mouse and mouse jiggle.

class MocBootMouse {
public:
    static void OnBootMouseDisable(bool notify);
    // One jiggle movement (supervision timer).
    static void JiggleMouse();
};
