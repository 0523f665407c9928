// Latency from a Keyboard push on the client (output ring, output thread,
// serial layer) to the whole 24-byte frame arriving at the simulated Lumo over
// a pseudo-terminal. Sequential pushes; median and 99th percentile against
// the 0.12 ms the frame needs on a 2 Mbaud wire (24 bytes x 10 bits).
//   LinkLatencyBench [pushes]

#include "LumoSim.h"
#include "MocCommPortI.h"
#include "MocGlobals.h"
#include "MocLog.h"
#include "MocLumoMsg.h"
#include "SimLink.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    const int pushes = argc > 1 ? std::atoi(argv[1]) : 2000;
    MocLog::Initialize("", "", "");
    test_support::SimLink link("latency");
    std::string error;
    if (!link.OpenStarted(&error)) {
        std::fprintf(stderr, "open: %s\n", error.c_str());
        return 1;
    }
    lumosim::Simulator& sim = link.sim();

    struct Keyboard {
        uint8_t modifiers, reserved, keys[6];
    } report{0, 0, {0x04, 0, 0, 0, 0, 0}};
    static_assert(sizeof(Keyboard) == 8);
    std::vector<double> microseconds;
    microseconds.reserve(static_cast<size_t>(pushes));
    for (int i = 0; i < pushes; ++i) {
        const size_t before = sim.CountOf(lumosim::kKeyboard);
        const uint64_t pushUs = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
        MocLumoMsg::GetOutput().PushPacket(MoMsg::Type::Keyboard, nullptr, report);
        if (!sim.WaitForCount(lumosim::kKeyboard, before + 1, 5000)) {
            std::fprintf(stderr, "push %d never arrived\n", i);
            return 1;
        }
        const auto messages = sim.Messages();
        microseconds.push_back(static_cast<double>(messages.back().timeUs - pushUs));
        if (i % 256 == 255)
            sim.ClearRecord();
    }
    link.Close();
    MocLumoMsg::Shutdown();
    MocLumoMsg::WaitShutdown();

    std::sort(microseconds.begin(), microseconds.end());
    const double median = microseconds[microseconds.size() / 2];
    const double p99 = microseconds[std::min(microseconds.size() - 1, microseconds.size() * 99 / 100)];
    std::printf("keyboard push to simulator: %d pushes, median %.1f us, p99 %.1f us, max %.1f us\n", pushes, median,
                p99, microseconds.back());
    std::printf("wire time of the 24-byte frame at 2 Mbaud: 120.0 us; median is %.2fx, p99 %.2fx of it\n",
                median / 120.0, p99 / 120.0);
    return 0;
}
