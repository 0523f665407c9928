#pragma once
// The simulated Lumo: a pseudo-terminal that behaves like the device's
// USB-serial link, with the device-side entries a real Lumo leaves under
// /sys and /dev laid out beneath a device root (LUMO_DEVICE_ROOT). Usable as
// a library inside tests and by the lumo-sim program.
//
// Threads: Start() spawns a reader (pty master -> decoder -> behaviour) and a
// sender (queued frames -> paced writes). Every public method may be called
// from any thread.

#include "LumoSimAv.h"
#include "LumoSimFrame.h"
#include "LumoSimTarget.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumosim {

// Message types the simulator knows by name.
enum MsgType : uint16_t {
    kTxFrameFactor = 50,
    kLumoInfo = 100,
    kLumoState = 101,
    kLumoConfig = 120,
    kTargetConfig = 150,
    kPing = 200,
    kLumoLog = 300,
    kKeyboard = 400,
    kMouse = 410,
    kAbsMouse = 411,
    kTextBatch = 420,
    kLegacyKeyboard = 430,
};

struct Identity {
    uint16_t versionMajor = 1;
    uint16_t versionMinor = 4;
    uint64_t uid = 0x1122334455667788ull;
    std::string board = "Lumo-Sim";
    uint32_t flags = 0;
    uint8_t hostMac[6] = {0x02, 0x4C, 0x55, 0x4D, 0x4F, 0x01};
    uint8_t targetMac[6] = {0x02, 0x4C, 0x55, 0x4D, 0x4F, 0x02};
    uint16_t bootMajor = 1;
    uint16_t bootMinor = 2;
    std::string bootText = "sim boot";
    uint16_t firmwareMajor = 2;
    uint16_t firmwareMinor = 9;
    std::string firmwareText = "sim firmware";
    uint32_t features = 0;
    uint8_t gpios = 4;
    char avMajor = '1'; // A/V firmware digits of the device identifier
    char avMinor = '0';
    uint8_t infoRevision = 2;
    size_t infoSize = 132; // bytes of LumoInfo actually sent (cut or zero-padded)

    // 132-byte device information record (little-endian), cut to infoSize.
    std::vector<uint8_t> InfoBody() const;
    // FNV-1 of the uid bytes as 8 upper-case hex digits, then the A/V digits.
    std::string IdText() const;
};

enum class PortKind {
    Ch343ById, // /dev/serial/by-id/usb-Morvalen_Lumo_Serial_<id>-if00 and its by-path twin
    Ch340Sysfs, // /sys/bus/usb-serial/devices/ttyUSB<n> with idVendor 1a86, idProduct 7523
};

struct Faults {
    uint32_t dropEvery = 0;        // drop every Nth frame the device sends (0: never)
    uint32_t corruptEvery = 0;     // flip a body byte of every Nth frame sent
    uint32_t garbageBytes = 0;     // random bytes before every frame sent
    bool silent = false;           // send nothing at all
    bool splitWrites = false;      // write one byte per write call
    uint32_t lossyBelowFactor = 0; // while TxFrameFactor < this, frames with > 16 body bytes arrive damaged
    bool echoPing = false;         // answer every Ping with a Ping of the same seq
};

struct Options {
    std::string root;    // device root; required
    std::string wireLog; // file for the wire log; empty: none
    std::string targetLog; // file the target's key presses and pointer changes are appended to; empty: none
    PortKind kind = PortKind::Ch343ById;
    std::string serialId = "LUMOSIM01";
    int ttyIndex = 0; // ttyACM<n> / ttyUSB<n>
    Identity identity;
    Faults faults;
    std::string logOnInfo; // a LumoLog line sent after every LumoInfo; empty: none
    uint32_t randomSeed = 1;
    AvOptions av; // camera, audio capture and HID interface (LumoSimAv.h)
};

struct Received {
    uint64_t timeUs = 0; // monotonic
    Frame frame;
};

class Simulator {
public:
    explicit Simulator(Options options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Creates the pseudo-terminal and the device entries; false with a reason.
    bool Start(std::string* error = nullptr);
    // Stops the threads and removes everything it created.
    void Stop();

    // The node a client opens: the by-id link, or /dev/ttyUSB<n> under the root.
    std::string PortPath() const;
    std::string ByPathPath() const;
    std::string SlavePath() const; // /dev/pts/N

    // Device gone: the pty closes (the client sees a hang-up) and the entries
    // disappear. Replug creates a new pty behind the same entries.
    void Unplug();
    bool Replug(std::string* error = nullptr);
    bool IsPlugged() const;

    // The camera, audio and HID parts; they come and go with Unplug/Replug.
    AvDevices& Av() { return *mAv; }

    // Everything received, in order.
    std::vector<Received> Messages() const;
    size_t CountOf(uint16_t type) const;
    std::vector<uint8_t> RawReceived() const; // every byte that arrived
    void ClearRecord();
    // Waits until pred(messages) holds or timeoutMs passes; returns pred's last value.
    bool WaitFor(const std::function<bool(const std::vector<Received>&)>& pred, int timeoutMs) const;
    bool WaitForCount(uint16_t type, size_t count, int timeoutMs) const;

    // The target computer behind the device: what the Keyboard, Mouse and
    // AbsMouse messages did to it (LumoSimTarget.h). The camera's target
    // field shows the same state.
    TargetState Target() const;
    void ClearTarget();
    // Waits until pred(state) holds or timeoutMs passes; returns pred's last value.
    bool WaitForTarget(const std::function<bool(const TargetState&)>& pred, int timeoutMs) const;

    // Sending (queued, paced, subject to the faults).
    void SendFrame(uint16_t type, uint16_t seq, const std::vector<uint8_t>& body, uint8_t revision = 0);
    void SendRaw(const std::vector<uint8_t>& bytes); // unpaced, no faults
    void SendLumoLog(uint16_t level, const std::string& text);
    // Sends LumoState when the record differs from the last one sent.
    void SetState(const std::vector<uint8_t>& state12);
    uint64_t FramesSent() const;   // frames written (damaged ones included, dropped ones not)
    size_t PendingFrames() const;  // queued or being written

    void SetIdentity(const Identity& identity);
    Identity GetIdentity() const;
    void SetFaults(const Faults& faults);
    Faults GetFaults() const;
    uint32_t TxFrameFactor() const { return mTxFrameFactor.load(); }
    // The baud rate the client configured on the port (0 when unknown).
    int ClientBaudRate() const;

private:
    bool CreatePty(std::string* error);
    void ClosePty();
    bool LayOutEntries(std::string* error);
    bool StartAv(std::string* error);
    void RemoveEntries();
    void ReaderProc();
    void SenderProc();
    void OnFrame(const Frame& frame);
    void QueueFrame(std::vector<uint8_t> bytes, size_t bodySize);
    void WriteAll(const uint8_t* bytes, size_t size);
    void WireLog(const char* direction, const uint8_t* bytes, size_t size);
    void FeedTarget(const Frame& frame);
    void PublishTargetView();
    uint64_t NowUs() const;
    uint32_t Random();

    Options mOptions;
    mutable std::mutex mMutex; // record, identity, faults, state, queue
    mutable std::condition_variable mChanged;
    std::vector<Received> mMessages;
    std::vector<uint8_t> mRaw;
    std::vector<uint8_t> mLastState;
    std::deque<std::pair<std::vector<uint8_t>, size_t>> mQueue;
    uint64_t mFramesSent = 0;
    bool mInFlight = false;
    uint16_t mSeq = 0;
    uint32_t mRandom = 1;

    mutable std::mutex mWriteMutex; // master fd, writes and the wire log
    FILE* mWireLog = nullptr;
    FILE* mTargetLog = nullptr; // written by the reader thread only

    TargetComputer mTarget;
    std::mutex mViewMutex; // orders the target views handed to the camera

    int mMaster = -1;
    int mSlaveKeep = -1; // keeps the master from seeing hang-ups between client opens
    std::string mSlavePath;
    int mWakeFd = -1;
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mPlugged{false};
    std::atomic<uint32_t> mTxFrameFactor{0};
    std::thread mReader;
    std::thread mSender;
    std::vector<std::string> mCreated; // paths to remove, deepest last
    std::unique_ptr<AvDevices> mAv;
};

} // namespace lumosim
