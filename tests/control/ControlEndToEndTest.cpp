// The real program scripted through lumo-ctl: MorvalenLumo on a private X
// server with --control-socket, the simulated Lumo appearing while it runs,
// and the simulator's target computer telling what the keys and the pointer
// did. Also: nothing listens without the option, and without a runtime
// folder the option only logs why.

#include "ChildProcess.h"
#include "LumoCtl.h"
#include "LiveClient.h"
#include "SimRoot.h"
#include "LumoSim.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using window_test::LiveClient;

// Application channel at Info, so the control socket's lines are logged.
const char* const kSettings = R"({"settings": {"logging": {"category.Application.level": 2}}})";

// Returns an empty string when the variable is unset, so callers can append a path to it without a
// null check; an unset LUMO_BINARY_DIR then gives a path starting at the root.
std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

using test_support::ReadFile;

using test_support::CtlResult;

// The Unix socket paths the process listens on (its descriptors matched
// against the kernel's socket table).
std::set<std::string> ListeningSocketPaths(pid_t pid)
{
    // Socket descriptors show up in /proc/PID/fd as links reading "socket:[INODE]". substr(8, size
    // - 9) drops the 8-character prefix and the closing bracket, so "socket:[4711]" (13
    // characters) gives "4711".
    std::set<std::string> inodes;
    std::error_code ec;
    // The error_code overloads make a vanished process or an unreadable link end the loop or give
    // an empty target instead of throwing, so the result is just a smaller set.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::set<std::string> paths;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line); // heading
    // The Flags column of /proc/net/unix is hexadecimal, which is why it is parsed with base 16
    // before this bit is tested.
    constexpr unsigned long kAcceptsConnections = 0x10000;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, path;
        // The columns are read in the table's order: number, reference count, protocol, flags,
        // type, state, inode, path.
        fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path;
        if (inodes.count(inode) && (std::stoul(flags, nullptr, 16) & kAcceptsConnections))
            paths.insert(path);
    }
    return paths;
}

// SetUp starts only the private X server. Each test then starts MorvalenLumo itself through
// StartClient, so it can choose the arguments and, where needed, start the simulator first.
// TearDown stops the client whatever the test did.
class ControlEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // The temporary folder holds both the explicit control socket and the files lumo-ctl's
        // output is captured in.
        ASSERT_TRUE(mClient.StartServer(&error)) << error;
        mDir = mTmp.Path();
        ASSERT_FALSE(mDir.empty());
        // An explicit path is passed with --control-socket, so these tests do not depend on
        // XDG_RUNTIME_DIR.
        mSocket = mDir + "/control.sock";
    }
    void TearDown() override { mClient.StopClient(); }

    void StartClient(const std::vector<std::string>& arguments)
    {
        // The settings must be set before the start, because the Info level they give the
        // Application channel is what puts the "Control socket ..." lines into the log the tests
        // wait for.
        mClient.SetSettings(kSettings);
        mClient.SetExtraArguments(arguments);
        std::string error;
        ASSERT_TRUE(mClient.StartClient(&error)) << error << "\n" << mClient.Log();
    }

    // lumo-ctl with the test's socket; its output captured in files.
    CtlResult Ctl(std::vector<std::string> words, int timeoutMs = 60000)
    {
        // The 60-second default is enough for commands such as connect and wait-status, which
        // block until the device answers.
        return test_support::RunLumoCtl(mSocket, words, mDir, timeoutMs, {});
    }

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros cannot be used in a function
    // that returns a value. A failed status is recorded, and the parsed output is still returned,
    // so Status() also works inside WaitFor predicates.
    json Status()
    {
        const CtlResult result = Ctl({"status"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.Json();
    }

    // Valid only after StartSimulator. Before that the pointer is dereferenced unchecked.
    lumosim::Simulator& Sim() { return *mClient.Sim(); }

    LiveClient mClient;
    test_support::TempDir mTmp{"ctl-e2e"};
    std::string mDir;
    std::string mSocket;
};

// Sends raw bytes on a connection of its own; the reply lines until the
// client closes it or timeoutMs passes.
std::vector<json> RawExchange(const std::string& path, const std::string& bytes, int timeoutMs = 10000)
{
    // A failed connect returns no replies, so a caller's .at(0) throws instead of reading a reply
    // that never came.
    std::vector<json> replies;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zero-initialised address keeps the terminating zero, because at most sizeof(sun_path) -
    // 1 bytes are copied.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return replies;
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a peer that has already closed into a failed send, not a SIGPIPE that
        // would kill the test process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string buffer;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polling in 100 ms slices lets the deadline be checked between reads. The loop ends at
    // end-of-file, on a read error, or when timeoutMs has passed.
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n <= 0)
            break;
        buffer.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    std::istringstream lines(buffer);
    std::string line;
    // Each newline-terminated line is one reply. With allow_exceptions false, a line that is not
    // JSON becomes a discarded value instead of throwing.
    while (std::getline(lines, line))
        replies.push_back(json::parse(line, nullptr, false));
    return replies;
}

TEST_F(ControlEndToEnd, ScriptsTheRealClientAgainstTheSimulator)
{
    StartClient({"--control-socket", mSocket});
    // This log line appears only because kSettings raises the Application channel to Info.
    ASSERT_TRUE(LiveClient::WaitFor([&] { return mClient.CountInLog("Control socket listening at") > 0; }, 10000))
        << mClient.Log();
    struct stat info {};
    ASSERT_EQ(::lstat(mSocket.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The permission bits must be exactly owner read and write, with no group, other or special
    // bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // The process must listen on exactly one Unix socket, and that socket must be the one named on
    // the command line.
    EXPECT_EQ(ListeningSocketPaths(mClient.ClientPid()), std::set<std::string>({mSocket}));

    // No device yet.
    json status = Status();
    // Before the simulator starts, the scan reports status 0, and connect is refused with exit
    // code 1 and the scan text as the reason.
    EXPECT_EQ(status["scan"]["status"], 0);
    EXPECT_EQ(status["scan"]["text"], "No Lumo detected.");
    EXPECT_TRUE(status["devices"].empty());
    EXPECT_FALSE(status["connected"].get<bool>());
    CtlResult refused = Ctl({"connect"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("Connect is disabled: No Lumo detected."), std::string::npos) << refused.err;

    // The device appears.
    std::string error;
    ASSERT_TRUE(mClient.StartSimulator(&error)) << error;
    // wait-status blocks until the scan reaches status 1 and prints that status, which gives the
    // "1\n" output.
    const CtlResult waited = Ctl({"wait-status", "1", "--timeout", "30"});
    ASSERT_EQ(waited.exitCode, 0) << waited.err;
    EXPECT_EQ(waited.out, "1\n");
    status = Status();
    ASSERT_EQ(status["devices"].size(), 1u) << status.dump();
    const std::string id = status["devices"][0]["id"].get<std::string>();
    EXPECT_FALSE(id.empty());
    EXPECT_FALSE(status["connected"].get<bool>());

    // Connect answers once the device information and the picture are there.
    const CtlResult connected = Ctl({"connect", "--device", id});
    ASSERT_EQ(connected.exitCode, 0) << connected.err << "\n" << mClient.Log();
    const json device = connected.Json()["device"];
    EXPECT_EQ(device["id"], id);
    EXPECT_TRUE(device["infoReceived"].get<bool>());
    EXPECT_TRUE(device["board"].is_string() && !device["board"].get<std::string>().empty()) << device.dump();
    EXPECT_TRUE(device["firmware"].is_string()) << device.dump();
    EXPECT_TRUE(device["bootloader"].is_string()) << device.dump();
    // More than two frames shown means video is really flowing, not just that a device was opened.
    // It is polled for up to 20 s.
    ASSERT_TRUE(LiveClient::WaitFor([&] { return Status()["video"]["framesShown"].get<uint64_t>() > 2; }, 20000));
    status = Status();
    EXPECT_TRUE(status["connected"].get<bool>());
    EXPECT_EQ(status["device"]["id"], id);
    EXPECT_GT(status["video"]["width"].get<int>(), 0);
    EXPECT_GT(status["video"]["height"].get<int>(), 0);
    EXPECT_GT(status["video"]["rate"].get<int>(), 0);

    // Ctrl+Alt+Delete: Delete goes down with Ctrl and Alt held, then all is released.
    Sim().ClearTarget();
    // The target was cleared just before, so every report seen from here on comes from this one
    // command.
    const CtlResult keys = Ctl({"keys", "ctrl+alt+delete"});
    ASSERT_EQ(keys.exitCode, 0) << keys.err;
    ASSERT_TRUE(Sim().WaitForTarget(
        [](const lumosim::TargetState& s) { return s.keyboardReportCount >= 2 && s.keysDown.empty(); }, 10000));
    const lumosim::TargetState afterKeys = Sim().Target();
    // 0x4C is the HID usage of Delete, the same value the protocol test expects for
    // "ctrl+alt+delete".
    const auto del = std::find_if(afterKeys.keyEvents.begin(), afterKeys.keyEvents.end(),
                                  [](const lumosim::KeyEvent& e) { return e.usage == 0x4C && e.down; });
    ASSERT_NE(del, afterKeys.keyEvents.end());
    EXPECT_EQ(del->modifiers, lumosim::kLeftCtrl | lumosim::kLeftAlt);
    EXPECT_EQ(afterKeys.modifiers, 0);
    // The search starts at the press, so the release must come after it.
    EXPECT_TRUE(std::any_of(del, afterKeys.keyEvents.end(),
                            [](const lumosim::KeyEvent& e) { return e.usage == 0x4C && !e.down; }));

    // An unknown name is an error and sends nothing, not even the known ones.
    const uint64_t reportsBefore = Sim().Target().keyboardReportCount;
    const CtlResult unknown = Ctl({"keys", "a", "ctrl+nosuchkey"});
    // lumo-ctl refuses the unknown name itself with exit code 2, so the request never reaches the
    // program. The raw exchange below sends the same combos straight to the socket to test the
    // server's own check.
    EXPECT_EQ(unknown.exitCode, 2); // lumo-ctl checks the names itself
    json raw = RawExchange(mSocket, R"({"id": 5, "cmd": "keys", "args": {"combos": ["a", "ctrl+nosuchkey"]}})"
                                    "\n")
                   .at(0);
    EXPECT_EQ(raw["id"], 5);
    EXPECT_FALSE(raw["ok"].get<bool>());
    EXPECT_NE(raw["error"].get<std::string>().find("nosuchkey"), std::string::npos);
    // The 300 ms pause gives any stray report time to reach the simulator before the count is
    // compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Sim().Target().keyboardReportCount, reportsBefore);

    // The pointer at the picture's corners, then moved back and clicked.
    ASSERT_EQ(Ctl({"mouse", "abs", "0", "0"}).exitCode, 0);
    // Absolute coordinates run from 0 to 32767 across the picture: 0,0 is the top-left pixel and
    // 32767,32767 is the last pixel, width - 1 and height - 1.
    EXPECT_TRUE(
        Sim().WaitForTarget([](const lumosim::TargetState& s) { return s.pointerX == 0 && s.pointerY == 0; }, 10000));
    ASSERT_EQ(Ctl({"mouse", "abs", "32767", "32767"}).exitCode, 0);
    EXPECT_TRUE(Sim().WaitForTarget(
        [](const lumosim::TargetState& s) {
            // The pictureWidth > 1 guard matters: with a width of 1, width - 1 is 0, and the
            // pointer left at 0,0 by the previous step would match without any move.
            return s.pictureWidth > 1 && s.pointerX == s.pictureWidth - 1 && s.pointerY == s.pictureHeight - 1;
        },
        10000))
        << Sim().Target().pointerX << "," << Sim().Target().pointerY;
    const lumosim::TargetState corner = Sim().Target();
    // The relative move is checked against the corner position just read, so the expected position
    // is (width - 301, height - 21).
    ASSERT_EQ(Ctl({"mouse", "move", "-300", "-20"}).exitCode, 0);
    EXPECT_TRUE(Sim().WaitForTarget(
        [&](const lumosim::TargetState& s) {
            return s.pointerX == corner.pointerX - 300 && s.pointerY == corner.pointerY - 20;
        },
        10000))
        << Sim().Target().pointerX << "," << Sim().Target().pointerY;
    ASSERT_EQ(Ctl({"mouse", "click", "right"}).exitCode, 0);
    EXPECT_TRUE(Sim().WaitForTarget(
        [](const lumosim::TargetState& s) {
            const auto& r = s.mouseReports;
            // The second-to-last report must hold only the right button (0x02), and the last must
            // release it, so the click is a press followed by a release.
            return r.size() >= 2 && r[r.size() - 2].buttons == 0x02 && r.back().buttons == 0 && s.buttons == 0;
        },
        10000));

    // Hostile lines get error replies and leave the client running.
    const std::string hostile =
        std::string("\x00\xff\xfe garbage\n", 12) + std::string(40000, '[') + "\n" +
        R"({"id": 9, "cmd": "mouse", "args": {"action": "abs", "x": 99999999999999999999, "y": 0}})" + "\n" +
        R"({"id": 10, "cmd": "mouse", "args": {"action": "abs", "x": -1, "y": 0}})" + "\n" + std::string(70000, 'x') +
        "\n" + R"({"id": 11, "cmd": "status"})" + "\n";
    // The hostile text has six lines: 12 bytes of binary starting with a NUL (hence the explicit
    // length), 40000 brackets, an out-of-range x with id 9, a negative x with id 10, 70000 bytes
    // over the line limit, and a status request. Exactly five failure replies are expected, the
    // fifth being the length error. So the status line after the over-long line gets no reply.
    const std::vector<json> replies = RawExchange(mSocket, hostile);
    ASSERT_EQ(replies.size(), 5u);
    for (const json& reply : replies)
        EXPECT_FALSE(reply["ok"].get<bool>()) << reply.dump();
    EXPECT_EQ(replies[2]["id"], 9);
    EXPECT_EQ(replies[3]["id"], 10);
    EXPECT_NE(replies[4]["error"].get<std::string>().find("longer than 65536"), std::string::npos);
    // After the hostile input, the client must still be running and still connected to the device.
    EXPECT_TRUE(mClient.ClientAlive());
    EXPECT_TRUE(Status()["connected"].get<bool>());

    // Disconnect, and the socket file goes with the program.
    const CtlResult disconnected = Ctl({"disconnect"});
    ASSERT_EQ(disconnected.exitCode, 0) << disconnected.err;
    EXPECT_TRUE(disconnected.Json()["wasConnected"].get<bool>());
    EXPECT_FALSE(Status()["connected"].get<bool>());
    // The clean stop must exit with code 0 and remove the socket file. lumo-ctl then exits with 2,
    // as it does when nobody answers.
    EXPECT_EQ(mClient.StopClient(), 0);
    EXPECT_FALSE(std::filesystem::exists(mSocket));
    EXPECT_EQ(Ctl({"status"}).exitCode, 2);
}

// Two Lumos: connect --device picks either, and moves a connection from one
// to the other, through the device switcher when it is shown and through
// the device chosen as in the settings window when not.
class ControlTwoLumos : public ControlEndToEnd, public ::testing::WithParamInterface<bool> {};

// Each simulator instance gets its own options, so the two devices have distinct identities. Their
// ids are taken from those identities, not from status.
TEST_P(ControlTwoLumos, ConnectDeviceChoosesAndMovesTheConnection)
{
    const lumosim::Options first = test_support::TwoLumosOptions(0);
    const lumosim::Options second = test_support::TwoLumosOptions(1);
    std::string error;
    ASSERT_TRUE(mClient.StartSimulator(first, &error)) << error;
    ASSERT_TRUE(mClient.StartSimulator(second, &error)) << error;
    const std::string firstId = first.identity.IdText(), secondId = second.identity.IdText();

    // The test parameter decides whether the toolbar's device switcher is shown. The settings are
    // built by hand so the Info logging from kSettings is kept.
    const bool switcher = GetParam();
    mClient.SetSettings(std::string(R"({"settings": {"toolbar": {"showDeviceSwitcher": )") +
                        (switcher ? "true" : "false") + R"(}, "logging": {"category.Application.level": 2}}})");
    mClient.SetExtraArguments({"--control-socket", mSocket});
    ASSERT_TRUE(mClient.StartClient(&error)) << error;

    // Status must list both devices before any connect is tried. An id that matches neither device
    // makes connect exit with code 1.
    ASSERT_EQ(Ctl({"wait-status", "2", "--timeout", "30"}).exitCode, 0);
    json status = Status();
    ASSERT_EQ(status["devices"].size(), 2u);
    EXPECT_EQ(Ctl({"connect", "--device", "NOSUCHDEVICE"}).exitCode, 1);

    // The order is second, then first, then first again. This moves a live connection from one
    // device to the other, and then asks for the device already connected, which must also
    // succeed.
    for (const std::string& id : {secondId, firstId, firstId}) {
        SCOPED_TRACE(id);
        const CtlResult connected = Ctl({"connect", "--device", id});
        ASSERT_EQ(connected.exitCode, 0) << connected.err << "\n" << mClient.Log();
        EXPECT_EQ(connected.Json()["device"]["id"], id);
        status = Status();
        EXPECT_TRUE(status["connected"].get<bool>());
        EXPECT_EQ(status["device"]["id"], id);
    }
    // The log confirms that the second device's capture device really was opened, not only
    // reported as connected.
    EXPECT_GE(mClient.CountInLog("Video capture device was opened, name: " + secondId), 1u);
}

INSTANTIATE_TEST_SUITE_P(Switcher, ControlTwoLumos, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithTheSwitcher" : "WithoutTheSwitcher";
                         });

// An unknown option is logged exactly once. A plain word is dropped without a log line. Without
// --control-socket there is no control socket line in the log and no listening socket.
TEST_F(ControlEndToEnd, NothingListensWithoutTheOption)
{
    StartClient({"--unknown-flag", "stray-word"});
    ASSERT_TRUE(LiveClient::WaitFor(
        [&] { return mClient.CountInLog("Ignoring unknown command-line option --unknown-flag") == 1; }, 10000))
        << mClient.Log();
    EXPECT_EQ(mClient.CountInLog("stray-word"), 0u);
    EXPECT_EQ(mClient.CountInLog("Control socket"), 0u);
    EXPECT_TRUE(ListeningSocketPaths(mClient.ClientPid()).empty());
}

TEST_F(ControlEndToEnd, WithoutARuntimeFolderTheDefaultSocketIsRefusedAndTheClientRuns)
{
    // The client's environment has no XDG_RUNTIME_DIR.
    StartClient({"--control-socket"});
    // --control-socket with no path falls back to XDG_RUNTIME_DIR. Here that variable is unset, so
    // only the reason is logged, nothing listens, and the client keeps running.
    ASSERT_TRUE(LiveClient::WaitFor(
        [&] { return mClient.CountInLog("Control socket not started: XDG_RUNTIME_DIR is not set") == 1; }, 10000))
        << mClient.Log();
    EXPECT_TRUE(ListeningSocketPaths(mClient.ClientPid()).empty());
    EXPECT_TRUE(mClient.ClientAlive());
}

TEST(LumoCtl, HelpListsEveryCommandAndUsageErrorsExitWithTwo)
{
    const test_support::TempDir tmp("ctl-help");
    const std::string dir = tmp.Path();
    ASSERT_FALSE(dir.empty());
    // lumo-ctl is found under LUMO_BINARY_DIR.
    const std::string ctl = Env("LUMO_BINARY_DIR") + "/tools/lumo-ctl/lumo-ctl";
    // Each run truncates the output file, sends stderr to /dev/null, and passes only PATH, so no
    // runtime folder is inherited. It returns -1 when the spawn fails and otherwise the exit code
    // from a wait of up to 10 s.
    auto run = [&](const std::vector<std::string>& words, std::string& out) {
        std::vector<std::string> argv = {ctl};
        argv.insert(argv.end(), words.begin(), words.end());
        const std::string file = dir + "/out";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const pid_t pid = test_support::Spawn(argv, {"PATH=" + Env("PATH")}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        const int code = pid > 0 ? test_support::WaitChild(pid, 10000) : -1;
        out = ReadFile(file);
        return code;
    };
    std::string help;
    ASSERT_EQ(run({"--help"}, help), 0);
    // In the help text, every command must start a line indented by two spaces.
    for (const char* command : {"status", "connect [--device ID]", "disconnect", "keys COMBO...", "mouse move DX DY",
                                "wait-status N [--timeout S]"})
        EXPECT_NE(help.find(std::string("\n  ") + command), std::string::npos) << command << "\n" << help;
    std::string ignored;
    // Exit code 2 covers four cases: no words, an unknown command, an absolute coordinate above
    // 32767, and a socket path where nothing listens.
    EXPECT_EQ(run({}, ignored), 2);
    EXPECT_EQ(run({"reboot"}, ignored), 2);
    EXPECT_EQ(run({"mouse", "abs", "40000", "0"}, ignored), 2);
    EXPECT_EQ(run({"--socket", dir + "/none.sock", "status"}, ignored), 2); // nobody answers
}

} // namespace
