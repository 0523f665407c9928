// What the emulator writes to the "Terminal" logger: the control functions it
// knows at Debug only, so a busy console cannot flood the log; input it does
// not handle at Warn, with the target's bytes escaped so they cannot forge
// log lines.

#include "TerminalTestUtil.h"

#include "MotConsoleLogWriter.h"
#include "MotLogManager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace terminal {
namespace {

// Routes the log to a temporary file for the test's lifetime.
class CapturedLog {
public:
    CapturedLog()
    {
        MotLogManager* logs = MotLogManager::Instance();
        mPreviousType = logs->mType;
        logs->Initialize(MotLogManager::Console, 0, "", "", "", 0);
        mWriter = dynamic_cast<MotConsoleLogWriter*>(logs->GetWriter());
        if (mWriter) {
            mPreviousStream = mWriter->mStream;
            mFile = tmpfile();
            mWriter->mStream = mFile;
        }
    }
    ~CapturedLog()
    {
        if (mWriter)
            mWriter->mStream = mPreviousStream;
        MotLogManager::Instance()->mType = mPreviousType;
        if (mFile)
            fclose(mFile);
    }
    bool ok() const { return mWriter && mFile; }
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        fflush(mFile);
        rewind(mFile);
        char buffer[8192];
        while (fgets(buffer, sizeof buffer, mFile)) {
            std::string line(buffer);
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            out.push_back(line);
        }
        return out;
    }

private:
    MotLogManager::LoggerType mPreviousType;
    MotConsoleLogWriter* mWriter = nullptr;
    FILE* mPreviousStream = nullptr;
    FILE* mFile = nullptr;
};

bool Contains(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// Sets the "Terminal" logger's level for the test's lifetime (the logger is
// made here when no terminal has made it yet).
class TerminalLogLevel {
public:
    explicit TerminalLogLevel(MotLogger::Level level)
        : mLogger(MotLogManager::Instance()->GetLogger("Terminal", MotLogger::Level::Info)), mPrevious(mLogger->mLevel)
    {
        mLogger->SetLevel(level);
    }
    ~TerminalLogLevel() { mLogger->SetLevel(mPrevious); }

private:
    std::shared_ptr<MotLogger> mLogger;
    MotLogger::Level mPrevious;
};

// Lines at Warn or above ("[WRN]", "[ERR]", "[FAT]").
std::vector<std::string> WarningsAndErrors(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const std::string& line : lines)
        if (line.find("[WRN] ") != std::string::npos || line.find("[ERR] ") != std::string::npos ||
            line.find("[FAT] ") != std::string::npos)
            out.push_back(line);
    return out;
}

// A colourful boot on a serial console: a boot loader counting down with
// backspaces, tabulated output, systemd status lines in SGR colours, a
// progress line redrawn with CR, CHA and EL, cursor movement, the cursor
// hidden and shown again, and a login prompt.
const char kColourfulBoot[] = "U-Boot 2023.01\r\n"
                              "DRAM:\t512 MiB\r\n"
                              "Hit any key to stop autoboot:  3\b2\b1\b0\r\n"
                              "\x1b[1;34mStarting kernel ...\x1b[0m\r\n"
                              "[    0.000000] Booting Linux on physical CPU 0x0\r\n"
                              "\x1b[?25l[  \x1b[0;32mOK\x1b[0m  ] Started \x1b[0;1;39mJournal Service\x1b[0m.\r\n"
                              "[\x1b[0;1;31mFAILED\x1b[0m] Failed to start \x1b[0;1;39mNetwork\x1b[0m.\r\n"
                              "[ \x1b[0;31m*\x1b[0;1;31m*\x1b[0m\x1b[0;31m* \x1b[0m] A start job is running\r\x1b[K"
                              "\x1b[1G[  \x1b[0;32mOK\x1b[0m  ] Reached target \x1b[0;1;39mMulti-User\x1b[0m.\x1b[K\r\n"
                              "\x1b[1A\x1b[60C\x1b[1;33mdone\x1b[m\r\n\x1b[?25h"
                              "\r\nDebian GNU/Linux 12 target ttyS0\r\n\r\ntarget login: ";

TEST(TerminalLog, EverydayControlFunctionsLogNothingAtWarnOrAbove)
{
    CapturedLog log;
    ASSERT_TRUE(log.ok());
    Terminal t;
    testing::Feed(t, kColourfulBoot);
    // The boot log really went through the emulator.
    const std::vector<std::string> rows = testing::Rows(t);
    ASSERT_GE(rows.size(), 13u);
    EXPECT_EQ(rows[2], "Hit any key to stop autoboot:  0");
    EXPECT_EQ(rows[7], "[  OK  ] Reached target Multi-User.                         done");
    EXPECT_EQ(rows[9], "Debian GNU/Linux 12 target ttyS0");
    EXPECT_EQ(rows[11], "target login:");
    EXPECT_EQ(WarningsAndErrors(log.lines()), std::vector<std::string>{});
}

TEST(TerminalLog, BootCaptureLogsNoErrors)
{
    // A recorded console session: colours, backspaces, a title string and two
    // status requests. The title string is not handled and may be reported,
    // but nothing in a normal session is an error.
    const char* source = std::getenv("LUMO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::ifstream file(std::string(source) + "/tests/terminal/data/boot-console.cap", std::ios::binary);
    ASSERT_TRUE(file);
    const std::string capture((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(capture.empty());
    CapturedLog log;
    ASSERT_TRUE(log.ok());
    Terminal t;
    testing::Feed(t, capture);
    EXPECT_EQ(testing::ReadAll(t), "\x9B"
                                   "8;3R\x9B"
                                   "0n");
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("[ERR] "), std::string::npos) << line;
        EXPECT_EQ(line.find("[FAT] "), std::string::npos) << line;
    }
}

// Each input and a line it must write with the "Terminal" logger at Debug:
// the control functions are still traced, one line each, only not above Debug.
struct LevelCase {
    const char* input;
    const char* line;
};

TEST(TerminalLog, LevelOfEachKindOfInput)
{
    const LevelCase cases[] = {
        {"\x1b[1;31m", "[DBG] Terminal: SGR(1,31)"},
        {"\t", "[DBG] Terminal: HT"},
        {"A\b", "[DBG] Terminal: BS"},
        {"\x1b[5G", "[DBG] Terminal: CHA(5)"},
        {"\x1b[2;5r", "[DBG] Terminal: DECSTBM(2,5)"},
        {"\x1b[6n", "[DBG] Terminal: DSR(6)"},
        {"\x1b"
         "7",
         "[DBG] Terminal: DECSC"},
        {"\x1b[>c", "[DBG] Terminal: DA2"},
        {"\x10", "[DBG] Terminal: DLE"},
        {"\x07", "[DBG] Terminal: BEL"},
        {"\x07", "[WRN] Terminal: PARSE: state=0 c=0x07(?) int=[] str=[] #p=0"},
        {"\x1b[5y", "[WRN] Terminal: PARSE: state=5 c=0x79(y) int=[] str=[] #p=1"},
        {"\x1b]2;name\x1b\\", "[WRN] Terminal: OSC[2;name]"},
        {"\x1bPq#\x1b\\", "[WRN] Terminal: DCS[#]"},
    };
    TerminalLogLevel level(MotLogger::Level::Debug);
    for (const LevelCase& c : cases) {
        CapturedLog log;
        ASSERT_TRUE(log.ok());
        Terminal t;
        testing::Feed(t, c.input);
        const std::vector<std::string> lines = log.lines();
        EXPECT_TRUE(Contains(lines, c.line)) << c.line << "\n" << ::testing::PrintToString(lines);
        for (const std::string& line : lines)
            EXPECT_EQ(line.find("[ERR] "), std::string::npos) << line;
    }
}

TEST(TerminalLog, UnhandledInputIsLoggedWithTargetBytesEscaped)
{
    CapturedLog log;
    ASSERT_TRUE(log.ok());
    Terminal t;
    testing::Feed(t, "\x1b[5y");                               // no such function
    testing::Feed(t, "\x1bP1q line\r\nFAKE [ERR] line\x1b\\"); // a DCS string with a line break
    testing::Feed(t, "\x1b]2;title\x7f\x07more\x9C");          // OSC with DEL and BEL, ended by ST
    const std::vector<std::string> lines = log.lines();
    EXPECT_TRUE(Contains(lines, "PARSE: state=5 c=0x79(y) int=[] str=[] #p=1")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(Contains(lines, "DCS[ line\\x0D\\x0AFAKE [ERR] line]"));
    EXPECT_TRUE(Contains(lines, "OSC[2;title\\x7Fmore]"));
    for (const std::string& line : lines)
        EXPECT_NE(line.rfind("FAKE", 0), 0u) << line;
}

} // namespace
} // namespace terminal
