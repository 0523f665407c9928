#pragma once
// The virtual disk's control commands: `vdisk status|mount|unmount|ls|put|get`.
// Each runs on the main thread through what the virtual disk dialog runs:
// mount and unmount start the same worker as its button (the host view
// closed before a mount, reopened after an unmount), copies go through the
// copy runner. A command that has to wait for a worker leaves a poll
// function and never blocks. Volume commands are refused while the disk is
// mounted on the target (the dialog greys its lists then) and answer "busy"
// while a copy or a mount/unmount is running.

class MocControlDispatcher;

namespace MocControlVdisk {

// Main thread, from MocControlCommands::RegisterAll.
void Register(MocControlDispatcher& dispatcher);

} // namespace MocControlVdisk
