#include "MocAboutDialog.h"

// Seam: the About contents arrive with the about window work; until then the
// dialog closes in its first frame, showing nothing.
bool MocAboutDialogShowContents(bool)
{
    return false;
}
