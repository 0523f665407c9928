// Parser throughput: a realistic mix of device-to-host frames fed to the
// input ring in read-event pieces of 1024 bytes, parsed on one core.
//   LinkParserBench [megabytes]
// Prints MB/s and the ratio to the link's wire rate at 2,000,000 baud
// (200,000 bytes/s: 10 bits per byte).

#include "LumoSimFrame.h"
#include "MoMsgInBuffer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

int main(int argc, char** argv)
{
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 256.0;

    // Mix (by frame count): device state and log lines, serial streams,
    // virtual-disk requests with and without sector data.
    struct Kind {
        uint16_t type;
        size_t minBody, maxBody;
        int weight;
    };
    const Kind kinds[] = {
        {101, 12, 12, 20},    // LumoState
        {300, 20, 90, 10},    // LumoLog
        {511, 1, 64, 25},     // UartTerminal
        {510, 1, 64, 25},     // VCommPort
        {650, 16, 16, 10},    // DiskRead10 request
        {660, 528, 1040, 10}, // DiskWrite10 request with sector data
    };
    std::mt19937 rng(42);
    int totalWeight = 0;
    for (const auto& kind : kinds)
        totalWeight += kind.weight;
    std::vector<uint8_t> stream;
    size_t frames = 0;
    while (stream.size() < 8u << 20) {
        int pick = std::uniform_int_distribution<int>(0, totalWeight - 1)(rng);
        const Kind* kind = kinds;
        while (pick >= kind->weight)
            pick -= (kind++)->weight;
        std::vector<uint8_t> body(std::uniform_int_distribution<size_t>(kind->minBody, kind->maxBody)(rng));
        for (auto& b : body)
            b = static_cast<uint8_t>(rng());
        const auto frame = lumosim::Encode(kind->type, static_cast<uint16_t>(frames), body, 0);
        stream.insert(stream.end(), frame.begin(), frame.end());
        ++frames;
    }

    MoMsgInBuffer in(40960, "MsgIn");
    MoMsg::Head head;
    std::vector<uint8_t> body;
    const size_t target = static_cast<size_t>(megabytes * 1024 * 1024);
    size_t fed = 0;
    size_t delivered = 0;
    uint64_t checksum = 0;
    const auto start = std::chrono::steady_clock::now();
    while (fed < target) {
        for (size_t pos = 0; pos < stream.size(); pos += 1024) {
            const size_t n = std::min<size_t>(1024, stream.size() - pos);
            if (!in.Append(&stream[pos], n)) {
                std::fprintf(stderr, "input ring overflow\n");
                return 1;
            }
            while (in.PopMessage(head, body)) {
                ++delivered;
                checksum += head.size;
            }
        }
        fed += stream.size();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double mbPerSecond = static_cast<double>(fed) / (1024.0 * 1024.0) / seconds;
    const double bytesPerSecond = static_cast<double>(fed) / seconds;
    std::printf("parser: %.0f MiB in %.3f s, %zu frames (%.0f bytes average), checksum %llu\n",
                static_cast<double>(fed) / (1024.0 * 1024.0), seconds, delivered,
                static_cast<double>(stream.size()) / static_cast<double>(frames),
                static_cast<unsigned long long>(checksum));
    std::printf("parser throughput: %.1f MiB/s = %.0fx the 2,000,000-baud wire (200,000 bytes/s)\n", mbPerSecond,
                bytesPerSecond / 200000.0);
    return delivered == frames * (fed / stream.size()) ? 0 : 1;
}
