// The virtual disk served to the simulated Lumo's target over the real
// pseudo-terminal: the target's mass-storage host reads the whole 33 MiB
// image's volume in 1,024-byte DiskRead10 requests, then writes the sectors
// of a prepared volume that differ (DiskWrite10, up to 1,024 bytes each) and
// reads them back. Measured: bytes per second each way (wall time from the
// first to the last request of the phase), and the client's CPU time per
// request on the link's input thread (thread CPU time around the read and
// write handlers), against the wire time of a 1,024-byte answer at
// 2,000,000 baud.
//
//   build/<dir>/bench/vdisk/VdiskServeBench [changed MiB]

#include "LumoSim.h"
#include "MocGlobals.h"
#include "MocLog.h"
#include "MocLumoMsg.h"
#include "MocSettings.h"
#include "MocVirtualDisk.h"
#include "MocVirtualDiskHost.h"
#include "SimLink.h"
#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Samples {
    std::mutex mutex;
    std::vector<double> cpuUs;
    Clock::time_point first{}, last{};
    uint64_t bytes = 0;
};
Samples s_read, s_write, s_readBack;
std::atomic<bool> s_writesStarted{false};

double ThreadCpuUs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Wraps a handler: thread CPU time per call, the phase's wall span, the bytes.
// Reads after the first write are the target's read-back.
MocLumoMsg::Handler Measured(bool write, void (*handler)(const MoMsg::Head&, const std::vector<uint8_t>&))
{
    return [write, handler](const MoMsg::Head& head, const std::vector<uint8_t>& body) {
        if (write)
            s_writesStarted = true;
        Samples& samples = write ? s_write : (s_writesStarted ? s_readBack : s_read);
        const auto wallStart = Clock::now();
        const double start = ThreadCpuUs();
        handler(head, body);
        const double cpu = ThreadCpuUs() - start;
        uint32_t length = 0;
        if (body.size() >= 8)
            std::memcpy(&length, body.data() + 4, 4);
        std::lock_guard lock(samples.mutex);
        if (samples.cpuUs.empty())
            samples.first = wallStart;
        samples.last = Clock::now();
        samples.cpuUs.push_back(cpu);
        samples.bytes += length;
    };
}

void Report(const char* what, Samples& s, double wireUs)
{
    std::lock_guard lock(s.mutex);
    if (s.cpuUs.empty()) {
        std::printf("%s: no requests\n", what);
        return;
    }
    std::vector<double> cpu = s.cpuUs;
    std::sort(cpu.begin(), cpu.end());
    double total = 0;
    for (double v : cpu)
        total += v;
    const double seconds = std::chrono::duration<double>(s.last - s.first).count();
    const double mean = total / static_cast<double>(cpu.size());
    std::printf("%s: %zu requests, %.1f MiB in %.2f s = %.2f MiB/s; client CPU per request: mean %.1f us, "
                "median %.1f us, p99 %.1f us (%.1f%% of the %.0f us wire time)\n",
                what, cpu.size(), static_cast<double>(s.bytes) / 1048576.0, seconds,
                static_cast<double>(s.bytes) / 1048576.0 / seconds, mean, cpu[cpu.size() / 2],
                cpu[std::min(cpu.size() - 1, cpu.size() * 99 / 100)], 100.0 * mean / wireUs, wireUs);
}

} // namespace

int main(int argc, char** argv)
{
    const int changedMiB = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    test_support::TempDir tmp("vdisk-serve-bench");
    MocLog::Initialize("", "", "");
    MocSettings::Get().lumo.commBaudRate = 2000000;

    const std::string image = tmp.File("vdisk.img");
    MocVirtualDisk::Host::DiskImage::SetImagePath(image);
    if (!MocVirtualDisk::Host::DiskImage::ForceOpen(image, 33)) {
        std::fprintf(stderr, "cannot make the image\n");
        return 1;
    }
    MocVirtualDisk::Host::DiskImage::Close();
    // The write-in volume: the image's volume with changedMiB of sectors changed.
    const uint64_t offset = 63 * 512;
    std::vector<uint8_t> volume = test_support::ReadBytes(image);
    volume.erase(volume.begin(), volume.begin() + static_cast<long>(offset));
    std::mt19937 random(7);
    const size_t changeFrom = 8u << 20;
    for (size_t i = changeFrom; i < changeFrom + (static_cast<size_t>(changedMiB) << 20) && i < volume.size(); ++i)
        volume[i] = static_cast<uint8_t>(random());
    const std::string writeIn = tmp.File("write-in.img");
    test_support::WriteFile(writeIn, volume);

    MocLumoMsg::Initialize();
    MocVirtualDisk::Initialize();
    MocVirtualDisk::Host::DiskImage::SetImagePath(image);
    MocLumoMsg::Input::AddMessageHandler(MoMsg::Type::DiskRead10,
                                         Measured(false, MocVirtualDisk::Lumo::DiskImage::OnDiskRead10));
    MocLumoMsg::Input::AddMessageHandler(MoMsg::Type::DiskWrite10,
                                         Measured(true, MocVirtualDisk::Lumo::DiskImage::OnDiskWrite10));

    test_support::SimLink link("vdisk-serve");
    lumosim::Options options;
    options.msc.readOut = tmp.File("read-out.img");
    options.msc.writeIn = writeIn;
    options.msc.requestTimeoutMs = 10000;
    std::string error;
    if (!link.Open(options, true, &error)) {
        std::fprintf(stderr, "open: %s\n", error.c_str());
        return 1;
    }
    if (!MocVirtualDisk::Lumo::Mount()) {
        std::fprintf(stderr, "mount failed\n");
        return 1;
    }
    if (!link.sim().WaitForMsc([](const lumosim::MscStats& s) { return s.writeInsDone >= 1; }, 600000)) {
        std::fprintf(stderr, "the target did not finish\n");
        return 1;
    }
    const lumosim::MscStats stats = link.sim().Msc();
    MocVirtualDisk::Lumo::UnMount();
    link.Close();
    MocLumoMsg::Shutdown();
    MocLumoMsg::WaitShutdown();

    if (!stats.readOutWritten || !stats.verifyOk || stats.badStatuses != 0) {
        std::fprintf(stderr, "the target saw errors: read-out %d, verify %d, bad statuses %u\n", stats.readOutWritten,
                     stats.verifyOk, stats.badStatuses);
        return 1;
    }
    // A read answer of 1,024 bytes is 16 + 4 + 1,024 bytes, 10 bits each, at 2,000,000 baud.
    const double wireUs = (16.0 + 4.0 + 1024.0) * 10.0 / 2.0;
    std::printf("volume %u sectors of %u bytes; the target wrote %u sectors and read them back\n", stats.sectorCount,
                stats.bytesPerSector, stats.sectorsWritten);
    Report("DiskRead10, whole volume", s_read, wireUs);
    Report("DiskWrite10", s_write, wireUs);
    Report("DiskRead10, read-back of the written sectors", s_readBack, wireUs);
    return 0;
}
