// Typing on the target with the real program: MorvalenLumo on a private X
// server with --control-socket, a simulated Lumo, and lumo-ctl's paste and
// macro commands (and once the real clipboard through the PasteText hotkey).
// The simulator's target tells what arrived. The road follows the X layout:
// "us" (English (US)) types on the device, "us" with the euro variant (an
// English layout the client does not name) types with keyboard reports.

#include "ChildProcess.h"
#include "LiveClient.h"
#include "LumoSim.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using test_support::ReadFile;
using window_test::LiveClient;

// Returns an empty string when the variable is unset, so callers can concatenate it directly.
std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string PrintableAscii()
{
    // 95 characters, from space through tilde.
    std::string all;
    for (int c = 0x20; c <= 0x7E; ++c)
        all.push_back(static_cast<char>(c));
    return all;
}

// What a US target shows: each line end (CR LF, LF, CR) is one new line.
std::string AsTyped(const std::string& text)
{
    std::string out;
    // A CR, or a CR followed by LF, becomes one LF, and a lone LF stays. Example: "a\r\nb\rc\nd"
    // gives "a\nb\nc\nd".
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Printable text with line breaks of all three kinds, `size` bytes.
std::string LongText(size_t size)
{
    const std::string printable = PrintableAscii();
    const char* ends[] = {"\n", "\r\n", "\r"};
    std::string text;
    for (size_t line = 0; text.size() < size; ++line) {
        text += printable.substr((line * 7) % printable.size(), 40 + line % 13);
        text += ends[line % 3];
    }
    text.resize(size);
    if (text.back() == '\r')
        text.back() = '.'; // a CR cut from its LF would still be one line end
    return text;
}

struct CtlResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    // With exceptions off, output that is not JSON parses to a discarded value instead of
    // throwing.
    json Json() const { return json::parse(out, nullptr, false); }
};

enum class Road { Device, Host };

struct Config {
    Road road = Road::Device;
    int speed = 100;
    int delayMs = 0;
    int mode = 0;
};

class PasteEndToEnd : public ::testing::Test {
protected:
    // The X server starts once per test, before Start sets its layout.
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(mClient.StartServer(&error)) << error;
        mDir = mTmp.Path();
        ASSERT_FALSE(mDir.empty());
        mSocket = mDir + "/control.sock";
    }
    void TearDown() override { mClient.StopClient(); }

    // The X layout, the settings, the simulator, the client, connected.
    void Start(const Config& config, const std::string& macro = "")
    {
        // The Host layout string holds several setxkbmap words, and the loop below splits them on
        // spaces into separate arguments.
        const std::string layout = config.road == Road::Device ? "us" : "-layout us -variant euro";
        std::vector<std::string> argv = {"setxkbmap", "-display", mClient.DisplayName()};
        // Example: "-layout us -variant euro" becomes "-layout", "us", "-variant", "euro". The
        // Device string "us" stays one word.
        for (size_t at = 0; at < layout.size();) {
            const size_t space = layout.find(' ', at);
            argv.push_back(layout.substr(at, space == std::string::npos ? std::string::npos : space - at));
            at = space == std::string::npos ? layout.size() : space + 1;
        }
        // Only PATH is passed. setxkbmap must exit with 0 within 20 s.
        const pid_t pid = test_support::Spawn(argv, {"PATH=" + Env("PATH")});
        ASSERT_GT(pid, 0);
        ASSERT_EQ(test_support::WaitChild(pid, 20000), 0) << layout;

        // The settings are stored before the client starts so it launches with them.
        json settings = {{"settings",
                          {{"hidCapture",
                            {{"textPasteMode", config.mode},
                             {"pasting.batchSpeedPct", config.speed},
                             {"pasting.batchDelayMs", config.delayMs}}},
                           {"logging", {{"category.Application.level", 2}, {"category.Keyboard.level", 1}}}}}};
        // The macro goes in slot macro.0, which the tests below run as lumo-ctl "macro 1".
        if (!macro.empty())
            settings["settings"]["macro"] = {{"macro.0", macro}, {"appendEnterKey", true}};
        mClient.SetSettings(settings.dump());
        mClient.SetExtraArguments({"--control-socket", mSocket});
        std::string error;
        ASSERT_TRUE(mClient.StartSimulator(&error)) << error;
        ASSERT_TRUE(mClient.StartClient(&error)) << error << "\n" << mClient.Log();
        // wait-status waits up to 30 s on the control socket before connect is sent.
        ASSERT_EQ(Ctl({"wait-status", "1", "--timeout", "30"}).exitCode, 0);
        const CtlResult connected = Ctl({"connect"});
        ASSERT_EQ(connected.exitCode, 0) << connected.err << "\n" << mClient.Log();
    }

    std::vector<std::string> CtlArgv(const std::vector<std::string>& words) const
    {
        // LUMO_BINARY_DIR locates the built lumo-ctl, and every call is pointed at this test's
        // socket.
        std::vector<std::string> argv = {Env("LUMO_BINARY_DIR") + "/tools/lumo-ctl/lumo-ctl", "--socket", mSocket};
        argv.insert(argv.end(), words.begin(), words.end());
        return argv;
    }

    // lumo-ctl started with its output in files named by `tag`.
    pid_t StartCtl(const std::vector<std::string>& words, const std::string& tag)
    {
        // Standard output and error go to files named after tag. O_TRUNC means a reused tag holds
        // only the latest run's output.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (mDir + "/" + tag + ".out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (mDir + "/" + tag + ".err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const pid_t pid = test_support::Spawn(CtlArgv(words), {"PATH=" + Env("PATH")}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // A failed spawn gives exit code -1 and empty output. The two-minute default leaves room for
    // slow pastes.
    CtlResult FinishCtl(pid_t pid, const std::string& tag, int timeoutMs = 120000)
    {
        CtlResult result;
        if (pid <= 0)
            return result;
        result.exitCode = test_support::WaitChild(pid, timeoutMs);
        result.out = ReadFile(mDir + "/" + tag + ".out");
        result.err = ReadFile(mDir + "/" + tag + ".err");
        return result;
    }

    // Every Ctl uses the tag "ctl", so only one may run at a time. A paste running alongside uses
    // StartCtl with its own tag.
    CtlResult Ctl(const std::vector<std::string>& words) { return FinishCtl(StartCtl(words, "ctl"), "ctl"); }

    // Pastes a text through a file (bytes as they are) and checks the reply.
    json PasteFile(const std::string& text, const char* road)
    {
        const std::string file = mDir + "/text.txt";
        // Besides a zero exit, the reply must name the expected road and report no skipped bytes.
        EXPECT_TRUE(test_support::WriteFile(file, text));
        const CtlResult result = Ctl({"paste", "--file", file});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        const json reply = result.Json();
        EXPECT_EQ(reply.value("road", ""), road) << result.out;
        EXPECT_EQ(reply.value("skipped", -1), 0) << result.out;
        return reply;
    }

    // Waits until the target shows `text` (or more of it), then compares.
    void ExpectTarget(const std::string& text)
    {
        // The wait ends on length, not content, so extra or wrong characters still end it and the
        // comparison below reports them. A time-out also shows up as that mismatch.
        Sim().WaitForTarget([&](const lumosim::TargetState& s) { return s.text.size() >= text.size(); }, 60000);
        EXPECT_EQ(Sim().Target().text, text);
    }

    lumosim::Simulator& Sim() { return *mClient.Sim(); }

    LiveClient mClient;
    test_support::TempDir mTmp{"paste-e2e"};
    std::string mDir;
    std::string mSocket;
};

class PasteRoads : public PasteEndToEnd, public ::testing::WithParamInterface<std::tuple<Road, int>> {};

TEST_P(PasteRoads, TextArrivesExactlyAndTheMacroEndsWithOneEnter)
{
    Config config;
    config.road = std::get<0>(GetParam());
    config.speed = std::get<1>(GetParam());
    config.delayMs = 2;
    Start(config, "echo macro");
    const char* road = config.road == Road::Device ? "device" : "host";

    // Every printable character and line breaks, as one command-line word.
    const std::string printable = PrintableAscii() + "\nsecond\r\nthird\rfourth\n\nlast";
    Sim().ClearTarget();
    const CtlResult pasted = Ctl({"paste", "--", printable});
    ASSERT_EQ(pasted.exitCode, 0) << pasted.err;
    EXPECT_EQ(pasted.Json().value("road", ""), road);
    // The reply's byte count equals the input size, so nothing was dropped.
    EXPECT_EQ(pasted.Json().value("bytes", 0u), printable.size());
    ExpectTarget(AsTyped(printable));

    // 1000 bytes arrive whole; of 1001 the last is cut.
    const std::string thousand = LongText(1000);
    Sim().ClearTarget();
    // Exactly 1000 bytes is not cut. With "Z" added, the reply reports a cut at 1000 bytes and the
    // target shows only the first 1000. The limit is therefore 1000 bytes, inclusive.
    EXPECT_FALSE(PasteFile(thousand, road).value("cut", true));
    ExpectTarget(AsTyped(thousand));
    Sim().ClearTarget();
    const json cut = PasteFile(thousand + "Z", road);
    EXPECT_TRUE(cut.value("cut", false));
    EXPECT_EQ(cut.value("bytes", 0u), 1000u);
    ExpectTarget(AsTyped(thousand));

    // The macro, then one Enter: the last key pressed, and only once.
    Sim().ClearTarget();
    const CtlResult macro = Ctl({"macro", "1"});
    ASSERT_EQ(macro.exitCode, 0) << macro.err;
    ExpectTarget("echo macro\n");
    const lumosim::TargetState target = Sim().Target();
    std::vector<uint8_t> downs;
    // Usages from 0xE0 up are the HID modifier keys, which may be pressed around characters, so
    // only other keys are counted. 0x28 is the HID usage for Enter.
    for (const auto& e : target.keyEvents)
        if (e.down && e.usage < 0xE0)
            downs.push_back(e.usage);
    ASSERT_FALSE(downs.empty());
    EXPECT_EQ(std::count(downs.begin(), downs.end(), uint8_t{0x28}), 1);
    EXPECT_EQ(downs.back(), 0x28);
    EXPECT_TRUE(target.keysDown.empty());
    EXPECT_EQ(Ctl({"macro", "2"}).exitCode, 1); // empty

    // The text is a secret: the log has lengths, not characters.
    const std::string log = mClient.Log();
    EXPECT_NE(log.find("Send text with layout"), std::string::npos);
    EXPECT_EQ(log.find("echo macro"), std::string::npos);
    EXPECT_EQ(log.find("second\r\nthird"), std::string::npos);
}

// Each road at speeds 1, 50 and 100 gives six cases, named like HostSpeed50.
INSTANTIATE_TEST_SUITE_P(Speeds, PasteRoads,
                         ::testing::Combine(::testing::Values(Road::Device, Road::Host), ::testing::Values(1, 50, 100)),
                         [](const ::testing::TestParamInfo<std::tuple<Road, int>>& info) {
                             return std::string(std::get<0>(info.param) == Road::Device ? "Device" : "Host") +
                                    "Speed" + std::to_string(std::get<1>(info.param));
                         });

TEST_F(PasteEndToEnd, APasteDuringAPasteArrivesAfterItWhole)
{
    Config config;
    config.road = Road::Host;
    // The slowest speed with a delay keeps the first paste typing while the second is sent.
    config.speed = 1;
    config.delayMs = 3;
    Start(config);
    const std::string first = LongText(400);
    const std::string second = "SECOND paste, typed after the first one.";
    Sim().ClearTarget();
    const pid_t running = StartCtl({"paste", "--", first}, "first");
    ASSERT_GT(running, 0);
    // Twenty characters on the target show the first paste is under way before the second starts.
    ASSERT_TRUE(Sim().WaitForTarget([](const lumosim::TargetState& s) { return s.text.size() >= 20; }, 30000));
    const CtlResult later = Ctl({"paste", "--", second});
    EXPECT_EQ(later.exitCode, 0) << later.err;
    const CtlResult earlier = FinishCtl(running, "first");
    EXPECT_EQ(earlier.exitCode, 0) << earlier.err;
    // The first paste has the lower request id. The target then shows the whole first text before
    // the second one.
    EXPECT_LT(earlier.Json().value("id", 0), later.Json().value("id", 0));
    ExpectTarget(AsTyped(first) + second);
    // The log shows the second paste was held back while the first one typed.
    EXPECT_GE(mClient.CountInLog("waits for the one typing now"), 1u);
}

TEST_F(PasteEndToEnd, ExitingDuringALongPasteLeavesNoKeyHeld)
{
    Config config;
    config.road = Road::Host;
    config.speed = 1;
    config.delayMs = 20;
    Start(config);
    // All 'K' makes any prefix recognisable, and the length shows typing stopped early.
    const std::string text(1000, 'K');
    Sim().ClearTarget();
    const pid_t running = StartCtl({"paste", "--", text}, "long");
    ASSERT_GT(running, 0);
    ASSERT_TRUE(Sim().WaitForTarget([](const lumosim::TargetState& s) { return s.text.size() >= 10; }, 30000));
    // Closing the window ends the client while the paste is still typing.
    ASSERT_TRUE(mClient.CloseWindow());
    EXPECT_EQ(mClient.WaitExit(30000), 0) << mClient.Log();
    const CtlResult answer = FinishCtl(running, "long");
    EXPECT_NE(answer.exitCode, 0); // stopped, or the socket went away
    const lumosim::TargetState target = Sim().Target();
    EXPECT_LT(target.text.size(), text.size());
    // Only 'K's arrived, so the interrupted typing produced no stray characters.
    EXPECT_EQ(target.text, std::string(target.text.size(), 'K'));
    EXPECT_TRUE(target.keysDown.empty());
    EXPECT_EQ(target.modifiers, 0);
    EXPECT_GE(mClient.CountInLog("Stopping the typing"), 1u) << mClient.Log();
}

TEST_F(PasteEndToEnd, TheClipboardThroughThePasteTextHotkeyAndTheToolbarButton)
{
    Config config;
    Start(config);
    const std::string text = "clipboard: " + PrintableAscii() + "\nend";
    ASSERT_TRUE(mClient.Clipboard().Set(text));
    Sim().ClearTarget();
    ASSERT_TRUE(mClient.FocusClient());
    // --clearmodifiers keeps modifiers already held on the X display out of the hotkey.
    ASSERT_TRUE(mClient.Xdotool("key --clearmodifiers ctrl+shift+p"));
    ExpectTarget(AsTyped(text));
    EXPECT_TRUE(Sim().WaitForTarget([](const lumosim::TargetState& s) { return s.keysDown.empty(); }, 10000));
    // The clipboard text arrived as keyboard batches, at least one.
    EXPECT_GE(Sim().Target().textBatchCount, 1u);

    // The toolbar's "Paste text to target" button runs the same action.
    const std::string second = "from the toolbar button";
    ASSERT_TRUE(mClient.Clipboard().Set(second));
    Sim().ClearTarget();
    int x = 0, y = 0;
    // The button may appear only some time after the window does, so its coordinates are polled
    // for up to 10 s.
    ASSERT_TRUE(LiveClient::WaitFor([&] { return mClient.ToolbarButton("paste", x, y); }, 10000)) << mClient.Log();
    ASSERT_TRUE(mClient.Click(x, y));
    ExpectTarget(second);
}

} // namespace
