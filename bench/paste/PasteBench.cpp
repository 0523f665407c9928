// Text paste throughput, measured in one process against the simulated Lumo
// over a pseudo-terminal, on both roads (TextBatch chunks typed by the
// device; keyboard reports built with the host's key map, here the "us"
// map of a private Xvfb):
//   - characters per second arriving at the simulated target for a text of
//     printable ASCII and line breaks, at the default pacing (30 ms after each
//     chunk or report, speed 1) and at faster ones, with whether the text
//     arrived exactly (lossless);
//   - the client's time per chunk or report: the wall time of the paste
//     divided by the chunks or reports it sent, next to the configured pause
//     (so the part above the pause is what the client and the link cost).
// For comparison: 50 keys per second, what KVM-over-IP tools type by default.
//
//   PasteBench [--bytes N]     (default 1000, the most one paste types)

#include "LumoSim.h"
#include "MocGlobals.h"
#include "MocHidKeyMap.h"
#include "MocLog.h"
#include "MocLumoMsg.h"
#include "MocSettings.h"
#include "MocTextPaste.h"
#include "PrivateXServer.h"
#include "SimLink.h"
#include "deviceroot/MolDeviceRoot.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string Text(size_t size)
{
    std::string printable;
    for (int c = 0x20; c <= 0x7E; ++c)
        printable.push_back(static_cast<char>(c));
    std::string text;
    for (size_t line = 0; text.size() < size; ++line) {
        text += printable.substr((line * 7) % printable.size(), 40 + line % 13);
        text += '\n';
    }
    text.resize(size);
    return text;
}

struct Run {
    const char* name;
    MocTextPaste::Road road;
    int delayMs;
    int speed;
};

} // namespace

int main(int argc, char** argv)
{
    size_t bytes = MocTextPaste::kMaxTextBytes;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--bytes"))
            bytes = static_cast<size_t>(std::atoi(argv[i + 1]));
    }
    test_support::PrivateXServer server;
    std::string error;
    if (!server.Start(&error) || !server.SetKeyboardMap("us")) {
        std::fprintf(stderr, "no private X server: %s\n", error.c_str());
        return 1;
    }
    test_support::SimLink link("paste-bench");
    MocLog::Initialize("", "", "");
    MocLog::mKeyboardLog->SetLevel(MotLogger::Level::Warn);
    MocLog::mCommPortLog->SetLevel(MotLogger::Level::Warn);
    MolDeviceRoot::SetOverride(link.DeviceRoot());
    if (!link.OpenStarted(&error)) {
        std::fprintf(stderr, "could not open the link: %s\n", error.c_str());
        return 1;
    }
    lumosim::Simulator& sim = link.sim();
    const std::string text = Text(bytes);

    const Run runs[] = {
        {"device, defaults", MocTextPaste::Road::Device, 30, 1},
        {"device, 30 ms, speed 100", MocTextPaste::Road::Device, 30, 100},
        {"device, 1 ms, speed 1", MocTextPaste::Road::Device, 1, 1},
        {"device, 0 ms, speed 100", MocTextPaste::Road::Device, 0, 100},
        {"host, defaults", MocTextPaste::Road::Host, 30, 1},
        {"host, 30 ms, speed 100", MocTextPaste::Road::Host, 30, 100},
        {"host, 1 ms, speed 1", MocTextPaste::Road::Host, 1, 1},
        {"host, 0 ms, speed 100", MocTextPaste::Road::Host, 0, 100},
    };
    std::printf("%zu-byte text of printable ASCII and line breaks; 50 keys/s would take %.1f s\n", text.size(),
                static_cast<double>(text.size()) / 50.0);
    std::printf("%-26s %9s %10s %8s %9s %11s %9s\n", "road, pause, speed", "seconds", "chars/s", "sent", "exact",
                "ms per sent", "pause ms");
    for (const Run& run : runs) {
        auto& hid = MocSettings::Get().hidCapture;
        hid.pastingBatchDelayMs = run.delayMs;
        hid.pastingBatchSpeedPct = run.speed;
        sim.ClearRecord();
        sim.ClearTarget();
        const auto start = std::chrono::steady_clock::now();
        const uint64_t id = MocTextPaste::Queue(text, false, run.road, MocUtils::Os::KeyboardLayout::Unsupported);
        while (!MocTextPaste::GetOutcome(id).finished)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double sendSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const bool arrived = sim.WaitForTarget(
            [&](const lumosim::TargetState& s) { return s.text.size() >= text.size(); }, 60000);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const lumosim::TargetState target = sim.Target();
        // Chunks, or reports with keys (each goes with its release).
        const size_t sent = run.road == MocTextPaste::Road::Device
                                ? sim.CountOf(lumosim::kTextBatch)
                                : (sim.CountOf(lumosim::kKeyboard) - 1) / 2;
        std::printf("%-26s %9.2f %10.1f %8zu %9s %11.3f %9d\n", run.name, seconds,
                    static_cast<double>(target.text.size()) / seconds, sent,
                    arrived && target.text == text ? "yes" : "NO", sent ? 1000.0 * sendSeconds / sent : 0.0,
                    run.delayMs);
    }
    MocTextPaste::Shutdown();
    link.Close();
    MocLumoMsg::Shutdown();
    MocLumoMsg::WaitShutdown();
    return 0;
}
