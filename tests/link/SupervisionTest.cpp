// Link supervision (the main timer's ticks) against the simulated Lumo. The
// ticks run on the test thread with the manual clock, so two-second
// time-outs take no wall time; the link itself is real.

#include "LinkTestFixture.h"
#include "MocLumoDevice.h"
#include "MocMainTimer.h"

using linktest::LinkFixture;
using linktest::WaitUntil;

namespace {

class Supervision : public LinkFixture {
protected:
    void SetUp() override
    {
        LinkFixture::SetUp();
        MocClock::UseManual(100000);
        MocSettings::Get().general.commPortReconnectIfLumoInfoTimeout = true;
    }

    // One tick at the current manual time, then the clock moves by `advance`.
    // Waits until the simulator has answered what the tick sent and the
    // client has parsed the answers.
    uint32_t Tick(uint64_t advance = 200)
    {
        const uint64_t sentBase = sim->FramesSent();
        const uint32_t preambleBase = MocLumoMsg::GetInput().PreamblesFound();
        const uint32_t result = MocMainTimer::OnTimerEvent();
        SyncOutput();
        SettleInput(sentBase, preambleBase);
        MocClock::Advance(advance);
        return result;
    }
};

} // namespace

TEST_F(Supervision, NothingHappensWhileNotConnected)
{
    StartLink();
    g_globals.connected = false;
    EXPECT_EQ(MocMainTimer::OnTimerEvent(), 200u);
    SyncOutput();
    EXPECT_TRUE(PingValues().empty());
}

TEST_F(Supervision, PingOneUntilInformationThenOnePingTwoThenKeepAliveAfterSilence)
{
    lumosim::Options options;
    options.identity.flags = MoMsg::Body::LumoInfo::FlagMorvalenVid;
    options.faults.silent = true; // the device does not answer at first
    StartLink(options);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Tick(), 200u);
    }
    EXPECT_EQ(PingValues(), (std::vector<uint16_t>{1, 1, 1}));

    auto faults = sim->GetFaults();
    faults.silent = false;
    sim->SetFaults(faults);
    EXPECT_EQ(Tick(0), 200u); // this Ping 1 is answered with LumoInfo
    ASSERT_TRUE(WaitUntil([] { return g_globals.lumoInfoUid.load() != 0; }));
    ASSERT_TRUE(WaitUntil([&] { return PingValues().size() == 5; }));
    EXPECT_EQ(PingValues(), (std::vector<uint16_t>{1, 1, 1, 1, 2}));

    // Information present: 1000 ms period; a keep-alive only after more than
    // 999 ms without output.
    EXPECT_EQ(Tick(999), 1000u);
    EXPECT_EQ(PingValues().size(), 5u);
    MocClock::Set(MocLumoMsg::Output::GetLastActiveTicks() + 999);
    EXPECT_EQ(Tick(0), 1000u);
    EXPECT_EQ(PingValues().size(), 5u);
    MocClock::Set(MocLumoMsg::Output::GetLastActiveTicks() + 1000);
    EXPECT_EQ(Tick(0), 1000u);
    EXPECT_EQ(PingValues(), (std::vector<uint16_t>{1, 1, 1, 1, 2, 2}));
    EXPECT_EQ(g_globals.txFrameFactorLastKnownGood.load(), 0u);

    g_globals.debugDoNotPing = true;
    MocClock::Advance(5000);
    EXPECT_EQ(Tick(0), 1000u);
    g_globals.debugDoNotPing = false;
    EXPECT_EQ(PingValues().size(), 6u);
}

TEST_F(Supervision, LossyDeviceDrivesThePacingUntilTheLinkRecovers)
{
    lumosim::Options options;
    options.identity.flags = MoMsg::Body::LumoInfo::FlagMorvalenVid;
    options.faults.lossyBelowFactor = 1250; // long frames arrive damaged below this pacing
    options.faults.echoPing = true;         // short answers still arrive intact
    StartLink(options);
    for (int tick = 0; tick < 100 && g_globals.lumoInfoUid.load() == 0; ++tick) {
        Tick();
    }
    ASSERT_NE(g_globals.lumoInfoUid.load(), 0u);
    EXPECT_EQ(FactorValues(), (std::vector<uint32_t>{0, 500, 750, 1000, 1250}));
    EXPECT_EQ(g_globals.txFrameFactor.load(), 1250u);
    EXPECT_EQ(sim->TxFrameFactor(), 1250u);
    // The value that worked is remembered at the next tick.
    Tick();
    EXPECT_EQ(g_globals.txFrameFactorLastKnownGood.load(), 1250u);
}

TEST_F(Supervision, PacingStartsFromTheLastKnownGoodValueAndStopsAbove1000)
{
    g_globals.txFrameFactorLastKnownGood = 900;
    lumosim::Options options;
    options.faults.lossyBelowFactor = 100000; // never good enough
    options.faults.echoPing = true;
    StartLink(options);
    for (int tick = 0; tick < 4 * 11 + 1; ++tick) {
        Tick();
    }
    EXPECT_EQ(FactorValues(), (std::vector<uint32_t>{0, 900, 1150}));
    EXPECT_EQ(g_globals.txFrameFactor.load(), 1150u);
}

TEST_F(Supervision, SilentPortIsReopenedEveryTwoSecondsEvenAfterEarlierLosses)
{
    lumosim::Options options;
    StartLink(options);
    // An earlier loss (counted since program start: 1 message, 2 preambles)
    // must not make a silent link look lossy for the rest of the run.
    auto damaged = lumosim::Encode(511, 1, {1, 2, 3}, 0);
    damaged[13] ^= 0xFF;
    sim->SendRaw(damaged);
    sim->SendFrame(511, 0, {4});
    ASSERT_TRUE(WaitUntil([] { return MocLumoMsg::GetInput().PreamblesFound() >= 2; }));
    // The simulator counts a frame as sent only after its write returns,
    // which may be after the client has already parsed it: wait for that
    // count too, or the first tick's baseline would miss the second frame.
    ASSERT_TRUE(WaitUntil([&] { return sim->PendingFrames() == 0 && sim->FramesSent() >= 1; }));
    MocLumoMsg::StartInfoWaitPeriod();
    auto faults = sim->GetFaults();
    faults.silent = true;
    sim->SetFaults(faults);

    // Ticks every 200 ms: the 11th has waited 2000 ms (not yet a time-out),
    // the 12th 2200 ms.
    for (int tick = 1; tick <= 11; ++tick) {
        Tick();
    }
    EXPECT_EQ(FactorValues().size(), 1u);
    Tick(); // re-open, which sends TxFrameFactor again and starts a new period
    ASSERT_TRUE(sim->WaitForCount(lumosim::kTxFrameFactor, 2, 10000));
    for (int tick = 1; tick <= 10; ++tick) {
        Tick();
    }
    EXPECT_EQ(FactorValues().size(), 2u);
    Tick();
    ASSERT_TRUE(sim->WaitForCount(lumosim::kTxFrameFactor, 3, 10000));
    EXPECT_EQ(FactorValues(), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_TRUE(port->IsOpened());
    EXPECT_EQ(g_globals.txFrameFactor.load(), 0u);
}

TEST_F(Supervision, TimeOutsAreOnlyLoggedWhenReconnectIsOff)
{
    MocSettings::Get().general.commPortReconnectIfLumoInfoTimeout = false;
    lumosim::Options options;
    options.faults.silent = true;
    StartLink(options);
    for (int tick = 1; tick <= 23; ++tick) {
        Tick();
    }
    EXPECT_EQ(FactorValues().size(), 1u);
    EXPECT_EQ(PingValues().size(), 23u);
}

TEST_F(Supervision, ReopenIsSkippedWhileConnectOrDisconnectHoldsTheLock)
{
    lumosim::Options options;
    options.faults.silent = true;
    StartLink(options);
    {
        std::lock_guard busy(MocLumoDevice::ConnectionMutex());
        for (int tick = 1; tick <= 12; ++tick) {
            Tick();
        }
    }
    EXPECT_EQ(FactorValues().size(), 1u);
    EXPECT_TRUE(port->IsOpened());
}

TEST_F(Supervision, IdleCaptureIsHandedToTheMainThread)
{
    StartLink();
    MocSettings::Get().hidCapture.autoReleaseAfterIdleMinutes = 0;
    g_globals.captureReleaseRequested = false;
    g_globals.captureActive = true;
    g_globals.lastInputTicks = MocClock::Now();
    MocMainTimer::OnTimerEvent();
    EXPECT_FALSE(g_globals.captureReleaseRequested.load()); // idle 0 ms is not "more than 0"
    MocClock::Advance(1);
    MocMainTimer::OnTimerEvent();
    EXPECT_TRUE(g_globals.captureReleaseRequested.load());
    g_globals.captureActive = false;
    g_globals.captureReleaseRequested = false;
}
