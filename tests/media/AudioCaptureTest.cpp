// The audio capture over the simulated Lumo's audio device and over SDL's
// own recording device (the disk driver reads a file we write), with SDL's
// disk driver as the playback device.

#include "ConnectionFixture.h"

#include "LumoSimAudio.h"
#include "MocAudioCapture.h"
#include "audio/MolAudioSdl.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace devicetest;
namespace fs = std::filesystem;

namespace {

class AudioCapture : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (root + "/playback.raw").c_str(), 1);
        setenv("SDL_DISKAUDIOFILEIN", (root + "/recording.raw").c_str(), 1);
    }
    void TearDown() override
    {
        if (SDL_WasInit(SDL_INIT_AUDIO))
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        DeviceFixture::TearDown();
    }
    void InitAudio() { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError(); }

    // Runs DoCapture until at least bytes have reached the consumer.
    bool CaptureUntil(MocAudioCaptureI& capture, SampleCounter& samples, size_t bytes)
    {
        return WaitUntil(
            [&] {
                capture.DoCapture();
                return samples.Size() >= bytes;
            },
            10000);
    }
};

struct NameCase {
    const char* name;
    bool lumo;
};

class LumoAudioNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(LumoAudioNames, Pattern)
{
    EXPECT_EQ(MocMicrophone::IsLumoName(GetParam().name), GetParam().lumo);
}

INSTANTIATE_TEST_SUITE_P(Names, LumoAudioNames,
                         ::testing::Values(NameCase{"Lumo (1A2B3C4D19) Analog Stereo", true},
                                           NameCase{"Lumo (abcdef0120)", true}, NameCase{"xLumo (0)y", true},
                                           NameCase{"Lumo ()", false}, NameCase{"Lumo (12G4)", false},
                                           NameCase{"Lumo 1A2B", false}, NameCase{"Lumo (1A2B", false},
                                           NameCase{"lumo (1A2B)", false},
                                           NameCase{"Built-in Audio Analog Stereo", false}));

TEST_F(AudioCapture, DeviceListsSplitLumoFromTheRest)
{
    StartSim(SimOptions(0x1357ull, 0));
    fs::create_directories(deviceRoot + "/audio/capture7");
    std::ofstream(deviceRoot + "/audio/capture7/name") << "Built-in Audio Analog Stereo\n";
    const std::string lumo = "Lumo (" + IdTextOf(0x1357ull) + ") Analog Stereo";
    EXPECT_EQ(MocMicrophone::GetDeviceList(true), std::vector<std::string>{lumo});
    EXPECT_EQ(MocMicrophone::GetDeviceList(false), std::vector<std::string>{"Built-in Audio Analog Stereo"});
    EXPECT_EQ(MocMicrophone::GetDeviceIdByIdString(IdTextOf(0x1357ull)), 1u);
    EXPECT_EQ(MocMicrophone::GetDeviceIdByIdString("Built-in"), 2u);
    EXPECT_EQ(MocMicrophone::GetDeviceIdByIdString("nothing"), 0u);
}

TEST_F(AudioCapture, OpenRefusesEmptyAndUnknownNames)
{
    auto capture = MocAudioCaptureI::CreateInstance();
    const auto empty = capture->Open("");
    EXPECT_FALSE(empty.success);
    EXPECT_EQ(empty.title, "Open Audio Capture");
    EXPECT_EQ(empty.message, "The audio input device may be disabled");
    const auto unknown = capture->Open("0BADCAFE10");
    EXPECT_EQ(unknown.title, "Open Audio Capture");
    EXPECT_EQ(unknown.message, "No audio input device was found for 0BADCAFE10");
    int channels = 0, frequency = 0;
    EXPECT_EQ(capture->GetSpec(channels, frequency), 0);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(frequency, 48000);
    EXPECT_FALSE(capture->IsOpened());
}

TEST_F(AudioCapture, ToneReachesConsumersAndPlayback)
{
    InitAudio();
    StartSim(SimOptions(0x2468ull, 0));
    auto capture = MocAudioCaptureI::CreateInstance();
    SampleCounter samples;
    capture->RegisterConsumer(&SampleCounter::OnSamples, &samples); // before Open
    ASSERT_TRUE(capture->Open(IdTextOf(0x2468ull)).success);
    int channels = 0, frequency = 0;
    EXPECT_EQ(capture->GetSpec(channels, frequency), 0x8010);
    EXPECT_TRUE(LogHas("Audio input device was opened. Spec: 8010, 2, 48000"));
    EXPECT_TRUE(LogHas("Audio playback device was opened. Spec: 8010, 2, 48000"));
    ASSERT_TRUE(CaptureUntil(*capture, samples, 48000 * 4 / 2));
    // SDL's disk driver writes the playback file at its own real-time pace and
    // plays silence until the queue fills; on a slow (sanitizer) build the tone
    // may not be in the file yet. Keep capturing, up to five seconds of sound.
    auto playedShare = [&] {
        return MedianToneShare(LeftChannel(test_support::ReadBytes(root + "/playback.raw")), 1000.0, 48000.0, 480);
    };
    for (size_t target = 48000 * 4; target <= 48000 * 4 * 5 && playedShare() <= 0.9; target += 48000 * 4 / 2)
        ASSERT_TRUE(CaptureUntil(*capture, samples, target));
    capture->Close();
    std::lock_guard lock(samples.mutex);
    bool equal = false;
    const auto left = LeftChannel(samples.bytes, &equal);
    EXPECT_TRUE(equal);
    EXPECT_GT(MedianToneShare(left, 1000.0, 48000.0, 480), 0.95); // pieces: a late reader meets overruns
    EXPECT_GT(playedShare(), 0.9);
}

TEST_F(AudioCapture, MissingPlaybackLeavesCaptureFeedingConsumers)
{
    // No SDL audio at all: playback cannot open, the simulated capture can.
    StartSim(SimOptions(0x3579ull, 0));
    auto capture = MocAudioCaptureI::CreateInstance();
    SampleCounter samples;
    capture->RegisterConsumer(&SampleCounter::OnSamples, &samples);
    const auto response = capture->Open(IdTextOf(0x3579ull));
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.title, "Open Audio");
    EXPECT_EQ(response.message.rfind("Couldn't create audio playback stream.\nError: ", 0), 0u) << response.message;
    EXPECT_TRUE(capture->IsOpened());
    ASSERT_TRUE(CaptureUntil(*capture, samples, 4800 * 4)); // more than two blocks, each failing to play
    EXPECT_TRUE(LogHas("Failed to put stream data, error "));
    EXPECT_EQ(LogCount("Failed to put stream data"), 1u); // once for the episode
    capture->Close();
    const std::string log = Log();
    const size_t at = log.find("Audio blocks not played: ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(std::stoul(log.substr(at + 25)), 3u);
}

// The playback queue over its bound loses only its oldest excess: what was
// queued last is still played, in order, and the loss is counted.
TEST_F(AudioCapture, PlaybackOverItsBoundDropsOnlyTheOldestExcess)
{
    InitAudio();
    MolSdlAudioSink sink;
    const MolAudioSpec spec{}; // S16LE, 2 channels, 48 kHz
    std::string error;
    ASSERT_TRUE(sink.Open(spec, error)) << error;
    constexpr uint32_t kMs = 48000 * 4 / 1000; // bytes per millisecond
    // Paused: nothing is played meanwhile. Three 100 ms blocks, values 1, 2, 3.
    for (uint8_t value = 1; value <= 3; ++value) {
        const std::vector<uint8_t> block(100 * kMs, value);
        ASSERT_TRUE(sink.Put(block.data(), static_cast<int>(block.size()), error)) << error;
    }
    EXPECT_EQ(sink.Queued(), 250 * kMs);
    EXPECT_EQ(sink.DroppedBytes(), uint64_t{50} * kMs);
    // Played: the newest 50 ms of block 1, then blocks 2 and 3 whole.
    sink.Resume();
    const std::string file = root + "/playback.raw";
    std::vector<uint8_t> played;
    ASSERT_TRUE(WaitUntil(
        [&] {
            played = test_support::ReadBytes(file);
            const auto first = std::find_if(played.begin(), played.end(), [](uint8_t b) { return b != 0; });
            return played.end() - first >= static_cast<std::ptrdiff_t>(250 * kMs);
        },
        10000));
    sink.Close();
    const auto first = std::find_if(played.begin(), played.end(), [](uint8_t b) { return b != 0; });
    std::vector<uint8_t> expected(50 * kMs, 1);
    expected.insert(expected.end(), 100 * kMs, 2);
    expected.insert(expected.end(), 100 * kMs, 3);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), first));
}

TEST_F(AudioCapture, ABlockLongerThanTheBoundKeepsItsNewestPart)
{
    InitAudio();
    MolSdlAudioSink sink;
    std::string error;
    ASSERT_TRUE(sink.Open(MolAudioSpec{}, error)) << error;
    constexpr uint32_t kMs = 48000 * 4 / 1000;
    const std::vector<uint8_t> small(40 * kMs, 7);
    ASSERT_TRUE(sink.Put(small.data(), static_cast<int>(small.size()), error)) << error;
    const std::vector<uint8_t> big(300 * kMs, 9);
    ASSERT_TRUE(sink.Put(big.data(), static_cast<int>(big.size()), error)) << error;
    EXPECT_EQ(sink.Queued(), 250 * kMs);
    EXPECT_EQ(sink.DroppedBytes(), uint64_t{90} * kMs); // the 40 ms queued and 50 ms of the block
}

TEST_F(AudioCapture, SdlRecordingDeviceDeliversWhatItRecords)
{
    // The real back end: SDL's disk driver records the bytes of a file.
    std::vector<uint8_t> recorded;
    lumosim::AudioOptions tone;
    tone.toneHz = 440.0;
    for (uint64_t n = 0; n < 48000; ++n) {
        const int16_t s = lumosim::AudioSource::ToneSample(tone, n);
        recorded.insert(recorded.end(), {uint8_t(s), uint8_t(s >> 8), uint8_t(s), uint8_t(s >> 8)});
    }
    std::ofstream(root + "/recording.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(recorded.data()), static_cast<long>(recorded.size()));
    MolDeviceRoot::SetOverride(""); // the real system's back ends
    InitAudio();
    const auto names = MolAudio::ListRecordingDevices();
    ASSERT_FALSE(names.empty());
    MolSdlAudioSource source;
    std::string error;
    ASSERT_TRUE(source.Open(names.front(), MolAudioSpec{}, error)) << error;
    source.Resume();
    std::vector<uint8_t> got;
    ASSERT_TRUE(WaitUntil([&] {
        uint8_t buffer[8192];
        const int n = source.Read(buffer, sizeof(buffer), error);
        EXPECT_GE(n, 0);
        EXPECT_EQ(n % 4, 0);
        got.insert(got.end(), buffer, buffer + std::max(n, 0));
        return got.size() >= recorded.size() / 2;
    }));
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.begin() + static_cast<long>(recorded.size() / 2), got.begin()));
}

} // namespace
