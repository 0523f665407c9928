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
#include "MocSettings.h"
#include "MocWiring.h"
#include "ProcessLog.h"
#include "SimLink.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace linktest {

using test_support::WaitUntil;

using test_support::TextBox;

class LinkFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One file log per test process, removed when the process ends.
        if (!MocLog::mApplicationLog) {
            ASSERT_TRUE(test_support::ProcessLog::Start("linktest"));
        }
        ASSERT_FALSE(link.DeviceRoot().empty());
        MocLumoMsg::Initialize();
        MocLumoMsg::ResetDeviceRecords();
        g_globals.txFrameFactor = 0;
        MocSettings::Get().lumo.commLumoTxFrameRateLastKnownGoodFactor = 0;
        g_globals.txFrameFactorLastKnownGood = 0;
    }

    void TearDown() override
    {
        link.Close();
        MocLumoMsg::SetCommPort(nullptr);
        port.reset();
        sim = nullptr;
        MocClock::UseSdl();
        g_globals.connected = false;
    }

    // Starts the simulator (options.root is filled in) and opens the link.
    void StartLink(const lumosim::Options& options = {}, bool startLink = true)
    {
        std::string error;
        const bool opened = link.Open(options, startLink, &error);
        sim = link.Sim();
        port = link.port();
        ASSERT_TRUE(opened) << error;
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
                    if (m.frame.type == lumosim::kLumoLog && m.frame.seq == seq)
                        return true;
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
        })) << "sent "
            << sim->FramesSent() - sentBase << " seen " << MocLumoMsg::GetInput().PreamblesFound() - preambleBase;
    }

    std::vector<uint16_t> PingValues() const { return test_support::PingValues(sim->Messages()); }
    std::vector<uint32_t> FactorValues() const { return test_support::FactorValues(sim->Messages()); }

    std::vector<TextBox> Boxes() { return textBoxes.Boxes(); }

    // The text of this process's log file.
    static std::string LogText() { return test_support::ProcessLog::Text(); }

    // The hooks the program installs at start-up (device log lines, the
    // device-state text, disconnects); before the text-box recorder, which
    // then takes the text-box sink over from the modal dialog.
    struct ProgramHooks {
        ProgramHooks() { MocWiring::InstallHooks(); }
    } programHooks;
    test_support::SimLink link;
    lumosim::Simulator* sim = nullptr;
    std::shared_ptr<MocCommPortI> port;
    test_support::TextBoxRecorder textBoxes;
};

} // namespace linktest
