/*
 * Starts Xvfb with a pipe on descriptor 3 for -displayfd, reads the display number Xvfb writes
 * there, and sets DISPLAY for this process; Stop and the destructor kill and reap the server.
 */
#include "PrivateXServer.h"

#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

namespace test_support {

PrivateXServer::~PrivateXServer()
{
    Stop();
}

bool PrivateXServer::Start(std::string* error, const std::string& screen)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = "pipe failed";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 leaves the new descriptor 3 without O_CLOEXEC, so Xvfb keeps it while the pipe's own
    // ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    mPid = Spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", screen}, {}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, read sees end of file if Xvfb exits without writing.
    close(fds[1]);
    if (mPid < 0) {
        close(fds[0]);
        *error = "cannot start Xvfb";
        return false;
    }
    // Xvfb writes the number once it accepts connections.
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    // Each poll waits up to 30 s; a time-out, an error or end of file ends the loop, as does the
    // first newline.
    while (number.find('\n') == std::string::npos && poll(&pfd, 1, 30000) == 1) {
        char buffer[16];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        number.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        *error = "Xvfb reported no display number";
        Stop();
        return false;
    }
    mDisplayName = ":" + number.substr(0, number.find('\n'));
    setenv("DISPLAY", mDisplayName.c_str(), 1);
    return true;
}

void PrivateXServer::Stop()
{
    if (mPid > 0) {
        kill(mPid, SIGKILL);
        int status = 0;
        waitpid(mPid, &status, 0);
        mPid = -1;
    }
}

bool PrivateXServer::SetKeyboardMap(const std::string& args) const
{
    return RunProgram("setxkbmap -display " + mDisplayName + " " + args, 30000) == 0;
}

} // namespace test_support
