// MotLogger and MotLogManager end to end: lines go through the process-wide
// file writer into a live file in a temporary folder and are read back.

#include "LogTestUtil.h"
#include "MotFileLogWriter.h"
#include "MotLogManager.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <thread>

namespace {

using logtest::ReadFile;
using logtest::TextOf;
using Level = MotLogger::Level;

std::string gLivePath;

class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        mDir = std::make_unique<logtest::TempDir>();
        ASSERT_TRUE(MotLogManager::Instance()->Initialize(MotLogManager::File, 0, mDir->Path().c_str(),
                                                          "MotLoggerTest", ".log", 0));
        gLivePath = mDir->File("MotLoggerTest.log");
    }
    void TearDown() override { mDir.reset(); }

private:
    std::unique_ptr<logtest::TempDir> mDir;
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

// The header of every line: date, time with microseconds, thread index in 8
// hex columns, tag and logger name.
// Groups 1-8: date, time, microseconds, thread index; group 9: the tag.
const std::string kStamp = R"((\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{6}) ([ 0-9a-f]{8}) )";

std::string Header(const std::string& tag = "[A-Z]{3}")
{
    return kStamp + "\\[(" + tag + ")\\] ";
}

const std::string kHeader = Header();

class MotLoggerTest : public ::testing::Test {
protected:
    void SetUp() override { mMark = LiveText().size(); }
    static std::string LiveText() { return TextOf(ReadFile(gLivePath)); }
    // Text the test has added to the live file so far.
    std::string NewText() const { return LiveText().substr(mMark); }

    size_t mMark = 0;
};

time_t ParseLocal(const std::smatch& m)
{
    struct tm t {};
    t.tm_year = std::stoi(m[1]) - 1900;
    t.tm_mon = std::stoi(m[2]) - 1;
    t.tm_mday = std::stoi(m[3]);
    t.tm_hour = std::stoi(m[4]);
    t.tm_min = std::stoi(m[5]);
    t.tm_sec = std::stoi(m[6]);
    t.tm_isdst = -1;
    return mktime(&t);
}

TEST_F(MotLoggerTest, LineHasTheFixedLayout)
{
    auto log = MotLogManager::Instance()->GetLogger("Application", Level::Info);
    const time_t before = time(nullptr);
    log->Info("Morvalen Lumo version: %s, %d", "1.6.4", 42);
    const time_t after = time(nullptr);

    const std::string line = NewText();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex(kHeader + "Application: Morvalen Lumo version: 1.6.4, 42\n")))
        << line;
    EXPECT_EQ(m[9], "IFO");
    const time_t stamped = ParseLocal(m);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
    EXPECT_TRUE(std::regex_match(m[8].str(), std::regex(" *[0-9a-f]+"))) << m[8];
}

TEST_F(MotLoggerTest, EachThreadHasItsOwnIndex)
{
    auto log = MotLogManager::Instance()->GetLogger("Threads", Level::Info);
    log->Info("main");
    std::thread([&] { log->Info("worker"); }).join();
    std::thread([&] { log->Info("worker"); }).join();
    log->Info("main");

    const std::string text = NewText();
    std::regex lineRe(kHeader + "Threads: (main|worker)\n");
    std::vector<std::pair<unsigned long, std::string>> seen;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), lineRe); it != std::sregex_iterator(); ++it)
        seen.emplace_back(std::stoul((*it)[8].str(), nullptr, 16), (*it)[10].str());
    ASSERT_EQ(seen.size(), 4u) << text;
    EXPECT_EQ(seen[0].first, seen[3].first);  // the main thread keeps its index
    EXPECT_NE(seen[1].first, seen[0].first);
    EXPECT_NE(seen[2].first, seen[0].first);
    EXPECT_NE(seen[2].first, seen[1].first);  // indexes are never reused
}

struct TagCase {
    Level level;
    void (MotLogger::*function)(const char*, ...);
    const char* tag;
};

void PrintTo(const TagCase& c, std::ostream* os)
{
    *os << c.tag;
}

class MotLoggerTagTest : public MotLoggerTest, public ::testing::WithParamInterface<TagCase> {};

TEST_P(MotLoggerTagTest, LevelFunctionsAndLogCarryTheirTag)
{
    const TagCase& c = GetParam();
    auto log = MotLogManager::Instance()->GetLogger("Tags", Level::Trace);
    (log.get()->*c.function)("via function %d", 1);
    log->Log(c.level, "via Log %d", 2);
    EXPECT_TRUE(std::regex_match(
        NewText(), std::regex(Header(c.tag) + "Tags: via function 1\n" + Header(c.tag) + "Tags: via Log 2\n")))
        << NewText();
}

INSTANTIATE_TEST_SUITE_P(SixLevels, MotLoggerTagTest,
                         ::testing::Values(TagCase{Level::Trace, &MotLogger::Trace, "TRA"},
                                           TagCase{Level::Debug, &MotLogger::Debug, "DBG"},
                                           TagCase{Level::Info, &MotLogger::Info, "IFO"},
                                           TagCase{Level::Warn, &MotLogger::Warn, "WRN"},
                                           TagCase{Level::Error, &MotLogger::Error, "ERR"},
                                           TagCase{Level::Fatal, &MotLogger::Fatal, "FAT"}));

TEST_F(MotLoggerTest, LevelsAboveFatalAreLoggedAsFatal)
{
    auto log = MotLogManager::Instance()->GetLogger("Outside", Level::Error);
    log->Log(static_cast<Level>(6), "six");
    log->Log(static_cast<Level>(0xFFFFFFFFu), "max");
    EXPECT_TRUE(std::regex_match(NewText(),
                                 std::regex(Header("FAT") + "Outside: six\n" + Header("FAT") + "Outside: max\n")))
        << NewText();
}

TEST_F(MotLoggerTest, LinesBelowTheLevelAreDropped)
{
    auto log = MotLogManager::Instance()->GetLogger("Filter", Level::Warn);
    log->Debug("no");
    log->Info("no");
    log->Log(Level::Trace, "no");
    log->Warn("yes %d", 1);
    log->Error("yes %d", 2);
    log->SetLevel(Level::Fatal);
    log->Error("no");
    log->Fatal("yes %d", 3);
    const std::string text = NewText();
    EXPECT_EQ(text.find("no"), std::string::npos) << text;
    EXPECT_TRUE(std::regex_match(text, std::regex(kHeader + "Filter: yes 1\n" + kHeader + "Filter: yes 2\n" +
                                                  kHeader + "Filter: yes 3\n")))
        << text;
}

TEST_F(MotLoggerTest, LongNameIsCutButLookedUpByFullName)
{
    const std::string full = "AvRecorder/Impl/ABCDEFGHIJKLMNOPQRSTUVWXYZ";  // 42 characters
    const std::string cut = full.substr(0, 32);
    auto* manager = MotLogManager::Instance();
    auto log = manager->GetLogger(full.c_str(), Level::Info);
    EXPECT_STREQ(log->mName, cut.c_str());
    EXPECT_EQ(manager->GetLogger(full.c_str(), Level::Info), log);
    EXPECT_NE(manager->GetLogger(cut.c_str(), Level::Info), log);  // a different, registered name

    EXPECT_TRUE(manager->SetLevel(full.c_str(), Level::Error));
    EXPECT_EQ(log->mLevel, Level::Error);
    EXPECT_FALSE(manager->SetLevel("NoSuchLogger", Level::Error));

    log->Error("cut");
    EXPECT_TRUE(std::regex_match(NewText(), std::regex(kHeader + cut + ": cut\n"))) << NewText();
}

TEST_F(MotLoggerTest, ExistingNameKeepsItsLevel)
{
    auto* manager = MotLogManager::Instance();
    auto first = manager->GetLogger("Keeps", Level::Warn);
    auto again = manager->GetLogger("Keeps", Level::Trace);
    EXPECT_EQ(first, again);
    EXPECT_EQ(again->mLevel, Level::Warn);
    auto unnamed = manager->GetLogger();
    EXPECT_EQ(unnamed, manager->GetLogger("", Level::Fatal));
    EXPECT_STREQ(unnamed->mName, "");
}

TEST_F(MotLoggerTest, EmptyMessageWritesNothing)
{
    auto log = MotLogManager::Instance()->GetLogger("Empty", Level::Info);
    log->Info("%s", "");
    log->Error("%.0s", "hidden");
    EXPECT_EQ(NewText(), "");
    log->Info("x");
    EXPECT_NE(NewText(), "");  // the same logger does write a non-empty message
}

TEST_F(MotLoggerTest, OverlongMessageGivesOneLineOf4096Bytes)
{
    auto log = MotLogManager::Instance()->GetLogger("Long", Level::Info);
    const std::string message(6000, 'x');
    log->Info("%s", message.c_str());
    log->Info("after");
    const std::string text = NewText();
    const size_t firstEnd = text.find('\n');
    ASSERT_NE(firstEnd, std::string::npos);
    const std::string first = text.substr(0, firstEnd + 1);
    EXPECT_EQ(first.size(), MotLogger::kMaxLine);
    EXPECT_TRUE(std::regex_match(first, std::regex(kHeader + "Long: x+\n")));
    EXPECT_TRUE(std::regex_match(text.substr(firstEnd + 1), std::regex(kHeader + "Long: after\n")));
}

TEST_F(MotLoggerTest, WriterFollowsTheType)
{
    auto* manager = MotLogManager::Instance();
    EXPECT_NE(dynamic_cast<MotFileLogWriter*>(manager->GetWriter()), nullptr);
    auto saved = manager->mType;
    manager->mType = static_cast<MotLogManager::LoggerType>(7);  // any other value is the file
    EXPECT_NE(dynamic_cast<MotFileLogWriter*>(manager->GetWriter()), nullptr);
    manager->mType = MotLogManager::Console;
    auto* console = manager->GetWriter();
    manager->mType = MotLogManager::Dbg;
    auto* dbg = manager->GetWriter();
    manager->mType = saved;
    EXPECT_EQ(dynamic_cast<MotFileLogWriter*>(console), nullptr);
    EXPECT_EQ(dynamic_cast<MotFileLogWriter*>(dbg), nullptr);
    EXPECT_NE(console, dbg);
}

}  // namespace
