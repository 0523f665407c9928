// Many threads logging at once, with rotations under way: every line must
// arrive exactly once (live file plus archives), whole, in each thread's own
// order, and nothing but zero bytes may follow the text of a file. Also the
// end of a writer while threads still write: closing it by hand, and the
// process exiting under running loggers.

#include "LogTestUtil.h"
#include "MotFileLogWriter.h"
#include "MotLogManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

namespace {

using logtest::ReadFile;
using logtest::TempDir;

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 20000;

// Every rotation gets its own archive name, so no archive replaces another.
std::atomic<long long> gNow{1000};
long long CountingClock()
{
    return gNow++;
}

// Message of thread t's line s; the filler's length and letter depend on both,
// so a torn or mixed line cannot pass.
std::string Filler(int t, int s)
{
    return std::string(static_cast<size_t>((s * 7 + t) % 61), static_cast<char>('a' + (s + t) % 26));
}

struct Census {
    // seen[t][s]: how often thread t's line s was found; grows with the highest s found.
    std::vector<std::vector<int>> seen = std::vector<std::vector<int>>(kThreads, std::vector<int>(kLinesPerThread));
    std::map<int, std::string> threadIndex; // t -> index field of its lines
    size_t files = 0;
};

// Takes "T<thread> S<6-digit sequence> <filler>\n" apart; false if it has another shape.
bool ParseMessage(const std::string& message, int& t, int& s, std::string& filler)
{
    if (message.size() < 12 || message[0] != 'T' || !isdigit(static_cast<unsigned char>(message[1])) ||
        message[2] != ' ' || message[3] != 'S' || message[10] != ' ' || message.back() != '\n')
        return false;
    for (size_t i = 4; i < 10; ++i)
        if (!isdigit(static_cast<unsigned char>(message[i])))
            return false;
    t = message[1] - '0';
    s = std::stoi(message.substr(4, 6));
    filler = message.substr(11, message.size() - 12);
    return true;
}

// How the lines of a run look: with the logger's header (the index field is
// then recorded per thread) or bare.
enum class Shape { WithHeader, Bare };

// Checks one file: text, then zero bytes only; every line whole, and the lines
// of one thread in their order.
void CheckFile(const std::string& bytes, Shape shape, Census& census, std::vector<int>& lastSeq)
{
    const size_t end = bytes.find('\0');
    const std::string text = bytes.substr(0, end);
    if (end != std::string::npos) {
        ASSERT_EQ(bytes.find_first_not_of('\0', end), std::string::npos) << "bytes after the text";
    }
    for (const std::string& line : logtest::SplitLines(text)) {
        std::string message = line;
        std::string index;
        if (shape == Shape::WithHeader) {
            logtest::LogLine parsed;
            ASSERT_TRUE(logtest::ParseLogLine(line, parsed)) << "torn line: " << line;
            ASSERT_EQ(parsed.tag, "IFO") << line;
            ASSERT_EQ(parsed.rest.rfind("Stress: ", 0), 0u) << line;
            message = parsed.rest.substr(8) + "\n";
            index = parsed.indexField;
        }
        int t = 0, s = 0;
        std::string filler;
        ASSERT_TRUE(ParseMessage(message, t, s, filler)) << "torn line: " << line;
        ASSERT_LT(t, kThreads) << line;
        ASSERT_EQ(filler, Filler(t, s)) << line;
        ASSERT_GT(s, lastSeq[t]) << "out of order: " << line;
        lastSeq[t] = s;
        if (static_cast<size_t>(s) >= census.seen[t].size())
            census.seen[t].resize(static_cast<size_t>(s) + 1);
        census.seen[t][s]++;
        if (shape == Shape::WithHeader) {
            auto [it, inserted] = census.threadIndex.try_emplace(t, index);
            ASSERT_EQ(it->second, index) << "thread index changed: " << line;
        }
    }
}

// Reads the archives in rotation order, then the live file.
Census Collect(const std::string& dir, Shape shape)
{
    Census census;
    std::vector<long long> numbers;
    for (const auto& name : logtest::ListDir(dir)) {
        const std::string middle = name.substr(3, name.size() - std::min<size_t>(name.size(), 7));
        if (name.size() > 7 && name.rfind("app", 0) == 0 && name.substr(name.size() - 4) == ".log" &&
            middle.find_first_not_of("0123456789") == std::string::npos)
            numbers.push_back(std::stoll(middle));
    }
    std::sort(numbers.begin(), numbers.end());
    std::vector<int> lastSeq(kThreads, -1);
    for (long long number : numbers) {
        CheckFile(ReadFile(dir + "/app" + std::to_string(number) + ".log"), shape, census, lastSeq);
        census.files++;
    }
    CheckFile(ReadFile(dir + "/app.log"), shape, census, lastSeq);
    census.files++;
    return census;
}

void ExpectEveryLineOnce(const Census& census)
{
    int missing = 0;
    int doubled = 0;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(census.seen[t].size(), static_cast<size_t>(kLinesPerThread)) << "lines that were never written";
        for (int s = 0; s < kLinesPerThread; ++s) {
            missing += census.seen[t][s] == 0;
            doubled += census.seen[t][s] > 1;
        }
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(doubled, 0);
}

// Bare line t/s as the tests that write straight into a writer send it.
int BareLine(char (&line)[128], int t, int s)
{
    return snprintf(line, sizeof line, "T%d S%06d %s\n", t, s, Filler(t, s).c_str());
}

void RunThreads(const std::function<void(int t, int s)>& logOne)
{
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int s = 0; s < kLinesPerThread; ++s)
                logOne(t, s);
        });
    go = true;
    for (auto& thread : threads)
        thread.join();
}

// Through MotLogger and the process-wide file writer: the path every program line takes.
TEST(MotLogThreadTest, LoggersOnManyThreadsLoseAndInterleaveNoLine)
{
    TempDir dir;
    auto* manager = MotLogManager::Instance();
    ASSERT_TRUE(manager->Initialize(MotLogManager::File, 65536, dir.Path().c_str(), "app", ".log", 100000));
    auto* writer = dynamic_cast<MotFileLogWriter*>(manager->GetWriter());
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(writer->mDir, dir.Path() + "/") << "the process-wide file writer was opened elsewhere";
    writer->mClock = &CountingClock;

    auto log = manager->GetLogger("Stress", MotLogger::Level::Info);
    RunThreads([&](int t, int s) { log->Info("T%d S%06d %s", t, s, Filler(t, s).c_str()); });

    const Census census = Collect(dir.Path(), Shape::WithHeader);
    ExpectEveryLineOnce(census);
    EXPECT_GT(census.files, 100u) << "the run must rotate many times";
    // Each thread logged under one index of its own.
    std::set<std::string> indexes;
    for (const auto& [t, index] : census.threadIndex)
        indexes.insert(index);
    EXPECT_EQ(census.threadIndex.size(), static_cast<size_t>(kThreads));
    EXPECT_EQ(indexes.size(), static_cast<size_t>(kThreads));
}

// Straight into a writer with the smallest view: a rotation every few dozen lines.
TEST(MotLogThreadTest, WritesRacingRotationsLoseAndInterleaveNoLine)
{
    TempDir dir;
    MotFileLogWriter writer;
    writer.mClock = &CountingClock;
    ASSERT_TRUE(writer.Init(4096, dir.Path(), "app", ".log", 100000));

    RunThreads([&](int t, int s) {
        char line[128];
        const int n = BareLine(line, t, s);
        writer.Write(line, static_cast<unsigned long>(n));
    });

    const Census census = Collect(dir.Path(), Shape::Bare);
    ExpectEveryLineOnce(census);
    EXPECT_GT(census.files, 1000u) << "the run must rotate many times";
}

// Close while eight threads write and rotate: a line whose Write returned true
// is in the files exactly once, a refused line is nowhere, and every Write that
// starts after Close has returned is refused. Under ASan or TSan a copy into
// the view after it was unmapped, or a race with the unmapping, fails the run.
TEST(MotLogThreadTest, CloseWhileWritingKeepsAcceptedLinesAndRefusesTheRest)
{
    constexpr int kMaxLines = 999999;     // the 6-digit sequence field
    constexpr int kLinesAfterClose = 200; // each thread goes on this long once it knows
    TempDir dir;
    MotFileLogWriter writer;
    writer.mClock = &CountingClock;
    ASSERT_TRUE(writer.Init(4096, dir.Path(), "app", ".log", 100000));

    enum Outcome : char { NotTried, Accepted, Refused };
    std::vector<std::vector<Outcome>> outcome(kThreads, std::vector<Outcome>(kMaxLines, NotTried));
    std::vector<int> refusedAfterClose(kThreads, 0);
    std::vector<int> acceptedAfterClose(kThreads, 0);
    std::vector<std::atomic<int>> progress(kThreads);
    std::atomic<bool> closed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            int left = kLinesAfterClose;
            for (int s = 0; s < kMaxLines && left > 0; ++s) {
                const bool afterClose = closed.load();
                char line[128];
                const int n = BareLine(line, t, s);
                const bool ok = writer.Write(line, static_cast<unsigned long>(n));
                outcome[t][s] = ok ? Accepted : Refused;
                if (afterClose) {
                    (ok ? acceptedAfterClose : refusedAfterClose)[t]++;
                    --left;
                }
                progress[t].store(s + 1);
            }
        });
    // Close once every thread is well under way (many rotations behind it).
    for (int t = 0; t < kThreads; ++t)
        while (progress[t].load() < 1000)
            std::this_thread::yield();
    writer.Close();
    closed = true;
    for (auto& thread : threads)
        thread.join();

    EXPECT_FALSE(writer.IsOpen());
    const Census census = Collect(dir.Path(), Shape::Bare);
    int lost = 0, ghost = 0, doubled = 0, accepted = 0;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(acceptedAfterClose[t], 0) << "thread " << t;
        EXPECT_EQ(refusedAfterClose[t], kLinesAfterClose) << "thread " << t;
        for (int s = 0; s < kMaxLines; ++s) {
            const int seen = static_cast<size_t>(s) < census.seen[t].size() ? census.seen[t][s] : 0;
            accepted += outcome[t][s] == Accepted;
            lost += outcome[t][s] == Accepted && seen == 0;
            ghost += outcome[t][s] != Accepted && seen != 0;
            doubled += seen > 1;
        }
    }
    EXPECT_GE(accepted, kThreads * 1000);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(ghost, 0);
    EXPECT_EQ(doubled, 0);
}

// The process exits (static destructors run) while eight threads keep logging
// through the process-wide file writer. The child must end with status 0: no
// crash from a copy into an unmapped view, no sanitizer report. Afterwards the
// files may lack the lines of the last moments but hold no torn line.
TEST(MotLogThreadTest, ProcessExitsWhileThreadsLog)
{
    // The child is a fresh run of this program (the process-wide writer is not
    // open yet there); it finds the folder through the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const kDirVariable = "LUMO_LOG_EXIT_TEST_DIR";
    std::unique_ptr<TempDir> own;
    std::string dir;
    if (const char* inherited = getenv(kDirVariable)) {
        dir = inherited;
    } else {
        own = std::make_unique<TempDir>();
        dir = own->Path();
        setenv(kDirVariable, dir.c_str(), 1);
    }
    EXPECT_EXIT(
        {
            auto* manager = MotLogManager::Instance();
            if (!manager->Initialize(MotLogManager::File, 4096, dir.c_str(), "app", ".log", 100000))
                _exit(3);
            static_cast<MotFileLogWriter*>(manager->GetWriter())->mClock = &CountingClock;
            auto log = manager->GetLogger("Stress", MotLogger::Level::Info);
            static std::atomic<int> started{0};
            for (int t = 0; t < kThreads; ++t)
                std::thread([log, t] {
                    for (int s = 0; s < kLinesPerThread; ++s) {
                        if (s == 200)
                            started++;
                        log->Info("T%d S%06d %s", t, s, Filler(t, s).c_str());
                    }
                }).detach();
            while (started.load() < kThreads)
                std::this_thread::yield();
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv(kDirVariable);
    const Census census = Collect(dir, Shape::WithHeader);
    size_t lines = 0;
    for (const auto& seen : census.seen)
        for (int count : seen) {
            EXPECT_LE(count, 1);
            lines += count;
        }
    EXPECT_GE(lines, static_cast<size_t>(kThreads) * 200);
}

} // namespace
