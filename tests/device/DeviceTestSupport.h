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
#include "ProcessLog.h"
#include "SimLink.h"
#include "TestSupport.h"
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

using test_support::WaitUntil;

// The FNV-1 identifier text lumo-sim gives a uid and A/V digits.
inline std::string IdTextOf(uint64_t uid, char avMajor = '1', char avMinor = '0')
{
    lumosim::Identity identity;
    identity.uid = uid;
    identity.avMajor = avMajor;
    identity.avMinor = avMinor;
    return identity.IdText();
}

using test_support::TextBox;

class DeviceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One log file for the whole test process; each test reads what was
        // written after its start.
        ASSERT_TRUE(test_support::ProcessLog::Start("devicetest"));
        logStart = test_support::ProcessLog::Size();
        root = simRoot.Folder().Path();
        deviceRoot = simRoot.DeviceRoot();
        ASSERT_FALSE(deviceRoot.empty());
        MolDeviceRoot::SetOverride(deviceRoot);
        MocSettings::ResetToDefaults();
        MocLumoDeviceInfo::ResetForTesting();
        g_globals.mainThreadId = SDL_ThreadID();
        g_globals.connected = false;
        g_globals.txFrameFactor = 0;
        g_lumoHidGlobals.checkVideoStatus = false;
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
        simRoot.StopAll();
        MocLumoDeviceInfo::ResetForTesting();
        MolDeviceRoot::ClearOverride();
        g_globals.connected = false;
    }

    // A simulator under this test's device root.
    lumosim::Simulator* StartSim(lumosim::Options options = {})
    {
        std::string error;
        lumosim::Simulator* sim = simRoot.Start(options, &error);
        EXPECT_NE(sim, nullptr) << error;
        return sim;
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
            if (pred())
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Scans on the test thread until the status is reached (at most n scans).
    bool ScanUntilStatus(int32_t status, int n = 2)
    {
        for (int i = 0; i < n; ++i) {
            MocLumoDeviceInfo::ScanDeviceProc();
            if (MocLumoDeviceInfo::GetStatus() == status)
                return true;
        }
        return false;
    }

    // Log written since this test started.
    std::string Log() const { return test_support::ProcessLog::Text().substr(logStart); }
    bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }
    size_t LogCount(const std::string& text) const { return test_support::CountOf(Log(), text); }

    std::vector<TextBox> Boxes() { return textBoxes.Boxes(); }

    test_support::SimRoot simRoot{"device"};
    std::string root;       // the test's private folder
    std::string deviceRoot; // the simulators' device root inside it
    size_t logStart = 0;
    test_support::TextBoxRecorder textBoxes;
    std::chrono::steady_clock::time_point nextScan{};
};

} // namespace devicetest
