#pragma once
// The program's log (MocLog) of a test process, written to one file in a
// private folder that lives as long as the process. Tests mark where their
// part starts (Size()) and read what was written after it.

#include <string>

namespace test_support {

class ProcessLog {
public:
    // Initialises MocLog once per process into <private folder>/<name>.log;
    // later calls do nothing. False when the folder or the log cannot be made.
    static bool Start(const std::string& name);
    // The folder of the log file; empty before Start.
    static const std::string& Dir();
    // Everything logged so far, zero bytes dropped.
    static std::string Text();
    static size_t Size() { return Text().size(); }
};

} // namespace test_support
