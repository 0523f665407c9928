#pragma once
// The program's control commands (status, connect, disconnect, keys, mouse,
// wait-status). Each runs on the main thread through the code a click runs:
// connect and disconnect click the toolbar's actions (MocAction) and then
// watch the connection (MocLumoDevice) from the main loop until the work is
// done; keys and mouse go out through the capture's report path
// (MocHidCapture) as the side menu's "Send Keys to Target" does. A command
// that has to wait leaves a poll function with its call and never blocks.
//
// Every later feature registers its commands here, beside a CommandSpec in
// MocControlProtocol (what lumo-ctl offers) and a section in docs/control.md.

#include <string>

class MocControlDispatcher;

class MocControlCommands {
public:
    // Main thread, once the actions exist (MocAction::Initialize).
    static void RegisterAll(MocControlDispatcher& dispatcher);

    // Every modal text box the link and the connection show also comes here
    // (any thread), so that a failed connect answers with what the user saw.
    static void NoteTextBox(const std::string& title, const std::string& text);
};
