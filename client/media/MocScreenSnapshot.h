#pragma once
// Saves the next captured frame as a PNG file. Main thread.

class MocScreenSnapshot {
public:
    // Arms a screenshot of the next frame.
    static void TakeSnapshot();
};
