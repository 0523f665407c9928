// The program's log in a file, and a second instance of the program that finds
// that file locked: it must log to its own standard output and leave the first
// instance's file as it was.

#include "LogTestUtil.h"
#include "MocLog.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace {

// Set only in the second process that SecondInstanceLogsToItsConsole starts.
const char* const kChildDirVariable = "LUMO_LOG_TEST_SECOND_INSTANCE_DIR";

using logtest::TagsAndRest;
using Lines = std::vector<std::string>;

std::string gDir;

class FileLogEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (getenv(kChildDirVariable))
            return; // the second instance starts its log in its test
        mDir = std::make_unique<logtest::TempDir>();
        gDir = mDir->Path();
        ASSERT_TRUE(MocLog::Initialize(gDir, "MorvalenLumo", ".log"));
    }
    void TearDown() override { mDir.reset(); }

private:
    std::unique_ptr<logtest::TempDir> mDir;
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new FileLogEnvironment);

std::string LiveFile()
{
    return logtest::ReadFile(gDir + "/MorvalenLumo.log");
}

TEST(MocLogFileTest, ChannelLinesGoToTheLiveFile)
{
    if (getenv(kChildDirVariable))
        GTEST_SKIP();
    ASSERT_EQ(MotLogManager::Instance()->mType, MotLogManager::File);
    const size_t mark = logtest::TextOf(LiveFile()).size();
    logtest::StdoutCapture out;
    MocLog::mApplicationLog->Info("Morvalen Lumo version: %s", "1.6.4");
    MocLog::mVideoLog->Warn("frame %d late", 7);
    const std::string console = out.Text();
    out.Restore();

    const std::string bytes = LiveFile();
    EXPECT_EQ(bytes.size(), MocLog::kLogFileSize);
    const std::string text = logtest::TextOf(bytes).substr(mark);
    EXPECT_EQ(TagsAndRest(text), (Lines{"IFO Application: Morvalen Lumo version: 1.6.4", "WRN Video: frame 7 late"}));
    EXPECT_EQ(console, "");
    EXPECT_EQ(logtest::ListDir(gDir), std::set<std::string>{"MorvalenLumo.log"});
}

// A device line is data: line breaks and other controls in it are written as
// \xNN, so it stays one line and cannot pass off text as a line of its own.
TEST(MocLogFileTest, DeviceTextWithLineBreaksStaysOneLine)
{
    if (getenv(kChildDirVariable))
        GTEST_SKIP();
    const size_t mark = logtest::TextOf(LiveFile()).size();
    const std::string text = "disk ready\n2026/12/13 04:00:00.000000        0 [FAT] Application: forged\r\x1b[2Jend";
    std::vector<uint8_t> body = {3, 0}; // Warn, little-endian
    body.insert(body.end(), text.begin(), text.end());
    body.push_back(0);
    EXPECT_TRUE(MocLog::HandleLumoLogMessage(body.data(), body.size()));

    const std::string added = logtest::TextOf(LiveFile()).substr(mark);
    EXPECT_EQ(TagsAndRest(added),
              (Lines{"WRN LumoDevice: disk ready\\x0A2026/12/13 04:00:00.000000        0 [FAT] Application: "
                     "forged\\x0D\\x1B[2Jend"}));
}

TEST(MocLogFileTest, SecondInstanceLogsToItsConsole)
{
    if (getenv(kChildDirVariable))
        GTEST_SKIP();
    MocLog::mApplicationLog->Info("first instance before");
    const std::string before = LiveFile();

    logtest::TempDir capture;
    const std::string outPath = capture.File("out");
    const std::string errPath = capture.File("err");
    setenv(kChildDirVariable, gDir.c_str(), 1); // inherited by the child only: cleared below
    pid_t pid = fork();
    if (pid != 0)
        unsetenv(kChildDirVariable);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child becomes a fresh process of this test program.
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        execl("/proc/self/exe", "MocLogFileTest", "--gtest_filter=MocLogFileTest.SecondInstanceChild", nullptr);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    const std::string childOut = logtest::ReadFile(outPath);
    const std::string childErr = logtest::ReadFile(errPath);
    EXPECT_EQ(WEXITSTATUS(status), 0) << childOut << childErr;

    EXPECT_NE(childErr.find("Failed to initialize the file log, using console log instead"), std::string::npos)
        << childErr;
    // Its standard output also carries the test framework's own lines.
    Lines logLines;
    for (const std::string& line : TagsAndRest(childOut))
        if (line.rfind("BAD: ", 0) != 0)
            logLines.push_back(line);
    EXPECT_EQ(logLines, (Lines{"IFO Application: second instance here"})) << childOut;
    // The first instance's file is untouched and still its own.
    EXPECT_EQ(LiveFile(), before);
    EXPECT_EQ(logtest::ListDir(gDir), std::set<std::string>{"MorvalenLumo.log"});
    MocLog::mApplicationLog->Info("first instance after");
    const Lines all = TagsAndRest(logtest::TextOf(LiveFile()));
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2], "IFO Application: first instance before");
    EXPECT_EQ(all.back(), "IFO Application: first instance after");
}

// Runs only as the second process.
TEST(MocLogFileTest, SecondInstanceChild)
{
    const char* dir = getenv(kChildDirVariable);
    if (!dir)
        GTEST_SKIP() << "runs as the second process of SecondInstanceLogsToItsConsole";
    ASSERT_TRUE(MocLog::Initialize(dir, "MorvalenLumo", ".log"));
    EXPECT_EQ(MotLogManager::Instance()->mType, MotLogManager::Console);
    MocLog::mApplicationLog->Info("second instance here");
}

} // namespace
