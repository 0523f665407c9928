#include "MocFirmware.h"

// Seam: the embedded-firmware offer arrives with the firmware subsystem; nothing is offered yet.
void MocFirmware::CheckUpdateFromEmbedded() {}
