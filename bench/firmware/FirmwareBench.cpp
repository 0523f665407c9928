// The firmware update over the link, end to end: MorvalenLumo on a private X
// server, connected to lumo-sim, updated from a test-made 128 KiB .ufw with
// `lumo-ctl firmware update`. Prints the whole time (request to the device
// back with the new version) and, from the simulator's wire log, the time
// per 256-byte block as the client paces it (between successive WriteFlash
// answers) against the block's wire time at 2,000,000 baud (request and
// answer frames, 10 bits a byte).
//
//   FirmwareBench [--kib N]   (default 128)

#include "ChildProcess.h"
#include "LiveClient.h"
#include "LumoSim.h"
#include "TestImages.h"
#include "TestSupport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int Fail(const std::string& text)
{
    std::fprintf(stderr, "FirmwareBench: %s\n", text.c_str());
    return 1;
}

// Device-to-host times (us) of the WriteFlash answers (type 4120).
std::vector<double> AnswerTimes(const std::string& wireLog)
{
    std::ifstream in(wireLog);
    std::string line;
    std::vector<double> times;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string dir, time;
        words >> dir >> time;
        std::vector<std::string> bytes;
        std::string b;
        while (words >> b)
            bytes.push_back(b);
        // preamble 4, revision, crc, seq 2, type 2 (little-endian)
        if (dir == "D>H" && bytes.size() >= 10 && bytes[8] == "18" && bytes[9] == "10")
            times.push_back(std::atof(time.c_str()));
    }
    return times;
}

} // namespace

int main(int argc, char** argv)
{
    int kib = 128;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--kib") == 0)
            kib = std::max(1, std::atoi(argv[i + 1]));
    }
    setenv("LUMO_BINARY_DIR", LUMO_BINARY_DIR, 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    char pattern[] = "/tmp/lumo-fw-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return Fail("no temporary folder");
    const std::string dir = pattern;
    const std::string socketPath = dir + "/control.sock";
    const std::string wireLog = dir + "/wire.log";
    const std::string file = dir + "/bench.ufw";
    const std::vector<uint8_t> payload = fw_test::Payload(static_cast<size_t>(kib) * 1024, 77);
    const std::vector<uint8_t> ufw = fw_test::Ufw(payload, 3, 1);
    if (!test_support::WriteFile(file, std::string(ufw.begin(), ufw.end())))
        return Fail("cannot write " + file);

    window_test::LiveClient client;
    std::string error;
    lumosim::Options options;
    options.identity.flags = 0x20; // no vendor-id switch after connecting
    options.wireLog = wireLog;
    if (!client.StartServer(&error) || !client.StartSimulator(options, &error))
        return Fail(error);
    client.SetExtraArguments({"--control-socket", socketPath});
    if (!client.StartClient(&error))
        return Fail(error);
    const std::string ctl = std::string(LUMO_BINARY_DIR) + "/tools/lumo-ctl/lumo-ctl";
    auto run = [&](std::vector<std::string> words) {
        std::vector<std::string> argv = {ctl, "--socket", socketPath, "--timeout", "600"};
        argv.insert(argv.end(), words.begin(), words.end());
        const pid_t pid = test_support::Spawn(argv, {"PATH=/usr/bin:/bin"});
        return pid < 0 ? -1 : test_support::WaitChild(pid, 600000);
    };
    if (!window_test::LiveClient::WaitFor([&] { return run({"connect"}) == 0; }, 20000))
        return Fail("the client did not connect");
    window_test::LiveClient::WaitFor([&] { return run({"wait-status", "1", "--timeout", "1"}) == 0; }, 5000);

    const auto start = std::chrono::steady_clock::now();
    const int rc = run({"firmware", "update", file});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0)
        return Fail("the update failed:\n" + client.Log());

    std::vector<double> t = AnswerTimes(wireLog);
    std::vector<double> gaps;
    for (size_t i = 1; i < t.size(); ++i)
        gaps.push_back(t[i] - t[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    const double wireMs = (12 + 262 + 4 + 12 + 2 + 4) * 10.0 / 2000000.0 * 1000.0;
    std::printf("firmware update of %d KiB (%zu blocks): %.2f s from request to the device back with 3.1\n", kib,
                payload.size() / 256, seconds);
    if (!gaps.empty()) {
        std::printf("client time per block: median %.2f ms, p99 %.2f ms, slowest %.2f ms (%zu blocks)\n",
                    gaps[gaps.size() / 2] / 1000.0, gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)] / 1000.0,
                    gaps.back() / 1000.0, gaps.size() + 1);
    }
    std::printf("wire time per block at 2,000,000 baud: %.2f ms (296 bytes: WriteFlash 278 + answer 18)\n", wireMs);
    client.StopClient();
    return 0;
}
