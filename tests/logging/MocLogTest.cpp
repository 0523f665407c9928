// The program's log channels on the console writer: order, console switch,
// repeated start-up, and the device's log lines (LumoLog bodies).

#include "LogTestUtil.h"
#include "MocLog.h"

#include <gtest/gtest.h>

namespace {

using Level = MotLogger::Level;

using logtest::TagsAndRest;
using Lines = std::vector<std::string>;

// Expected channel names in the order ForEachLogger visits them; entry i here matches entry i of
// Channels() and of the members array in TwelveChannelsInTheirOrder.
const std::vector<std::string> kChannelNames = {"Application",    "System",        "Audio",         "Video",
                                                "CommPort",       "Keyboard",      "Mouse",         "VCommPort",
                                                "UiNotification", "UiModalDialog", "UiPopupDialog", "LumoDevice"};

// Collects every channel by giving ForEachLogger a function that always returns true, so the walk
// never stops early and the result keeps the visiting order.
std::vector<std::shared_ptr<MotLogger>> Channels()
{
    std::vector<std::shared_ptr<MotLogger>> all;
    MocLog::ForEachLogger([&](std::shared_ptr<MotLogger> logger) {
        all.push_back(logger);
        return true;
    });
    return all;
}

// SetUp starts the log with an empty folder, prefix and extension, which gives the console writer,
// and records each channel's level; TearDown restores the levels by position, so a level changed
// in one test does not leak into later tests.
class MocLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(MocLog::Initialize("", "", ""));
        for (const auto& logger : Channels())
            mSavedLevels.push_back(logger->mLevel);
    }
    void TearDown() override
    {
        auto channels = Channels();
        // Bounded by both sizes so that a channel count that differs from the saved one cannot
        // index past mSavedLevels.
        for (size_t i = 0; i < channels.size() && i < mSavedLevels.size(); ++i)
            channels[i]->SetLevel(mSavedLevels[i]);
    }

    std::vector<Level> mSavedLevels;
};

TEST_F(MocLogTest, TwelveChannelsInTheirOrder)
{
    const auto channels = Channels();
    ASSERT_EQ(channels.size(), kChannelNames.size());
    for (size_t i = 0; i < channels.size(); ++i) {
        ASSERT_NE(channels[i], nullptr);
        EXPECT_EQ(channels[i]->mName, kChannelNames[i]);
        // The registry hands out the same objects under the channel names.
        EXPECT_EQ(MotLogManager::Instance()->GetLogger(kChannelNames[i].c_str(), Level::Fatal), channels[i]);
    }
    const std::shared_ptr<MotLogger> members[] = {
        MocLog::mApplicationLog,    MocLog::mSystemLog,        MocLog::mAudioLog,         MocLog::mVideoLog,
        MocLog::mCommPortLog,       MocLog::mKeyboardLog,      MocLog::mMouseLog,         MocLog::mVCommPortLog,
        MocLog::mUiNotificationLog, MocLog::mUiModalDialogLog, MocLog::mUiPopupDialogLog, MocLog::mLumoDeviceLog};
    for (size_t i = 0; i < channels.size(); ++i)
        EXPECT_EQ(members[i], channels[i]) << kChannelNames[i];
}

TEST_F(MocLogTest, ChannelsStartAtInfo)
{
    // Tests that change a level restore it in TearDown.
    for (const auto& logger : Channels())
        EXPECT_EQ(logger->mLevel, Level::Info) << logger->mName;
}

TEST_F(MocLogTest, ForEachLoggerStopsAtFalseAndRejectsAnEmptyFunction)
{
    std::vector<std::string> visited;
    MocLog::ForEachLogger([&](std::shared_ptr<MotLogger> logger) {
        visited.push_back(logger->mName);
        // Returns true after the first and second names and false after the third, so the walk
        // must end at Audio without visiting System's successors beyond it.
        return visited.size() < 3;
    });
    EXPECT_EQ(visited, (std::vector<std::string>{"Application", "System", "Audio"}));
    // Calling an empty std::function throws std::bad_function_call, so this expects ForEachLogger
    // to call the function it is given and let that exception through.
    EXPECT_THROW(MocLog::ForEachLogger(nullptr), std::bad_function_call);
}

TEST_F(MocLogTest, InitializeAgainKeepsChannelsAndLevels)
{
    const auto before = Channels();
    MocLog::mAudioLog->SetLevel(Level::Error);
    // A second Initialize must hand back the very same logger objects, and the Error level set
    // just before must survive it.
    ASSERT_TRUE(MocLog::Initialize("", "", ""));
    EXPECT_EQ(Channels(), before);
    EXPECT_EQ(MocLog::mAudioLog->mLevel, Level::Error);
}

TEST_F(MocLogTest, EmptyPrefixLogsToStandardOutputAndCreatesNoFile)
{
    logtest::TempDir dir;
    logtest::StdoutCapture out;
    // A folder is given but the prefix is empty: lines go to standard output and no file appears
    // in the folder.
    ASSERT_TRUE(MocLog::Initialize(dir.Path(), "", ".log"));
    MocLog::mApplicationLog->Info("hello %s", "console");
    const std::string text = out.Text();
    out.Restore();
    EXPECT_EQ(TagsAndRest(text), (Lines{"IFO Application: hello console"}));
    EXPECT_TRUE(logtest::ListDir(dir.Path()).empty());
    EXPECT_EQ(MotLogManager::Instance()->mType, MotLogManager::Console);
}

TEST_F(MocLogTest, OpenConsoleLogAnnouncesTheSwitch)
{
    logtest::StdoutCapture out;
    ASSERT_TRUE(MocLog::OpenConsoleLog());
    const std::string text = out.Text();
    out.Restore();
    EXPECT_EQ(TagsAndRest(text), (Lines{"IFO Application: Switched to console log"}));
}

// One device message: the raw body, whether HandleLumoLogMessage should accept it, and the single
// line expected on standard output.
struct LumoLogCase {
    const char* what;
    std::vector<uint8_t> body;
    bool accepted;
    const char* line; // expected "TAG name: text", or "" for no line
};

// Lets gtest show a failing case by its short name instead of dumping its bytes.
void PrintTo(const LumoLogCase& c, std::ostream* os)
{
    *os << c.what;
}

class LumoLogTest : public MocLogTest, public ::testing::WithParamInterface<LumoLogCase> {};

// Two level bytes, low then high, followed by the text copied as it is; each case puts its own
// terminating zero into the text where it wants one.
std::vector<uint8_t> Body(uint8_t lo, uint8_t hi, const std::string& text)
{
    std::vector<uint8_t> body(text.size() + 2);
    body[0] = lo;
    body[1] = hi;
    std::copy(text.begin(), text.end(), body.begin() + 2);
    return body;
}

TEST_P(LumoLogTest, BodyIsCheckedAndFilteredByTheChannelLevel)
{
    const LumoLogCase& c = GetParam();
    // Reset to Info here so the cases that expect no line depend on this level and not on what an
    // earlier test left.
    MocLog::mLumoDeviceLog->SetLevel(Level::Info);
    logtest::StdoutCapture out;
    // The handler reads only the bytes it is given: copy the body into a
    // buffer of exactly that size so that reading past it is caught by ASan.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.body.size() ? c.body.size() : 1]);
    std::copy(c.body.begin(), c.body.end(), exact.get());
    EXPECT_EQ(MocLog::HandleLumoLogMessage(exact.get(), c.body.size()), c.accepted);
    const std::string text = out.Text();
    out.Restore();
    // An empty expected line means nothing at all may reach standard output, even for a body that
    // is accepted.
    if (*c.line) {
        EXPECT_EQ(TagsAndRest(text), (Lines{c.line}));
    } else {
        EXPECT_EQ(text, "");
    }
}

// Traced from the cases: low byte 2 gives IFO, 3 WRN, 4 ERR, 5 FAT, while 0 and 1 fall below Info
// and print nothing; bytes 0,4 and the value 6 lie above Fatal and print as FAT. Bodies shorter
// than two bytes, or with no zero after the level, are refused.
INSTANTIATE_TEST_SUITE_P(
    MocLogBodies, LumoLogTest,
    ::testing::Values(
        LumoLogCase{"warn", Body(3, 0, std::string("disk ready\0", 11)), true, "WRN LumoDevice: disk ready"},
        LumoLogCase{"fatal", Body(5, 0, std::string("x\0", 2)), true, "FAT LumoDevice: x"},
        LumoLogCase{"littleEndian", Body(4, 0, std::string("le\0", 3)), true, "ERR LumoDevice: le"},
        LumoLogCase{"highByteClamped", Body(0, 4, std::string("big\0", 4)), true, "FAT LumoDevice: big"},
        LumoLogCase{"sixClamped", Body(6, 0, std::string("six\0", 4)), true, "FAT LumoDevice: six"},
        LumoLogCase{"belowChannelLevel", Body(1, 0, std::string("debug\0", 6)), true, ""},
        LumoLogCase{"traceBelowChannelLevel", Body(0, 0, std::string("trace\0", 6)), true, ""},
        LumoLogCase{"textEndsAtFirstNul", Body(2, 0, std::string("one\0two\0", 8)), true, "IFO LumoDevice: one"},
        LumoLogCase{"emptyText", Body(2, 0, std::string("\0", 1)), true, ""},
        LumoLogCase{"formatIsData", Body(2, 0, std::string("%s%n%d\0", 7)), true, "IFO LumoDevice: %s%n%d"},
        LumoLogCase{"noNul", Body(2, 0, "unterminated"), false, ""},
        LumoLogCase{"levelOnly", Body(2, 0, ""), false, ""}, LumoLogCase{"oneByte", {2}, false, ""},
        LumoLogCase{"empty", {}, false, ""}),
    [](const ::testing::TestParamInfo<LumoLogCase>& info) { return std::string(info.param.what); });

// With the channel lowered to Trace, the same level 0 that traceBelowChannelLevel drops now prints
// with the TRA tag.
TEST_F(MocLogTest, DeviceLinesFollowTheChannelLevel)
{
    MocLog::mLumoDeviceLog->SetLevel(Level::Trace);
    logtest::StdoutCapture out;
    const auto body = Body(0, 0, std::string("trace now\0", 10));
    EXPECT_TRUE(MocLog::HandleLumoLogMessage(body.data(), body.size()));
    const std::string text = out.Text();
    out.Restore();
    EXPECT_EQ(TagsAndRest(text), (Lines{"TRA LumoDevice: trace now"}));
}

} // namespace
