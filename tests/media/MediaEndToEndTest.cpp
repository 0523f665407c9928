// Screenshots and recordings of the real program, scripted through lumo-ctl
// against the simulated Lumo on a private X server. The files are checked
// with independent readers: libpng for the PNG, ffprobe and ffmpeg for the
// MP4.

#include "ChildProcess.h"
#include "LumoCtl.h"
#include "ConnectionFixture.h"
#include "LiveClient.h"
#include "LumoSim.h"
#include "LumoSimCamera.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using window_test::LiveClient;

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A run's exit code and output, with its reply read as JSON.
using RunResult = test_support::CtlResult;

// Runs a program with its output captured in files of folder.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& folder, int timeoutMs = 60000)
{
    RunResult result;
    static_cast<test_support::CapturedRun&>(result) = test_support::RunCaptured(argv, folder, timeoutMs);
    return result;
}

struct Rgba {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    const uint8_t* At(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Decodes a PNG file with libpng into 8-bit RGBA; false when it is not one.
bool ReadPng(const std::string& path, Rgba& out, std::string& error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        error = image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

// The simulator's eight 100% bars, left to right, in the top quarter.
const uint8_t kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                             {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

// Every bar shows its colour across its inside (a few pixels in from its
// edges, where 4:2:2 chroma blends neighbours) on three rows of the top
// quarter; the first mismatch is described.
std::string CheckBars(const Rgba& picture)
{
    const int rows[] = {picture.height / 32, picture.height / 8, picture.height / 4 - picture.height / 32};
    for (int i = 0; i < 8; ++i) {
        const int x0 = (i * picture.width / 8) & ~1;
        const int x1 = ((i + 1) * picture.width / 8) & ~1;
        for (int y : rows) {
            for (int x = x0 + 4; x < x1 - 4; x += 3) {
                const uint8_t* p = picture.At(x, y);
                for (int c = 0; c < 3; ++c) {
                    if (std::abs(int(p[c]) - int(kBars[i][c])) > 6)
                        return "bar " + std::to_string(i) + " at (" + std::to_string(x) + ", " + std::to_string(y) +
                               ") is " + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
                }
                if (p[3] != 255)
                    return "alpha is not opaque at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        }
    }
    return "";
}

class MediaEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(mClient.StartServer(&error)) << error;
        mDir = mTmp.Path();
        mSocket = mDir + "/control.sock";
        mPictures = mDir + "/pictures";
        mVideos = mDir + "/videos";
        std::filesystem::create_directories(mPictures);
        std::filesystem::create_directories(mVideos);
    }
    void TearDown() override { mClient.StopClient(); }

    // Starts the program with these settings and connects it to a simulator.
    void StartConnected(const json& settings, const lumosim::Options& options = {})
    {
        mClient.SetSettings(json{{"settings", settings}}.dump());
        mClient.SetExtraArguments({"--control-socket", mSocket});
        std::string error;
        ASSERT_TRUE(mClient.StartClient(&error)) << error << "\n" << mClient.Log();
        ASSERT_TRUE(LiveClient::WaitFor([&] { return mClient.CountInLog("Control socket listening at") > 0; }, 10000))
            << mClient.Log();
        ASSERT_TRUE(mClient.StartSimulator(options, &error)) << error;
        const RunResult waited = Ctl({"wait-status", "1", "--timeout", "30"});
        ASSERT_EQ(waited.exitCode, 0) << waited.err;
        const RunResult connected = Ctl({"connect"});
        ASSERT_EQ(connected.exitCode, 0) << connected.err << "\n" << mClient.Log();
    }

    RunResult Ctl(std::vector<std::string> words, int timeoutMs = 60000)
    {
        std::vector<std::string> argv = {Env("LUMO_BINARY_DIR") + "/tools/lumo-ctl/lumo-ctl", "--socket", mSocket};
        argv.insert(argv.end(), words.begin(), words.end());
        return RunProgram(argv, mDir, timeoutMs);
    }

    json Status()
    {
        const RunResult result = Ctl({"status"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.Json();
    }

    // A screenshot, retried while the previous one keeps the busy second.
    RunResult ScreenshotWhenIdle(std::vector<std::string> words = {})
    {
        words.insert(words.begin(), "screenshot");
        RunResult result;
        for (int attempt = 0; attempt < 30; ++attempt) {
            result = Ctl(words);
            if (result.exitCode == 0 || result.err.find("a screenshot is being made") == std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return result;
    }

    LiveClient mClient;
    test_support::TempDir mTmp{"media-e2e"};
    std::string mDir, mSocket, mPictures, mVideos;
};

TEST_F(MediaEndToEnd, ScreenshotsShowTheBarsAndAreNamedAndNumbered)
{
    const json settings = {
        {"path",
         {{"picturesFolder", mPictures},
          {"screenshots.prefix", "lab-"},
          {"screenshots.postfixMode", 1},
          {"screenshots.nextSeqNo", 7}}},
        {"device", {{"video.refreshRate", 30}}},
    };
    ASSERT_NO_FATAL_FAILURE(StartConnected(settings));
    const json video = Status()["video"];
    const int width = video["width"].get<int>();
    const int height = video["height"].get<int>();
    ASSERT_GT(width, 0);

    // The first: named with the sequence number, the picture of the capture.
    const RunResult first = Ctl({"screenshot"});
    ASSERT_EQ(first.exitCode, 0) << first.err << "\n" << mClient.Log();
    const std::string firstFile = mPictures + "/lab-LumoScreen-00007.png";
    EXPECT_EQ(first.Json()["file"], firstFile);
    Rgba picture;
    std::string error;
    ASSERT_TRUE(ReadPng(firstFile, picture, error)) << error;
    EXPECT_EQ(picture.width, width);
    EXPECT_EQ(picture.height, height);
    EXPECT_EQ(CheckBars(picture), "");

    // A request right behind it is refused (one screenshot at a time); the
    // next one after the pause takes the next number.
    const RunResult refused = Ctl({"screenshot"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("a screenshot is being made"), std::string::npos) << refused.err;
    const RunResult second = ScreenshotWhenIdle();
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.Json()["file"], mPictures + "/lab-LumoScreen-00008.png");
    EXPECT_EQ(std::filesystem::directory_iterator(mPictures) == std::filesystem::directory_iterator(), false);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(mPictures))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2u);

    // A file that cannot be opened: the error text, then the next one works.
    const RunResult unwritable = ScreenshotWhenIdle({"--file", "/dev/null/shot.png"});
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_NE(unwritable.err.find("File Error (79) saving screenshot. Can you write to: '/dev/null' ?"),
              std::string::npos)
        << unwritable.err;
    EXPECT_GE(mClient.CountInLog("Unable to save screenshot /dev/null/shot.png error 79"), 1u);
    const std::string chosen = mDir + "/chosen.png";
    const RunResult good = ScreenshotWhenIdle({"--file", chosen});
    ASSERT_EQ(good.exitCode, 0) << good.err;
    EXPECT_EQ(good.Json()["file"], chosen);
    ASSERT_TRUE(ReadPng(chosen, picture, error)) << error;
    EXPECT_EQ(CheckBars(picture), "");
    const RunResult numbered = ScreenshotWhenIdle();
    ASSERT_EQ(numbered.exitCode, 0) << numbered.err;
    EXPECT_EQ(numbered.Json()["file"], mPictures + "/lab-LumoScreen-00009.png");
}

struct Stream {
    std::string type;
    std::string codec;
    double start = -1;
    double duration = -1;
    long frames = -1;
    int width = 0, height = 0;
};

// ffprobe's view of a file's streams (frames counted by decoding).
std::vector<Stream> Probe(const std::string& file, const std::string& folder, double* formatDuration = nullptr)
{
    const RunResult probe = RunProgram(
        {"ffprobe", "-v", "error", "-count_frames", "-show_entries",
         "stream=codec_type,codec_name,start_time,duration,nb_read_frames,width,height:format=duration", "-of", "json",
         file},
        folder);
    std::vector<Stream> streams;
    const json result = probe.Json();
    if (probe.exitCode != 0 || !result.is_object())
        return streams;
    auto number = [](const json& v) { return v.is_string() ? std::stod(v.get<std::string>()) : -1.0; };
    for (const json& s : result["streams"]) {
        Stream stream;
        stream.type = s.value("codec_type", "");
        stream.codec = s.value("codec_name", "");
        stream.start = number(s.value("start_time", json()));
        stream.duration = number(s.value("duration", json()));
        stream.frames = s.contains("nb_read_frames") ? std::stol(s["nb_read_frames"].get<std::string>()) : -1;
        stream.width = s.value("width", 0);
        stream.height = s.value("height", 0);
        streams.push_back(stream);
    }
    if (formatDuration && result.contains("format"))
        *formatDuration = number(result["format"].value("duration", json()));
    return streams;
}

// The decoded sound's left channel, 48 kHz.
std::vector<int16_t> DecodeAudio(const std::string& file, const std::string& folder)
{
    const std::string raw = folder + "/audio.raw";
    const RunResult decoded = RunProgram(
        {"ffmpeg", "-y", "-v", "error", "-i", file, "-map", "0:a", "-ac", "2", "-ar", "48000", "-f", "s16le", raw},
        folder);
    if (decoded.exitCode != 0)
        return {};
    return devicetest::LeftChannel(test_support::ReadBytes(raw));
}

TEST_F(MediaEndToEnd, RecordingsAreMp4WithH264AndAacFromTimeZero)
{
    const json settings = {
        {"path", {{"videosFolder", mVideos}}},
        {"device", {{"video.refreshRate", 30}, {"video.frameWidth", 1920}, {"video.frameHeight", 1080}}},
    };
    ASSERT_NO_FATAL_FAILURE(StartConnected(settings));
    const RunResult before = Ctl({"record", "status"});
    ASSERT_EQ(before.exitCode, 0) << before.err;
    ASSERT_TRUE(before.Json()["enabled"].get<bool>()) << before.out;
    EXPECT_FALSE(before.Json()["running"].get<bool>());

    for (int recording = 0; recording < 2; ++recording) {
        SCOPED_TRACE("recording " + std::to_string(recording));
        const RunResult started = Ctl({"record", "start"});
        ASSERT_EQ(started.exitCode, 0) << started.err << "\n" << mClient.Log();
        const json start = started.Json();
        EXPECT_TRUE(start["running"].get<bool>());
        EXPECT_EQ(start["state"], "recording");
        EXPECT_EQ(start["width"], 1920);
        EXPECT_EQ(start["height"], 1080);
        EXPECT_EQ(start["fps"], 30);
        const std::string file = start["file"].get<std::string>();
        EXPECT_EQ(file.rfind(mVideos + "/LumoCapture-", 0), 0u) << file;
        EXPECT_EQ(file.substr(file.size() - 4), ".mp4");
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(recording == 0 ? 5 : 2));
        const RunResult stopped = Ctl({"record", "stop"});
        const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ASSERT_EQ(stopped.exitCode, 0) << stopped.err;
        const json stop = stopped.Json();
        EXPECT_FALSE(stop["running"].get<bool>());
        // The answer comes once the file is finished, not while it is.
        EXPECT_FALSE(stop["stopping"].get<bool>());
        EXPECT_EQ(stop["state"], "idle");
        EXPECT_EQ(stop["file"], file);
        EXPECT_EQ(stop["framesRefused"], 0);

        double formatDuration = -1;
        const std::vector<Stream> streams = Probe(file, mDir, &formatDuration);
        ASSERT_EQ(streams.size(), 2u) << file;
        EXPECT_EQ(streams[0].type, "video");
        EXPECT_EQ(streams[0].codec, "h264");
        EXPECT_EQ(streams[0].width, 1920);
        EXPECT_EQ(streams[0].height, 1080);
        EXPECT_EQ(streams[1].type, "audio");
        EXPECT_EQ(streams[1].codec, "aac");
        // Both from time 0, the picture spanning the recorded time, the
        // sound in step with it and complete (its time is the count of
        // samples, so a lost block would shorten it).
        for (const Stream& s : streams)
            EXPECT_NEAR(s.start, 0.0, 1e-3) << s.type;
        EXPECT_NEAR(streams[0].duration, recorded, 0.5);
        EXPECT_NEAR(streams[0].duration, streams[1].duration, 0.3);
        const double delivered = stop["audioBytes"].get<double>() / (48000.0 * 4);
        EXPECT_NEAR(streams[1].duration, delivered, 0.1);
        // Every frame in the file is one the program handed over; whether
        // the machine kept up with every frame is the benchmark's matter.
        EXPECT_GT(streams[0].frames, 0);
        EXPECT_LE(streams[0].frames, stop["framesSent"].get<long>());

        if (recording == 0) {
            // The simulator's 1 kHz tone, and nothing like it an octave away.
            const std::vector<int16_t> left = DecodeAudio(file, mDir);
            ASSERT_GT(left.size(), 48000u * 4);
            const double tone = devicetest::MedianToneShare(left, 1000.0, 48000.0, 4800);
            EXPECT_GT(tone, 0.9);
            EXPECT_LT(devicetest::MedianToneShare(left, 500.0, 48000.0, 4800), 0.05);
            EXPECT_LT(devicetest::MedianToneShare(left, 2000.0, 48000.0, 4800), 0.05);
        }
    }
}

} // namespace
