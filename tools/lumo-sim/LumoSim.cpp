#include "LumoSim.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace lumosim {

namespace {

void PutLe(std::vector<uint8_t>& out, size_t offset, uint64_t value, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i) {
        out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void PutText(std::vector<uint8_t>& out, size_t offset, const std::string& text, size_t width)
{
    // Zero-terminated when it fits; a text of exactly the width fills it.
    std::memcpy(&out[offset], text.data(), std::min(text.size(), width));
}

std::string SysError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

int SpeedToBaud(speed_t speed)
{
    static const struct {
        speed_t speed;
        int rate;
    } table[] = {{B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
                 {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
                 {B921600, 921600},   {B1000000, 1000000}, {B1500000, 1500000}, {B2000000, 2000000},
                 {B3000000, 3000000}, {B4000000, 4000000}};
    for (const auto& entry : table) {
        if (entry.speed == speed) {
            return entry.rate;
        }
    }
    return 0;
}

} // namespace

std::vector<uint8_t> Identity::InfoBody() const
{
    std::vector<uint8_t> body(132, 0);
    PutLe(body, 0, versionMajor, 2);
    PutLe(body, 2, versionMinor, 2);
    PutLe(body, 4, uid, 8);
    PutText(body, 12, board, 32);
    PutLe(body, 44, flags, 4);
    std::memcpy(&body[48], hostMac, 6);
    std::memcpy(&body[54], targetMac, 6);
    PutLe(body, 76, bootMajor, 2);
    PutLe(body, 78, bootMinor, 2);
    PutText(body, 80, bootText, 21);
    PutLe(body, 101, firmwareMajor, 2);
    PutLe(body, 103, firmwareMinor, 2);
    PutText(body, 105, firmwareText, 21);
    PutLe(body, 127, features, 4);
    body[131] = gpios;
    body.resize(infoSize, 0);
    return body;
}

std::string Identity::IdText() const
{
    uint32_t hash = 2166136261u;
    for (int i = 0; i < 8; ++i) {
        hash *= 16777619u;
        hash ^= static_cast<uint8_t>(uid >> (8 * i));
    }
    char text[16];
    std::snprintf(text, sizeof(text), "%08X%c%c", hash, avMajor, avMinor);
    return text;
}

Simulator::Simulator(Options options)
    : mOptions(std::move(options)), mRandom(mOptions.randomSeed ? mOptions.randomSeed : 1),
      mAv(std::make_unique<AvDevices>(mOptions.root, mOptions.av))
{
    // Until a client streams, the pointer lives on the picture the camera
    // would choose by itself: its fixed size, or the video size the HID
    // interface reports.
    const CameraOptions& camera = mOptions.av.cameraOptions;
    const HidVideoStatus& status = mOptions.av.hidOptions.status;
    if (camera.width > 0 && camera.height > 0) {
        mTarget.SetPictureSize(camera.width, camera.height);
    } else if (status.word1 > 0 && status.word2 > 0) {
        mTarget.SetPictureSize(status.word1, status.word2);
    }
}

Simulator::~Simulator()
{
    Stop();
}

uint64_t Simulator::NowUs() const
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

uint32_t Simulator::Random()
{
    // xorshift32; under mMutex
    mRandom ^= mRandom << 13;
    mRandom ^= mRandom >> 17;
    mRandom ^= mRandom << 5;
    return mRandom;
}

bool Simulator::Start(std::string* error)
{
    if (mRunning) {
        return true;
    }
    if (mOptions.root.empty()) {
        if (error) *error = "no device root given";
        return false;
    }
    if (!mOptions.wireLog.empty()) {
        mWireLog = std::fopen(mOptions.wireLog.c_str(), "we");
        if (mWireLog == nullptr) {
            if (error) *error = SysError("cannot open wire log " + mOptions.wireLog);
            return false;
        }
    }
    if (!mOptions.targetLog.empty()) {
        mTargetLog = std::fopen(mOptions.targetLog.c_str(), "ae");
        if (mTargetLog == nullptr) {
            if (error) *error = SysError("cannot open target log " + mOptions.targetLog);
            return false;
        }
    }
    mWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mWakeFd < 0) {
        if (error) *error = SysError("eventfd");
        return false;
    }
    if (!CreatePty(error) || !LayOutEntries(error) || !StartAv(error)) {
        ClosePty();
        RemoveEntries();
        return false;
    }
    mRunning = true;
    mPlugged = true;
    mReader = std::thread(&Simulator::ReaderProc, this);
    mSender = std::thread(&Simulator::SenderProc, this);
    return true;
}

void Simulator::Stop()
{
    if (!mRunning.exchange(false)) {
        return;
    }
    const uint64_t one = 1;
    (void)!::write(mWakeFd, &one, sizeof(one));
    mChanged.notify_all();
    if (mReader.joinable()) mReader.join();
    if (mSender.joinable()) mSender.join();
    mAv->Stop();
    ClosePty();
    RemoveEntries();
    ::close(mWakeFd);
    mWakeFd = -1;
    if (mWireLog != nullptr) {
        std::fclose(mWireLog);
        mWireLog = nullptr;
    }
    if (mTargetLog != nullptr) {
        std::fclose(mTargetLog);
        mTargetLog = nullptr;
    }
}

bool Simulator::CreatePty(std::string* error)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        if (error) *error = SysError("posix_openpt");
        return false;
    }
    char name[128] = {};
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof(name)) != 0) {
        if (error) *error = SysError("pty setup");
        ::close(master);
        return false;
    }
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave < 0) {
        if (error) *error = SysError(std::string("open ") + name);
        ::close(master);
        return false;
    }
    // Raw from the start: no echo or line editing before the client configures.
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    std::lock_guard lock(mWriteMutex);
    mMaster = master;
    mSlaveKeep = slave;
    mSlavePath = name;
    return true;
}

void Simulator::ClosePty()
{
    std::lock_guard lock(mWriteMutex);
    if (mMaster >= 0) ::close(mMaster);
    if (mSlaveKeep >= 0) ::close(mSlaveKeep);
    mMaster = -1;
    mSlaveKeep = -1;
}

bool Simulator::LayOutEntries(std::string* error)
{
    const fs::path root(mOptions.root);
    std::error_code ec;
    auto makeDirs = [&](const fs::path& dir) {
        std::vector<fs::path> missing;
        for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
            missing.push_back(p);
            if (p == p.parent_path()) break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            fs::create_directory(*it, ec);
            mCreated.push_back(it->string());
        }
    };
    auto link = [&](const fs::path& target, const fs::path& at) {
        makeDirs(at.parent_path());
        fs::remove(at, ec);
        fs::create_symlink(target, at, ec);
        if (ec) {
            if (error) *error = "symlink " + at.string() + ": " + ec.message();
            return false;
        }
        mCreated.push_back(at.string());
        return true;
    };
    auto writeFile = [&](const fs::path& at, const std::string& text) {
        makeDirs(at.parent_path());
        std::ofstream(at) << text;
        mCreated.push_back(at.string());
    };
    const std::string n = std::to_string(mOptions.ttyIndex);
    const std::string usbPort = "1-" + std::to_string(mOptions.ttyIndex + 1);
    if (mOptions.kind == PortKind::Ch343ById) {
        const std::string tty = "ttyACM" + n;
        return link(mSlavePath, root / "dev" / tty) &&
               link("../../" + tty, root / "dev/serial/by-id" /
                                        ("usb-Morvalen_Lumo_Serial_" + mOptions.serialId + "-if00")) &&
               link("../../" + tty, root / "dev/serial/by-path" /
                                        ("pci-0000:00:14.0-usb-0:" + std::to_string(mOptions.ttyIndex + 1) + ":1.0"));
    }
    const std::string tty = "ttyUSB" + n;
    const fs::path usbDevice = root / "sys/devices/pci0000:00/0000:00:14.0/usb1" / usbPort;
    writeFile(usbDevice / "idVendor", "1a86\n");
    writeFile(usbDevice / "idProduct", "7523\n");
    makeDirs(usbDevice / (usbPort + ":1.0") / tty);
    return link("../../../devices/pci0000:00/0000:00:14.0/usb1/" + usbPort + "/" + usbPort + ":1.0/" + tty,
                root / "sys/bus/usb-serial/devices" / tty) &&
           link(mSlavePath, root / "dev" / tty);
}

void Simulator::RemoveEntries()
{
    std::error_code ec;
    for (auto it = mCreated.rbegin(); it != mCreated.rend(); ++it) {
        if (fs::is_directory(fs::symlink_status(*it, ec))) {
            fs::remove(*it, ec); // only when empty
        } else {
            fs::remove(*it, ec);
        }
    }
    mCreated.clear();
}

std::string Simulator::PortPath() const
{
    const fs::path root(mOptions.root);
    const std::string n = std::to_string(mOptions.ttyIndex);
    if (mOptions.kind == PortKind::Ch343ById) {
        return (root / "dev/serial/by-id" / ("usb-Morvalen_Lumo_Serial_" + mOptions.serialId + "-if00")).string();
    }
    return (root / "dev" / ("ttyUSB" + n)).string();
}

std::string Simulator::ByPathPath() const
{
    return (fs::path(mOptions.root) / "dev/serial/by-path" /
            ("pci-0000:00:14.0-usb-0:" + std::to_string(mOptions.ttyIndex + 1) + ":1.0"))
        .string();
}

std::string Simulator::SlavePath() const
{
    std::lock_guard lock(mWriteMutex);
    return mSlavePath;
}

void Simulator::Unplug()
{
    if (!mPlugged.exchange(false)) {
        return;
    }
    // The reader leaves the master alone while unplugged (it polls only the
    // wake descriptor); closing the master gives the client its hang-up.
    const uint64_t one = 1;
    (void)!::write(mWakeFd, &one, sizeof(one));
    if (mReader.joinable()) mReader.join();
    mAv->Stop();
    ClosePty();
    RemoveEntries();
}

bool Simulator::Replug(std::string* error)
{
    if (mPlugged || !mRunning) {
        return mPlugged;
    }
    uint64_t drain = 0;
    (void)!::read(mWakeFd, &drain, sizeof(drain));
    if (!CreatePty(error) || !LayOutEntries(error) || !StartAv(error)) {
        ClosePty();
        RemoveEntries();
        return false;
    }
    mPlugged = true;
    mReader = std::thread(&Simulator::ReaderProc, this);
    return true;
}

bool Simulator::IsPlugged() const
{
    return mPlugged;
}

bool Simulator::StartAv(std::string* error)
{
    const std::string idText = GetIdentity().IdText();
    const uint32_t identifier = static_cast<uint32_t>(std::stoul(idText.substr(0, 8), nullptr, 16));
    return mAv->Start(idText, identifier, error);
}

void Simulator::WireLog(const char* direction, const uint8_t* bytes, size_t size)
{
    if (mWireLog == nullptr || size == 0) {
        return;
    }
    std::string hex;
    hex.reserve(size * 3);
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < size; ++i) {
        if (i) hex.push_back(' ');
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 15]);
    }
    std::fprintf(mWireLog, "%s %llu %s\n", direction, static_cast<unsigned long long>(NowUs()), hex.c_str());
    std::fflush(mWireLog);
}

void Simulator::ReaderProc()
{
    Decoder decoder;
    int master;
    {
        std::lock_guard lock(mWriteMutex);
        master = mMaster;
    }
    uint8_t buffer[4096];
    while (mRunning && mPlugged) {
        pollfd fds[2] = {{master, POLLIN, 0}, {mWakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) {
            break;
        }
        const ssize_t n = ::read(master, buffer, sizeof(buffer));
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // No reader can be expected on a master that reports an error;
            // wait for a stop or unplug instead of spinning.
            pollfd wake{mWakeFd, POLLIN, 0};
            ::poll(&wake, 1, -1);
            break;
        }
        {
            std::lock_guard lock(mWriteMutex);
            WireLog("H>D", buffer, static_cast<size_t>(n));
        }
        {
            std::lock_guard lock(mMutex);
            mRaw.insert(mRaw.end(), buffer, buffer + n);
        }
        mChanged.notify_all();
        decoder.Feed(buffer, static_cast<size_t>(n));
        Frame frame;
        while (decoder.Next(frame)) {
            OnFrame(frame);
        }
    }
}

void Simulator::OnFrame(const Frame& frame)
{
    Faults faults;
    Identity identity;
    std::string logOnInfo;
    const uint64_t receivedUs = NowUs();
    {
        std::lock_guard lock(mMutex);
        faults = mOptions.faults;
        identity = mOptions.identity;
        logOnInfo = mOptions.logOnInfo;
    }
    // The message is recorded after its answers are queued, so a waiter that
    // sees it in the record also sees them pending.
    struct Record {
        Simulator* sim;
        uint64_t us;
        const Frame& frame;
        ~Record()
        {
            {
                std::lock_guard lock(sim->mMutex);
                sim->mMessages.push_back(Received{us, frame});
            }
            sim->mChanged.notify_all();
        }
    } record{this, receivedUs, frame};
    switch (frame.type) {
    case kTxFrameFactor:
        if (frame.body.size() >= 4) {
            uint32_t factor = 0;
            for (int i = 0; i < 4; ++i) factor |= static_cast<uint32_t>(frame.body[i]) << (8 * i);
            mTxFrameFactor = factor;
        }
        break;
    case kPing: {
        if (faults.echoPing) {
            SendFrame(kPing, frame.seq, frame.body);
        }
        const uint16_t value = frame.body.size() >= 2 ? static_cast<uint16_t>(frame.body[0] | (frame.body[1] << 8)) : 0;
        if (value == 1) {
            SendFrame(kLumoInfo, 0, identity.InfoBody(), identity.infoRevision);
            if (!logOnInfo.empty()) {
                SendLumoLog(2, logOnInfo);
            }
            bool first;
            {
                std::lock_guard lock(mMutex);
                first = mLastState.empty();
            }
            if (first) {
                std::vector<uint8_t> state(12, 0);
                state[9] = 40; // degrees Celsius
                SetState(state);
            }
        }
        break;
    }
    case kKeyboard:
    case kMouse:
    case kAbsMouse:
        FeedTarget(frame);
        break;
    default:
        break;
    }
}

void Simulator::FeedTarget(const Frame& frame)
{
    std::string log;
    std::string* logTo = mTargetLog != nullptr ? &log : nullptr;
    bool changed;
    if (frame.type == kKeyboard) {
        changed = mTarget.OnKeyboard(frame.body.data(), frame.body.size(), logTo);
    } else {
        // The pointer lives on the picture the client streams, when it does.
        if (Camera* camera = mAv->GetCamera()) {
            const CameraStats stats = camera->Stats();
            if (stats.streaming && stats.width > 0 && stats.height > 0) {
                mTarget.SetPictureSize(stats.width, stats.height);
            }
        }
        changed = frame.type == kMouse ? mTarget.OnMouse(frame.body.data(), frame.body.size(), logTo)
                                       : mTarget.OnAbsMouse(frame.body.data(), frame.body.size(), logTo);
    }
    if (changed) {
        PublishTargetView();
    }
    if (!log.empty()) {
        // One time stamp per report, on every line it produced.
        const std::string stamp = std::to_string(NowUs()) + " ";
        size_t begin = 0;
        while (begin < log.size()) {
            const size_t end = log.find('\n', begin);
            std::fputs(stamp.c_str(), mTargetLog);
            std::fwrite(log.data() + begin, 1, end - begin + 1, mTargetLog);
            begin = end + 1;
        }
        std::fflush(mTargetLog);
    }
}

TargetState Simulator::Target() const
{
    return mTarget.State();
}

void Simulator::ClearTarget()
{
    mTarget.Clear();
    PublishTargetView();
}

void Simulator::PublishTargetView()
{
    // Taken and handed on in one step, so a view taken before a ClearTarget
    // cannot land after the cleared one.
    std::lock_guard lock(mViewMutex);
    mAv->SetTargetView(mTarget.View());
}

bool Simulator::WaitForTarget(const std::function<bool(const TargetState&)>& pred, int timeoutMs) const
{
    return mTarget.WaitFor(pred, timeoutMs);
}

void Simulator::SendFrame(uint16_t type, uint16_t seq, const std::vector<uint8_t>& body, uint8_t revision)
{
    uint16_t useSeq = seq;
    {
        std::lock_guard lock(mMutex);
        if (useSeq == 0 && type != kPing) {
            useSeq = ++mSeq;
        }
    }
    QueueFrame(Encode(type, useSeq, body, revision), body.size());
}

void Simulator::SendLumoLog(uint16_t level, const std::string& text)
{
    std::vector<uint8_t> body(2 + text.size() + 1, 0);
    body[0] = static_cast<uint8_t>(level & 0xFF);
    body[1] = static_cast<uint8_t>(level >> 8);
    std::memcpy(body.data() + 2, text.data(), text.size());
    SendFrame(kLumoLog, 0, body);
}

void Simulator::SetState(const std::vector<uint8_t>& state12)
{
    {
        std::lock_guard lock(mMutex);
        if (state12 == mLastState) {
            return;
        }
        mLastState = state12;
    }
    SendFrame(kLumoState, 0, state12);
}

void Simulator::SendRaw(const std::vector<uint8_t>& bytes)
{
    WriteAll(bytes.data(), bytes.size());
}

void Simulator::QueueFrame(std::vector<uint8_t> bytes, size_t bodySize)
{
    {
        std::lock_guard lock(mMutex);
        mQueue.emplace_back(std::move(bytes), bodySize);
    }
    mChanged.notify_all();
}

void Simulator::SenderProc()
{
    uint64_t frameNumber = 0;
    for (;;) {
        std::vector<uint8_t> bytes;
        size_t bodySize = 0;
        Faults faults;
        std::vector<uint8_t> garbage;
        {
            std::unique_lock lock(mMutex);
            mChanged.wait(lock, [&] { return !mRunning || !mQueue.empty(); });
            if (!mRunning) {
                return;
            }
            bytes = std::move(mQueue.front().first);
            bodySize = mQueue.front().second;
            mQueue.pop_front();
            mInFlight = true;
            faults = mOptions.faults;
            for (uint32_t i = 0; i < faults.garbageBytes; ++i) {
                uint8_t b = static_cast<uint8_t>(Random());
                garbage.push_back(b == 0x3C ? 0x3D : b);
            }
        }
        ++frameNumber;
        if (faults.silent || (faults.dropEvery != 0 && frameNumber % faults.dropEvery == 0)) {
            std::lock_guard lock(mMutex);
            mInFlight = false;
            continue;
        }
        const bool lossy = faults.lossyBelowFactor != 0 && mTxFrameFactor.load() < faults.lossyBelowFactor &&
                           bodySize > 16;
        if (bodySize > 0 && (lossy || (faults.corruptEvery != 0 && frameNumber % faults.corruptEvery == 0))) {
            bytes[12 + bodySize / 2] ^= 0x5A;
        }
        if (!garbage.empty()) {
            bytes.insert(bytes.begin(), garbage.begin(), garbage.end());
        }
        if (faults.splitWrites) {
            for (uint8_t b : bytes) {
                WriteAll(&b, 1);
            }
        } else {
            WriteAll(bytes.data(), bytes.size());
        }
        {
            std::lock_guard lock(mMutex);
            ++mFramesSent;
            mInFlight = false;
        }
        mChanged.notify_all();
        // Pacing: the received TxFrameFactor, in microseconds between frames.
        const uint32_t factor = mTxFrameFactor.load();
        if (factor != 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(factor));
        }
    }
}

void Simulator::WriteAll(const uint8_t* bytes, size_t size)
{
    std::lock_guard lock(mWriteMutex);
    if (mMaster < 0) {
        return; // unplugged: the bytes go nowhere
    }
    size_t done = 0;
    while (done < size && mRunning && mPlugged) {
        const ssize_t n = ::write(mMaster, bytes + done, size - done);
        if (n > 0) {
            WireLog("D>H", bytes + done, static_cast<size_t>(n));
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return;
        pollfd pfd{mMaster, POLLOUT, 0};
        ::poll(&pfd, 1, 100);
    }
}

std::vector<Received> Simulator::Messages() const
{
    std::lock_guard lock(mMutex);
    return mMessages;
}

size_t Simulator::CountOf(uint16_t type) const
{
    std::lock_guard lock(mMutex);
    size_t count = 0;
    for (const auto& m : mMessages) {
        count += m.frame.type == type;
    }
    return count;
}

std::vector<uint8_t> Simulator::RawReceived() const
{
    std::lock_guard lock(mMutex);
    return mRaw;
}

void Simulator::ClearRecord()
{
    std::lock_guard lock(mMutex);
    mMessages.clear();
    mRaw.clear();
}

bool Simulator::WaitFor(const std::function<bool(const std::vector<Received>&)>& pred, int timeoutMs) const
{
    std::unique_lock lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(mMessages); });
}

bool Simulator::WaitForCount(uint16_t type, size_t count, int timeoutMs) const
{
    return WaitFor(
        [&](const std::vector<Received>& messages) {
            size_t n = 0;
            for (const auto& m : messages) n += m.frame.type == type;
            return n >= count;
        },
        timeoutMs);
}

size_t Simulator::PendingFrames() const
{
    std::lock_guard lock(mMutex);
    return mQueue.size() + (mInFlight ? 1 : 0);
}

uint64_t Simulator::FramesSent() const
{
    std::lock_guard lock(mMutex);
    return mFramesSent;
}

void Simulator::SetIdentity(const Identity& identity)
{
    std::lock_guard lock(mMutex);
    mOptions.identity = identity;
}

Identity Simulator::GetIdentity() const
{
    std::lock_guard lock(mMutex);
    return mOptions.identity;
}

void Simulator::SetFaults(const Faults& faults)
{
    std::lock_guard lock(mMutex);
    mOptions.faults = faults;
}

Faults Simulator::GetFaults() const
{
    std::lock_guard lock(mMutex);
    return mOptions.faults;
}

int Simulator::ClientBaudRate() const
{
    std::lock_guard lock(mWriteMutex);
    if (mSlaveKeep < 0) {
        return 0;
    }
    termios tio{};
    if (::tcgetattr(mSlaveKeep, &tio) != 0) {
        return 0;
    }
    return SpeedToBaud(::cfgetospeed(&tio));
}

} // namespace lumosim
