#pragma once
// Contents of the debug dialog. Main thread.

class MocDebugWindow {
public:
    // Draws one frame of the contents; false closes the dialog.
    static bool ShowDialogContents(bool first);
};
