// Our serial layer against the simulated Lumo's pseudo-terminal: exclusive
// open before configuration, raw transfer of every byte value, read thread
// life cycle (stop from inside the callback, hang-up without spinning).

#include "LumoSim.h"
#include "SimRoot.h"
#include "TestSupport.h"
#include "serial/MolSerialPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using test_support::WaitUntil;

// Collects what the read thread delivers.
class Collector : public MolSerialReadListenerI {
public:
    explicit Collector(MolSerialPort& port) : mPort(port) {}
    void onReadEvent(const char*, unsigned int count) override
    {
        ++events;
        std::vector<uint8_t> buffer(count);
        const int n = mPort.readData(buffer.data(), static_cast<int>(count));
        {
            std::lock_guard lock(mutex);
            if (n > 0)
                bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
        }
        changed.notify_all();
        if (stopFromInside) {
            mPort.disconnectReadEvent();
            stoppedInside = true;
        }
    }
    bool WaitBytes(size_t count, int timeoutMs)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return bytes.size() >= count; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint8_t> bytes;
    std::atomic<int> events{0};
    std::atomic<bool> stopFromInside{false};
    std::atomic<bool> stoppedInside{false};

private:
    MolSerialPort& mPort;
};

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        sim = sims.Start({}, &error);
        ASSERT_NE(sim, nullptr) << error;
        root = sims.DeviceRoot();
    }
    void Init(MolSerialPort& port, int baud)
    {
        port.init(sim->PortPath(), baud, MolSerialPort::ParityNone, MolSerialPort::DataBits8, MolSerialPort::StopOne,
                  MolSerialPort::FlowNone, 40960);
    }
    test_support::SimRoot sims{"serial"};
    std::string root;
    lumosim::Simulator* sim = nullptr;
};

} // namespace

TEST_F(SerialPortTest, OpensRawCloseOnExecAtTheConfiguredRate)
{
    for (int baud : {921600, 1500000, 2000000}) {
        MolSerialPort port;
        Init(port, baud);
        ASSERT_TRUE(port.open()) << port.getLastErrorMsg();
        const int fd = port.GetNativeHandle();
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        termios tio{};
        ASSERT_EQ(tcgetattr(fd, &tio), 0);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
        EXPECT_EQ(sim->ClientBaudRate(), baud);
        ASSERT_TRUE(port.setFlowControl(MolSerialPort::FlowHardware));
        ASSERT_EQ(tcgetattr(fd, &tio), 0);
        EXPECT_NE(tio.c_cflag & CRTSCTS, 0u);
        port.close();
        EXPECT_FALSE(port.isOpen());
    }
}

TEST_F(SerialPortTest, SecondOpenerIsRefusedBeforeTouchingTheSettings)
{
    MolSerialPort first;
    Init(first, 2000000);
    ASSERT_TRUE(first.open());
    MolSerialPort second;
    Init(second, 921600);
    EXPECT_FALSE(second.open());
    EXPECT_EQ(second.getLastErrorKind(), MolSerialPort::LockError);
    EXPECT_EQ(second.getLastErrorCode(), EWOULDBLOCK);
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(sim->ClientBaudRate(), 2000000);
    first.close();
    EXPECT_TRUE(second.open()); // free again once the first has closed
}

TEST_F(SerialPortTest, MissingNodeFailsToOpen)
{
    MolSerialPort port;
    port.init(root + "/dev/does-not-exist", 2000000, MolSerialPort::ParityNone, MolSerialPort::DataBits8,
              MolSerialPort::StopOne, MolSerialPort::FlowNone, 40960);
    EXPECT_FALSE(port.open());
    EXPECT_EQ(port.getLastErrorKind(), MolSerialPort::OpenError);
    EXPECT_FALSE(port.getLastErrorMsg().empty());
    EXPECT_LT(port.writeData("x", 1), 0);
}

TEST_F(SerialPortTest, AllByteValuesCrossUnchangedBothWays)
{
    MolSerialPort port;
    Init(port, 2000000);
    ASSERT_TRUE(port.open());
    Collector collector(port);
    ASSERT_TRUE(port.connectReadEvent(&collector));
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);

    ASSERT_EQ(port.writeData(all.data(), 256), 256);
    ASSERT_TRUE(WaitUntil([&] { return sim->RawReceived().size() >= 256; }, 5000));
    EXPECT_EQ(sim->RawReceived(), all);

    sim->SendRaw(all);
    ASSERT_TRUE(collector.WaitBytes(256, 5000));
    port.close(); // the read thread ends before the collector goes
    EXPECT_EQ(collector.bytes, all);
}

TEST_F(SerialPortTest, StoppingFromInsideTheCallbackDoesNotDeadlock)
{
    MolSerialPort port;
    Init(port, 2000000);
    ASSERT_TRUE(port.open());
    Collector collector(port);
    collector.stopFromInside = true;
    ASSERT_TRUE(port.connectReadEvent(&collector));
    sim->SendRaw({1, 2, 3});
    ASSERT_TRUE(WaitUntil([&] { return collector.stoppedInside.load(); }, 5000));
    // The reader is gone: new bytes are not delivered until it is restarted.
    collector.stopFromInside = false;
    const int eventsBefore = collector.events;
    ASSERT_TRUE(port.connectReadEvent(&collector));
    sim->SendRaw({4, 5});
    ASSERT_TRUE(collector.WaitBytes(5, 5000));
    EXPECT_GT(collector.events.load(), eventsBefore);
    port.close();
}

TEST_F(SerialPortTest, HangUpEndsTheReadThreadAndWritesFail)
{
    MolSerialPort port;
    Init(port, 2000000);
    ASSERT_TRUE(port.open());
    Collector collector(port);
    ASSERT_TRUE(port.connectReadEvent(&collector));
    sim->SendRaw({7});
    ASSERT_TRUE(collector.WaitBytes(1, 5000));
    sim->Unplug();
    ASSERT_TRUE(WaitUntil([&] { return port.isHungUp(); }, 5000));
    // Ended, not spinning: no further callbacks, and stopping joins at once.
    const int events = collector.events;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(collector.events.load(), events);
    EXPECT_LT(port.writeData("abc", 3), 0);
    port.close();
    EXPECT_FALSE(port.isOpen());
}

namespace {

// A pseudo-terminal whose master end is never read: the slave's output
// buffer fills and stays full, as with a device that stopped draining.
struct StalledPty {
    StalledPty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
            slave = ptsname(master);
        }
    }
    ~StalledPty()
    {
        if (master >= 0)
            ::close(master);
    }
    int master = -1;
    std::string slave;
};

} // namespace

TEST(SerialPortStalledPeer, OpenCheckAndReadsDoNotWaitForAWriterWaitingForRoom)
{
    StalledPty pty;
    ASSERT_FALSE(pty.slave.empty());
    MolSerialPort port;
    // The link's default settings: hardware flow control on.
    port.init(pty.slave, 2000000, MolSerialPort::ParityNone, MolSerialPort::DataBits8, MolSerialPort::StopOne,
              MolSerialPort::FlowHardware, 40960);
    ASSERT_TRUE(port.open()) << port.getLastErrorMsg();

    // The writer keeps offering bytes. `started` and `finished` count its
    // calls, so a check made while started > finished ran during one call.
    std::atomic<bool> stop{false};
    std::atomic<int> fullWaits{0};
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::thread writer([&] {
        std::vector<uint8_t> block(4096, 0x55);
        while (!stop) {
            ++started;
            const int result = port.writeData(block.data(), static_cast<int>(block.size()));
            ++finished;
            if (result == 0) {
                ++fullWaits;
            }
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return fullWaits.load() >= 1; }, 10000)); // the buffer is full now

    // Rounds of open check, read and getter, each begun while a write call
    // is in progress (by now every call is a wait for room). A round in which
    // that call ended had to wait for it: with the port's lock held through
    // the wait, nearly every round does.
    constexpr int kRounds = 20;
    int waitedRounds = 0;
    uint8_t byte = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + (round * 7) % 40)); // somewhere in a wait
        ASSERT_TRUE(WaitUntil([&] { return started.load() > finished.load(); }, 5000));
        const int call = finished.load();
        EXPECT_TRUE(port.isOpen());
        EXPECT_EQ(port.readData(&byte, 1), 0);
        EXPECT_EQ(port.getPortName(), pty.slave);
        if (finished.load() != call) {
            ++waitedRounds;
        }
    }
    // A round may rarely straddle the natural end of a wait; never most.
    EXPECT_LE(waitedRounds, 2) << waitedRounds << " of " << kRounds << " rounds waited for the writer";

    // A close ends the writer's wait and the writer sees a closed port.
    port.close();
    EXPECT_FALSE(port.isOpen());
    stop = true;
    writer.join();
    EXPECT_LT(port.writeData("x", 1), 0);
}
