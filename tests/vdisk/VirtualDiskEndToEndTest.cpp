// The virtual disk end to end: the real program on a private X server,
// scripted with lumo-ctl (vdisk put, mount, unmount, get), serving its image
// to the simulated Lumo's target, whose mass-storage host reads the whole
// volume out and writes a prepared volume back in. The results are checked
// with mtools and fsck.fat, which share no code with the program. Also: an
// unmount while the target streams reads, and a copy the host cannot store
// under a file-size limit.

#include "ChildProcess.h"
#include "LumoCtl.h"
#include "FatTestSupport.h"
#include "LiveClient.h"
#include "LumoSim.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using window_test::LiveClient;

const char* const kSettings = R"({"settings": {"logging": {"category.Application.level": 2}}})";

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

using test_support::CtlResult;

// The byte offset of the first partition, from the image's own MBR.
uint64_t PartitionOffset(const std::string& image)
{
    const std::vector<uint8_t> mbr = FatTest::ReadBytes(image);
    if (mbr.size() < 512)
        return 0;
    uint32_t lba = 0;
    std::memcpy(&lba, mbr.data() + 446 + 8, 4);
    return uint64_t{lba} * 512;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, uint64_t from, uint64_t length)
{
    if (from >= bytes.size())
        return {};
    const uint64_t end = std::min<uint64_t>(bytes.size(), from + length);
    return {bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(end)};
}

class VirtualDiskEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(mClient.StartServer(&error)) << error;
        mDir = mTmp.Path();
        ASSERT_FALSE(mDir.empty());
        mSocket = mDir + "/control.sock";
        mMtoolsHome = mTmp.Folder("mtools");
    }
    void TearDown() override { mClient.StopClient(); }

    void StartClient()
    {
        mClient.SetSettings(kSettings);
        mClient.SetExtraArguments({"--control-socket", mSocket});
        std::string error;
        ASSERT_TRUE(mClient.StartClient(&error)) << error << "\n" << mClient.Log();
        ASSERT_TRUE(LiveClient::WaitFor([&] { return mClient.CountInLog("Control socket listening at") > 0; }, 10000))
            << mClient.Log();
    }

    CtlResult Ctl(std::vector<std::string> words, int timeoutMs = 180000)
    {
        return test_support::RunLumoCtl(mSocket, words, mDir, timeoutMs, {"--timeout", "170"});
    }

    json Vdisk(std::vector<std::string> words)
    {
        words.insert(words.begin(), "vdisk");
        const CtlResult r = Ctl(words);
        EXPECT_EQ(r.exitCode, 0) << words[1] << ": " << r.err << "\n" << mClient.Log();
        return r.Json();
    }

    // A simulated Lumo whose target uses the disk as given, connected.
    void ConnectSimulator(const lumosim::MscOptions& msc)
    {
        lumosim::Options options;
        options.msc = msc;
        options.targetLog = mDir + "/target.log";
        std::string error;
        ASSERT_TRUE(mClient.StartSimulator(options, &error)) << error;
        const CtlResult waited = Ctl({"wait-status", "1", "--timeout", "30"});
        ASSERT_EQ(waited.exitCode, 0) << waited.err;
        const CtlResult connected = Ctl({"connect"});
        ASSERT_EQ(connected.exitCode, 0) << connected.err << "\n" << mClient.Log();
    }

    std::string WriteHostFile(const std::string& name, size_t size, uint32_t seed)
    {
        const std::string path = mDir + "/" + name;
        EXPECT_TRUE(FatTest::WriteFile(path, FatTest::Pattern(size, seed)));
        return path;
    }

    FatTest::RunResult Mtools(const std::string& tool, const std::string& image, uint64_t offset,
                              const std::vector<std::string>& args)
    {
        return FatTest::Mtools(tool, mMtoolsHome, image, offset, args);
    }

    void ExpectFsckClean(const std::string& image)
    {
        const uint64_t offset = PartitionOffset(image);
        ASSERT_GT(offset, 0u);
        const FatTest::RunResult fsck = FatTest::FsckVolume(image, static_cast<uint32_t>(offset / 512), mDir);
        EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
    }

    lumosim::Simulator& Sim() { return *mClient.Sim(); }

    LiveClient mClient;
    test_support::TempDir mTmp{"vdisk-e2e"};
    std::string mDir;
    std::string mSocket;
    std::string mMtoolsHome;
};

TEST_F(VirtualDiskEndToEnd, TheTargetReadsTheFilesPutInAndItsWritesComeBackOut)
{
    // A small image of the program's layout (made by lumo-vdisk over the
    // same FAT layer), so the target's whole-volume read stays short under
    // the sanitizers too; the 33 MiB default is made by the mount tests.
    const std::string preferences = mClient.PreferenceDir();
    std::filesystem::create_directories(preferences);
    const FatTest::RunResult made = FatTest::RunTool(
        {Env("LUMO_BINARY_DIR") + "/tools/lumo-vdisk/lumo-vdisk", "create", preferences + "/vdisk.img", "--size", "4"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    StartClient();
    const std::vector<uint8_t> alpha = FatTest::Pattern(300000, 11);
    const std::string alphaPath = WriteHostFile("alpha.bin", alpha.size(), 11);
    const json put = Vdisk({"put", alphaPath});
    EXPECT_EQ(put["destination"], "/alpha.bin");
    EXPECT_EQ(put["bytes"], alpha.size());

    json status = Vdisk({"status"});
    ASSERT_TRUE(status["image"].is_string());
    const std::string image = status["image"].get<std::string>();
    EXPECT_EQ(status["mounted"], false);
    EXPECT_EQ(status["imageBytes"], 4u * 1048576u);
    ASSERT_TRUE(status["freeBytes"].is_number());
    const json listed = Vdisk({"ls"});
    ASSERT_EQ(listed["entries"].size(), 1u) << listed.dump();
    EXPECT_EQ(listed["entries"][0]["name"], "alpha.bin");
    EXPECT_EQ(listed["entries"][0]["size"], alpha.size());

    // The volume the target will write: the image's volume with one more
    // file, added by mtools.
    const uint64_t offset = PartitionOffset(image);
    ASSERT_GT(offset, 0u);
    const std::vector<uint8_t> imageBytes = FatTest::ReadBytes(image);
    ASSERT_EQ(imageBytes.size(), 4u * 1048576u);
    const std::string writeIn = mDir + "/write-in.img";
    ASSERT_TRUE(FatTest::WriteFile(writeIn, Slice(imageBytes, offset, imageBytes.size() - offset)));
    const std::vector<uint8_t> beta = FatTest::Pattern(200000, 22);
    const std::string betaPath = WriteHostFile("beta.bin", beta.size(), 22);
    const FatTest::RunResult added = Mtools("mcopy", writeIn, 0, {betaPath, "::beta.bin"});
    ASSERT_EQ(added.exitCode, 0) << added.output;

    lumosim::MscOptions msc;
    msc.readOut = mDir + "/read-out.img";
    msc.writeIn = writeIn;
    ConnectSimulator(msc);
    const json mounted = Vdisk({"mount"});
    EXPECT_EQ(mounted["mounted"], true);
    EXPECT_EQ(mounted["volumeSize"], imageBytes.size() - offset);
    ASSERT_TRUE(Sim().WaitForMsc([](const lumosim::MscStats& s) { return s.writeInsDone >= 1; }, 300000))
        << mClient.Log();
    const lumosim::MscStats stats = Sim().Msc();
    EXPECT_TRUE(stats.bootSectorOk);
    EXPECT_TRUE(stats.readOutWritten);
    EXPECT_TRUE(stats.verifyOk);
    EXPECT_GT(stats.sectorsWritten, 0u);
    EXPECT_EQ(stats.badStatuses, 0u);
    EXPECT_EQ(stats.badAnswers, 0u);
    EXPECT_EQ(stats.longestRead, 1024u);
    EXPECT_EQ(stats.sectorCount, (imageBytes.size() - offset) / 512);
    status = Vdisk({"status"});
    EXPECT_EQ(status["mounted"], true);
    EXPECT_TRUE(status["freeBytes"].is_null());
    // While mounted the volume belongs to the target.
    const CtlResult refused = Ctl({"vdisk", "ls"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("mounted on the target"), std::string::npos) << refused.err;

    // What the target read holds the file put in, byte for byte.
    const FatTest::RunResult dir = Mtools("mdir", msc.readOut, 0, {"-b", "::"});
    EXPECT_EQ(dir.exitCode, 0) << dir.output;
    EXPECT_NE(dir.output.find("alpha.bin"), std::string::npos) << dir.output;
    const std::string alphaOut = mDir + "/alpha.out";
    ASSERT_EQ(Mtools("mcopy", msc.readOut, 0, {"::alpha.bin", alphaOut}).exitCode, 0);
    EXPECT_TRUE(FatTest::ReadBytes(alphaOut) == alpha);

    // After the unmount the client's image holds what the target wrote.
    const json unmounted = Vdisk({"unmount"});
    EXPECT_EQ(unmounted["mounted"], false);
    EXPECT_EQ(unmounted["ejectAccepted"], true);
    EXPECT_EQ(unmounted["hostView"], true);
    const std::string betaFromImage = mDir + "/beta.image.out";
    const FatTest::RunResult copied = Mtools("mcopy", image, offset, {"::beta.bin", betaFromImage});
    ASSERT_EQ(copied.exitCode, 0) << copied.output;
    EXPECT_TRUE(FatTest::ReadBytes(betaFromImage) == beta);
    ExpectFsckClean(image);

    // And the client copies it out itself.
    const std::string betaOut = mDir + "/beta.out";
    const json got = Vdisk({"get", "/beta.bin", betaOut});
    EXPECT_EQ(got["bytes"], beta.size());
    EXPECT_TRUE(FatTest::ReadBytes(betaOut) == beta);

    const std::string targetLog = test_support::ReadFile(mDir + "/target.log");
    EXPECT_NE(targetLog.find("msc read " + std::to_string(imageBytes.size() - offset) + " bytes in "),
              std::string::npos)
        << targetLog;
    EXPECT_NE(targetLog.find("sectors, verify ok"), std::string::npos) << targetLog;
    EXPECT_EQ(mClient.CountInLog("Virtual disk was inserted to the device"), 1u);
    EXPECT_EQ(mClient.CountInLog("Virtual disk was ejected from the device"), 1u);
}

// The target is still reading the volume when the disk is unmounted: the
// stream ends, the client answers what comes after with "no image", and the
// disk can be mounted again.
TEST_F(VirtualDiskEndToEnd, UnmountWhileTheTargetStreamsReads)
{
    StartClient();
    const std::string alphaPath = WriteHostFile("alpha.bin", 100000, 5);
    Vdisk({"put", alphaPath});
    lumosim::MscOptions msc;
    msc.readOut = mDir + "/read-out.img";
    ConnectSimulator(msc);
    Vdisk({"mount"});
    ASSERT_TRUE(
        Sim().WaitForMsc([](const lumosim::MscStats& s) { return s.streaming && s.bytesRead > 1000000; }, 60000));
    const json unmounted = Vdisk({"unmount"});
    EXPECT_EQ(unmounted["mounted"], false);
    ASSERT_TRUE(Sim().WaitForMsc([](const lumosim::MscStats& s) { return !s.streaming; }, 30000));
    lumosim::MscStats stats = Sim().Msc();
    EXPECT_GE(stats.streamsStopped, 1u);
    EXPECT_FALSE(stats.readOutWritten);
    EXPECT_TRUE(mClient.ClientAlive());
    EXPECT_EQ(Vdisk({"status"})["mounted"], false);

    // Mounted again, the whole volume is read this time.
    Vdisk({"mount"});
    ASSERT_TRUE(Sim().WaitForMsc([](const lumosim::MscStats& s) { return s.readOutWritten; }, 300000));
    stats = Sim().Msc();
    EXPECT_EQ(stats.badAnswers, 0u);
    const std::string alphaOut = mDir + "/alpha.out";
    ASSERT_EQ(Mtools("mcopy", msc.readOut, 0, {"::alpha.bin", alphaOut}).exitCode, 0);
    EXPECT_TRUE(FatTest::ReadBytes(alphaOut) == FatTest::ReadBytes(alphaPath));
    Vdisk({"unmount"});
    ExpectFsckClean(Vdisk({"status"})["image"].get<std::string>());
}

// The client may not grow files beyond 1 MiB (SIGXFSZ ignored, so a write
// past the limit fails with EFBIG): a copy out of the image larger than that
// ends with an error and leaves nothing behind, and the image stays sound.
TEST_F(VirtualDiskEndToEnd, ACopyTheHostCannotStoreEndsWithAnError)
{
    auto* const oldHandler = std::signal(SIGXFSZ, SIG_IGN); // inherited by the client
    StartClient();
    std::signal(SIGXFSZ, oldHandler);
    const std::vector<uint8_t> big = FatTest::Pattern(3 * 1048576, 9);
    const std::string bigPath = WriteHostFile("big.bin", big.size(), 9);
    Vdisk({"put", bigPath});
    const std::string image = Vdisk({"status"})["image"].get<std::string>();

    rlimit limit{};
    ASSERT_EQ(::prlimit(mClient.ClientPid(), RLIMIT_FSIZE, nullptr, &limit), 0);
    const rlimit unlimited = limit;
    limit.rlim_cur = 1048576;
    ASSERT_EQ(::prlimit(mClient.ClientPid(), RLIMIT_FSIZE, &limit, nullptr), 0);
    const std::string outDir = mTmp.Folder("out");
    const CtlResult failed = Ctl({"vdisk", "get", "/big.bin", outDir + "/big.bin"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.err.find("failed"), std::string::npos) << failed.err;
    EXPECT_GE(
        mClient.CountInLog("Failed to write destination file, " + outDir + "/big.bin, error " + std::to_string(EFBIG)),
        1u)
        << mClient.Log();
    EXPECT_TRUE(std::filesystem::is_empty(outDir)) << "a partial file was left behind";
    EXPECT_TRUE(mClient.ClientAlive());

    ASSERT_EQ(::prlimit(mClient.ClientPid(), RLIMIT_FSIZE, &unlimited, nullptr), 0);
    ExpectFsckClean(image);
    const json got = Vdisk({"get", "/big.bin", outDir + "/big.bin"});
    EXPECT_EQ(got["bytes"], big.size());
    EXPECT_TRUE(FatTest::ReadBytes(outDir + "/big.bin") == big);
}

// The same limit on the way in: the image file is 33 MiB, but the client may
// not write past its first 2 MiB, so a copy whose clusters lie beyond that
// fails part-way. The copy ends with the error, the volume stays sound for
// fsck, and once the limit is lifted the same copy replaces the short file.
TEST_F(VirtualDiskEndToEnd, ACopyIntoTheImageTheHostCannotStoreEndsWithAnErrorAndASoundVolume)
{
    auto* const oldHandler = std::signal(SIGXFSZ, SIG_IGN); // inherited by the client
    StartClient();
    std::signal(SIGXFSZ, oldHandler);
    Vdisk({"ls", "/"}); // makes the 33 MiB image
    const std::string image = Vdisk({"status"})["image"].get<std::string>();
    ASSERT_GT(std::filesystem::file_size(image), 8u * 1048576);

    const std::vector<uint8_t> big = FatTest::Pattern(6 * 1048576, 11);
    const std::string bigPath = WriteHostFile("big-in.bin", big.size(), 11);
    rlimit limit{};
    ASSERT_EQ(::prlimit(mClient.ClientPid(), RLIMIT_FSIZE, nullptr, &limit), 0);
    const rlimit unlimited = limit;
    limit.rlim_cur = 2 * 1048576;
    ASSERT_EQ(::prlimit(mClient.ClientPid(), RLIMIT_FSIZE, &limit, nullptr), 0);
    const CtlResult failed = Ctl({"vdisk", "put", bigPath});
    EXPECT_EQ(failed.exitCode, 1) << failed.out;
    EXPECT_GE(mClient.CountInLog("Failed to wrote to destination, /big-in.bin"), 1u) << mClient.Log();
    EXPECT_TRUE(mClient.ClientAlive());
    ASSERT_EQ(::prlimit(mClient.ClientPid(), RLIMIT_FSIZE, &unlimited, nullptr), 0);

    // What was written before the failure stays (a shorter file, as the
    // error said), and the volume around it is sound.
    ExpectFsckClean(image);
    const json listed = Vdisk({"ls", "/"});
    for (const json& entry : listed["entries"]) {
        if (entry.value("name", "") == "big-in.bin") {
            EXPECT_LT(entry.value("size", uint64_t{0}), big.size()) << listed.dump();
        }
    }

    const json put = Vdisk({"put", bigPath});
    EXPECT_EQ(put["bytes"], big.size()) << put.dump();
    ExpectFsckClean(image);
    const FatTest::RunResult copied = Mtools("mcopy", image, PartitionOffset(image),
                                             {"::/big-in.bin", mDir + "/big-in.back"});
    ASSERT_EQ(copied.exitCode, 0) << copied.output;
    EXPECT_TRUE(FatTest::ReadBytes(mDir + "/big-in.back") == big);
}

} // namespace
