#pragma once
// The firmware's control commands: `firmware info FILE | update FILE |
// embedded | status | storage status|continue|cancel`. update and embedded
// start what the About window's buttons start and answer when the worker has
// ended (the device back after its reboot, or the failure), with every
// progress text the dialog showed; storage continue/cancel are the
// storage-mode dialog's buttons. Main thread; nothing here blocks.

class MocControlDispatcher;

namespace MocControlFirmware {

// Main thread, from MocControlCommands::RegisterAll.
void Register(MocControlDispatcher& dispatcher);

} // namespace MocControlFirmware
