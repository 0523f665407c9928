#pragma once
// Side-port pins and ATX control.

#include <string>

class MocLumoSideGpio {
public:
    class AtxControl {
    public:
        static void SetupPins();
        static void UpdateLedStates();
        // Push the ATX power or reset switch (actions, main thread).
        static void PushPowerButton();
        static void PushResetButton();
    };
    // Levels of GPIO 3..0: 'H' high, 'L' low, '-' unknown.
    static std::string GetLevelsString();
};
