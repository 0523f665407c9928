#pragma once
// The "Settings" window. Main thread.

class MocSettingsWindow {
public:
    static void ShowDialog();
};
