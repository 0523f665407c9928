#pragma once
// The link engine: the one process-wide object through which every feature
// talks to the Lumo.
//
// Data flow:
//   any thread --Push*--> Output ring --output thread, <=32-byte writes--> port
//   port read thread --OnDataReceived--> Input ring --parser--> handler(type)
//
// Threads: producers of any thread push (the output mutex serialises them);
// only the output thread writes to the port; only the port's read thread
// appends to the input ring and runs handlers. The handler table is guarded
// by the input mutex, but handlers run outside it, so a handler may add or
// remove handlers. Work that must not block the read thread (dialogs,
// disconnect) is handed to the main thread by the called subsystems.
//
// Entry points for the application shell: Initialize() (starts the output
// thread) from MocGlobals::Initialize, Shutdown() and WaitShutdown() from
// MocGlobals::Finalize. The owner of the link port registers it with
// SetCommPort.

#include "MoMsg.h"
#include "MoMsgInBuffer.h"
#include "MoMsgOutBuffer.h"
#include "MocCommPortI.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class MocLumoMsg {
public:
    using Handler = std::function<void(const MoMsg::Head&, const std::vector<uint8_t>& body)>;

    static constexpr size_t kRingSize = 40960;
    static constexpr size_t kChunkSize = 32; // bytes per port write

    class Input : public MoMsgInBuffer {
    public:
        Input();
        // Inserts or replaces the handler of a type. Any thread.
        static void AddMessageHandler(MoMsg::Type type, Handler handler);
        static void RemoveMessageHandler(MoMsg::Type type);
        // Ping (ignored), LumoInfo, LumoState.
        static void AddDefaultMessageHandler();
        // Port read thread: appends, then delivers every complete message.
        static void OnDataReceived(const uint8_t* bytes, int length);
        static uint64_t GetLastActiveTicks();

        static void OnLumoInfo(const MoMsg::Head& head, const std::vector<uint8_t>& body);
        static void OnLumoState(const MoMsg::Head& head, const std::vector<uint8_t>& body);

    private:
        friend class MocLumoMsg;
        std::map<uint16_t, Handler> handlers; // under mutex
        std::atomic<uint64_t> lastActiveTicks{0};
    };

    class Output : public MoMsgOutBuffer<Output> {
    public:
        Output();
        bool PrePushPacket(uint16_t type, size_t bodySize);
        void PostPushPacket(bool queued);
        static uint64_t GetLastActiveTicks();
        // Pause after every written chunk (firmware update only).
        std::atomic<uint16_t> outputDelayMs{0};

    private:
        friend class MocLumoMsg;
        void ThreadProc();
        std::condition_variable_any wake;
        std::thread thread;
        std::atomic<uint64_t> lastActiveTicks{0};
    };

    class ScopedMessageHandler {
    public:
        ScopedMessageHandler(MoMsg::Type type, Handler handler);
        ~ScopedMessageHandler();
        ScopedMessageHandler(const ScopedMessageHandler&) = delete;
        ScopedMessageHandler& operator=(const ScopedMessageHandler&) = delete;

    private:
        MoMsg::Type mType;
    };

    // What the layers above do at the engine's fixed points, installed once at
    // start-up before the link starts (client/core wires them); a hook left
    // empty does nothing. The device-information and device-state hooks run on
    // the port's read thread, the write-failure ones on the output thread.
    struct Hooks {
        // Ends the connection (MocLumoDevice::Disconnect): rejected device
        // information, an unplugged device, a port that stopped taking bytes.
        std::function<void()> disconnect;
        // Whether the connected device is still listed by the scan.
        std::function<bool()> isConnectedLumoPresent;
        // Accepted device information, stored and logged: side-port pins and
        // the target USB vendor id. Before the Alive ping.
        std::function<void()> deviceInfoAccepted;
        // After the Alive ping: the embedded-firmware check.
        std::function<void()> aliveAnnounced;
        // A changed device state, stored: ATX LEDs and the boot mouse.
        std::function<void()> deviceStateChanged;
        // The side-port levels as text, for the device-state log line.
        std::function<std::string()> gpioLevelsText;
    };
    static void SetHooks(Hooks hooks);

    static void Initialize();
    static void Shutdown();
    static void WaitShutdown();
    static bool IsShutdown();
    static void ResetTicks();

    static Input& GetInput();
    static Output& GetOutput();

    // The link port the output thread drains to and the supervision re-opens.
    // Null while the program has none. Any thread.
    static void SetCommPort(std::shared_ptr<MocCommPortI> port);
    static std::shared_ptr<MocCommPortI> GetCommPort();
    static bool IsPortOpen();

    // Starts a new wait for the device information: now, and the input
    // counters at this moment (supervision compares the counts gained since).
    static void StartInfoWaitPeriod();

    static bool SendAndWait(const char* name, int attempts, int timeoutMs, bool logResponse,
                            const std::function<void()>& send, const std::function<bool()>& poll);

    // The device records in MocGlobals, read and written under one lock so
    // that the read thread's updates are never seen half-done.
    static MoMsg::Body::LumoInfo GetDeviceInfo();
    static MoMsg::Body::LumoState GetDeviceState();
    static void UpdateDeviceInfo(const std::function<void(MoMsg::Body::LumoInfo&)>& fn);
    // All zero except the protocol version 1.4 (at start and on disconnect).
    static void ResetDeviceRecords();

    // The engine's modal text boxes go to MocTextBox's sink (the application
    // installs the modal dialog there; tests record them). Any thread.
    using TextBoxSink = std::function<void(const std::string& title, const std::string& text)>;
    static void SetTextBoxSink(TextBoxSink sink);
    static void ShowTextBox(const std::string& title, const std::string& text);

    ~MocLumoMsg();

private:
    MocLumoMsg();
    static MocLumoMsg& Instance();

    Input input;
    Output output;
    std::atomic<bool> shutdown{true};
    std::mutex portMutex;
    std::shared_ptr<MocCommPortI> port; // under portMutex
};
