#pragma once
// Contents of the "About..." dialog. Main thread.

// Draws one frame of the contents; false closes the dialog.
bool MocAboutDialogShowContents(bool first);
