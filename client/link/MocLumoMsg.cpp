/*
 * Runs the link engine behind one function-local instance: the port's read side appends bytes to
 * the input ring and hands each complete message to the handler registered for its type, and a
 * dedicated output thread drains the output ring to the comm port in chunks of at most kChunkSize
 * bytes. PrePushPacket and PostPushPacket are the checks around each push into the output ring:
 * the first refuses a packet, the second wakes the output thread. The device records live in
 * g_globals under one mutex, and the hooks in a file-static copy under another. The engine starts
 * in the shut-down state, so PrePushPacket refuses every packet until Initialize has run.
 */
#include "MocLumoMsg.h"

#include "MocClock.h"
#include "MocGlobals.h"
#include "MocLog.h"
#include "MocLumoFeatures.h"
#include "MocTextBox.h"
#include "MocVersion.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <sstream>

namespace {

// Writes two upper-case hex digits per byte, high nibble first; for example, the bytes 0xA5 0x0F
// give "A50F", and a size of 0 gives an empty string.
std::string Hex(const uint8_t* bytes, size_t size)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

std::string MacText(const uint8_t* mac)
{
    // 18 bytes hold six two-digit groups, five dashes and the terminating zero.
    char text[18];
    std::snprintf(text, sizeof(text), "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

// Device text fields are not trusted to be terminated: never read past them.
int FieldWidth(const char* field, size_t width)
{
    // The width is passed to a "%.*s" conversion, so a field with no terminator is printed only up
    // to its declared size.
    return static_cast<int>(strnlen(field, width));
}

void SleepMs(int ms)
{
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms)); // resumes after signals
    }
}

// The hooks of the layers above. Installed at start-up, but tests swap them
// while the threads run: every use takes a copy under the lock.
std::mutex s_hooksMutex;
MocLumoMsg::Hooks s_hooks; // under s_hooksMutex

// Returns a copy, so a hook can run after the lock is released, and a swap made meanwhile does not
// affect a call already under way.
MocLumoMsg::Hooks CurrentHooks()
{
    std::lock_guard lock(s_hooksMutex);
    return s_hooks;
}

void CallHook(const std::function<void()>& hook)
{
    if (hook) {
        hook();
    }
}

// LumoState log rate limit (read thread only).
MoMsg::Body::LumoState s_lastLoggedState{};
// Zero until the first state line is logged; together with s_lastLoggedState it decides whether a
// later state is logged again.
uint64_t s_lastStateLogTicks = 0;

} // namespace

// ---------------------------------------------------------------- engine

void MocLumoMsg::SetHooks(Hooks hooks)
{
    std::lock_guard lock(s_hooksMutex);
    s_hooks = std::move(hooks);
}

MocLumoMsg::MocLumoMsg()
{
    // The default handlers go straight into this instance's table: the
    // static accessors are not usable while the instance is being built.
    input.handlers[static_cast<uint16_t>(MoMsg::Type::Ping)] = [](const MoMsg::Head&, const std::vector<uint8_t>&) {};
    input.handlers[static_cast<uint16_t>(MoMsg::Type::LumoInfo)] = &Input::OnLumoInfo;
    input.handlers[static_cast<uint16_t>(MoMsg::Type::LumoState)] = &Input::OnLumoState;
}

// The empty locked block orders the flag against the output thread's wait: the thread is either
// before its predicate check (and sees the flag) or already waiting (and gets the notify), so the
// wake-up is not lost and the join returns.
MocLumoMsg::~MocLumoMsg()
{
    shutdown = true;
    {
        std::lock_guard lock(output.mutex);
    }
    output.wake.notify_all();
    if (output.thread.joinable()) {
        output.thread.join();
    }
}

MocLumoMsg& MocLumoMsg::Instance()
{
    // Built on first use and destroyed at program exit; destruction stops and joins the output
    // thread if it still runs.
    static MocLumoMsg engine;
    return engine;
}

MocLumoMsg::Input& MocLumoMsg::GetInput()
{
    return Instance().input;
}

MocLumoMsg::Output& MocLumoMsg::GetOutput()
{
    return Instance().output;
}

void MocLumoMsg::Initialize()
{
    MocLumoMsg& engine = Instance();
    // A running thread means Initialize already ran; after WaitShutdown has joined the thread, it
    // is no longer joinable and a later call starts a new one.
    if (engine.output.thread.joinable()) {
        return;
    }
    engine.shutdown = false;
    engine.output.thread = std::thread(&Output::ThreadProc, &engine.output);
}

void MocLumoMsg::Shutdown()
{
    MocLumoMsg& engine = Instance();
    {
        // The flag is set under the output mutex for the same reason as in the destructor; the
        // thread is not joined here.
        std::lock_guard lock(engine.output.mutex);
        engine.shutdown = true;
    }
    engine.output.wake.notify_all();
}

// Only joins: call Shutdown first, or this waits until something else sets the flag.
void MocLumoMsg::WaitShutdown()
{
    MocLumoMsg& engine = Instance();
    if (engine.output.thread.joinable()) {
        engine.output.thread.join();
    }
}

bool MocLumoMsg::IsShutdown()
{
    return Instance().shutdown.load();
}

void MocLumoMsg::ResetTicks()
{
    MocLumoMsg& engine = Instance();
    const uint64_t now = MocClock::Now();
    // Both sides get the same tick, so supervision that compares them against the clock starts
    // both from one moment.
    engine.input.lastActiveTicks = now;
    engine.output.lastActiveTicks = now;
}

void MocLumoMsg::SetCommPort(std::shared_ptr<MocCommPortI> port)
{
    MocLumoMsg& engine = Instance();
    std::lock_guard lock(engine.portMutex);
    engine.port = std::move(port);
}

std::shared_ptr<MocCommPortI> MocLumoMsg::GetCommPort()
{
    MocLumoMsg& engine = Instance();
    std::lock_guard lock(engine.portMutex);
    return engine.port;
}

bool MocLumoMsg::IsPortOpen()
{
    const auto port = GetCommPort();
    return port && port->IsOpened();
}

void MocLumoMsg::StartInfoWaitPeriod()
{
    const Input& input = GetInput();
    g_globals.infoWaitStartMessages = input.MessagesDelivered();
    g_globals.infoWaitStartPreambles = input.PreamblesFound();
    g_globals.infoWaitStartTicks = MocClock::Now();
}

MoMsg::Body::LumoInfo MocLumoMsg::GetDeviceInfo()
{
    std::lock_guard lock(g_globals.lumoRecordMutex);
    return g_globals.lumoInfo;
}

MoMsg::Body::LumoState MocLumoMsg::GetDeviceState()
{
    std::lock_guard lock(g_globals.lumoRecordMutex);
    return g_globals.lumoState;
}

void MocLumoMsg::UpdateDeviceInfo(const std::function<void(MoMsg::Body::LumoInfo&)>& fn)
{
    std::lock_guard lock(g_globals.lumoRecordMutex);
    fn(g_globals.lumoInfo);
    // The uid copy is refreshed inside the same lock after every update, so it never differs from
    // the record's uid as seen by another locked reader.
    g_globals.lumoInfoUid = g_globals.lumoInfo.uid;
}

void MocLumoMsg::ResetDeviceRecords()
{
    std::lock_guard lock(g_globals.lumoRecordMutex);
    g_globals.lumoInfo = MoMsg::Body::LumoInfo{};
    g_globals.lumoInfo.versionMajor = MoMsg::ProtocolMajor;
    g_globals.lumoInfo.versionMinor = MoMsg::ProtocolMinor;
    g_globals.lumoInfoUid = 0;
    g_globals.lumoState = MoMsg::Body::LumoState{};
}

void MocLumoMsg::SetTextBoxSink(TextBoxSink sink)
{
    MocTextBox::SetSink(std::move(sink));
}

void MocLumoMsg::ShowTextBox(const std::string& title, const std::string& text)
{
    MocTextBox::Show(title, text);
}

bool MocLumoMsg::SendAndWait(const char* name, int attempts, int timeoutMs, bool logResponse,
                             const std::function<void()>& send, const std::function<bool()>& poll)
{
    // Worked case: a timeout of 1000 gives firstWait 801 and interval 101, so one attempt waits
    // 801 ms, then polls up to 30 times, for 801 + 30 × 101 = 3831 ms at most. A value of 0 or
    // less for attempts returns false without sending.
    const int t = MocUtils::GetDesiredCommWaitTimeout(timeoutMs);
    const int firstWait = (4 * t) / 5 + 1;
    const int interval = t / 10 + 1;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // Each attempt sends again; poll is only checked after the first wait, never right after
        // the send.
        send();
        SleepMs(firstWait);
        for (int pollCount = 1; pollCount <= 30; ++pollCount) {
            if (poll()) {
                if (logResponse) {
                    MocLog::mSystemLog->Debug("%s: Got response, poll count %d, timespan %d ms", name, pollCount,
                                              firstWait + interval * pollCount);
                }
                return true;
            }
            SleepMs(interval);
        }
        // The connection flag is checked only after a whole poll series fails, so a disconnect
        // ends the retries at the end of the current attempt.
        if (!g_globals.connected) {
            MocLog::mSystemLog->Info("%s: disconnected, abort", name);
            return false;
        }
        MocLog::mSystemLog->Warn("%s: Timed out, %d ms, retry %d/%d", name, firstWait + 30 * interval, attempt,
                                 attempts);
    }
    return false;
}

// ---------------------------------------------------------------- input

MocLumoMsg::Input::Input() : MoMsgInBuffer(kRingSize, "MsgIn") {}

void MocLumoMsg::Input::AddMessageHandler(MoMsg::Type type, Handler handler)
{
    Input& in = GetInput();
    std::lock_guard lock(in.mutex);
    // The map's operator[] inserts or replaces, so a second registration for a type silently takes
    // over from the first.
    in.handlers[static_cast<uint16_t>(type)] = std::move(handler);
}

void MocLumoMsg::Input::RemoveMessageHandler(MoMsg::Type type)
{
    Input& in = GetInput();
    std::lock_guard lock(in.mutex);
    in.handlers.erase(static_cast<uint16_t>(type));
}

void MocLumoMsg::Input::AddDefaultMessageHandler()
{
    // Goes through the locked path and replaces any handler now set for these three types with the
    // defaults that the constructor installed.
    AddMessageHandler(MoMsg::Type::Ping, [](const MoMsg::Head&, const std::vector<uint8_t>&) {});
    AddMessageHandler(MoMsg::Type::LumoInfo, &Input::OnLumoInfo);
    AddMessageHandler(MoMsg::Type::LumoState, &Input::OnLumoState);
}

uint64_t MocLumoMsg::Input::GetLastActiveTicks()
{
    return GetInput().lastActiveTicks.load();
}

void MocLumoMsg::Input::OnDataReceived(const uint8_t* bytes, int length)
{
    Input& in = GetInput();
    if (length > 0) {
        // A piece that does not fit is dropped whole; its frames show up as
        // losses in the counters.
        in.Append(bytes, static_cast<size_t>(length));
    }
    // Stamped on every call, including an empty one, so the activity time shows the port delivered
    // something even without a full message.
    in.lastActiveTicks = MocClock::Now();
    MoMsg::Head head;
    std::vector<uint8_t> body;
    while (in.PopMessage(head, body)) {
        // The handler is copied under the lock and called after the lock is released: a handler
        // that replaces or removes its own entry does not destroy the function that is running,
        // and no lock is held across user code.
        Handler handler;
        {
            std::lock_guard lock(in.mutex);
            const auto found = in.handlers.find(head.type);
            if (found != in.handlers.end()) {
                handler = found->second;
            }
        }
        if (handler) {
            handler(head, body);
        } else {
            MocLog::mApplicationLog->Warn("No handler was set for the message type %hu", head.type);
        }
    }
}

void MocLumoMsg::Input::OnLumoInfo(const MoMsg::Head& head, const std::vector<uint8_t>& body)
{
    using MoMsg::ProtocolMajor;
    using MoMsg::ProtocolMinor;
    constexpr size_t kRecordSize = sizeof(MoMsg::Body::LumoInfo);
    // The usable length is the smaller of the declared size and the bytes actually present, so a
    // head that claims more than it carries is never read past.
    const size_t size = std::min<size_t>(head.size, body.size());
    const char* const kIncompatible = "This Application/firmware are not compatible. Please upgrade the application.\n";

    auto reject = [&]() {
        MocLog::mApplicationLog->Info("Invalid Lumo-Info:\n\t%s\n\t%s\n\t to disconnect Lumo",
                                      Hex(reinterpret_cast<const uint8_t*>(&head), sizeof(head)).c_str(),
                                      Hex(body.data(), size).c_str());
        CallHook(CurrentHooks().disconnect);
    };

    // Fewer than 4 bytes cannot hold the two 16-bit version fields read below; the dialog then
    // shows the length received and the record size expected.
    if (size < 4) {
        std::ostringstream text;
        text << kIncompatible << "( sizeof(msg)=" << size << " sizeof(clientmsg)=" << kRecordSize;
        ShowTextBox("Lumo Error", text.str());
        MocLog::mCommPortLog->Error("Un-matched lumo information, %s", Hex(body.data(), size).c_str());
        reject();
        return;
    }
    uint16_t major = 0;
    uint16_t minor = 0;
    std::memcpy(&major, body.data(), 2);
    std::memcpy(&minor, body.data() + 2, 2);
    // A different major is rejected; a newer minor on the device is also rejected; an older minor
    // only warns and goes on.
    if (major != ProtocolMajor) {
        std::ostringstream text;
        text << kIncompatible << "The application protocol is v" << ProtocolMajor << "." << ProtocolMinor
             << ". The firmware protocol is v" << major << "." << minor << ".";
        ShowTextBox("Lumo Error", text.str());
        reject();
        return;
    }
    if (minor > ProtocolMinor) {
        std::ostringstream text;
        text << "The application is out-of-date, please update it. \nThe application protocol is v" << ProtocolMajor
             << "." << ProtocolMinor << ". The firmware protocol is v" << major << "." << minor << ".";
        ShowTextBox("Lumo Error", text.str());
        reject();
        return;
    }
    if (minor < ProtocolMinor) {
        std::ostringstream text;
        text << "The Lumo firmware is out-of-date, please update it.\nThe application protocol is v" << ProtocolMajor
             << "." << ProtocolMinor << ". The Lumo protocol is v" << major << "." << minor << ".";
        ShowTextBox("Lumo Warning", text.str());
    }

    // A longer record from the device is cut to the local record size; a shorter one overwrites
    // only its first bytes, and the rest of the stored record keeps its previous values.
    size_t used = size;
    if (used > kRecordSize) {
        MocLog::mApplicationLog->Info("LumoInfo has more info from device, please update Lumo app");
        used = kRecordSize;
    }
    MoMsg::Body::LumoInfo info;
    UpdateDeviceInfo([&](MoMsg::Body::LumoInfo& record) {
        std::memcpy(&record, body.data(), used);
        // Revision 0 and 1 devices get the gpio count 6 whatever their bytes held at that offset.
        if (head.revision < 2) {
            record.gpios = 6;
        }
        // A copy is taken inside the lock, so the version update and the log line below run
        // without holding it.
        info = record;
    });
    MocVersion::SetFirmwareVersion(MocVersion(info.firmwareMajor, info.firmwareMinor));

    MocLog::mApplicationLog->Info(
        "Lumo info: message version %u.%u, uid 0x%08llX, board %.*s, flags %08X, motvid %d,\n"
        "           host mac %s, target mac %s, reserved %u,\n"
        "           firmware %u.%u %.*s, boot %u.%u %.*s, gpios %u, features %X",
        info.versionMajor, info.versionMinor, static_cast<unsigned long long>(info.uid),
        FieldWidth(info.board, sizeof(info.board)), info.board, info.flags,
        (info.flags & MoMsg::Body::LumoInfo::FlagMorvalenVid) ? 1 : 0, MacText(info.hostMac).c_str(),
        MacText(info.targetMac).c_str(), info.reserved2, info.firmwareMajor, info.firmwareMinor,
        FieldWidth(info.firmwareText, sizeof(info.firmwareText)), info.firmwareText, info.bootMajor, info.bootMinor,
        FieldWidth(info.bootText, sizeof(info.bootText)), info.bootText, info.gpios, info.features);

    CallHook(CurrentHooks().deviceInfoAccepted);
    const MoMsg::Body::PingType alive = MoMsg::Body::PingType::Alive;
    // The Alive ping has no body pointer; only the ping type value is passed.
    GetOutput().PushPacket(MoMsg::Type::Ping, nullptr, alive);
    CallHook(CurrentHooks().aliveAnnounced);
}

void MocLumoMsg::Input::OnLumoState(const MoMsg::Head& head, const std::vector<uint8_t>& body)
{
    constexpr size_t kRecordSize = sizeof(MoMsg::Body::LumoState);
    // Worked case: a head of 20 bytes with 12 present and a record of 16 copies 12 bytes; the rest
    // of the stored state is left as it was.
    const size_t used = std::min({static_cast<size_t>(head.size), body.size(), kRecordSize});
    MoMsg::Body::LumoState state;
    {
        std::lock_guard lock(g_globals.lumoRecordMutex);
        // A report identical to the stored bytes returns here, with no hook call and no log line.
        if (std::memcmp(&g_globals.lumoState, body.data(), used) == 0) {
            return;
        }
        std::memcpy(&g_globals.lumoState, body.data(), used);
        state = g_globals.lumoState;
    }
    CallHook(CurrentHooks().deviceStateChanged);

    const uint64_t now = MocClock::Now();
    // Logging is rate-limited: any change in the first 8 bytes or the IO levels, or a temperature
    // move of 2 or more, logs at once. A move of exactly 1 logs only when more than 60000 ticks
    // have passed since the last line. A report that differs only in other bytes is not logged.
    const bool sameBits = std::memcmp(&state, &s_lastLoggedState, 8) == 0 &&
                          state.ioLevels == s_lastLoggedState.ioLevels;
    const int delta = std::abs(int(state.temperature) - int(s_lastLoggedState.temperature));
    if (sameBits && delta <= 1) {
        if (delta == 0 || now - s_lastStateLogTicks <= 60000) {
            return;
        }
    }
    char io[9];
    for (int bit = 0; bit < 8; ++bit) {
        // The most significant bit is printed first; for example, levels 0x81 print "10000001".
        io[bit] = (state.ioLevels & (0x80 >> bit)) ? '1' : '0';
    }
    io[8] = '\0';
    const auto gpioLevelsText = CurrentHooks().gpioLevelsText;
    const std::string levels = gpioLevelsText ? gpioLevelsText() : std::string();
    MocLog::mApplicationLog->Info("LumoState: states %08X, temperature %hhuC, IO %s (%s), shared usb/sd %d, netlink %d",
                                  state.states, state.temperature, io, levels.c_str(), state.sharedUsb,
                                  state.networkLink);
    // Only logged states update the reference, so small drifts are measured against the last
    // logged state, not against the last one received.
    s_lastLoggedState = state;
    s_lastStateLogTicks = now;
}

// ---------------------------------------------------------------- output

MocLumoMsg::Output::Output() : MoMsgOutBuffer<Output>(kRingSize, "MsgOut") {}

// Returns false for an oversized body, after shutdown, or while no port is open; those packets are
// dropped with a log line, not queued.
bool MocLumoMsg::Output::PrePushPacket(uint16_t type, size_t bodySize)
{
    // The head carries the size in 16 bits and the device takes at most
    // MaxBodySize: a longer body would be cut or refused there.
    if (bodySize > MoMsg::MaxBodySize) {
        MocLog::mCommPortLog->Error("Outbound msg was refused: body of %zu bytes, at most %zu (type %d)", bodySize,
                                    MoMsg::MaxBodySize, type);
        return false;
    }
    MocLumoMsg& engine = Instance();
    const bool shutdown = engine.shutdown.load();
    if (!shutdown && IsPortOpen()) {
        return true;
    }
    MocLog::mCommPortLog->Debug("Outbound msg was discarded (type %d, bodySize %zu, shutdown %d)", type, bodySize,
                                shutdown ? 1 : 0);
    return false;
}

void MocLumoMsg::Output::PostPushPacket(bool queued)
{
    if (queued) {
        // One notify is enough because only the output thread waits on this variable.
        wake.notify_one();
    } else {
        MocLog::mCommPortLog->Error("Sending buffer for serial port is full");
    }
}

uint64_t MocLumoMsg::Output::GetLastActiveTicks()
{
    return GetOutput().lastActiveTicks.load();
}

void MocLumoMsg::Output::ThreadProc()
{
    MocLumoMsg& engine = Instance();
    uint8_t chunk[kChunkSize];
    size_t chunkSize = 0;
    size_t sent = 0;
    int errorCount = 0;
    uint64_t firstErrorTicks = 0;
    // One episode of failing writes (an unplug fails every chunk of a full
    // ring): the device check, its log lines and the disconnect happen once;
    // the episode ends at the next write that works or when the port closes.
    uint64_t failedWrites = 0;
    bool episodeChecked = false;
    bool episodePresent = false;
    bool episodeDisconnected = false;
    auto endEpisode = [&](const char* how) {
        if (failedWrites != 0) {
            MocLog::mCommPortLog->Info("%llu writes to Lumo failed, %s", static_cast<unsigned long long>(failedWrites),
                                       how);
        }
        failedWrites = 0;
        episodeChecked = episodePresent = episodeDisconnected = false;
    };

    // The flag is checked at each level and between chunks, so shutdown interrupts draining even
    // when the ring is not empty; bytes still queued are left unsent.
    while (!engine.shutdown) {
        {
            std::unique_lock lock(mutex);
            // The predicate guards against spurious wake-ups and against a notify sent before the
            // thread started waiting.
            wake.wait(lock, [&] { return count > 0 || engine.shutdown; });
        }
        if (engine.shutdown) {
            break;
        }
        std::shared_ptr<MocCommPortI> port = GetCommPort();
        if (!port || !port->IsOpened()) {
            // Without an open port, everything queued is thrown away rather than kept for a later
            // port, and any partly sent chunk is forgotten.
            Discard();
            chunkSize = sent = 0;
            endEpisode("the port is closed");
            continue;
        }
        while (!engine.shutdown) {
            // A new chunk is popped only after the current one is fully written, so a partial
            // write is finished before other bytes move.
            if (sent == chunkSize) {
                chunkSize = PopBytes(chunk, kChunkSize);
                sent = 0;
                if (chunkSize == 0) {
                    break;
                }
            }
            const long pending = static_cast<long>(chunkSize - sent);
            if (!port->IsOpened()) {
                MocLog::mCommPortLog->Debug("Comm port is closed, discard %ld bytes", pending);
                chunkSize = sent = 0;
                endEpisode("the port is closed");
                break;
            }
            // The port is re-checked before every write, because it can close between chunks while
            // this loop runs.
            const int result = port->Write(chunk + sent, static_cast<int>(pending));
            const uint64_t now = MocClock::Now();
            // On a failed write the whole chunk is dropped. errorCount counts consecutive failures
            // across episodes and is reset by any non-negative result; failedWrites counts
            // failures for the episode's closing log line.
            if (result < 0) {
                if (errorCount++ == 0) {
                    firstErrorTicks = now;
                }
                ++failedWrites;
                const MocLumoMsg::Hooks hooks = CurrentHooks();
                // When the device is found missing, the disconnect hook runs on the first failure.
                // When it is still present, the disconnect waits for the shared-USB rule below,
                // and in both cases it runs at most once per episode.
                if (!episodeChecked) {
                    // Listing the devices is slow: once per episode.
                    episodeChecked = true;
                    episodePresent = hooks.isConnectedLumoPresent && hooks.isConnectedLumoPresent();
                    if (episodePresent) {
                        MocLog::mCommPortLog->Warn("Failed to send data to Lumo, discard %ld bytes, error %d", pending,
                                                   -result);
                    }
                }
                if (!episodeDisconnected) {
                    if (!episodePresent) {
                        episodeDisconnected = true;
                        MocLog::mSystemLog->Info("The connected Lumo was un-plugged, to disconnect...");
                        CallHook(hooks.disconnect);
                    } else if (MocUtils::IsSharedUsbDevice() && errorCount > 3 && now - firstErrorTicks >= 4000) {
                        // Worked case: failures at ticks 0, 1000, 2000 and 4100 make errorCount 4
                        // on the last one, and 4100 − 0 ≥ 4000, so a shared-USB device is
                        // disconnected; errorCount restarts from 0.
                        errorCount = 0;
                        episodeDisconnected = true;
                        MocLog::mSystemLog->Warn("The Lumo comm port can't send data, to disconnect...");
                        CallHook(hooks.disconnect);
                    }
                }
                chunkSize = sent = 0;
            } else {
                // A result of 0 moves nothing: the same bytes are tried again on the next pass,
                // and the episode stays open.
                errorCount = 0;
                if (result > 0) {
                    endEpisode("writing works again");
                }
                if (result > pending) {
                    MocLog::mCommPortLog->Error("More data (%d) than asked (%d) sent to Lumo", result,
                                                static_cast<int>(pending));
                    chunkSize = sent = 0;
                } else if (result > 0) {
                    // A partial write advances sent, and the remainder of the chunk is written on
                    // the next pass.
                    sent += static_cast<size_t>(result);
                    lastActiveTicks = now;
                }
            }
            // The delay runs after every write attempt, successful or not, and slows draining for
            // as long as it is non-zero.
            const uint16_t delay = outputDelayMs.load();
            if (delay != 0) {
                SleepMs(delay);
            }
        }
    }
}

// ---------------------------------------------------------------- scoped handler

MocLumoMsg::ScopedMessageHandler::ScopedMessageHandler(MoMsg::Type type, Handler handler) : mType(type)
{
    Input::AddMessageHandler(type, std::move(handler));
}

MocLumoMsg::ScopedMessageHandler::~ScopedMessageHandler()
{
    // Removes whatever the type holds at this moment, even a handler registered later by someone
    // else; any handler replaced at construction is not restored.
    Input::RemoveMessageHandler(mType);
}
