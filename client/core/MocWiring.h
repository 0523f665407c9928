#pragma once
// Connects the layers at start-up: the lower layers (link engine, connection,
// capture, the text-box seam) reach the features and windows above them only
// through the hooks installed here. MocGlobals::Initialize calls it first;
// tests that drive the whole client without the window call it themselves.

namespace MocWiring {

// Main thread, before the link engine starts. May run again (tests).
void InstallHooks();

} // namespace MocWiring
