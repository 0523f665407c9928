#pragma once
// Contents of the "About..." dialog: the maker's pages (placeholders until
// configured), versions, the device's name and serial number, the firmware
// updates (embedded image, a picked .ufw file) and the log folder. Main thread.

// Draws one frame of the contents; always keeps the dialog open.
bool MocAboutDialogShowContents(bool first);
