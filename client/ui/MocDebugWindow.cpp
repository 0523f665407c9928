#include "MocDebugWindow.h"

// Seam: the debug contents arrive with the debug window work; until then the
// dialog closes in its first frame, showing nothing.
bool MocDebugWindow::ShowDialogContents(bool)
{
    return false;
}
