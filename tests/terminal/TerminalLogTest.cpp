// What the emulator writes to the "Terminal" logger about input it does not
// handle: target bytes appear escaped, so they cannot forge log lines.

#include "TerminalTestUtil.h"

#include "MotConsoleLogWriter.h"
#include "MotLogManager.h"

#include <gtest/gtest.h>

#include <cstdio>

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

TEST(TerminalLog, UnhandledInputIsLoggedWithTargetBytesEscaped)
{
    CapturedLog log;
    ASSERT_TRUE(log.ok());
    Terminal t;
    testing::Feed(t, "\x1b[5y");                                    // no such function
    testing::Feed(t, "\x1bP1q line\r\nFAKE [ERR] line\x1b\\");      // a DCS string with a line break
    testing::Feed(t, "\x1b]2;title\x7f\x07more\x9C");                // OSC with DEL and BEL, ended by ST
    const std::vector<std::string> lines = log.lines();
    EXPECT_TRUE(Contains(lines, "PARSE: state=5 c=0x79(y) int=[] str=[] #p=1")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(Contains(lines, "DCS[ line\\x0D\\x0AFAKE [ERR] line]"));
    EXPECT_TRUE(Contains(lines, "OSC[2;title\\x7Fmore]"));
    for (const std::string& line : lines)
        EXPECT_NE(line.rfind("FAKE", 0), 0u) << line;
}

}  // namespace
}  // namespace terminal
