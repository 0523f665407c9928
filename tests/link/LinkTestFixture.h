#pragma once
// A link port opened on a simulated Lumo over a real pseudo-terminal, the
// link engine running, the log going to a file in a private folder, and the
// engine's text boxes recorded. The test thread stands in for the main loop
// ("connected" refresh) and, with the manual clock, for the timer thread.

#include "LumoSim.h"
#include "MocClock.h"
#include "MocCommPortI.h"
#include "MocGlobals.h"
#include "MocLog.h"
#include "MocLumoMsg.h"
#include "MocWiring.h"
#include "MocSettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace linktest {

template <typename Pred>
bool WaitUntil(Pred pred, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline std::string MakeTempDir(const char* tag)
{
    std::string pattern = std::string("/tmp/lumo-") + tag + "-XXXXXX";
    const char* dir = mkdtemp(pattern.data());
    return dir ? dir : "";
}

struct TextBox {
    std::string title;
    std::string text;
};

class LinkFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = MakeTempDir("link");
        ASSERT_FALSE(root.empty());
        if (!MocLog::mApplicationLog) {
            // One file log per test process, removed when the process ends.
            s_logDir = MakeTempDir("linklog");
            ASSERT_FALSE(s_logDir.empty());
            std::atexit([] {
                std::error_code ec;
                std::filesystem::remove_all(s_logDir, ec);
            });
            ASSERT_TRUE(MocLog::Initialize(s_logDir, "linktest", ".log"));
        }
        // The hooks the program installs at start-up (device log lines, the
        // device-state text, disconnects), then a recorder for text boxes.
        MocWiring::InstallHooks();
        MocLumoMsg::SetTextBoxSink([this](const std::string& title, const std::string& text) {
            std::lock_guard lock(boxMutex);
            boxes.push_back({title, text});
        });
        MocLumoMsg::Initialize();
        MocLumoMsg::ResetDeviceRecords();
        g_globals.txFrameFactor = 0;
        MocSettings::Get().lumo.commLumoTxFrameRateLastKnownGoodFactor = 0;
        g_globals.txFrameFactorLastKnownGood = 0;
    }

    void TearDown() override
    {
        if (port) port->Close();
        MocLumoMsg::SetCommPort(nullptr);
        port.reset();
        sim.reset();
        MocLumoMsg::SetTextBoxSink(nullptr);
        MocClock::UseSdl();
        g_globals.connected = false;
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // Starts the simulator (options.root is filled in) and opens the link.
    void StartLink(lumosim::Options options = {}, bool startLink = true)
    {
        options.root = root + "/dev-root";
        std::filesystem::create_directories(options.root);
        sim = std::make_unique<lumosim::Simulator>(options);
        std::string error;
        ASSERT_TRUE(sim->Start(&error)) << error;
        port = MocCommPortI::CreateInstance();
        MocLumoMsg::SetCommPort(port);
        const MocCaptureResponse response = port->Open(sim->PortPath(), startLink);
        ASSERT_TRUE(response.success) << response.message;
        g_globals.connected = true;
    }

    // Pushes an empty LumoLog (host to device) and waits until the simulator
    // has it: everything pushed before has arrived too.
    void SyncOutput()
    {
        uint16_t seq = 0;
        ASSERT_TRUE(MocLumoMsg::GetOutput().PushPacket(MoMsg::Type::LumoLog, &seq));
        ASSERT_TRUE(sim->WaitFor(
            [seq](const std::vector<lumosim::Received>& messages) {
                for (const auto& m : messages)
                    if (m.frame.type == lumosim::kLumoLog && m.frame.seq == seq) return true;
                return false;
            },
            10000));
    }

    // Waits until the simulator has nothing left to send and the client has
    // seen the start of every frame it sent since `sentBase`/`preambleBase`.
    void SettleInput(uint64_t sentBase, uint32_t preambleBase)
    {
        ASSERT_TRUE(WaitUntil([&] {
            return sim->PendingFrames() == 0 &&
                   MocLumoMsg::GetInput().PreamblesFound() - preambleBase == sim->FramesSent() - sentBase;
        })) << "sent " << sim->FramesSent() - sentBase << " seen " << MocLumoMsg::GetInput().PreamblesFound() - preambleBase;
    }

    std::vector<uint16_t> PingValues() const
    {
        std::vector<uint16_t> values;
        for (const auto& m : sim->Messages())
            if (m.frame.type == lumosim::kPing && m.frame.body.size() == 2)
                values.push_back(static_cast<uint16_t>(m.frame.body[0] | (m.frame.body[1] << 8)));
        return values;
    }

    std::vector<uint32_t> FactorValues() const
    {
        std::vector<uint32_t> values;
        for (const auto& m : sim->Messages())
            if (m.frame.type == lumosim::kTxFrameFactor && m.frame.body.size() == 4)
                values.push_back(static_cast<uint32_t>(m.frame.body[0] | (m.frame.body[1] << 8) |
                                                       (m.frame.body[2] << 16) | (m.frame.body[3] << 24)));
        return values;
    }

    std::vector<TextBox> Boxes()
    {
        std::lock_guard lock(boxMutex);
        return boxes;
    }

    // The text of this process's log file.
    static std::string LogText()
    {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(s_logDir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            text += bytes.substr(0, bytes.find('\0'));
        }
        return text;
    }

    std::string root;
    static inline std::string s_logDir;
    std::unique_ptr<lumosim::Simulator> sim;
    std::shared_ptr<MocCommPortI> port;
    std::mutex boxMutex;
    std::vector<TextBox> boxes;
};

} // namespace linktest
