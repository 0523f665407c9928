#pragma once
// A private Xvfb for one test: it picks a free display number itself
// (-displayfd), so tests in parallel never share or race for a server.

#include <string>
#include <sys/types.h>

namespace test_support {

class PrivateXServer {
public:
    PrivateXServer() = default;
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // Starts Xvfb with one screen of this geometry ("WxHxDepth") and sets
    // DISPLAY to it. False with *error on failure.
    bool Start(std::string* error, const std::string& screen = "640x480x24");
    // Kills the server and waits for it.
    void Stop();
    // Runs setxkbmap with `args` against this server; true on exit code 0.
    bool SetKeyboardMap(const std::string& args) const;

    const std::string& DisplayName() const { return mDisplayName; }

private:
    pid_t mPid = -1;
    std::string mDisplayName;
};

} // namespace test_support
