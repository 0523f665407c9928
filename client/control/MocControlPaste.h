#pragma once
// Typing on the target from the control socket: `paste TEXT`, `paste --file
// FILE` and `macro N`. paste hands the text to the same SendText that the
// clipboard action calls (no Enter after it); macro clicks the macro's
// action (MocAction), as its toolbar button M1..M5 does. Each call is
// answered once its paste has gone out to the link (every chunk or report
// sent), or has been stopped; the main loop polls for that and never waits.

class MocControlDispatcher;

namespace MocControlPaste {

// Main thread, from MocControlCommands::RegisterAll.
void Register(MocControlDispatcher& dispatcher);

} // namespace MocControlPaste
