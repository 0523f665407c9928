#include "MocLumoSideGpio.h"

// Seams: the side port arrives with its own subsystem; pins are neither set up
// nor read yet, so every level is unknown.
void MocLumoSideGpio::AtxControl::SetupPins() {}

void MocLumoSideGpio::AtxControl::UpdateLedStates() {}

void MocLumoSideGpio::AtxControl::PushPowerButton() {}

void MocLumoSideGpio::AtxControl::PushResetButton() {}

std::string MocLumoSideGpio::GetLevelsString()
{
    return "----";
}
