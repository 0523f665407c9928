#pragma once
// What the simulated camera, audio capture and HID endpoints have in common:
// a listening Unix socket at a path under the device root, an eventfd to wake
// the server thread, an optional timerfd, and one server thread that polls
// them and the accepted clients. The subclasses say what a tick, a wake and a
// client's bytes mean.
//
// Threads: Start and Stop from one controlling thread; the hooks run on the
// server thread only. A subclass calls Stop() in its own destructor, so the
// thread never calls a hook of an object being destroyed.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace lumosim {

class Endpoint {
public:
    virtual ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    bool Start(std::string* error);
    // Closes the socket and every client (they see a hang-up) and removes it.
    void Stop();

protected:
    static constexpr long kNoTimer = -1;

    // socketType: SOCK_STREAM or SOCK_SEQPACKET; what: the name in error
    // texts ("camera socket <path>: <reason>"); timerPeriodNs: kNoTimer, 0
    // for a timer armed later with SetTimerPeriod, or a period armed at Start.
    Endpoint(std::string socketPath, int socketType, const char* what, long timerPeriodNs);

    bool IsRunning() const { return mRunning; }
    // Makes the server thread call OnWake (from any thread).
    void Wake();
    // Periodic timer, nanoseconds below a second; 0 disarms it.
    void SetTimerPeriod(long periodNs);

    // Server-thread hooks.
    virtual void OnWake() {}
    virtual void OnTimer(uint64_t expirations) { (void)expirations; }
    virtual void OnAccepted(int fd) { (void)fd; }
    // A client's socket reported `revents`; false when the client is gone
    // (the base closes the socket after OnClosed).
    virtual bool OnClientEvent(int fd, short revents) = 0;
    virtual void OnClosed(int fd) { (void)fd; }
    // After the thread ended and the descriptors closed (controlling thread).
    virtual void OnStopped() {}

private:
    void ThreadProc();

    std::string mPath;
    int mSocketType;
    const char* mWhat;
    long mTimerPeriodNs;
    int mListen = -1;
    int mWake = -1;
    int mTimer = -1;
    std::thread mThread;
    std::atomic<bool> mRunning{false};
    std::vector<int> mClients; // server thread
};

} // namespace lumosim
