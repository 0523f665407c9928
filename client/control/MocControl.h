#pragma once
// The control socket as the application sees it: off unless the command line
// asks for it with --control-socket [PATH]. Start opens the socket (server
// thread: MocControlServer), Service runs the requests that arrived and the
// commands still waiting (MocControlDispatcher with MocControlCommands), Stop
// answers what is left and closes the socket.
//
// The socket thread wakes the main loop with an SDL user event
// (IsWakeEvent), so a request is not held up by the loop's wait.
//
// Threads: ParseCommandLine before Run; Start, Service and Stop on the main
// thread.

#include <SDL.h>

class MocControl {
public:
    // Keeps what the command line asks for; logged by Start (the log does
    // not exist yet when the command line is read).
    static void ParseCommandLine(int argc, char** argv);
    // After start-up, before the main loop: logs ignored options and opens
    // the socket when it was asked for. A socket that cannot be opened is
    // logged and shown as a Warning notification; the program runs on.
    static void Start();
    // Every pass of the main loop.
    static void Service();
    // The user event that only wakes the main loop; nothing else uses it.
    static bool IsWakeEvent(const SDL_Event& event);
    // At exit, before the link engine shuts down.
    static void Stop();
    static bool IsRunning();
};
