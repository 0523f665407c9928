#pragma once
// The device's own log lines (LumoLog, type 300) reach the LumoDevice log
// channel through the link engine's handler table.

namespace MocLumoLogHandler {

// Adds (or replaces, so it may run again) the handler for type 300. Any
// thread; the handler runs on the port's read thread.
void Register();

} // namespace MocLumoLogHandler
