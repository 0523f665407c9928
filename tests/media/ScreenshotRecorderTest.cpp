// Screenshots and recording inside the test process, connected to a
// simulated Lumo (640 x 480 at 30 frames a second): the overwrite question
// answered on a headless Dear ImGui context, the time-stamp name, folders that
// cannot be written, the recorder plug-in's loader failures, a recording
// without sound, and a change of the camera's picture size while recording.
// Files are read back with libpng and ffprobe.

#include "ConnectionFixture.h"
#include "HeadlessImGui.h"

#include "ChildProcess.h"
#include "LumoSimCamera.h"
#include "MocAvRecorder.h"
#include "MocScreenSnapshot.h"
#include "MocUtilsString.h"
#include "MotAvRecorderI.h"
#include "MotExtensionLib.h"

#include "imgui.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <fcntl.h>
#include <spawn.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

namespace {

using devicetest::ConnectionFixture;

std::string BinaryDir()
{
    const char* dir = std::getenv("LUMO_BINARY_DIR");
    return dir ? dir : "";
}

// ffprobe's codec types and sizes of a file's streams ("video 640x480").
std::vector<std::string> StreamsOf(const std::string& file, const std::string& folder)
{
    const std::string out = folder + "/probe.json";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = test_support::Spawn({"ffprobe", "-v", "error", "-show_entries",
                                           "stream=codec_type,codec_name,width,height", "-of", "json", file},
                                          {"PATH=" + std::string(std::getenv("PATH"))}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    std::vector<std::string> streams;
    if (pid < 0 || test_support::WaitChild(pid, 30000) != 0)
        return streams;
    const nlohmann::json probe = nlohmann::json::parse(test_support::ReadFile(out), nullptr, false);
    if (!probe.is_object())
        return streams;
    for (const auto& s : probe["streams"]) {
        std::string text = s.value("codec_type", "") + " " + s.value("codec_name", "");
        if (s.value("codec_type", "") == "video")
            text += " " + std::to_string(s.value("width", 0)) + "x" + std::to_string(s.value("height", 0));
        streams.push_back(text);
    }
    return streams;
}

bool PngSize(const std::string& path, int& width, int& height)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    png_image_free(&image);
    return true;
}

class MediaInProcess : public ConnectionFixture {
protected:
    void SetUp() override
    {
        ConnectionFixture::SetUp();
        folder = root + "/files";
        std::filesystem::create_directories(folder);
        sim = StartSim(SimOptions(0x4d45ull, 0));
        ASSERT_NE(sim, nullptr);
        ASSERT_NO_FATAL_FAILURE(ScanAndConnect());
        ASSERT_TRUE(RunLoopUntil([] { return MocLumoDevice::GetVideoCapture()->IsOpened(); }));
    }

    void TearDown() override
    {
        MocScreenSnapshot::SetHooks({});
        // The pause that ends a screenshot's busy second; the next test
        // starts idle.
        RunLoopUntil([] { return !MocScreenSnapshot::IsBusy() && !MocScreenSnapshot::IsArmed(); }, 5000);
        MocAvRecorder::Finalize();
        ConnectionFixture::TearDown();
    }

    // Arms a screenshot and waits for its outcome.
    MocScreenSnapshot::Outcome Screenshot(const std::function<void()>& whileWaiting = {})
    {
        std::string why;
        const uint64_t request = MocScreenSnapshot::Request("", why);
        EXPECT_NE(request, 0u) << why;
        MocScreenSnapshot::Outcome outcome;
        RunLoopUntil([&] {
            if (whileWaiting)
                whileWaiting();
            outcome = MocScreenSnapshot::Result(request);
            return outcome.done;
        });
        EXPECT_TRUE(RunLoopUntil([] { return !MocScreenSnapshot::IsBusy(); }, 5000));
        return outcome;
    }

    bool LoadRecorder() { return MocAvRecorder::InitializeFrom(BinaryDir() + "/client/libmotavrecdr.so"); }

    // Records while the main loop runs until pred holds; the file.
    std::string Record(const std::function<bool()>& pred)
    {
        EXPECT_TRUE(MocAvRecorder::Start()) << MocAvRecorder::LastError();
        EXPECT_TRUE(RunLoopUntil(pred, 20000));
        MocAvRecorder::Stop();
        EXPECT_FALSE(MocAvRecorder::IsRunning());
        return MocAvRecorder::CurrentFile();
    }

    std::string folder;
    lumosim::Simulator* sim = nullptr;
};

// --------------------------------------------------------------- screenshots

// The overwrite question on a headless context: the answer is clicked.
TEST_F(MediaInProcess, OverwriteQuestionNoKeepsTheFileAndTheCounterYesReplacesIt)
{
    auto& paths = MocSettings::Get().paths;
    paths.picturesFolder = folder;
    paths.screenshotsPrefix = "t-";
    paths.screenshotsPostfixMode = MocSettings::Paths::Screenshots::SeqNo;
    paths.screenshotsNextSeqNo = 3;
    const std::string existing = folder + "/t-LumoScreen-00003.png";
    ASSERT_TRUE(test_support::WriteFile(existing, "old"));

    test_support::HeadlessImGui imgui;
    struct Question {
        std::mutex mutex;
        std::string title;
        std::function<bool(bool)> content;
        std::function<void()> onClose;
    };
    auto question = std::make_shared<Question>();
    MocScreenSnapshot::SetHooks({.createDialog = [question](const std::string& title, std::function<bool(bool)> content,
                                                            std::function<void()> onClose) {
        std::lock_guard lock(question->mutex);
        question->title = title;
        question->content = std::move(content);
        question->onClose = std::move(onClose);
    }});

    // Draws the question in a window of its own and clicks the button whose
    // label is the last item drawn ("  No  ") or the one before it (" Yes ").
    std::string shownText;
    auto answer = [&](bool yes) {
        std::function<bool(bool)> content;
        std::function<void()> onClose;
        {
            std::lock_guard lock(question->mutex);
            content = question->content;
            onClose = question->onClose;
        }
        if (!content)
            return;
        ImVec2 yesCentre, noCentre;
        bool open = true;
        auto frame = [&](bool first) {
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(10, 10));
            ImGui::Begin("question", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
            if (open)
                open = content(first);
            if (open) {
                noCentre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                                  (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
                // " Yes " sits left of "  No  " on the same line.
                yesCentre = ImVec2(ImGui::GetItemRectMin().x - 20, noCentre.y);
            }
            ImGui::End();
            ImGui::Render();
        };
        frame(true);
        frame(false);
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = yes ? yesCentre : noCentre;
        frame(false);
        io.MouseDown[0] = true;
        frame(false);
        io.MouseDown[0] = false;
        frame(false);
        if (!open && onClose)
            onClose();
        std::lock_guard lock(question->mutex);
        shownText = question->title;
        question->content = nullptr;
    };

    // No: the old file stays, the counter is as before, a Warning text.
    MocScreenSnapshot::Outcome no = Screenshot([&] { answer(false); });
    EXPECT_FALSE(no.saved);
    EXPECT_EQ(no.message, "Skipped saving " + existing);
    EXPECT_EQ(shownText, "Confirm Overwrite");
    EXPECT_EQ(test_support::ReadFile(existing), "old");
    EXPECT_EQ(paths.screenshotsNextSeqNo, 3);

    // Yes: the same name, now a PNG of the capture, and the counter moves on.
    MocScreenSnapshot::Outcome yes = Screenshot([&] { answer(true); });
    EXPECT_TRUE(yes.saved) << yes.message;
    EXPECT_EQ(yes.path, existing);
    int width = 0, height = 0;
    ASSERT_TRUE(PngSize(existing, width, height));
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(paths.screenshotsNextSeqNo, 4);

    // Closing the question with its close box is a No.
    ASSERT_TRUE(test_support::WriteFile(folder + "/t-LumoScreen-00004.png", "old"));
    MocScreenSnapshot::Outcome closed = Screenshot([&] {
        std::function<void()> onClose;
        {
            std::lock_guard lock(question->mutex);
            onClose = question->onClose;
            question->onClose = nullptr;
        }
        if (onClose)
            onClose();
    });
    EXPECT_FALSE(closed.saved);
    EXPECT_EQ(paths.screenshotsNextSeqNo, 4);
}

TEST_F(MediaInProcess, TimeStampNamesAndFoldersThatCannotBeWritten)
{
    auto& paths = MocSettings::Get().paths;
    paths.screenshotsPrefix = "";
    paths.screenshotsPostfixMode = MocSettings::Paths::Screenshots::Timestamp;

    // A folder that cannot be written: error 79 naming that folder.
    paths.picturesFolder = root + "/no-such-folder";
    const MocScreenSnapshot::Outcome failed = Screenshot();
    EXPECT_FALSE(failed.saved);
    EXPECT_EQ(failed.message,
              "File Error (79) saving screenshot. Can you write to: '" + root + "/no-such-folder' ?");
    EXPECT_TRUE(LogHas("Unable to save screenshot " + root + "/no-such-folder/LumoScreen-"));

    // The next one into a good folder works, named by the local time.
    paths.picturesFolder = folder;
    const std::string before = MocUtils::String::GetCompactDateTimeString();
    const MocScreenSnapshot::Outcome saved = Screenshot();
    const std::string after = MocUtils::String::GetCompactDateTimeString();
    ASSERT_TRUE(saved.saved) << saved.message;
    EXPECT_EQ(saved.message, "Screenshot: " + saved.path);
    const std::string name = std::filesystem::path(saved.path).filename();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(name, match, std::regex(R"(LumoScreen-(\d{8}_\d{6})\.png)"))) << name;
    EXPECT_GE(match[1].str(), before);
    EXPECT_LE(match[1].str(), after);
    EXPECT_EQ(std::filesystem::path(saved.path).parent_path(), folder);
}

TEST(MediaNaming, FileNamesPathsAndErrorTexts)
{
    struct Case {
        std::string prefix, postfix, name;
    } names[] = {
        {"lab-", "00007", "lab-LumoScreen-00007.png"},
        {"", "20261006_093015", "LumoScreen-20261006_093015.png"},
    };
    for (const Case& c : names)
        EXPECT_EQ(MocScreenSnapshot::FileName(c.prefix, c.postfix), c.name);
    EXPECT_EQ(MocScreenSnapshot::CombinePath("/a/b", "c.png"), "/a/b/c.png");
    EXPECT_EQ(MocScreenSnapshot::CombinePath("/a/b/", "c.png"), "/a/b/c.png");
    EXPECT_EQ(MocScreenSnapshot::ErrorMessage(79, "/x"), "File Error (79) saving screenshot. Can you write to: '/x' ?");
    EXPECT_EQ(MocScreenSnapshot::ErrorMessage(28, "/x"), "Error (28) saving screenshot.");

    // Only the program's own folder; none when it is unknown.
    struct Folder {
        std::string folder, path;
    } folders[] = {{"", ""}, {".", ""}, {"./", ""}, {"/opt/lumo/", "/opt/lumo/libmotavrecdr.so"},
                   {"/opt/lumo", "/opt/lumo/libmotavrecdr.so"}};
    for (const Folder& f : folders)
        EXPECT_EQ(MocAvRecorder::LibraryPathIn(f.folder), f.path) << f.folder;
}

// ----------------------------------------------------------------- recorder

TEST(RecorderLoader, FailureTextsAndRecordingStaysOff)
{
    ASSERT_TRUE(test_support::ProcessLog::Start("devicetest"));
    const std::string dir = BinaryDir() + "/tests/media";
    const std::string missing = dir + "/libnot-there.so";
    const std::string noSymbol = dir + "/libfake_recorder_nosymbol.so";
    const std::string null = dir + "/libfake_recorder_null.so";
    struct Case {
        std::string path;
        std::string text; // the whole text, or its start for the loader's own error
        bool prefixOnly;
    } cases[] = {
        {missing, "The library '" + missing + "' failed to load, error: " + missing, true},
        {noSymbol, "The library '" + noSymbol + "' has no function: CreateInstance", false},
        {null, "The library '" + null + "' failed to create implementation", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const size_t logStart = test_support::ProcessLog::Size();
        EXPECT_FALSE(MocAvRecorder::InitializeFrom(c.path));
        EXPECT_FALSE(MocAvRecorder::IsEnabled());
        const std::string error = MocAvRecorder::LoadError();
        if (c.prefixOnly)
            EXPECT_EQ(error.rfind(c.text, 0), 0u) << error;
        else
            EXPECT_EQ(error, c.text);
        EXPECT_FALSE(MocAvRecorder::Start());
        const std::string log = test_support::ProcessLog::Text().substr(logStart);
        EXPECT_NE(log.find("Can't load A/V recorder library. " + error), std::string::npos) << log;
        EXPECT_NE(log.find("A/V recording is disabled"), std::string::npos);
        MocAvRecorder::Finalize();
    }
}

TEST_F(MediaInProcess, PluginRefusesPicturesItCannotRead)
{
    auto lib = MotExtensionLib<MotAvRecorderI>::Load((BinaryDir() + "/client/libmotavrecdr.so").c_str(), {});
    ASSERT_TRUE(lib);
    struct Case {
        int32_t format;
        const char* text;
    } cases[] = {{MotVideoSpec::None, "video is disabled"}, {MotVideoSpec::NV12, "failed to initialize video encoder"}};
    for (const Case& c : cases) {
        const std::string path = folder + "/refused-" + std::to_string(c.format);
        MotVideoSpec video;
        video.format = c.format;
        video.width = 640;
        video.height = 480;
        video.fps = 30;
        MotResponse* response = lib->impl->Start(path.c_str(), MotAudioSpec{}, video);
        ASSERT_NE(response, nullptr);
        EXPECT_FALSE(response->success);
        ASSERT_TRUE(response->HasText());
        EXPECT_EQ(std::string(response->text, response->length), c.text);
        response->Release();
        lib->impl->Stop();
        EXPECT_FALSE(std::filesystem::exists(path + ".mp4")) << c.text;
    }
}

TEST_F(MediaInProcess, UnwritableFolderFailsCleanlyThenAGoodOneRecords)
{
    ASSERT_TRUE(LoadRecorder()) << MocAvRecorder::LoadError();
    auto& paths = MocSettings::Get().paths;
    paths.videosFolder = root + "/no-such-folder";
    EXPECT_FALSE(MocAvRecorder::Start());
    EXPECT_FALSE(MocAvRecorder::IsRunning());
    EXPECT_EQ(MocAvRecorder::LastError(), "failed to open output file");
    EXPECT_TRUE(LogHas("Failed to start A/V recording. failed to open output file"));
    EXPECT_TRUE(LogHas("Could not open output file '" + root + "/no-such-folder/LumoCapture-"));
    MocAvRecorder::Stop(); // nothing written, nothing crashes

    paths.videosFolder = folder;
    const std::string file = Record([] { return MocAvRecorder::GetStats().framesSent >= 15; });
    EXPECT_EQ(std::filesystem::path(file).parent_path(), folder);
    EXPECT_EQ(StreamsOf(file, root), (std::vector<std::string>{"video h264 640x480", "audio aac"}));
}

TEST_F(MediaInProcess, MuteInRecordingGivesAPictureOnlyFile)
{
    ASSERT_TRUE(LoadRecorder()) << MocAvRecorder::LoadError();
    MocSettings::Get().paths.videosFolder = folder;
    MocSettings::Get().lumo.audioMuteInRecording = true;
    const std::string file = Record([] { return MocAvRecorder::GetStats().framesSent >= 15; });
    const MocAvRecorder::Stats stats = MocAvRecorder::GetStats();
    EXPECT_FALSE(stats.audio);
    EXPECT_EQ(stats.audioBytes, 0u);
    EXPECT_EQ(StreamsOf(file, root), (std::vector<std::string>{"video h264 640x480"}));
}

// The camera switches to a smaller picture while recording: its frames are
// refused (never read past their end), the user is told, the file keeps the
// recording's size, and frames of the right size are recorded again after.
TEST_F(MediaInProcess, PictureSizeChangeWhileRecordingIsRefusedAndTold)
{
    ASSERT_TRUE(LoadRecorder()) << MocAvRecorder::LoadError();
    MocSettings::Get().paths.videosFolder = folder;
    ASSERT_TRUE(MocAvRecorder::Start()) << MocAvRecorder::LastError();
    ASSERT_TRUE(RunLoopUntil([] { return MocAvRecorder::GetStats().framesSent >= 10; }, 20000));
    sim->Av().GetCamera()->SetFormat(320, 240, 30);
    ASSERT_TRUE(RunLoopUntil([] { return MocAvRecorder::GetStats().framesRefused >= 10; }, 20000));
    const uint64_t sentBefore = MocAvRecorder::GetStats().framesSent;
    sim->Av().GetCamera()->SetFormat(640, 480, 30);
    EXPECT_TRUE(RunLoopUntil([&] { return MocAvRecorder::GetStats().framesSent >= sentBefore + 10; }, 20000));
    MocAvRecorder::Stop();
    EXPECT_TRUE(LogHas("Recording: the picture changed to 320x240"));
    EXPECT_EQ(LogCount("Recording: the picture changed to"), 1u);
    EXPECT_EQ(StreamsOf(MocAvRecorder::CurrentFile(), root),
              (std::vector<std::string>{"video h264 640x480", "audio aac"}));
}

// The connection replaces its video capture (a device switch ends with
// ReconnectVideo): the recording registers with the new instance and goes
// on, and its file holds frames from both.
TEST_F(MediaInProcess, RecordingFollowsAReplacedVideoCapture)
{
    ASSERT_TRUE(LoadRecorder()) << MocAvRecorder::LoadError();
    MocSettings::Get().paths.videosFolder = folder;
    MocLumoDevice::SetHooks({.videoCaptureReplaced = [] {
        MocScreenSnapshot::OnVideoCaptureReplaced();
        MocAvRecorder::OnVideoCaptureReplaced();
    }});
    ASSERT_TRUE(MocAvRecorder::Start()) << MocAvRecorder::LastError();
    ASSERT_TRUE(RunLoopUntil([] { return MocAvRecorder::GetStats().framesSent >= 10; }, 20000));
    MocLumoDevice::ReconnectVideo();
    const uint64_t sentBefore = MocAvRecorder::GetStats().framesSent;
    EXPECT_TRUE(RunLoopUntil([&] { return MocAvRecorder::GetStats().framesSent >= sentBefore + 10; }, 20000));
    MocAvRecorder::Stop();
    MocLumoDevice::SetHooks({});
    EXPECT_TRUE(LogHas("A/V recording follows the new video capture"));
    EXPECT_EQ(MocAvRecorder::GetStats().framesRefused, 0u);
    EXPECT_EQ(StreamsOf(MocAvRecorder::CurrentFile(), root),
              (std::vector<std::string>{"video h264 640x480", "audio aac"}));
}

} // namespace
