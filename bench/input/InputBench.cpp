// Keyboard and mouse on their way to the target, measured in one process
// against the simulated Lumo over a pseudo-terminal:
//   - key latency: from an SDL key event entering MocHidCapture::HandleEvent
//     to the simulator having decoded its Keyboard frame (so the serial
//     write and the pty transfer are included), median and 99th percentile,
//     while the 1920 x 1080 at 60 fps picture is being captured and touched
//     by a consumer on another thread, as the video panel does;
//   - mouse: relative motion events at 1000 per second (a gaming mouse) in
//     capture mode, for the given time: Mouse reports per second that reach
//     the simulator at the default 7 ms sampling interval, and the CPU time
//     of the event handling thread and of the whole process against the
//     same time idle.
//
//   InputBench [--keys N] [--motion-seconds S]     (defaults 1000, 5)

#include "LumoSim.h"
#include "MocCommPortI.h"
#include "MocGlobals.h"
#include "MocHidCapture.h"
#include "MocLog.h"
#include "MocLumoMsg.h"
#include "MocSettings.h"
#include "MocVideoCaptureI.h"
#include "SimLink.h"
#include "deviceroot/MolDeviceRoot.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

uint64_t Clock(clockid_t id)
{
    timespec t{};
    clock_gettime(id, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

uint64_t SteadyUs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5))];
}

struct Consumer {
    std::atomic<int> frames{0};
    uint64_t checksum = 0;
    static void OnFrame(void* user, const MolVideoFrame& frame)
    {
        auto* self = static_cast<Consumer*>(user);
        for (int y = 0; y < frame.height; ++y)
            self->checksum += frame.pixels[static_cast<size_t>(y) * frame.pitch];
        ++self->frames;
    }
};

SDL_Event KeyEvent(bool down, SDL_Scancode scancode)
{
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    return e;
}

} // namespace

int main(int argc, char** argv)
{
    int keys = 1000;
    int motionSeconds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--keys"))
            keys = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--motion-seconds"))
            motionSeconds = std::atoi(argv[i + 1]);
    }
    test_support::SimLink link("input-bench");
    MocLog::Initialize("", "", "");
    MocLog::mVideoLog->SetLevel(MotLogger::Level::Warn);
    MocLog::mKeyboardLog->SetLevel(MotLogger::Level::Warn);
    MocLog::mMouseLog->SetLevel(MotLogger::Level::Warn);
    MolDeviceRoot::SetOverride(link.DeviceRoot());

    // The link, as a connected client has it (firmware new enough for the
    // absolute pointer, so keys go out without a capture).
    std::string error;
    if (!link.OpenStarted(&error)) {
        std::fprintf(stderr, "could not open the link: %s\n", error.c_str());
        return 1;
    }
    lumosim::Simulator& sim = link.sim();
    MocLumoMsg::UpdateDeviceInfo([](MoMsg::Body::LumoInfo& info) {
        info.firmwareMajor = 2;
        info.firmwareMinor = 9;
    });
    std::set<uint8_t> held;
    MocHidCapture::SetKeyStateSource([&held](uint8_t usage) { return held.count(usage) != 0; });

    // 1080p60 running on its own thread meanwhile.
    auto capture = MocVideoCaptureI::CreateInstance();
    Consumer consumer;
    capture->RegisterConsumer(&Consumer::OnFrame, &consumer);
    if (!capture->Open(sim.GetIdentity().IdText()).success) {
        std::fprintf(stderr, "could not open the camera\n");
        return 1;
    }
    std::atomic<bool> videoRunning{true};
    std::thread video([&] {
        const uint64_t turnNs = 1000000000ull / 60 / 6;
        while (videoRunning) {
            const auto t0 = std::chrono::steady_clock::now();
            capture->DoCapture();
            const auto work = std::chrono::steady_clock::now() - t0 + std::chrono::microseconds(1750);
            if (work < std::chrono::nanoseconds(turnNs))
                std::this_thread::sleep_for(std::chrono::nanoseconds(turnNs) - work);
        }
    });
    while (consumer.frames < 30)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int framesBefore = consumer.frames;
    const auto videoStart = std::chrono::steady_clock::now();

    std::mt19937 random(7);
    std::vector<double> latencies;
    latencies.reserve(static_cast<size_t>(keys));
    for (int i = 0; i < keys; ++i) {
        const bool down = (i % 2) == 0;
        if (down)
            held.insert(0x04);
        else
            held.erase(0x04);
        const SDL_Event event = KeyEvent(down, SDL_SCANCODE_A);
        const size_t before = sim.CountOf(lumosim::kKeyboard);
        const uint64_t t0 = SteadyUs();
        MocHidCapture::HandleEvent(event);
        if (!sim.WaitForCount(lumosim::kKeyboard, before + 1, 5000)) {
            std::fprintf(stderr, "key %d never arrived\n", i);
            return 1;
        }
        latencies.push_back(static_cast<double>(sim.Messages().back().timeUs - t0));
        if (i % 256 == 255)
            sim.ClearRecord();
        // Typing rhythm, out of step with the frame period.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 8000));
    }
    const double videoSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - videoStart).count();
    const int videoFrames = consumer.frames - framesBefore;
    videoRunning = false;
    video.join();
    capture->Close();

    std::printf("key event to Keyboard frame at the simulator, %d events, 1080p60 capture running (%.1f fps seen):\n",
                keys, videoFrames / videoSeconds);
    std::printf("  median %.0f us, p99 %.0f us, max %.0f us\n", Percentile(latencies, 0.5), Percentile(latencies, 0.99),
                Percentile(latencies, 1.0));

    // Mouse: capture mode, relative motion at 1000 events per second.
    MocSettings::Get().hidCapture.desktopIntergration = 0;
    g_globals.captureActive = true;
    auto phase = [&](bool move, uint64_t& mainCpu, uint64_t& processCpu, size_t& reports) {
        sim.ClearRecord();
        const uint64_t c0 = Clock(CLOCK_THREAD_CPUTIME_ID), p0 = Clock(CLOCK_PROCESS_CPUTIME_ID);
        const auto start = std::chrono::steady_clock::now();
        auto next = start;
        const auto end = start + std::chrono::seconds(motionSeconds);
        SDL_Event motion{};
        motion.type = SDL_MOUSEMOTION;
        motion.motion.xrel = 3;
        motion.motion.yrel = -1;
        while (next < end) {
            if (move)
                MocHidCapture::HandleEvent(motion);
            MocHidCapture::FlushPendingMotion(); // the main loop's pass
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
        mainCpu = Clock(CLOCK_THREAD_CPUTIME_ID) - c0;
        processCpu = Clock(CLOCK_PROCESS_CPUTIME_ID) - p0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reports = sim.CountOf(lumosim::kMouse);
    };
    uint64_t idleMain = 0, idleProcess = 0, moveMain = 0, moveProcess = 0;
    size_t idleReports = 0, moveReports = 0;
    phase(false, idleMain, idleProcess, idleReports);
    phase(true, moveMain, moveProcess, moveReports);
    const double wallNs = motionSeconds * 1e9;
    std::printf("relative motion, 1000 events/s for %d s, sampling interval %u ms:\n", motionSeconds,
                MocSettings::Get().hidCapture.mouseSamplingInterval);
    std::printf("  Mouse reports: %.1f per second (%zu)\n", static_cast<double>(moveReports) / motionSeconds,
                moveReports);
    std::printf("  event thread CPU: %.2f%% of a core moving, %.2f%% idle\n", 100.0 * moveMain / wallNs,
                100.0 * idleMain / wallNs);
    std::printf("  process CPU (client side and the simulator's decoder): %.2f%% moving, %.2f%% idle\n",
                100.0 * moveProcess / wallNs, 100.0 * idleProcess / wallNs);

    g_globals.captureActive = false;
    link.Close();
    MocLumoMsg::Shutdown();
    MocLumoMsg::WaitShutdown();
    return 0;
}
