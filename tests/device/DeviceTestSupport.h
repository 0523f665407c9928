#pragma once
// Shared by the device and media tests: simulated Lumos under a private
// device root, the client's log in a private file, the engine's text boxes
// recorded, and a stand-in for the main loop (the test thread is the main
// thread: it serves the connect/disconnect requests and scans once a second
// while nothing is connected, as MocApplication's loop does).

#include "LumoSim.h"
#include "MocGlobals.h"
#include "MocLog.h"
#include "MocLumoDevice.h"
#include "MocLumoDeviceInfo.h"
#include "MocLumoMsg.h"
#include "MocSettings.h"
#include "deviceroot/MolDeviceRoot.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devicetest {

template <typename Pred>
bool WaitUntil(Pred pred, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline std::string MakeTempDir(const char* tag)
{
    std::string pattern = std::string("/tmp/lumo-") + tag + "-XXXXXX";
    const char* dir = mkdtemp(pattern.data());
    return dir ? dir : "";
}

// The FNV-1 identifier text lumo-sim gives a uid and A/V digits.
inline std::string IdTextOf(uint64_t uid, char avMajor = '1', char avMinor = '0')
{
    lumosim::Identity identity;
    identity.uid = uid;
    identity.avMajor = avMajor;
    identity.avMinor = avMinor;
    return identity.IdText();
}

struct TextBox {
    std::string title;
    std::string text;
};

// One log file for the whole test process; each test reads what was written
// after its start.
class ProcessLog {
public:
    static void Start()
    {
        if (!Dir().empty()) return;
        Dir() = MakeTempDir("devicelog");
        ASSERT_FALSE(Dir().empty());
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(Dir(), ec);
        });
        ASSERT_TRUE(MocLog::Initialize(Dir(), "devicetest", ".log"));
    }
    static std::string Text()
    {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            text += bytes.substr(0, bytes.find('\0'));
        }
        return text;
    }
    static std::string& Dir()
    {
        static std::string dir;
        return dir;
    }
};

class DeviceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProcessLog::Start();
        logStart = ProcessLog::Text().size();
        root = MakeTempDir("device");
        ASSERT_FALSE(root.empty());
        deviceRoot = root + "/dev-root";
        std::filesystem::create_directories(deviceRoot);
        MolDeviceRoot::SetOverride(deviceRoot);
        MocSettings::ResetToDefaults();
        MocLumoDeviceInfo::ResetForTesting();
        g_globals.mainThreadId = SDL_ThreadID();
        g_globals.connected = false;
        g_globals.txFrameFactor = 0;
        g_lumoHidGlobals.checkVideoStatus = false;
        MocLumoMsg::SetTextBoxSink([this](const std::string& title, const std::string& text) {
            std::lock_guard lock(boxMutex);
            boxes.push_back({title, text});
        });
        MocLumoMsg::ResetDeviceRecords();
    }

    void TearDown() override
    {
        if (HasFailure()) {
            // The client's log of this test, for the reader of the failure.
            const std::string log = Log();
            std::fprintf(stderr, "---- client log of this test (last 12000 bytes) ----\n%s\n----\n",
                         log.substr(log.size() > 12000 ? log.size() - 12000 : 0).c_str());
        }
        sims.clear();
        MocLumoDeviceInfo::ResetForTesting();
        MocLumoMsg::SetTextBoxSink(nullptr);
        MolDeviceRoot::ClearOverride();
        g_globals.connected = false;
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // A simulator under this test's device root.
    lumosim::Simulator* StartSim(lumosim::Options options = {})
    {
        options.root = deviceRoot;
        auto sim = std::make_unique<lumosim::Simulator>(options);
        std::string error;
        EXPECT_TRUE(sim->Start(&error)) << error;
        sims.push_back(std::move(sim));
        return sims.back().get();
    }

    static lumosim::Options SimOptions(uint64_t uid, int index, char avMajor = '1', char avMinor = '0')
    {
        lumosim::Options options;
        // Already on the maker's USB vendor id: the client does not switch it.
        options.identity.flags = 1u << 5;
        options.identity.uid = uid;
        options.identity.avMajor = avMajor;
        options.identity.avMinor = avMinor;
        options.ttyIndex = index;
        options.serialId = std::string("LUMOSIM") + static_cast<char>('A' + index) + static_cast<char>('A' + index);
        return options;
    }

    // One pass of the main loop's device work.
    void LoopOnce()
    {
        MocLumoDevice::ServiceRequests();
        g_globals.connected = MocLumoDevice::IsConnected();
        const auto now = std::chrono::steady_clock::now();
        if (!MocLumoDevice::IsAnyConnected() && now >= nextScan) {
            nextScan = now + std::chrono::milliseconds(1000);
            MocLumoDeviceInfo::ScanDevice();
        }
    }

    // Runs the main loop until pred holds or timeoutMs passes.
    bool RunLoopUntil(const std::function<bool()>& pred, int timeoutMs = 15000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            LoopOnce();
            if (pred()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Scans on the test thread until the status is reached (at most n scans).
    bool ScanUntilStatus(int32_t status, int n = 2)
    {
        for (int i = 0; i < n; ++i) {
            MocLumoDeviceInfo::ScanDeviceProc();
            if (MocLumoDeviceInfo::GetStatus() == status) return true;
        }
        return false;
    }

    // Log written since this test started.
    std::string Log() const { return ProcessLog::Text().substr(logStart); }
    bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }
    size_t LogCount(const std::string& text) const
    {
        const std::string log = Log();
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }

    std::vector<TextBox> Boxes()
    {
        std::lock_guard lock(boxMutex);
        return boxes;
    }

    std::string root;
    std::string deviceRoot;
    size_t logStart = 0;
    std::vector<std::unique_ptr<lumosim::Simulator>> sims;
    std::mutex boxMutex;
    std::vector<TextBox> boxes;
    std::chrono::steady_clock::time_point nextScan{};
};

} // namespace devicetest
