#pragma once
// One user command shared by menus, toolbar and hotkeys. Main thread only.

class MocAction {
public:
    static void Initialize();
    // Runs the work that actions queued since the last frame.
    static void DoActions();
};
