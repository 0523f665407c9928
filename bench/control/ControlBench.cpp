// Round trips through the control socket of the real program: MorvalenLumo
// on a private X server with --control-socket, connected to lumo-sim, and a
// script on one connection of the socket.
//
//   status   request written -> reply line read, N calls (default 1000),
//            first on the information page, then connected showing video
//   keys a   request written -> the simulated target has decoded the
//            Keyboard report (the key-down), K calls (default 200)
//   lumo-ctl status as a whole process (start, connect, ask, print), 50 runs
//
// Prints median, 99th percentile and slowest of each, and the load average.

#include "ChildProcess.h"
#include "LiveClient.h"
#include "LumoSim.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

double Micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Takes the samples by value, so sorting here leaves the caller's vector untouched and an empty
// set prints "no samples" instead of indexing past the end.
void Report(const char* what, std::vector<double> us)
{
    if (us.empty()) {
        std::printf("%-46s no samples\n", what);
        return;
    }
    std::sort(us.begin(), us.end());
    // For an even count this picks the upper of the two middle samples, e.g. index 500 of 1000.
    const double median = us[us.size() / 2];
    // With 1000 samples the index is min(999, 990) = 990; with the 50 process runs it is min(49,
    // 49) = 49, so p99 equals the slowest there.
    const double p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    std::printf("%-46s median %8.0f us   p99 %8.0f us   slowest %8.0f us   (%zu calls)\n", what, median, p99, us.back(),
                us.size());
}

// One stream connection to the Unix socket; replies arrive as newline-terminated JSON lines that
// Next splits out of a shared buffer.
class Connection {
public:
    explicit Connection(const std::string& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The zeroed address keeps the last byte of sun_path as a terminator, so a path too long
        // for it is cut short but still terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        mFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // On a failed connect the descriptor is closed and set to -1, so Ok reports false and the
        // destructor does not close it again.
        if (::connect(mFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(mFd);
            mFd = -1;
        }
    }
    ~Connection()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    bool Ok() const { return mFd >= 0; }
    bool Send(const std::string& line)
    {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the process; a partial send also counts as failure.
        return ::send(mFd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size());
    }
    // The next reply, parsed; null after 60 s or at the end of the stream.
    json Next()
    {
        const auto end = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < end) {
            // Bytes after the first newline stay in mBuffer for the next call, so two replies read
            // in one chunk are both delivered.
            const size_t newline = mBuffer.find('\n');
            if (newline != std::string::npos) {
                const std::string line = mBuffer.substr(0, newline);
                mBuffer.erase(0, newline + 1);
                // With exceptions off, a malformed line yields a discarded value rather than
                // throwing, and callers reject it through is_object.
                return json::parse(line, nullptr, false);
            }
            pollfd p{mFd, POLLIN, 0};
            // The 100 ms poll lets the loop recheck the 60 s deadline while no data comes.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::read(mFd, chunk, sizeof(chunk));
            // A read of zero means the program closed the socket.
            if (n <= 0)
                return nullptr;
            mBuffer.append(chunk, static_cast<size_t>(n));
        }
        return nullptr;
    }

private:
    int mFd = -1;
    std::string mBuffer;
};

std::string Request(int id, const std::string& cmd, const json& args = json::object())
{
    // Request(3, "status") gives {"args":{},"cmd":"status","id":3} followed by a newline, with
    // keys in nlohmann's sorted order.
    return json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
}

int Fail(const std::string& why)
{
    std::fprintf(stderr, "ControlBench: %s\n", why.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    int calls = 1000;
    int keys = 200;
    // Options are read in pairs; a trailing flag without a value is ignored, and zero, negative or
    // non-numeric counts become 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--calls") == 0)
            calls = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--keys") == 0)
            keys = std::max(1, std::atoi(argv[i + 1]));
    }
    // Overwrite flag 0 keeps any value already set in the environment.
    setenv("LUMO_BINARY_DIR", LUMO_BINARY_DIR, 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);

    char pattern[] = "/tmp/lumo-ctl-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return Fail("no temporary folder");
    const std::string dir = pattern;
    const std::string socketPath = dir + "/control.sock";

    int result = 0;
    {
        window_test::LiveClient client;
        std::string error;
        if (!client.StartServer(&error) || !client.StartSimulator(&error))
            return Fail(error);
        client.SetExtraArguments({"--control-socket", socketPath});
        if (!client.StartClient(&error))
            return Fail(error);
        lumosim::Simulator& sim = *client.Sim();

        Connection c(socketPath);
        if (!c.Ok())
            return Fail("cannot connect to " + socketPath);
        int id = 0;
        // The bench waits here for the program to report a device before any timing starts.
        c.Send(Request(++id, "wait-status", {{"status", 1}, {"timeout", 30}}));
        if (!c.Next()["ok"].get<bool>())
            return Fail("no device detected");
        // On the information page (30 frames a second), then connected.
        std::vector<double> idleStatus;
        for (int i = 0; i < calls; ++i) {
            const auto t0 = Clock::now();
            c.Send(Request(++id, "status"));
            const json reply = c.Next();
            // Only one request is in flight at a time, so the reply must carry the id just sent.
            if (!reply.is_object() || reply["id"] != id)
                return Fail("bad status reply");
            idleStatus.push_back(Micros(Clock::now() - t0));
        }
        c.Send(Request(++id, "connect"));
        const json connected = c.Next();
        if (!connected.is_object() || !connected["ok"].get<bool>())
            return Fail("connect failed: " + connected.dump());

        std::vector<double> status;
        for (int i = 0; i < calls; ++i) {
            const auto t0 = Clock::now();
            c.Send(Request(++id, "status"));
            const json reply = c.Next();
            const auto t1 = Clock::now();
            if (!reply.is_object() || reply["id"] != id)
                return Fail("bad status reply");
            status.push_back(Micros(t1 - t0));
        }

        std::vector<double> keyDown;
        std::vector<double> keyReply;
        for (int i = 0; i < keys; ++i) {
            // The count is read before sending so only a report caused by this request ends the
            // wait.
            const uint64_t before = sim.Target().keyboardReportCount;
            const auto t0 = Clock::now();
            c.Send(Request(++id, "keys", {{"combos", {"a"}}}));
            if (!sim.WaitForTarget([&](const lumosim::TargetState& s) { return s.keyboardReportCount > before; },
                                   10000))
                return Fail("the key report did not arrive");
            // t1 marks the key-down at the target, t2 the reply on the socket; both are measured
            // from the same send.
            const auto t1 = Clock::now();
            const json reply = c.Next();
            const auto t2 = Clock::now();
            if (!reply.is_object() || !reply["ok"].get<bool>())
                return Fail("bad keys reply");
            // The release, before the next round.
            sim.WaitForTarget([&](const lumosim::TargetState& s) { return s.keyboardReportCount >= before + 2; },
                              10000);
            keyDown.push_back(Micros(t1 - t0));
            keyReply.push_back(Micros(t2 - t0));
        }

        std::vector<double> process;
        const std::string ctl = std::string(LUMO_BINARY_DIR) + "/tools/lumo-ctl/lumo-ctl";
        for (int i = 0; i < 50; ++i) {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            // Standard output of lumo-ctl goes to /dev/null so its printed status does not mix
            // with the report.
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            const auto t0 = Clock::now();
            const pid_t pid = test_support::Spawn({ctl, "--socket", socketPath, "status"}, {}, &actions);
            // A failed spawn is treated as exit code -1 and ends the bench below.
            const int code = pid > 0 ? test_support::WaitChild(pid, 10000) : -1;
            const auto t1 = Clock::now();
            posix_spawn_file_actions_destroy(&actions);
            if (code != 0)
                return Fail("lumo-ctl status failed");
            process.push_back(Micros(t1 - t0));
        }

        // The first line of /proc/loadavg holds the load averages, printed as context for the
        // timings.
        std::ifstream loadavg("/proc/loadavg");
        std::string load;
        std::getline(loadavg, load);
        std::printf("MorvalenLumo connected to lumo-sim, one script connection; load average %s\n", load.c_str());
        Report("status, not connected: request -> reply", idleStatus);
        Report("status, showing the video: request -> reply", status);
        Report("keys a: request -> key-down at the target", keyDown);
        Report("keys a: request -> reply", keyReply);
        Report("lumo-ctl status, whole process", process);
        // A nonzero result from stopping the client makes the exit status 1 after the figures are
        // already printed.
        if (client.StopClient() != 0)
            result = 1;
    }
    // The error_code overload keeps a failed removal from throwing at the end.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return result;
}
