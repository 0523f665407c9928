#include "MocSettingsWindow.h"

// Seam: the settings window arrives with its own work; nothing opens yet.
void MocSettingsWindow::ShowDialog() {}
