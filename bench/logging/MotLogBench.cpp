// Cost of one MotLogger::Log call into the memory-mapped file writer, on one
// thread and on eight at once, for a line that passes the level filter and one
// that the filter drops. Prints the median and the 99th percentile in ns.
//
// Usage: MotLogBench [calls per thread]   (default 200000)
//
// A passing call is timed one by one; a dropped call costs about as much as
// the clock read itself, so those are timed in batches of 100 and each sample
// is the batch's time per call. The clock's own cost is printed for reference
// and not subtracted.

#include "MotFileLogWriter.h"
#include "MotLogManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double median;
    double p99;
    double p999;
    double max;
};

Figures Summarise(std::vector<double>& samples)
{
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[static_cast<size_t>(q * static_cast<double>(samples.size() - 1))]; };
    return {at(0.5), at(0.99), at(0.999), samples.back()};
}

// Runs `threads` threads, each making `calls` Log calls in batches of `batch`;
// returns the per-call samples of all threads together.
std::vector<double> Run(MotLogger& log, MotLogger::Level level, int threads, int calls, int batch)
{
    std::vector<std::vector<double>> perThread(static_cast<size_t>(threads));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            auto& samples = perThread[static_cast<size_t>(t)];
            samples.reserve(static_cast<size_t>(calls / batch));
            ready++;
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < calls; i += batch) {
                const auto start = Clock::now();
                for (int b = 0; b < batch; ++b)
                    log.Log(level, "link frame %d type %u size %u from %s", i + b, 300u, 42u, "CommPort");
                const auto stop = Clock::now();
                samples.push_back(std::chrono::duration<double, std::nano>(stop - start).count() / batch);
            }
        });
    while (ready.load() < threads)
        std::this_thread::yield();
    go = true;
    for (auto& thread : pool)
        thread.join();
    std::vector<double> all;
    for (auto& samples : perThread)
        all.insert(all.end(), samples.begin(), samples.end());
    return all;
}

double ClockCost()
{
    std::vector<double> samples;
    for (int i = 0; i < 100000; ++i) {
        const auto start = Clock::now();
        const auto stop = Clock::now();
        samples.push_back(std::chrono::duration<double, std::nano>(stop - start).count());
    }
    return Summarise(samples).median;
}

} // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? std::max(1000, atoi(argv[1])) : 200000;
    std::string pattern = (std::filesystem::temp_directory_path() / "lumo-logbench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    // The program's own settings: 2 MiB live file, at most 10 files.
    if (!MotLogManager::Instance()->Initialize(MotLogManager::File, 2097152, dir.c_str(), "bench", ".log", 10)) {
        fprintf(stderr, "cannot open the log file in %s\n", dir.c_str());
        return 1;
    }
    auto log = MotLogManager::Instance()->GetLogger("Bench", MotLogger::Level::Info);

    printf("MotLogger::Log into the file writer (2 MiB view, 10 files), %d calls per thread, %u hardware threads\n",
           calls, std::thread::hardware_concurrency());
    printf("clock read: %.0f ns (median, included in the figures)\n", ClockCost());
    printf("%-22s %8s %10s %10s %10s %10s\n", "case", "threads", "median ns", "p99 ns", "p99.9 ns", "max ns");
    struct Case {
        const char* name;
        MotLogger::Level level;
        int batch;
    };
    const Case cases[] = {{"passes the filter", MotLogger::Level::Info, 1},
                          {"dropped by filter", MotLogger::Level::Debug, 100}};
    for (const Case& c : cases)
        for (int threads : {1, 8}) {
            std::vector<double> samples = Run(*log, c.level, threads, calls, c.batch);
            const Figures f = Summarise(samples);
            printf("%-22s %8d %10.0f %10.0f %10.0f %10.0f\n", c.name, threads, f.median, f.p99, f.p999, f.max);
        }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
