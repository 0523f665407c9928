// The real program scripted through lumo-ctl on a private X server: settings
// read and changed with the settings file's checks and saved at exit, and the
// boot-protocol mouse switched on and off against the simulated Lumo,
// including the automatic switch-off when the target leaves boot mode, which
// reboots the device once and reconnects.

#include "ChildProcess.h"
#include "LumoCtl.h"
#include "LiveClient.h"
#include "LumoSim.h"
#include "SimRoot.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using window_test::LiveClient;

using test_support::CtlResult;

// Each test gets its own X server, started in SetUp, and a control socket path inside the test's
// temporary directory. A test must call StartClient before any Ctl call, because the socket exists
// only once the client is listening on it.
class SettingsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // A server that fails to start ends the test at once, with the reason attached.
        ASSERT_TRUE(mClient.StartServer(&error)) << error;
        mSocket = mTmp.File("control.sock");
    }
    void TearDown() override { mClient.StopClient(); }

    // The settings JSON becomes the client's starting settings file. The helper then waits up to
    // 10 s for the log line announcing the control socket, since a lumo-ctl call made before that
    // would find nothing to connect to.
    void StartClient(const std::string& settings)
    {
        mClient.SetSettings(settings);
        mClient.SetExtraArguments({"--control-socket", mSocket});
        std::string error;
        ASSERT_TRUE(mClient.StartClient(&error)) << error << "\n" << mClient.Log();
        ASSERT_TRUE(LiveClient::WaitFor([&] { return mClient.CountInLog("Control socket listening at") > 0; }, 10000))
            << mClient.Log();
    }

    // Runs lumo-ctl against this client's socket, from the temporary directory, with a default
    // limit of 90 s. The result carries the exit code, stdout, stderr and the parsed JSON.
    CtlResult Ctl(const std::vector<std::string>& words, int timeoutMs = 90000)
    {
        return test_support::RunLumoCtl(mSocket, words, mTmp.Path(), timeoutMs, {});
    }

    json Status() { return Ctl({"status"}).Json(); }

    // Any missing field falls back through value() to false. So the result is true only when
    // status is an object that reports connected and a device whose infoReceived is true.
    bool ConnectedWithInfo()
    {
        const json status = Status();
        return status.is_object() && status.value("connected", false) && status.contains("device") &&
               status["device"].value("infoReceived", false);
    }

    // Dereferences the client's simulator pointer, so it is usable only after StartSimulator has
    // succeeded.
    lumosim::Simulator& Sim() { return *mClient.Sim(); }

    LiveClient mClient;
    test_support::TempDir mTmp{"settings-e2e"};
    std::string mSocket;
};

// Table-driven: each case runs one lumo-ctl command and checks its exit code, then either the
// answered value or a piece of the error text. Afterwards the saved file must hold exactly the
// accepted changes.
TEST_F(SettingsEndToEnd, GetAndSetWithTheFileChecksAndSaveAtExit)
{
    StartClient(R"({"settings": {"logging": {"category.Application.level": 2},
                                 "appearance": {"fontScale10": 20}}})");
    struct Case {
        std::vector<std::string> words;
        int exitCode;
        json value;        // the value answered (null: not checked)
        const char* error; // part of the error text (exit code 1)
    };
    // Order matters, because accepted sets persist for the later cases. For example, brightness is
    // set to 60 before the get that expects 60, and colorTheme is read back as 2 only after "7"
    // was refused and "2" accepted.
    const std::vector<Case> cases = {
        {{"settings", "get", "appearance.fontScale10"}, 0, 20, ""},
        {{"settings", "set", "appearance.fontScale10", "14"}, 0, 14, ""},
        {{"settings", "set", "appearance.colorTheme", "7"}, 1, nullptr, "out of range"},
        {{"settings", "set", "appearance.colorTheme", "2"}, 0, 2, ""},
        {{"settings", "set", "device.video.refreshRate", "0"}, 1, nullptr, "out of range"},
        {{"settings", "set", "device.video.brightness", "101"}, 1, nullptr, "out of range"},
        {{"settings", "set", "device.video.brightness", "60"}, 0, 60, ""},
        {{"settings", "set", "hidCapture.pasting.batchSpeedPct", "100"}, 0, 100, ""},
        {{"settings", "set", "general.mouseJiggle.step", "true"}, 1, nullptr, "takes a number"},
        {{"settings", "set", "general.mouseJiggle.step", "7"}, 0, 7, ""},
        {{"settings", "set", "toolbar.showDeviceSwitcher", "yes"}, 1, nullptr, "takes a boolean"},
        {{"settings", "set", "path.screenshots.prefix", "shot-"}, 0, "shot-", ""},
        {{"settings", "get", "device.no.such.key"}, 1, nullptr, "unknown setting"},
        {{"settings", "get", "nodot"}, 1, nullptr, "SECTION.KEY"},
        {{"settings", "get", "device.video.brightness"}, 0, 60, ""},
        {{"settings", "get", "appearance.colorTheme"}, 0, 2, ""},
        {{"settings", "set", "device.switch.id", "0123ABCD10"}, 0, "0123ABCD10", ""},
        {{"settings", "get", "device.switch.id"}, 0, "0123ABCD10", ""},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& w : c.words)
            line += w + " ";
        // Failures report the command that caused them.
        SCOPED_TRACE(line);
        const CtlResult result = Ctl(c.words);
        // ASSERT rather than EXPECT, because later cases read state left by earlier ones, and a
        // wrong exit code would cascade.
        ASSERT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(result.Json()["value"], c.value) << result.out;
        } else {
            EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
        }
    }

    // The record reaches the file at exit.
    ASSERT_TRUE(mClient.CloseWindow());
    ASSERT_EQ(mClient.WaitExit(30000), 0) << mClient.Log();
    // Parsing without a callback and without exceptions gives a discarded value on bad input, so a
    // missing or broken file fails the is_object check instead of throwing.
    const json saved = json::parse(test_support::ReadFile(mClient.PreferenceDir() + "/MorvalenLumo.cfg"), nullptr,
                                   false);
    ASSERT_TRUE(saved.is_object());
    const json& s = saved["settings"];
    EXPECT_EQ(s["appearance"]["fontScale10"], 14);
    EXPECT_EQ(s["appearance"]["colorTheme"], 2);
    EXPECT_EQ(s["device"]["video.brightness"], 60);
    // The starting settings do not name refreshRate, so 60 is the value the program held before
    // the refused "0".
    EXPECT_EQ(s["device"]["video.refreshRate"], 60) << "a refused value changed the setting";
    EXPECT_EQ(s["hidCapture"]["pasting.batchSpeedPct"], 100);
    EXPECT_EQ(s["general"]["mouseJiggle.step"], 7);
    EXPECT_EQ(s["path"]["screenshots.prefix"], "shot-");
    EXPECT_EQ(s["device"]["switch.id"], "0123ABCD10");
    // This key comes only from the starting settings; it must survive the changes to other
    // sections.
    EXPECT_EQ(s["logging"]["category.Application.level"], 2) << "another key of the section changed";
}

TEST_F(SettingsEndToEnd, BootMouseOnOffAndTheAutomaticSwitchOffRebootOnce)
{
    // Unlike the first test, this one also starts the simulator and connects, so the boot mouse
    // has a device to act on.
    StartClient(R"({"settings": {"logging": {"category.Application.level": 2},
                                 "hidCapture": {"desktopIntergration": 0}}})");
    lumosim::Options options;
    options.usbBootMode = true;
    // Boot mode is on from the start, and each simulated reboot takes 1500 ms before the device
    // returns.
    options.rebootMs = 1500;
    std::string error;
    ASSERT_TRUE(mClient.StartSimulator(options, &error)) << error;
    // No connect is attempted until "wait-status 1" succeeds within its 30 s limit.
    ASSERT_EQ(Ctl({"wait-status", "1", "--timeout", "30"}).exitCode, 0);
    const CtlResult connected = Ctl({"connect"});
    ASSERT_EQ(connected.exitCode, 0) << connected.err << "\n" << mClient.Log();
    ASSERT_TRUE(LiveClient::WaitFor([&] { return ConnectedWithInfo(); }, 20000));

    // On: the target's USB goes off, then the boot mouse on.
    Sim().ClearRecord();
    CtlResult on;
    ASSERT_TRUE(LiveClient::WaitFor(
        [&] {
            on = Ctl({"bootmouse", "on"});
            return on.exitCode == 0; // the first state record may still be on its way
        },
        20000))
        << on.err;
    EXPECT_EQ(on.Json()["enabled"], true);
    // The USB connection and the boot mouse (the vendor-id check after the
    // device information may send its own).
    std::vector<std::vector<uint8_t>> configs;
    // Only two-byte target-config messages whose first byte is 0 or 5 are kept. Any other
    // target-config traffic is ignored, so the comparison below checks just these two and their
    // order.
    for (const auto& m : Sim().Messages())
        if (m.frame.type == lumosim::kTargetConfig && m.frame.body.size() == 2 &&
            (m.frame.body[0] == 0 || m.frame.body[0] == 5))
            configs.push_back(m.frame.body);
    const std::vector<std::vector<uint8_t>> expected = {{0, 0}, {5, 1}};
    EXPECT_EQ(configs, expected);
    // Feature bit 7 of the simulator's identity is expected to be set while the boot mouse is on.
    EXPECT_NE(Sim().GetIdentity().features & (1u << 7), 0u);
    // Switching on must not reboot the device.
    EXPECT_EQ(Sim().CountOf(lumosim::kRebootLumo), 0u);

    // The target leaves boot mode; more state records follow before the
    // device goes away. One reboot, then the connection comes back.
    Sim().SetUsbBootMode(false);
    // Byte 9 of the 12-byte state record is changed three times, to 41, 42 and 43. Each SetState
    // gives the client a new record while boot mode is already off, yet only one reboot may
    // follow.
    for (uint8_t temperature : {41, 42, 43}) {
        std::vector<uint8_t> state = Sim().LastState();
        ASSERT_EQ(state.size(), 12u);
        state[9] = temperature;
        Sim().SetState(state);
    }
    // First the reboot, then the reconnection with device information; the counts are compared
    // only after both have happened.
    ASSERT_TRUE(LiveClient::WaitFor([&] { return Sim().Reboots() >= 1; }, 20000)) << mClient.Log();
    ASSERT_TRUE(LiveClient::WaitFor([&] { return ConnectedWithInfo(); }, 40000)) << mClient.Log();
    EXPECT_EQ(Sim().CountOf(lumosim::kRebootLumo), 1u);
    EXPECT_EQ(Sim().GetIdentity().features & (1u << 7), 0u);

    // On again, then off by request: a second reboot and reconnection.
    Sim().SetUsbBootMode(true);
    // Retried until it succeeds, because after the reconnection the first state record may not
    // have arrived yet.
    ASSERT_TRUE(LiveClient::WaitFor([&] { return Ctl({"bootmouse", "on"}).exitCode == 0; }, 20000));
    const CtlResult off = Ctl({"bootmouse", "off"});
    ASSERT_EQ(off.exitCode, 0) << off.err;
    ASSERT_TRUE(LiveClient::WaitFor([&] { return Sim().Reboots() >= 2; }, 20000)) << mClient.Log();
    ASSERT_TRUE(LiveClient::WaitFor([&] { return ConnectedWithInfo(); }, 40000)) << mClient.Log();
    EXPECT_EQ(Sim().CountOf(lumosim::kRebootLumo), 2u);
    // A second "off" request must report changed as false.
    const CtlResult unchanged = Ctl({"bootmouse", "off"});
    ASSERT_EQ(unchanged.exitCode, 0) << unchanged.err;
    EXPECT_EQ(unchanged.Json()["changed"], false);

    // The jiggle toggle.
    EXPECT_EQ(Ctl({"jiggle", "on"}).Json()["active"], true);
    // Each toggle answers with the resulting active state.
    EXPECT_EQ(Ctl({"jiggle", "off"}).Json()["active"], false);
}

} // namespace
