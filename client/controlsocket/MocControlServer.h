#pragma once
// The control socket: a Unix stream socket that scripts (lumo-ctl) talk to,
// one JSON object per line each way (MocControlProtocol).
//
// Data flow. The socket thread (poll) accepts connections, checks each peer's
// user id (SO_PEERCRED), reads bytes into per-connection line buffers and
// parses complete lines. A connection has at most one request in the hands
// of the main thread at a time, so its replies come in request order; a line
// that is not a request is answered by the socket thread itself when its turn
// comes. Valid requests go into the inbox and the wake hook tells the main
// loop; the main thread takes them (TakeRequests), runs them and hands each
// reply back (Reply, any thread), which the socket thread writes out before
// passing that connection's next request on. Slow commands therefore hold
// only their own connection.
//
// Limits: a line over MocControlProtocol::kMaxLineBytes gets an error reply
// and its connection is closed; at most kMaxConnections at once (the next one
// gets an error line and is closed); a peer that stops reading is dropped
// once its unsent replies pass 4 MiB.
//
// Files: the socket is made 0600. With makeFolder, its folder is created 0700
// (or tightened to 0700 when it exists and belongs to this user). A socket
// file left by a dead instance is replaced; one that answers belongs to a
// running instance and is left alone (Start returns InUse). Stop removes the
// socket file when it is still the one this server made.
//
// Threads: Start and Stop on one thread (the main thread); TakeRequests on
// the thread that runs commands; Reply from any thread.

#include "MocControlProtocol.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class MocControlServer {
public:
    struct Options {
        std::string path;
        bool makeFolder = false;
        // The user id of the peer on a connected socket; false when it cannot
        // be told (the connection is refused). Default: SO_PEERCRED.
        std::function<bool(int fd, uid_t& uid)> peerUid;
        // The user id that may connect. Default: this process's effective one.
        std::function<uid_t()> ownUid;
        // Called on the socket thread whenever requests wait in the inbox.
        std::function<void()> wake;
        int maxConnections = MocControlProtocol::kMaxConnections;
    };

    enum class StartResult { Started, InUse, Failed };

    struct Incoming {
        uint64_t connection = 0;
        MocControlProtocol::Request request;
    };

    struct Counters {
        uint64_t accepted = 0;     // connections served
        uint64_t refusedPeers = 0; // another user id
        uint64_t refusedBusy = 0;  // over the connection limit
        uint64_t oversizeLines = 0;
        uint64_t badLines = 0; // lines that were not requests
        int open = 0;          // connections open now
    };

    MocControlServer();
    ~MocControlServer(); // Stop
    MocControlServer(const MocControlServer&) = delete;
    MocControlServer& operator=(const MocControlServer&) = delete;

    // message: what went wrong, or for InUse what was found.
    StartResult Start(const Options& options, std::string& message);
    void Stop();
    bool IsRunning() const { return mThread.joinable(); }
    const std::string& Path() const { return mOptions.path; }

    // Requests waiting for the main thread, oldest first. closed, when
    // given, receives the connections closed since the last call (their
    // waiting commands need no answer any more); a connection's requests
    // always come in the same or an earlier call than its closing.
    std::vector<Incoming> TakeRequests(std::vector<uint64_t>* closed = nullptr);
    // The reply to connection's request in flight (a line, newline included).
    // Dropped when the connection has gone meanwhile.
    void Reply(uint64_t connection, std::string line);

    Counters GetCounters() const;

    // Log lines go through this hook (socket thread and Start); none by default.
    std::function<void(int level, const std::string& text)> log;
    enum LogLevel { Info = 0, Warn = 1 };

private:
    struct Connection;
    void ThreadProc();
    void AcceptAll();
    bool ReadFrom(Connection& connection);
    void PassOn(Connection& connection);
    bool WriteTo(Connection& connection);
    void TakeOutbox();
    void Wake();
    void Log(int level, const std::string& text);

    Options mOptions;
    int mListenFd = -1;
    int mWakeRead = -1;
    int mWakeWrite = -1;
    dev_t mSocketDev = 0;
    ino_t mSocketIno = 0;
    std::thread mThread;
    std::atomic<bool> mStop{false};
    bool mAccepting = false; // under mMutex: Reply takes replies

    // Socket thread only.
    std::vector<std::unique_ptr<Connection>> mConnections;
    uint64_t mNextConnectionId = 1;

    mutable std::mutex mMutex; // the four below
    std::vector<Incoming> mInbox;
    std::vector<std::pair<uint64_t, std::string>> mOutbox;
    std::vector<uint64_t> mClosed;
    Counters mCounters;
};
