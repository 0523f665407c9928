#pragma once
// Contents of the debug dialog: device commands and logging switches (tab
// "Lumo"), local debug flags (tab "Misc"). Main thread.

class MocDebugWindow {
public:
    // Draws one frame of the contents; always keeps the dialog open.
    static bool ShowDialogContents(bool first);
    static void ShowLumoTab();
    static void ShowMiscTab();
};
