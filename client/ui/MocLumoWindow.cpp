#include "MocLumoWindow.h"

// Seam: the I/O configuration window arrives with the side-port work; nothing opens yet.
void MocLumoWindow::ShowDialog() {}
