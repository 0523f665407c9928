// MotLogger and MotLogManager end to end: lines go through the process-wide
// file writer into a live file in a temporary folder and are read back.

#include "LogTestUtil.h"
#include "MotFileLogWriter.h"
#include "MotLogEscape.h"
#include "MotLogManager.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

namespace {

using logtest::ParseLogLine;
using logtest::ReadFile;
using logtest::TagsAndRest;
using logtest::TextOf;
using Level = MotLogger::Level;
using Lines = std::vector<std::string>;

// Path of the live file. The environment's SetUp fills it in before the first test, and every
// fixture reads the whole file from it.
std::string gLivePath;

// Sets up the process-wide manager once for the whole run: a file writer in a temporary folder, so
// every test in this binary writes into the same live file.
class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        mDir = std::make_unique<logtest::TempDir>();
        // If Initialize fails, the ASSERT returns from this SetUp early and gLivePath stays empty,
        // so later reads find no file.
        ASSERT_TRUE(MotLogManager::Instance()->Initialize(MotLogManager::File, 0, mDir->Path().c_str(), "MotLoggerTest",
                                                          ".log", 0));
        // The live file is named from the prefix and extension passed above, "MotLoggerTest" +
        // ".log".
        gLivePath = mDir->File("MotLoggerTest.log");
    }
    // Releases the folder only after the last test, because the manager keeps writing into it for
    // the whole run.
    void TearDown() override { mDir.reset(); }

private:
    std::unique_ptr<logtest::TempDir> mDir;
};

// Registering during static initialization puts the environment in place before the tests run;
// gtest takes ownership of the object.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

// All tests append to one shared live file, so each test records the file's length at its start
// and checks only what came after. Example: if earlier tests left 300 bytes, mMark is 300 and
// NewText returns the text from byte 300 on.
class MotLoggerTest : public ::testing::Test {
protected:
    void SetUp() override { mMark = LiveText().size(); }
    static std::string LiveText() { return TextOf(ReadFile(gLivePath)); }
    // Text the test has added to the live file so far.
    std::string NewText() const { return LiveText().substr(mMark); }

    // Length of the live text when SetUp ran; it is fixed for the rest of the test.
    size_t mMark = 0;
};

TEST_F(MotLoggerTest, LineHasTheFixedLayout)
{
    auto log = MotLogManager::Instance()->GetLogger("Application", Level::Info);
    // time() counts whole seconds, so before and after bracket the stamp's second even when the
    // call crosses a second boundary.
    const time_t before = time(nullptr);
    log->Info("Morvalen Lumo version: %s, %d", "1.6.4", 42);
    const time_t after = time(nullptr);

    const std::string line = NewText();
    logtest::LogLine parsed;
    ASSERT_TRUE(ParseLogLine(line, parsed)) << line;
    EXPECT_EQ(parsed.tag, "IFO");
    EXPECT_EQ(parsed.rest, "Application: Morvalen Lumo version: 1.6.4, 42");

    // The stamp is the local time of the call.
    struct tm t {};
    t.tm_year = parsed.year - 1900;
    t.tm_mon = parsed.month - 1;
    t.tm_mday = parsed.day;
    t.tm_hour = parsed.hour;
    t.tm_min = parsed.minute;
    t.tm_sec = parsed.second;
    // -1 lets mktime decide whether daylight saving applies, so the local stamp converts back to
    // the right time_t.
    t.tm_isdst = -1;
    const time_t stamped = mktime(&t);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
}

TEST_F(MotLoggerTest, EachThreadHasItsOwnIndex)
{
    auto log = MotLogManager::Instance()->GetLogger("Threads", Level::Info);
    log->Info("main");
    // Each worker is joined before the next one starts, which fixes the order of the four lines.
    // Because the second worker starts after the first has ended, the last check shows that an
    // ended thread's index is not handed out again.
    std::thread([&] { log->Info("worker"); }).join();
    std::thread([&] { log->Info("worker"); }).join();
    log->Info("main");

    std::vector<unsigned long> indexes;
    for (const std::string& line : logtest::SplitLines(NewText())) {
        logtest::LogLine parsed;
        ASSERT_TRUE(ParseLogLine(line, parsed)) << line;
        indexes.push_back(parsed.threadIndex);
    }
    ASSERT_EQ(indexes.size(), 4u);
    EXPECT_EQ(indexes[0], indexes[3]); // the main thread keeps its index
    EXPECT_NE(indexes[1], indexes[0]);
    EXPECT_NE(indexes[2], indexes[0]);
    EXPECT_NE(indexes[2], indexes[1]); // indexes are never reused
}

// One row per level: the level value for Log, the matching member function and the three-letter
// tag both calls must produce.
struct TagCase {
    Level level;
    // Pointer to a variadic member, so one test body can call each of the six level functions.
    void (MotLogger::*function)(const char*, ...);
    std::string tag;
};

// Lets gtest print a case by its tag instead of its raw bytes.
void PrintTo(const TagCase& c, std::ostream* os)
{
    *os << c.tag;
}

class MotLoggerTagTest : public MotLoggerTest, public ::testing::WithParamInterface<TagCase> {};

TEST_P(MotLoggerTagTest, LevelFunctionsAndLogCarryTheirTag)
{
    const TagCase& c = GetParam();
    // Trace is the lowest level, so none of the six calls is filtered out.
    auto log = MotLogManager::Instance()->GetLogger("Tags", Level::Trace);
    (log.get()->*c.function)("via function %d", 1);
    log->Log(c.level, "via Log %d", 2);
    EXPECT_EQ(TagsAndRest(NewText()), (Lines{c.tag + " Tags: via function 1", c.tag + " Tags: via Log 2"}));
}

INSTANTIATE_TEST_SUITE_P(MotLogSixLevels, MotLoggerTagTest,
                         ::testing::Values(TagCase{Level::Trace, &MotLogger::Trace, "TRA"},
                                           TagCase{Level::Debug, &MotLogger::Debug, "DBG"},
                                           TagCase{Level::Info, &MotLogger::Info, "IFO"},
                                           TagCase{Level::Warn, &MotLogger::Warn, "WRN"},
                                           TagCase{Level::Error, &MotLogger::Error, "ERR"},
                                           TagCase{Level::Fatal, &MotLogger::Fatal, "FAT"}));

TEST_F(MotLoggerTest, LevelsAboveFatalAreLoggedAsFatal)
{
    auto log = MotLogManager::Instance()->GetLogger("Outside", Level::Error);
    // Raw values outside the six named levels, 6 and the all-ones 32-bit value, come out tagged
    // FAT. At logger level Error they pass the filter.
    log->Log(static_cast<Level>(6), "six");
    log->Log(static_cast<Level>(0xFFFFFFFFu), "max");
    EXPECT_EQ(TagsAndRest(NewText()), (Lines{"FAT Outside: six", "FAT Outside: max"}));
}

TEST_F(MotLoggerTest, LinesBelowTheLevelAreDropped)
{
    auto log = MotLogManager::Instance()->GetLogger("Filter", Level::Warn);
    log->Debug("no");
    log->Info("no");
    log->Log(Level::Trace, "no");
    log->Warn("yes %d", 1);
    log->Error("yes %d", 2);
    // The logger's own SetLevel takes effect at once: the next Error is dropped and Fatal still
    // passes.
    log->SetLevel(Level::Fatal);
    log->Error("no");
    log->Fatal("yes %d", 3);
    EXPECT_EQ(TagsAndRest(NewText()), (Lines{"WRN Filter: yes 1", "ERR Filter: yes 2", "FAT Filter: yes 3"}));
}

TEST_F(MotLoggerTest, LongNameIsCutButLookedUpByFullName)
{
    // 42 characters, of which the stored name keeps the first 32. Lookup still uses the full
    // string, so the cut form names a separate logger.
    const std::string full = "AvRecorder/Impl/ABCDEFGHIJKLMNOPQRSTUVWXYZ"; // 42 characters
    const std::string cut = full.substr(0, 32);
    auto* manager = MotLogManager::Instance();
    auto log = manager->GetLogger(full.c_str(), Level::Info);
    EXPECT_STREQ(log->mName, cut.c_str());
    EXPECT_EQ(manager->GetLogger(full.c_str(), Level::Info), log);
    EXPECT_NE(manager->GetLogger(cut.c_str(), Level::Info), log); // a different, registered name

    // The manager's SetLevel finds the logger by its full name and returns true; for an
    // unregistered name it returns false and creates nothing that later lines would show.
    EXPECT_TRUE(manager->SetLevel(full.c_str(), Level::Error));
    EXPECT_EQ(log->mLevel, Level::Error);
    EXPECT_FALSE(manager->SetLevel("NoSuchLogger", Level::Error));

    log->Error("cut");
    EXPECT_EQ(TagsAndRest(NewText()), (Lines{"ERR " + cut + ": cut"}));
}

TEST_F(MotLoggerTest, ExistingNameKeepsItsLevel)
{
    auto* manager = MotLogManager::Instance();
    auto first = manager->GetLogger("Keeps", Level::Warn);
    // Asking for an existing name returns the same logger and ignores the new level, so the first
    // caller's Warn stays.
    auto again = manager->GetLogger("Keeps", Level::Trace);
    EXPECT_EQ(first, again);
    EXPECT_EQ(again->mLevel, Level::Warn);
    // GetLogger with no arguments returns the logger registered under the empty name, whatever
    // level it was given.
    auto unnamed = manager->GetLogger();
    EXPECT_EQ(unnamed, manager->GetLogger("", Level::Fatal));
    EXPECT_STREQ(unnamed->mName, "");
}

TEST_F(MotLoggerTest, EmptyMessageWritesNothing)
{
    auto log = MotLogManager::Instance()->GetLogger("Empty", Level::Info);
    log->Info("%s", "");
    // "%.0s" formats to zero characters, so an empty result is checked both for an empty argument
    // and for a precision that hides a non-empty one.
    log->Error("%.0s", "hidden");
    EXPECT_EQ(NewText(), "");
    log->Info("x");
    EXPECT_EQ(TagsAndRest(NewText()), (Lines{"IFO Empty: x"})); // the same logger does write a message
}

TEST_F(MotLoggerTest, OverlongMessageGivesOneLineOf4096Bytes)
{
    auto log = MotLogManager::Instance()->GetLogger("Long", Level::Info);
    log->Info("%s", std::string(6000, 'x').c_str());
    log->Info("after");
    const auto lines = logtest::SplitLines(NewText());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), MotLogger::kMaxLine);
    logtest::LogLine parsed;
    ASSERT_TRUE(ParseLogLine(lines[0], parsed));
    // Worked length: 4096 = 42 header bytes + 6 for "Long: " + 4047 'x' + 1 newline. The rest of
    // the 6000 characters is dropped, and the next message still starts its own line.
    EXPECT_EQ(parsed.rest, "Long: " + std::string(MotLogger::kMaxLine - 1 - 42 - 6, 'x'));
    EXPECT_EQ(TagsAndRest(lines[1]), (Lines{"IFO Long: after"}));
}

TEST_F(MotLoggerTest, WriterFollowsTheType)
{
    auto* manager = MotLogManager::Instance();
    EXPECT_NE(dynamic_cast<MotFileLogWriter*>(manager->GetWriter()), nullptr);
    auto saved = manager->mType;
    // Any value outside the named types gives the file writer.
    manager->mType = static_cast<MotLogManager::LoggerType>(7); // any other value is the file
    EXPECT_NE(dynamic_cast<MotFileLogWriter*>(manager->GetWriter()), nullptr);
    manager->mType = MotLogManager::Console;
    auto* console = manager->GetWriter();
    manager->mType = MotLogManager::Dbg;
    auto* dbg = manager->GetWriter();
    // mType is restored before the checks, so later tests in the same process log to the file
    // again.
    manager->mType = saved;
    EXPECT_EQ(dynamic_cast<MotFileLogWriter*>(console), nullptr);
    EXPECT_EQ(dynamic_cast<MotFileLogWriter*>(dbg), nullptr);
    EXPECT_NE(console, dbg);
}

// what names the case in the test's name; escaped is the exact text MotEscapeLogText must return
// for text.
struct EscapeCase {
    const char* what;
    std::string text;
    std::string escaped;
};

void PrintTo(const EscapeCase& c, std::ostream* os)
{
    *os << c.what;
}

class EscapeTest : public MotLoggerTest, public ::testing::WithParamInterface<EscapeCase> {};

// Each text, logged through the helper, gives exactly one line that carries
// the escaped form; a wrong escape or a line break that got through fails.
TEST_P(EscapeTest, OutsideTextStaysOnOneLine)
{
    const EscapeCase& c = GetParam();
    // The helper is checked on its own first, then through a logger, which shows that the escaped
    // text arrives unchanged as exactly one line.
    EXPECT_EQ(MotEscapeLogText(c.text), c.escaped);
    auto log = MotLogManager::Instance()->GetLogger("Outside", Level::Info);
    log->Warn("got [%s]", MotEscapeLogText(c.text).c_str());
    EXPECT_EQ(TagsAndRest(NewText()), (Lines{"WRN Outside: got [" + c.escaped + "]"}));
}

// By these cases, control bytes, DEL, backslash, C1 controls in UTF-8 form and malformed UTF-8
// become uppercase \xHH, while well-formed non-control UTF-8 passes unchanged. Example: "C:\x41\"
// becomes "C:\x5Cx41\x5C", so a literal backslash can never be read back as an escape.
INSTANTIATE_TEST_SUITE_P(
    MotLogEscapes, EscapeTest,
    ::testing::Values(EscapeCase{"printable", "disk ready 100% ~{}", "disk ready 100% ~{}"},
                      EscapeCase{"newline", "one\ntwo", "one\\x0Atwo"},
                      EscapeCase{"forgedLine", "ok\r\n2026/12/13 04:00:00.000000        0 [FAT] Application: forged",
                                 "ok\\x0D\\x0A2026/12/13 04:00:00.000000        0 [FAT] Application: forged"},
                      EscapeCase{"controls", std::string("\x00\x01\t\x1b[2J\x1f\x7f", 9),
                                 "\\x00\\x01\\x09\\x1B[2J\\x1F\\x7F"},
                      EscapeCase{"backslash", "C:\\x41\\", "C:\\x5Cx41\\x5C"},
                      // Well-formed UTF-8 of two, three and four bytes, up to U+10FFFF: "Grüße € 😀" and U+10FFFF.
                      EscapeCase{"utf8",
                                 "Gr\xC3\xBC\xC3\x9F"
                                 "e \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
                                 "Gr\xC3\xBC\xC3\x9F"
                                 "e \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
                      // NEL and CSI in their UTF-8 form are controls; the no-break space after them is not.
                      EscapeCase{"c1", "\xC2\x85|\xC2\x9B|\xC2\xA0", "\\xC2\\x85|\\xC2\\x9B|\xC2\xA0"},
                      EscapeCase{"strayContinuation",
                                 "a\x80\xBF"
                                 "b",
                                 "a\\x80\\xBFb"},
                      EscapeCase{"overlong", "\xC0\xAF|\xC1\xBF|\xE0\x80\xAF|\xF0\x80\x80\xAF",
                                 "\\xC0\\xAF|\\xC1\\xBF|\\xE0\\x80\\xAF|\\xF0\\x80\\x80\\xAF"},
                      EscapeCase{"surrogate", "\xED\xA0\x80|\xED\x9F\xBF", "\\xED\\xA0\\x80|\xED\x9F\xBF"},
                      EscapeCase{"aboveLastCodePoint", "\xF4\x90\x80\x80|\xF5\x80\x80\x80",
                                 "\\xF4\\x90\\x80\\x80|\\xF5\\x80\\x80\\x80"},
                      EscapeCase{"cutShort", "ab\xE2\x82", "ab\\xE2\\x82"},
                      // After a bad lead byte the next byte starts afresh: "(" and then a whole "€".
                      EscapeCase{"badLeadThenGood", "\xE2(\xE2\x82\xAC", "\\xE2(\xE2\x82\xAC"},
                      EscapeCase{"neverUtf8", "\xFE\xFF", "\\xFE\\xFF"}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.what); });

} // namespace
