#pragma once
// The simulated Lumo's USB-serial port: a pseudo-terminal whose slave the
// client opens, and the entries a real Lumo leaves under /dev and /sys,
// laid out beneath the device root (see README.md, "Device entries"). Plug
// makes both, Unplug closes the master (the client sees a hang-up) and
// removes the entries. Every byte read or written through the port goes to
// the wire log when one is open.
//
// Threads: Plug, Unplug and the wire log's opening and closing from the
// controlling thread; Write, LogReceived and the accessors from any thread
// (one mutex orders the descriptors, the writes and the wire log).

#include "LumoSimOptions.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace lumosim {

class PtyPort {
public:
    explicit PtyPort(const Options& options);
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    bool OpenWireLog(const std::string& path, std::string* error);
    void CloseWireLog();

    // Creates the pseudo-terminal and the entries; on failure neither is left.
    bool Plug(std::string* error);
    void Unplug();
    // While not live a write gives up at once (stopping or unplugging must
    // not wait for a client that no longer reads).
    void SetLive(bool live) { mLive = live; }

    // The master descriptor (-1 while unplugged); the reader polls it.
    int Master() const;
    // Writes every byte unless the port stops being live; nothing while unplugged.
    void Write(const uint8_t* bytes, size_t size);
    // Bytes the reader got from the client, for the wire log.
    void LogReceived(const uint8_t* bytes, size_t size);

    std::string PortPath() const;
    std::string ByPathPath() const;
    std::string SlavePath() const;
    int ClientBaudRate() const;

private:
    bool CreatePty(std::string* error);
    void ClosePty();
    bool LayOutEntries(std::string* error);
    void RemoveEntries();
    void WireLog(const char* direction, const uint8_t* bytes, size_t size); // under mMutex

    const std::string mRoot;
    const PortKind mKind;
    const std::string mSerialId;
    const int mTtyIndex;

    mutable std::mutex mMutex; // the descriptors, writes and the wire log
    FILE* mWireLog = nullptr;
    int mMaster = -1;
    int mSlaveKeep = -1; // keeps the master from seeing hang-ups between client opens
    std::string mSlavePath;
    std::atomic<bool> mLive{false};
    std::vector<std::string> mCreated; // paths to remove, deepest last (controlling thread)
};

} // namespace lumosim
