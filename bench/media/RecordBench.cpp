// Recording and screenshots of the simulated Lumo through the program's own
// code (connection, capture thread, MocAvRecorder, the libmotavrecdr
// plug-in, MocScreenSnapshot), measured:
//   - the recorder's CPU: process CPU while recording minus the CPU of the
//     same connection idle for as long, as a share of one core;
//   - frames: produced by the camera, dropped by the camera (the client held
//     every buffer), handed to the recorder, dropped by the client's
//     three-frame queue, and written to the file (ffprobe), whose shortfall
//     is what the plug-in dropped;
//   - the encoding CPU per recorded second (above 1 cannot keep up on one
//     core) and the x264 preset;
//   - screenshot: request to complete file, 1080p, median of five.
//
//   RecordBench [--seconds S] [--size WxH] [--fps N]
// Defaults: 10 s of 1920 x 1080 at 30 frames a second; one rate per run.

#include "LumoSim.h"
#include "LumoSimCamera.h"
#include "MocAvRecorder.h"
#include "MocGlobals.h"
#include "MocLog.h"
#include "MocLumoDevice.h"
#include "MocLumoDeviceInfo.h"
#include "MocLumoMsg.h"
#include "MocMainTimer.h"
#include "MocScreenSnapshot.h"
#include "MocSettings.h"
#include "MocVideoCaptureI.h"
#include "MolAvEncoders.h"
#include "deviceroot/MolDeviceRoot.h"

#include <SDL.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The main loop's device work until pred holds or seconds pass.
bool Loop(const std::function<bool()>& pred, double seconds)
{
    const double end = Now() + seconds;
    while (Now() < end) {
        MocLumoDevice::ServiceRequests();
        g_globals.connected = MocLumoDevice::IsConnected();
        if (pred && pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !pred;
}

long FramesInFile(const std::string& file, const std::string& dir)
{
    const std::string out = dir + "/frames.txt";
    const std::string command = "ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames "
                                "-of csv=p=0 '" + file + "' > '" + out + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return -1;
    FILE* f = std::fopen(out.c_str(), "r");
    long frames = -1;
    if (f) {
        if (std::fscanf(f, "%ld", &frames) != 1)
            frames = -1;
        std::fclose(f);
    }
    return frames;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    int width = 1920, height = 1080;
    int rate = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--size"))
            std::sscanf(argv[i + 1], "%dx%d", &width, &height);
        else if (!std::strcmp(argv[i], "--fps"))
            rate = std::max(1, std::atoi(argv[i + 1]));
    }

    char pattern[] = "/tmp/lumo-record-bench-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir)
        return 1;
    const std::string root = std::string(dir) + "/root";
    const std::string files = std::string(dir) + "/files";
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(files);
    MocLog::Initialize("", "", "");
    MolDeviceRoot::SetOverride(root);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO | SDL_INIT_TIMER) != 0)
        return 1;
    auto& settings = MocSettings::Get();
    settings.paths.videosFolder = files;
    settings.paths.picturesFolder = files;
    g_globals.mainThreadId = SDL_ThreadID();

    const std::string plugin = MocAvRecorder::LibraryPathIn(RECORD_BENCH_PLUGIN_DIR);
    if (!MocAvRecorder::InitializeFrom(plugin)) {
        std::fprintf(stderr, "plug-in: %s\n", MocAvRecorder::LoadError().c_str());
        return 1;
    }
    std::printf("RecordBench: %dx%d, %.0f s per run, preset %s\n", width, height, seconds, MolVideoEncoder::kPreset);

    {
        const int fps = rate;
        settings.lumo.videoFrameWidth = width;
        settings.lumo.videoFrameHeight = height;
        settings.lumo.videoRefreshRate = fps;
        lumosim::Options options;
        options.root = root;
        options.identity.flags = 1u << 5;
        lumosim::Simulator sim(options);
        std::string error;
        if (!sim.Start(&error)) {
            std::fprintf(stderr, "simulator: %s\n", error.c_str());
            return 1;
        }
        MocLumoMsg::Initialize();
        MocLumoDevice::Initialize();
        MocMainTimer::Start();
        for (int i = 0; i < 3 && MocLumoDeviceInfo::GetStatus() != MocLumoDeviceInfo::OneDetected; ++i)
            MocLumoDeviceInfo::ScanDeviceProc();
        if (!MocLumoDevice::Connect()) {
            std::fprintf(stderr, "connect failed\n");
            return 1;
        }
        Loop([] { return MocLumoDevice::GetVideoCapture()->IsOpened(); }, 10);
        Loop(nullptr, 1.0); // settle

        // The same connection without a recording, for as long.
        double cpu0 = ProcessCpuSeconds();
        double t0 = Now();
        Loop(nullptr, seconds);
        const double idleShare = (ProcessCpuSeconds() - cpu0) / (Now() - t0);

        const lumosim::CameraStats before = sim.Av().GetCamera()->Stats();
        cpu0 = ProcessCpuSeconds();
        t0 = Now();
        if (!MocAvRecorder::Start()) {
            std::fprintf(stderr, "start: %s\n", MocAvRecorder::LastError().c_str());
            return 1;
        }
        Loop(nullptr, seconds);
        const double stopAt = Now();
        MocAvRecorder::Stop();
        const double wall = Now() - t0;
        const double recordShare = (ProcessCpuSeconds() - cpu0) / wall;
        const lumosim::CameraStats after = sim.Av().GetCamera()->Stats();
        const MocAvRecorder::Stats stats = MocAvRecorder::GetStats();
        const long inFile = FramesInFile(MocAvRecorder::CurrentFile(), dir);
        const double encoderShare = recordShare - idleShare;
        std::printf("%dx%d@%d: recorder CPU %.2f of a core (process %.2f recording, %.2f idle); "
                    "encoding CPU per recorded second %.2f; stop took %.2f s\n",
                    width, height, fps, encoderShare, recordShare, idleShare, encoderShare * wall / seconds,
                    Now() - stopAt);
        std::printf("  frames: camera produced %llu, camera dropped %llu, to recorder %llu, queue dropped %llu, "
                    "in file %ld (plug-in dropped %lld); expected %.0f\n",
                    static_cast<unsigned long long>(after.produced - before.produced),
                    static_cast<unsigned long long>(after.dropped - before.dropped),
                    static_cast<unsigned long long>(stats.framesSent),
                    static_cast<unsigned long long>(stats.framesDropped), inFile,
                    static_cast<long long>(stats.framesSent) - inFile, fps * seconds);

        // What real time costs, whatever share the machine gave: the
        // recorder's CPU per frame written, times the rate.
        if (inFile > 0)
            std::printf("  recorder CPU per frame written %.1f ms: real time at %d fps needs %.2f of a core\n",
                        encoderShare * wall * 1000.0 / static_cast<double>(inFile), fps,
                        encoderShare * wall * fps / static_cast<double>(inFile));

        // Screenshots: request to complete file.
        std::vector<double> shots;
        for (int i = 0; i < 5; ++i) {
            Loop([] { return !MocScreenSnapshot::IsBusy(); }, 5);
            std::string why;
            const double s0 = Now();
            const uint64_t request = MocScreenSnapshot::Request(files + "/shot.png", why);
            if (request == 0)
                break;
            Loop([request] { return MocScreenSnapshot::Result(request).done; }, 10);
            shots.push_back((Now() - s0) * 1000.0);
        }
        std::sort(shots.begin(), shots.end());
        if (!shots.empty())
            std::printf("  screenshot %dx%d: request to file %.0f ms median (%.0f..%.0f)\n", width, height,
                        shots[shots.size() / 2], shots.front(), shots.back());
        Loop([] { return !MocScreenSnapshot::IsBusy(); }, 5);

        MocLumoDevice::Disconnect();
        MocMainTimer::Stop();
        MocLumoDevice::Finalize();
        sim.Stop();
        for (const auto& entry : std::filesystem::directory_iterator(files))
            std::filesystem::remove(entry.path());
    }
    MocAvRecorder::Finalize();
    SDL_QuitSubSystem(SDL_INIT_AUDIO | SDL_INIT_TIMER);
    std::filesystem::remove_all(dir);
    return 0;
}
