#pragma once
// Connects the layers at start-up: the lower layers (link engine, connection,
// capture, the text-box seam) reach the features and windows above them only
// through the hooks installed here. MocGlobals::Initialize calls it first;
// tests that drive the whole client without the window call it themselves.

namespace MocWiring {

// Main thread, before the link engine starts. May run again (tests).
void InstallHooks();
// The program's own text-box sink (the modal dialog), as InstallHooks sets
// it; for code that replaced the sink for a while. Any thread.
void InstallTextBoxSink();

} // namespace MocWiring
