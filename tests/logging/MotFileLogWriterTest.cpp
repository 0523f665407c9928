// The memory-mapped file writer on its own instances, each in a fresh folder:
// sizing, finding the end of a previous run, rotation into archives, the file
// limit, and the lock that keeps a second writer off a live file.

#include "LogTestUtil.h"
#include "MotFileLogWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>

namespace {

using logtest::ListDir;
using logtest::ReadFile;
using logtest::TempDir;
using logtest::TextOf;
using logtest::WriteFile;

// Archive names come from this clock in most tests: every rotation asks it
// once, so tests can count rotations and know each archive's name.
std::atomic<long long> gNow{1000};
std::atomic<int> gClockCalls{0};
long long CountingClock()
{
    gClockCalls++;
    return gNow++;
}
long long FixedClock()
{
    gClockCalls++;
    return gNow.load();
}

// A 100-byte line: a 4096-byte view holds 40 of them, the 41st rotates.
std::string Line(int n)
{
    char head[32];
    snprintf(head, sizeof head, "line %06d ", n);
    std::string line = head;
    line.append(99 - line.size(), static_cast<char>('a' + n % 26));
    return line + "\n";
}

class MotFileLogWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gNow = 1000;
        gClockCalls = 0;
    }
    // Writes numbered lines from `first` on until `rotations` more rotations have happened.
    int WriteUntilRotations(MotFileLogWriter& w, int first, int rotations)
    {
        const int target = gClockCalls + rotations;
        int n = first;
        while (gClockCalls < target) {
            std::string line = Line(n++);
            EXPECT_TRUE(w.Write(line.data(), line.size()));
        }
        return n;
    }
    std::string Live() const { return ReadFile(mDir.File("app.log")); }

    TempDir mDir;
};

struct SizeCase {
    unsigned long maxSize;
    uint32_t mapSize;
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.maxSize << " -> " << c.mapSize;
}

class MapSizeTest : public MotFileLogWriterTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(MapSizeTest, LiveFileHasTheRoundedSize)
{
    MotFileLogWriter w;
    ASSERT_TRUE(w.Init(GetParam().maxSize, mDir.Path(), "app", ".log", 3));
    EXPECT_EQ(w.mMapSize, GetParam().mapSize);
    const std::string bytes = Live();
    EXPECT_EQ(bytes.size(), GetParam().mapSize);
    EXPECT_EQ(bytes, std::string(GetParam().mapSize, '\0'));
}

INSTANTIATE_TEST_SUITE_P(MotLogSizes, MapSizeTest,
                         ::testing::Values(SizeCase{0, 2097152}, SizeCase{1, 4096}, SizeCase{4096, 4096},
                                           SizeCase{5000, 8192}, SizeCase{8388608, 8388608},
                                           SizeCase{10 * 1048576, 8388608}));

TEST_F(MotFileLogWriterTest, NamesAreNormalisedAndInitRunsOnce)
{
    MotFileLogWriter w;
    ASSERT_TRUE(w.Init(4096, mDir.Path(), "app", "log", 0)); // no "/" after the folder, no "." before "log"
    EXPECT_EQ(w.mDir, mDir.Path() + "/");
    EXPECT_EQ(w.mExt, ".log");
    EXPECT_EQ(w.mMaxFiles, 10u);
    EXPECT_EQ(ListDir(mDir.Path()), std::set<std::string>{"app.log"});

    TempDir other;
    EXPECT_TRUE(w.Init(8192, other.Path(), "x", ".y", 2)); // already open: nothing changes
    EXPECT_EQ(w.mDir, mDir.Path() + "/");
    EXPECT_EQ(w.mMapSize, 4096u);
    EXPECT_TRUE(ListDir(other.Path()).empty());
}

TEST_F(MotFileLogWriterTest, EmptyFolderMeansTheWorkingDirectory)
{
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(mDir.Path().c_str()), 0);
    MotFileLogWriter w;
    const bool ok = w.Init(4096, "", "app", "", 0);
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ListDir(mDir.Path()), std::set<std::string>{"app"});
}

TEST_F(MotFileLogWriterTest, WriteNeedsAnOpenFileAndCutsAt4096Bytes)
{
    MotFileLogWriter w;
    EXPECT_FALSE(w.Write("x\n", 2));
    ASSERT_TRUE(w.Init(16384, mDir.Path(), "app", ".log", 0));
    EXPECT_FALSE(w.Write("x\n", 0));
    const std::string big(5000, 'y');
    EXPECT_TRUE(w.Write(big.data(), big.size()));
    EXPECT_EQ(TextOf(Live()), std::string(4096, 'y'));
}

struct SeekCase {
    std::string oldText;
};

void PrintTo(const SeekCase& c, std::ostream* os)
{
    *os << c.oldText.size() << " bytes of old text";
}

class SeekLogTest : public MotFileLogWriterTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(SeekLogTest, NewRunStartsOnANewLineAfterTheOldText)
{
    const std::string& old = GetParam().oldText;
    std::string file = old;
    file.resize(8192, '\0');
    WriteFile(mDir.File("app.log"), file);

    MotFileLogWriter w;
    ASSERT_TRUE(w.Init(8192, mDir.Path(), "app", ".log", 0));
    ASSERT_TRUE(w.Write("new\n", 4));

    // The end is found by the first all-zero 32-bit word: up to three zero
    // bytes stay between old text that ends inside a word and the newline.
    const size_t end = (old.size() + 3) / 4 * 4;
    std::string expected = old + std::string(end - old.size(), '\0') + (end ? "\n" : "") + "new\n";
    expected.resize(8192, '\0');
    EXPECT_EQ(Live(), expected);
}

INSTANTIATE_TEST_SUITE_P(MotLogOldTexts, SeekLogTest,
                         ::testing::Values(SeekCase{""}, SeekCase{"abc\n"}, SeekCase{"old line one\nold tail"},
                                           SeekCase{"old line one\nold tai"}, SeekCase{"old line one\nold ta"},
                                           SeekCase{"old line one\nold t"}));

TEST_F(MotFileLogWriterTest, FullLiveFileIsArchivedBeforeTheRun)
{
    std::string full;
    for (int n = 0; full.size() < 4096; ++n)
        full += Line(n);
    full.resize(4096); // no zero byte anywhere
    WriteFile(mDir.File("app.log"), full);

    MotFileLogWriter w;
    w.mClock = &FixedClock;
    gNow = 77;
    ASSERT_TRUE(w.Init(4096, mDir.Path(), "app", ".log", 0));
    ASSERT_TRUE(w.Write("new\n", 4));
    EXPECT_EQ(ReadFile(mDir.File("app77.log")), full);
    std::string expected = "new\n";
    expected.resize(4096, '\0');
    EXPECT_EQ(Live(), expected);
}

struct ResizeCase {
    size_t oldSize;
    size_t oldTextLength;
    unsigned long newSize;
    bool archived;
};

void PrintTo(const ResizeCase& c, std::ostream* os)
{
    *os << c.oldSize << " -> " << c.newSize << " with " << c.oldTextLength << " bytes of text";
}

class ResizeTest : public MotFileLogWriterTest, public ::testing::WithParamInterface<ResizeCase> {};

TEST_P(ResizeTest, LiveFileTakesTheNewSizeBeforeTheSearch)
{
    const ResizeCase& c = GetParam();
    std::string old;
    for (int n = 0; old.size() < c.oldTextLength; ++n)
        old += Line(n);
    old.resize(c.oldTextLength);
    std::string file = old;
    file.resize(c.oldSize, '\0');
    WriteFile(mDir.File("app.log"), file);

    MotFileLogWriter w;
    w.mClock = &FixedClock;
    ASSERT_TRUE(w.Init(c.newSize, mDir.Path(), "app", ".log", 0));
    ASSERT_TRUE(w.Write("new\n", 4));
    const std::string live = Live();
    EXPECT_EQ(live.size(), c.newSize);
    if (c.archived) {
        // Cut to the new size the file has no end left: it goes to an archive whole.
        EXPECT_EQ(ReadFile(mDir.File("app1000.log")), old.substr(0, c.newSize));
        EXPECT_EQ(TextOf(live), "new\n");
    } else {
        EXPECT_EQ(TextOf(live), old + "\n" + "new\n");
        EXPECT_EQ(ListDir(mDir.Path()).size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(MotLogResizes, ResizeTest,
                         ::testing::Values(ResizeCase{8192, 1000, 4096, false}, ResizeCase{4096, 1000, 16384, false},
                                           ResizeCase{8192, 6000, 4096, true}));

TEST_F(MotFileLogWriterTest, RotationArchivesTheViewUnderTheEpochSecond)
{
    MotFileLogWriter w; // the real clock
    ASSERT_TRUE(w.Init(4096, mDir.Path(), "app", ".log", 0));
    std::string first;
    for (int n = 0; n < 40; ++n) {
        first += Line(n);
        ASSERT_TRUE(w.Write(Line(n).data(), 100));
    }
    EXPECT_EQ(ListDir(mDir.Path()).size(), 1u); // 40 lines fit: no rotation yet
    const long long before = time(nullptr);
    ASSERT_TRUE(w.Write(Line(40).data(), 100));
    const long long after = time(nullptr);

    const auto names = ListDir(mDir.Path());
    ASSERT_EQ(names.size(), 2u);
    std::string archive;
    for (const auto& name : names)
        if (name != "app.log")
            archive = name;
    // prefix, decimal seconds without padding, extension
    ASSERT_TRUE(archive.size() > 8 && archive.rfind("app", 0) == 0 && archive.substr(archive.size() - 4) == ".log");
    const std::string number = archive.substr(3, archive.size() - 7);
    ASSERT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << archive;
    ASSERT_NE(number[0], '0') << archive;
    EXPECT_GE(std::stoll(number), before);
    EXPECT_LE(std::stoll(number), after);

    first.resize(4096, '\0'); // the archive is the whole view with its zero tail
    EXPECT_EQ(ReadFile(mDir.File(archive)), first);
    std::string live = Line(40); // the line that did not fit starts the fresh view
    live.resize(4096, '\0');
    EXPECT_EQ(Live(), live);
}

struct LimitCase {
    unsigned long maxFiles;
    std::vector<std::string> others; // files present before the run
    int rotations;
    std::set<std::string> expected; // the folder at the end
};

void PrintTo(const LimitCase& c, std::ostream* os)
{
    *os << "at most " << c.maxFiles << " files, " << c.others.size() << " others, " << c.rotations << " rotations";
}

class FileLimitTest : public MotFileLogWriterTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(FileLimitTest, NeverMoreFilesThanTheLimit)
{
    const LimitCase& c = GetParam();
    for (const auto& name : c.others)
        WriteFile(mDir.File(name), "kept\n");
    MotFileLogWriter w;
    w.mClock = &CountingClock;
    ASSERT_TRUE(w.Init(4096, mDir.Path(), "app", ".log", c.maxFiles));

    const auto matching = [&] {
        size_t count = 0;
        for (const auto& name : ListDir(mDir.Path()))
            count += name.rfind("app", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".log";
        return count;
    };
    int n = 0;
    for (int r = 0; r < c.rotations; ++r) {
        n = WriteUntilRotations(w, n, 1);
        EXPECT_LE(matching(), w.mMaxFiles) << "after rotation " << r + 1;
    }
    EXPECT_EQ(ListDir(mDir.Path()), c.expected);
    for (const auto& name : c.others) {
        if (c.expected.count(name)) {
            EXPECT_EQ(ReadFile(mDir.File(name)), "kept\n") << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(MotLogLimits, FileLimitTest,
                         ::testing::Values(
                             // Only this writer's files: the live file and the nine newest archives.
                             LimitCase{10,
                                       {},
                                       15,
                                       {"app.log", "app1006.log", "app1007.log", "app1008.log", "app1009.log",
                                        "app1010.log", "app1011.log", "app1012.log", "app1013.log", "app1014.log"}},
                             // Files without a number count toward the limit but are never removed;
                             // files with another prefix or extension are not counted.
                             LimitCase{
                                 4,
                                 {"app-notes.log", "appendix.log", "app.txt", "other5.log"},
                                 8,
                                 {"app.log", "app-notes.log", "appendix.log", "app.txt", "other5.log", "app1007.log"}},
                             // A numbered file of someone else's is older than every archive and goes first.
                             LimitCase{3, {"app5.log"}, 3, {"app.log", "app1001.log", "app1002.log"}}));

struct SameSecondCase {
    const char* what;
    unsigned long maxFiles;
    std::vector<std::string> others;   // present before the run; a trailing "/" makes a folder
    int rotations;                     // all within second 1000
    std::vector<std::string> archives; // this run's archives left at the end, oldest first
    std::set<std::string> expected;    // the folder at the end
};

void PrintTo(const SameSecondCase& c, std::ostream* os)
{
    *os << c.what;
}

class SameSecondTest : public MotFileLogWriterTest, public ::testing::WithParamInterface<SameSecondCase> {};

// Rotations within one second each keep their archive: read oldest first and
// followed by the live file, the archives left hold every line of the run from
// the first line of the oldest one on, in order, with nothing missing.
TEST_P(SameSecondTest, EveryRotationKeepsItsArchive)
{
    const SameSecondCase& c = GetParam();
    for (const auto& name : c.others) {
        if (name.back() == '/') {
            ASSERT_EQ(mkdir(mDir.File(name).c_str(), 0755), 0);
        } else {
            WriteFile(mDir.File(name), "kept\n");
        }
    }
    MotFileLogWriter w;
    w.mClock = &FixedClock;
    ASSERT_TRUE(w.Init(4096, mDir.Path(), "app", ".log", c.maxFiles));
    const int written = WriteUntilRotations(w, 0, c.rotations);

    EXPECT_EQ(ListDir(mDir.Path()), c.expected);
    // 40 lines fill a view; the archives left are the newest ones.
    const int first = (c.rotations - static_cast<int>(c.archives.size())) * 40;
    std::string expected;
    for (int n = first; n < written; ++n)
        expected += Line(n);
    std::string found;
    for (const auto& name : c.archives) {
        const std::string bytes = ReadFile(mDir.File(name));
        EXPECT_EQ(bytes.size(), 4096u) << name;
        found += TextOf(bytes);
    }
    found += TextOf(Live());
    EXPECT_EQ(found, expected);
    for (const auto& name : c.others) {
        if (name.back() != '/' && c.expected.count(name)) {
            EXPECT_EQ(ReadFile(mDir.File(name)), "kept\n") << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    MotLogSameSecond, SameSecondTest,
    ::testing::Values(
        SameSecondCase{"two", 10, {}, 2, {"app1000.log", "app1000-1.log"}, {"app.log", "app1000.log", "app1000-1.log"}},
        SameSecondCase{"three",
                       10,
                       {},
                       3,
                       {"app1000.log", "app1000-1.log", "app1000-2.log"},
                       {"app.log", "app1000.log", "app1000-1.log", "app1000-2.log"}},
        // The limit still holds, and the counter orders archives of one second:
        // "app1000.log" goes first, then "-1", "-2", ...
        SameSecondCase{
            "limit", 3, {}, 5, {"app1000-3.log", "app1000-4.log"}, {"app.log", "app1000-3.log", "app1000-4.log"}},
        SameSecondCase{"limitTenCounters",
                       4,
                       {},
                       12,
                       {"app1000-9.log", "app1000-10.log", "app1000-11.log"},
                       {"app.log", "app1000-9.log", "app1000-10.log", "app1000-11.log"}},
        // An earlier run's archive of the same second is kept, not replaced,
        // and as the oldest it is the first one the limit removes.
        SameSecondCase{"earlierRun",
                       10,
                       {"app1000.log"},
                       2,
                       {"app1000-1.log", "app1000-2.log"},
                       {"app.log", "app1000.log", "app1000-1.log", "app1000-2.log"}},
        SameSecondCase{"earlierRunAtTheLimit",
                       3,
                       {"app1000.log"},
                       2,
                       {"app1000-1.log", "app1000-2.log"},
                       {"app.log", "app1000-1.log", "app1000-2.log"}},
        // Any entry that holds the name moves the archive on: here a folder.
        SameSecondCase{"folderHoldsTheName",
                       10,
                       {"app1000.log/"},
                       1,
                       {"app1000-1.log"},
                       {"app.log", "app1000.log", "app1000-1.log"}}),
    [](const ::testing::TestParamInfo<SameSecondCase>& info) { return std::string(info.param.what); });

TEST_F(MotFileLogWriterTest, FailedArchiveLeavesTheViewAndPurgesNothing)
{
    WriteFile(mDir.File("app5.log"), "kept\n");
    MotFileLogWriter w;
    w.mClock = &FixedClock;
    ASSERT_TRUE(w.Init(4096, mDir.Path(), "app", ".log", 1));
    // The folder moves away (the live file with it) and a plain file takes its
    // path: no archive can be created under that path.
    TempDir moved;
    const std::string folder = moved.File("log");
    ASSERT_EQ(rename(mDir.Path().c_str(), folder.c_str()), 0);
    WriteFile(mDir.Path(), "not a folder\n");
    WriteUntilRotations(w, 0, 1);

    // Line 40 overwrote line 0; lines 1 to 39 of the old text are still behind it.
    std::string expected = Line(40);
    for (int n = 1; n < 40; ++n)
        expected += Line(n);
    expected.resize(4096, '\0');
    EXPECT_EQ(ReadFile(folder + "/app.log"), expected);
    EXPECT_EQ(ReadFile(folder + "/app5.log"), "kept\n");
    EXPECT_EQ(ListDir(folder), (std::set<std::string>{"app.log", "app5.log"}));
}

TEST_F(MotFileLogWriterTest, SecondWriterFindsTheLiveFileLocked)
{
    std::string before;
    {
        MotFileLogWriter first;
        ASSERT_TRUE(first.Init(4096, mDir.Path(), "app", ".log", 0));
        ASSERT_TRUE(first.Write("firstly\n", 8));
        before = Live();

        MotFileLogWriter second; // a different size would cut or grow the file
        EXPECT_FALSE(second.Init(8192, mDir.Path(), "app", ".log", 0));
        EXPECT_FALSE(second.IsOpen());
        EXPECT_FALSE(second.Write("second\n", 7));
        EXPECT_EQ(Live(), before);
    }
    // The lock goes with the first writer; the text stays in the file.
    MotFileLogWriter third;
    ASSERT_TRUE(third.Init(4096, mDir.Path(), "app", ".log", 0));
    ASSERT_TRUE(third.Write("third\n", 6));
    EXPECT_EQ(TextOf(Live()), "firstly\n\nthird\n");
}

} // namespace
