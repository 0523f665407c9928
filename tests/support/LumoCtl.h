#pragma once
// lumo-ctl from this build, run against a program's control socket the way a
// user's script runs it.

#include "ChildProcess.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

namespace test_support {

struct CtlResult : CapturedRun {
    // The reply lumo-ctl printed; a discarded value when it printed none.
    nlohmann::json Json() const { return nlohmann::json::parse(out, nullptr, false); }
};

// Runs LUMO_BINARY_DIR/tools/lumo-ctl/lumo-ctl --socket SOCKET, then options
// (for example a --timeout), then words; its output captured in folder.
inline CtlResult RunLumoCtl(const std::string& socket, const std::vector<std::string>& words, const std::string& folder,
                            int timeoutMs, const std::vector<std::string>& options = {})
{
    const char* binaryDir = std::getenv("LUMO_BINARY_DIR");
    std::vector<std::string> argv = {std::string(binaryDir ? binaryDir : ".") + "/tools/lumo-ctl/lumo-ctl", "--socket",
                                     socket};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), words.begin(), words.end());
    CtlResult result;
    static_cast<CapturedRun&>(result) = RunCaptured(argv, folder, timeoutMs);
    return result;
}

} // namespace test_support
