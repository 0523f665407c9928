#include "MocScreenSnapshot.h"

// Seam: screenshots arrive with their own work; nothing is armed or written yet.
void MocScreenSnapshot::TakeSnapshot() {}
