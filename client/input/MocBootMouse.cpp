#include "MocBootMouse.h"

// Seams: the boot mouse and the jiggle arrive with the input subsystem; nothing is sent yet.
void MocBootMouse::OnBootMouseDisable(bool) {}

void MocBootMouse::JiggleMouse() {}

void MocBootMouse::OnBootMouseRequest() {}
