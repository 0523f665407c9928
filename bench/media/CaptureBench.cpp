// The capture path from the simulated camera to a frame consumer, measured:
//   - CPU time per delivered frame on the capture thread (the connection's
//     cadence: a turn every 1/6 frame period, 1.75 ms charged per turn), and
//     of the simulator's camera thread (rendering the picture into a shared
//     buffer), each also as the share of one core at the frame rate;
//   - the delay from the simulator finishing a frame (its timestamp) to the
//     consumer callback: median and 99th percentile against the frame period.
//
//   CaptureBench [--frames N] [--size WxH] [--fps N]
// Defaults: 600 frames of 1920 x 1080 YUY2 at 60 fps.

#include "LumoSim.h"
#include "MocLog.h"
#include "MocSettings.h"
#include "MocVideoCaptureI.h"
#include "deviceroot/MolDeviceRoot.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

uint64_t Clock(clockid_t id)
{
    timespec t{};
    clock_gettime(id, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

struct Consumer {
    std::vector<uint64_t> delays; // ns
    std::atomic<int> frames{0};
    uint64_t checksum = 0;

    static void OnFrame(void* user, const MolVideoFrame& frame)
    {
        auto* self = static_cast<Consumer*>(user);
        self->delays.push_back(Clock(CLOCK_MONOTONIC) - frame.timestampNs);
        // Touch the picture as a consumer would (one byte per row).
        for (int y = 0; y < frame.height; ++y)
            self->checksum += frame.pixels[static_cast<size_t>(y) * frame.pitch];
        ++self->frames;
    }
};

double Percentile(std::vector<uint64_t> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
    return static_cast<double>(values[index]) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    int frames = 600, width = 1920, height = 1080, fps = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--frames"))
            frames = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--size"))
            std::sscanf(argv[i + 1], "%dx%d", &width, &height);
        else if (!std::strcmp(argv[i], "--fps"))
            fps = std::atoi(argv[i + 1]);
    }
    char pattern[] = "/tmp/lumo-capture-bench-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir)
        return 1;
    const std::string root = std::string(dir) + "/root";
    MocLog::Initialize("", "", "");
    MocLog::mVideoLog->SetLevel(MotLogger::Level::Warn);
    MolDeviceRoot::SetOverride(root);
    auto& settings = MocSettings::Get().lumo;
    settings.videoFrameWidth = width;
    settings.videoFrameHeight = height;
    settings.videoRefreshRate = fps;

    lumosim::Options options;
    options.root = root;
    std::filesystem::create_directories(root);
    lumosim::Simulator sim(options);
    std::string error;
    if (!sim.Start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    auto capture = MocVideoCaptureI::CreateInstance();
    Consumer consumer;
    consumer.delays.reserve(static_cast<size_t>(frames) + 16);
    capture->RegisterConsumer(&Consumer::OnFrame, &consumer);
    const std::string idText = sim.GetIdentity().IdText();
    const auto opened = capture->Open(idText);
    if (!opened.success) {
        std::fprintf(stderr, "open: %s\n", opened.message.c_str());
        return 1;
    }

    // Warm-up: the first frames carry the full background copy.
    const uint64_t periodNs = 1000000000ull / static_cast<uint64_t>(fps);
    auto turns = [&](int until) {
        while (consumer.frames < until) {
            const auto t0 = std::chrono::steady_clock::now();
            capture->DoCapture();
            const uint64_t work = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                            std::chrono::steady_clock::now() - t0)
                                                            .count()) +
                                  1750000;
            if (work < periodNs / 6)
                std::this_thread::sleep_for(std::chrono::nanoseconds(periodNs / 6 - work));
        }
    };
    uint64_t threadCpu = 0, processCpu = 0, wall = 0;
    std::thread captureThread([&] {
        turns(10);
        consumer.delays.clear();
        const uint64_t c0 = Clock(CLOCK_THREAD_CPUTIME_ID), p0 = Clock(CLOCK_PROCESS_CPUTIME_ID),
                       w0 = Clock(CLOCK_MONOTONIC);
        turns(10 + frames);
        threadCpu = Clock(CLOCK_THREAD_CPUTIME_ID) - c0;
        processCpu = Clock(CLOCK_PROCESS_CPUTIME_ID) - p0;
        wall = Clock(CLOCK_MONOTONIC) - w0;
    });
    captureThread.join();
    const auto stats = sim.Av().GetCamera()->Stats();
    capture->Close();
    sim.Stop();
    std::filesystem::remove_all(dir);

    const double perFrameCapture = static_cast<double>(threadCpu) / frames / 1e6;
    const double perFrameSim = static_cast<double>(processCpu - std::min(processCpu, threadCpu)) / frames / 1e6;
    const double rate = frames / (static_cast<double>(wall) / 1e9);
    std::printf("capture path, %dx%d YUY2 at %d fps, %d frames (%.1f frames/s delivered, %llu dropped by the camera)\n",
                width, height, fps, frames, rate, static_cast<unsigned long long>(stats.dropped));
    std::printf("  capture thread CPU per frame:   %.3f ms  (%.2f%% of one core at %d fps)\n", perFrameCapture,
                perFrameCapture * fps / 10.0, fps);
    std::printf("  simulator camera CPU per frame: %.3f ms  (%.2f%% of one core at %d fps)\n", perFrameSim,
                perFrameSim * fps / 10.0, fps);
    std::printf("  delay camera -> consumer:       median %.2f ms, p99 %.2f ms, max %.2f ms (frame period %.1f ms)\n",
                Percentile(consumer.delays, 0.5), Percentile(consumer.delays, 0.99), Percentile(consumer.delays, 1.0),
                1000.0 / fps);
    return consumer.checksum == 1 ? 2 : 0; // keeps the touch loop
}
