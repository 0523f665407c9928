#pragma once
// The "I/O Configuration" window of the side port. Main thread.

class MocLumoWindow {
public:
    static void ShowDialog();
};
