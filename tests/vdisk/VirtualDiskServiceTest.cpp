// The device side of the virtual disk: sector requests handed to the real
// handlers, answered through the link engine over a pseudo-terminal and
// decoded by the simulated Lumo's own framing; insert and eject messages as
// the simulator receives them; the answer record and its wait; unmount with
// the link down; write failures under a file-size limit; and an unmount
// while another thread streams requests (also run under ThreadSanitizer).

#include "VdiskTestSupport.h"

#include "LumoSim.h"
#include "MocClock.h"
#include "MocGlobals.h"
#include "MocLumoMsg.h"
#include "MocSettings.h"
#include "MocUtils.h"
#include "MocVirtualDisk.h"
#include "MocVirtualDiskCopy.h"
#include "MocVirtualDiskHost.h"
#include "SimLink.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace MocVirtualDisk::Lumo;
using test_support::ReadBytes;

namespace {

// Every image in these tests is 33 MiB and is made by the host view.
constexpr uint32_t kImageMb = 33;
constexpr uint32_t kVolumeOffset = 63 * 512;                       // where the program's images put the volume
// 67521 * 512 = 34570752 bytes: the image less the 63 sectors before the volume. The range cases
// test against this end offset.
constexpr uint64_t kVolumeBytes = (kImageMb * 2048 - 63) * 512ull; // 67,521 sectors

// The answer as the simulator decoded it: a 4-byte status followed by any data bytes. arrived
// stays false when no matching frame came in time.
struct Answer {
    bool arrived = false;
    int32_t status = 0;
    std::vector<uint8_t> data;
};

// Offset and length fill the first 8 bytes in host byte order, followed by dataBytes bytes of fill
// for a write. For example, RequestBody(0, 512, 100, 0xAB) is 108 bytes, 100 of them 0xAB.
std::vector<uint8_t> RequestBody(uint32_t offset, uint32_t length, size_t dataBytes = 0, uint8_t fill = 0)
{
    std::vector<uint8_t> body(8 + dataBytes, fill);
    std::memcpy(body.data(), &offset, 4);
    std::memcpy(body.data() + 4, &length, 4);
    return body;
}

MoMsg::Head HeadOf(MoMsg::Type type, uint16_t seq, size_t size)
{
    MoMsg::Head head;
    head.type = static_cast<uint16_t>(type);
    head.seq = seq;
    // The size is cut to 16 bits. Callers may pass a size that differs from the body, so a
    // mismatch can be sent on purpose.
    head.size = static_cast<uint16_t>(size);
    return head;
}

// Bytes [offset, offset + length) of a file, fewer where it ends.
std::vector<uint8_t> FileRange(const std::string& path, uint64_t offset, size_t length)
{
    std::vector<uint8_t> bytes(length);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // An open failure skips the read and yields -1, so the result then comes out empty.
    const ssize_t n = fd < 0 ? -1 : ::pread(fd, bytes.data(), length, static_cast<off_t>(offset));
    if (fd >= 0)
        ::close(fd);
    // A short read at the end of the file keeps only the bytes read; an error or a read at or past
    // the end gives an empty vector.
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

class VirtualDiskServiceTest : public VdiskTest::VdiskFixture {
protected:
    void SetUp() override
    {
        VdiskFixture::SetUp();
        // Messaging is set up and its device records reset before the virtual disk. The image path
        // is set before the link opens, so every test starts from the same state.
        MocLumoMsg::Initialize();
        MocLumoMsg::ResetDeviceRecords();
        MocVirtualDisk::Initialize();
        mImage = mTmp.File("vdisk.img");
        MocVirtualDisk::Host::DiskImage::SetImagePath(mImage);
        // At 2000000 baud the wait keeps its base time, which is what gives the 69 ms time-out
        // lines the tests count.
        MocSettings::Get().lumo.commBaudRate = 2000000;
        lumosim::Options options = SimOptions();
        std::string error;
        ASSERT_TRUE(mLink.Open(options, true, &error)) << error;
        // The port opens in the state a connection leaves it.
        g_globals.connected = true;
    }

    void TearDown() override
    {
        // Undoes SetUp in reverse: the image closes before the link, and then the port is detached
        // from messaging.
        DiskImage::Close();
        mLink.Close();
        MocLumoMsg::SetCommPort(nullptr);
        g_globals.connected = false;
        MocLog::mSystemLog->SetLevel(MotLogger::Level::Info);
        VdiskFixture::TearDown();
    }

    // By default the simulator stays silent: the tests play the device's part.
    virtual lumosim::Options SimOptions()
    {
        lumosim::Options options;
        options.faults.silent = true;
        return options;
    }

    // The TargetConfig bodies the simulator received, in order.
    std::vector<std::vector<uint8_t>> TargetConfigsSent()
    {
        // Scans the simulator's whole received log each time, so repeated calls also see earlier
        // frames.
        std::vector<std::vector<uint8_t>> bodies;
        for (const auto& m : mLink.sim().Messages())
            if (m.frame.type == static_cast<uint16_t>(MoMsg::Type::TargetConfig))
                bodies.push_back(m.frame.body);
        return bodies;
    }

    // A fresh 33 MiB FAT16 image made by the host view, closed again.
    void MakeImage()
    {
        ASSERT_TRUE(MocVirtualDisk::Host::DiskImage::ForceOpen(mImage, kImageMb));
        MocVirtualDisk::Host::DiskImage::Close();
    }

    // Sets the boot sector's totals (16-bit at 19, 32-bit at 32).
    void PatchSectorCount(uint16_t small, uint32_t large)
    {
        const int fd = ::open(mImage.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The fields sit at offsets from the volume's start, not the file's, hence kVolumeOffset;
        // values are written in host byte order. With the 16-bit total at 0, the 32-bit total is
        // the one FAT uses, which is how the tests claim 1000000 or 65536 sectors.
        ASSERT_EQ(::pwrite(fd, &small, 2, kVolumeOffset + 19), 2);
        ASSERT_EQ(::pwrite(fd, &large, 4, kVolumeOffset + 32), 4);
        ::close(fd);
    }

    // The simulator's record of the answer with this type and seq.
    Answer AnswerOf(MoMsg::Type type, uint16_t seq)
    {
        Answer answer;
        lumosim::Frame found;
        // Waits up to 10000 for a frame with this type and seq. It searches all received frames,
        // so an answer that arrived before the call is still found.
        mLink.sim().WaitFor(
            [&](const std::vector<lumosim::Received>& messages) {
                for (const auto& m : messages)
                    if (m.frame.type == static_cast<uint16_t>(type) && m.frame.seq == seq) {
                        found = m.frame;
                        return true;
                    }
                return false;
            },
            10000);
        // A default frame has type 0, so type 0 means nothing matched. A body shorter than the
        // 4-byte status is treated the same way.
        if (found.type == 0 || found.body.size() < 4)
            return answer;
        answer.arrived = true;
        std::memcpy(&answer.status, found.body.data(), 4);
        answer.data.assign(found.body.begin() + 4, found.body.end());
        return answer;
    }

    // headSize is passed apart from the body so a case can send a head.size that disagrees with
    // it.
    Answer Read(uint16_t seq, const std::vector<uint8_t>& body, size_t headSize)
    {
        // The handler runs on the test thread, and its answer goes out over the link to the
        // simulator.
        DiskImage::OnDiskRead10(HeadOf(MoMsg::Type::DiskRead10, seq, headSize), body);
        return AnswerOf(MoMsg::Type::DiskRead10, seq);
    }
    Answer Write(uint16_t seq, const std::vector<uint8_t>& body)
    {
        DiskImage::OnDiskWrite10(HeadOf(MoMsg::Type::DiskWrite10, seq, body.size()), body);
        return AnswerOf(MoMsg::Type::DiskWrite10, seq);
    }

    std::vector<lumosim::Frame> MscDiskSent()
    {
        std::vector<lumosim::Frame> frames;
        for (const auto& m : mLink.sim().Messages())
            if (m.frame.type == static_cast<uint16_t>(MoMsg::Type::MscDisk))
                frames.push_back(m.frame);
        return frames;
    }

    test_support::SimLink mLink{"vdisk-service"};
    std::string mImage;
};

TEST_F(VirtualDiskServiceTest, ReadRequestsAnswerTheStatusTableAndTheImageBytes)
{
    MakeImage();
    ASSERT_TRUE(DiskImage::Open(mImage));
    const DiskImage::Geometry g = DiskImage::GetGeometry();
    ASSERT_EQ(g.volumeOffset, kVolumeOffset);
    ASSERT_EQ(g.bytesPerSector, 512u);
    ASSERT_EQ(g.volumeSize, kVolumeBytes);

    // The volume's byte size as a 32-bit offset: the first byte past the volume.
    const uint32_t end = static_cast<uint32_t>(kVolumeBytes);
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
        size_t headSize; // 0: the body's size
        int32_t status;
        const char* logged; // expected log text, or null
    };
    // One frame's worth is MaxReadLength, which the log text shows is 1084. "One byte beyond"
    // starts at end - 1023 and so ends at end + 1. 0xFFFFFF00 + 0x200 wraps to 0x100 in 32 bits,
    // yet it is still refused. 1085 is one past what an answer carries, and a 7-byte body is one
    // short of the 8-byte header.
    const Case cases[] = {
        {"length 0", RequestBody(0, 0), 0, 0, nullptr},
        {"boot sector", RequestBody(0, 512), 0, 512, nullptr},
        {"one frame's worth", RequestBody(4096, MaxReadLength), 0, static_cast<int32_t>(MaxReadLength), nullptr},
        {"ending exactly at the end", RequestBody(end - 1024, 1024), 0, 1024, nullptr},
        {"one byte beyond", RequestBody(end - 1023, 1024), 0, StatusOutOfRange,
         "Requested data is out of the range of the virtual disk"},
        {"wrapping in 32 bits", RequestBody(0xFFFFFF00u, 0x200), 0, StatusOutOfRange,
         "Requested data is out of the range of the virtual disk"},
        {"longer than an answer frame", RequestBody(0, MaxReadLength + 1), 0, StatusMalformed,
         "DiskRead10: length 1085 does not fit one answer (at most 1084)"},
        {"7-byte body", std::vector<uint8_t>(7, 0), 0, StatusMalformed,
         "Msg/DiskRead10: Invalid size, head.size 7, dataSize 7, requested size 8"},
        {"size differs from the body", RequestBody(0, 512), 9, StatusMalformed,
         "Msg/DiskRead10: Invalid size, head.size 9, dataSize 8, requested size 8"},
    };
    uint16_t seq = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drains earlier lines so the count below sees only this request's log.
        NewLogLines();
        // headSize 0 sends the body's own size; the last case sends 9 for an 8-byte body.
        const Answer a = Read(++seq, c.body, c.headSize ? c.headSize : c.body.size());
        ASSERT_TRUE(a.arrived);
        EXPECT_EQ(a.status, c.status);
        // A non-negative status is the byte count served, so it is also the number of bytes
        // compared with the image at the volume offset plus the request's offset.
        if (c.status >= 0) {
            uint32_t offset = 0;
            std::memcpy(&offset, c.body.data(), 4);
            EXPECT_EQ(a.data, FileRange(mImage, kVolumeOffset + uint64_t{offset}, static_cast<size_t>(c.status)));
        } else {
            EXPECT_TRUE(a.data.empty());
        }
        if (c.logged) {
            int found = 0;
            for (const auto& line : NewLogLines())
                found += line.find(c.logged) != std::string::npos;
            EXPECT_EQ(found, 1) << c.logged;
        }
    }

    DiskImage::Close();
    // After the close the same read is still answered, now with StatusNoImage.
    const Answer none = Read(++seq, RequestBody(0, 512), 8);
    ASSERT_TRUE(none.arrived);
    EXPECT_EQ(none.status, StatusNoImage);
}

TEST_F(VirtualDiskServiceTest, WriteRequestsChangeTheImageOrAnswerTheirStatus)
{
    MakeImage();
    ASSERT_TRUE(DiskImage::Open(mImage));
    const uint32_t end = static_cast<uint32_t>(kVolumeBytes);
    const std::vector<uint8_t> before = ReadBytes(mImage);

    // Writes MaxWriteLength bytes at volume offset 1 MiB. The pattern i * 7 lets the change be
    // seen in the file, as the check after the refused cases confirms.
    std::vector<uint8_t> full = RequestBody(1 << 20, MaxWriteLength, MaxWriteLength);
    for (size_t i = 8; i < full.size(); ++i)
        full[i] = static_cast<uint8_t>(i * 7);
    const Answer served = Write(201, full);
    ASSERT_TRUE(served.arrived);
    EXPECT_EQ(served.status, static_cast<int32_t>(MaxWriteLength));
    EXPECT_EQ(FileRange(mImage, kVolumeOffset + (1 << 20), MaxWriteLength),
              std::vector<uint8_t>(full.begin() + 8, full.end()));

    struct Case {
        const char* what;
        std::vector<uint8_t> body;
        int32_t status;
    };
    // 100 data bytes for a length of 512 is malformed. end - 511 + 512 is end + 1, one byte past
    // the volume.
    const Case refused[] = {
        {"fewer data bytes than the length", RequestBody(0, 512, 100, 0xAB), StatusMalformed},
        {"one byte beyond the end", RequestBody(end - 511, 512, 512, 0xAB), StatusOutOfRange},
        {"7-byte body", std::vector<uint8_t>(7, 0xAB), StatusMalformed},
    };
    uint16_t seq = 300;
    // Taken after the served write, so the refused writes below are compared against it.
    const std::vector<uint8_t> afterServed = ReadBytes(mImage);
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        const Answer a = Write(++seq, c.body);
        ASSERT_TRUE(a.arrived);
        EXPECT_EQ(a.status, c.status);
        EXPECT_TRUE(a.data.empty());
    }
    EXPECT_TRUE(ReadBytes(mImage) == afterServed) << "a refused write changed the image";
    // Shows that the served write did change the file, so the equality above is not trivially
    // true.
    EXPECT_FALSE(before == afterServed);

    DiskImage::Close();
    const Answer none = Write(++seq, RequestBody(0, 512, 512, 0xAB));
    ASSERT_TRUE(none.arrived);
    EXPECT_EQ(none.status, StatusNoImage);
}

// The image under a file-size limit (SIGXFSZ ignored, so a write past it
// fails with EFBIG): the write is answered with a negative status, never
// with its length.
TEST_F(VirtualDiskServiceTest, AWriteTheFileCannotTakeIsAnsweredNegative)
{
    MakeImage();
    ASSERT_TRUE(DiskImage::Open(mImage));
    // 24 MiB plus the 32256-byte volume offset lies past the 16 MiB limit, while the write at 4096
    // stays well below it.
    const uint32_t beyondLimit = 24u << 20; // volume offset 24 MiB, a limit of 16 MiB
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, the over-limit write fails with EFBIG instead of raising a signal
    // whose default action ends the process.
    auto* const oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 16u << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // Both writes are sent while the limit holds; their answers are collected after the limit and
    // the handler are restored.
    DiskImage::OnDiskWrite10(HeadOf(MoMsg::Type::DiskWrite10, 401, 8 + 512), RequestBody(beyondLimit, 512, 512, 0x5A));
    DiskImage::OnDiskWrite10(HeadOf(MoMsg::Type::DiskWrite10, 402, 8 + 512), RequestBody(4096, 512, 512, 0x5A));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    const Answer failed = AnswerOf(MoMsg::Type::DiskWrite10, 401);
    ASSERT_TRUE(failed.arrived);
    EXPECT_EQ(failed.status, StatusIoError);
    EXPECT_EQ(CountLogLines("MscDisk: failed to write 512 bytes at " +
                            std::to_string(kVolumeOffset + uint64_t{beyondLimit}) + ", error " + std::to_string(EFBIG)),
              1);
    // The refused range is still zero, as in the fresh image, so none of those 512 bytes were
    // written.
    EXPECT_EQ(FileRange(mImage, kVolumeOffset + uint64_t{beyondLimit}, 512), std::vector<uint8_t>(512, 0));
    // Below the limit the same write is served.
    const Answer below = AnswerOf(MoMsg::Type::DiskWrite10, 402);
    ASSERT_TRUE(below.arrived);
    EXPECT_EQ(below.status, 512);
    EXPECT_EQ(FileRange(mImage, kVolumeOffset + 4096, 512), std::vector<uint8_t>(512, 0x5A));
}

// A boot sector claiming more sectors than the file holds: the volume is
// what the file holds. A file that shrinks after opening pads reads inside
// that volume with zeros.
TEST_F(VirtualDiskServiceTest, TheVolumeIsClampedToTheFileAndReadsPastTheFileArePadded)
{
    MakeImage();
    // 0 in the 16-bit total and 1000000 in the 32-bit total make the boot sector claim far more
    // than the file holds.
    PatchSectorCount(0, 1000000);
    ASSERT_TRUE(DiskImage::Open(mImage));
    DiskImage::Geometry g = DiskImage::GetGeometry();
    EXPECT_EQ(g.claimedSectors, 1000000u);
    // The count is clamped to the 67521 sectors the file holds, while the claim is kept as it was
    // read.
    EXPECT_EQ(g.sectorCount, kVolumeBytes / 512);
    EXPECT_EQ(g.volumeSize, kVolumeBytes);
    // A read at the volume's end is out of range, so the handlers use the clamped size, not the
    // claim.
    EXPECT_EQ(Read(501, RequestBody(static_cast<uint32_t>(kVolumeBytes), 512), 8).status, StatusOutOfRange);
    EXPECT_EQ(CountLogLines("The virtual disk claims 1000000 sectors, the image file holds 67521"), 1);

    // The file shrinks to 1000 bytes of volume while open.
    const std::vector<uint8_t> head = FileRange(mImage, kVolumeOffset, 1000);
    // Leaves 1000 volume bytes, while the open image keeps its earlier size.
    ASSERT_EQ(::truncate(mImage.c_str(), kVolumeOffset + 1000), 0);
    // Reads volume bytes 512 to 1535: the first 488 come from the file (512 to 999) and the other
    // 536 are zeros, yet the status is the full 1024.
    const Answer padded = Read(502, RequestBody(512, 1024), 8);
    ASSERT_TRUE(padded.arrived);
    ASSERT_EQ(padded.status, 1024);
    std::vector<uint8_t> expected(1024, 0);
    std::copy(head.begin() + 512, head.end(), expected.begin());
    EXPECT_EQ(padded.data, expected);

    // Opened again, the volume is what is left: one whole sector.
    DiskImage::Close();
    ASSERT_TRUE(DiskImage::Open(mImage));
    g = DiskImage::GetGeometry();
    // 1000 bytes hold one whole 512-byte sector; the partial rest is not counted.
    EXPECT_EQ(g.sectorCount, 1u);
    EXPECT_EQ(Read(503, RequestBody(0, 512), 8).status, 512);
    // Offset 1 with length 512 ends at 513, one byte past that single sector.
    EXPECT_EQ(Read(504, RequestBody(1, 512), 8).status, StatusOutOfRange);
}

TEST_F(VirtualDiskServiceTest, InsertAnnouncesTheGeometryAndEjectIsSentWithoutAnImage)
{
    MakeImage();
    // Sets the sector count that the insert message announces.
    PatchSectorCount(0, 65536);
    ASSERT_TRUE(DiskImage::Open(mImage));
    // Returns false because nothing answers the insert.
    EXPECT_FALSE(DiskControl::NotifyDiskInserted()); // the simulator stays silent
    DiskImage::Close();
    EXPECT_TRUE(UnMount() == false); // eject sent, not answered; nothing was open
    // Waits for both the insert and the eject to reach the simulator before their bodies are
    // compared.
    ASSERT_TRUE(mLink.sim().WaitForCount(static_cast<uint16_t>(MoMsg::Type::MscDisk), 2, 10000));
    const auto frames = MscDiskSent();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].body, (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(frames[1].body, (std::vector<uint8_t>{0x02, 0x00}));
    // Each message takes its own seq, and the eject's seq is not 0.
    EXPECT_NE(frames[0].seq, frames[1].seq);
    EXPECT_NE(frames[1].seq, 0);
    // 69 ms is the time-out report at 2000000 baud, as the link-speed test shows.
    EXPECT_EQ(CountLogLines("MscDiskInsert: Timed out, 69 ms"), 1);
    EXPECT_EQ(CountLogLines("Timed out while notify virtual disk ejection"), 1);
    EXPECT_EQ(CountLogLines("Virtual disk was ejected from the device"), 0);
    // Only the insert's time-out raises a toast; the eject's time-out is only logged.
    const auto toasts = TakeToasts();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].type, ImGuiToastType::Warning);
    EXPECT_EQ(toasts[0].dismissMs, 3000);
    EXPECT_EQ(toasts[0].content, "Timed out while notifying virtual disk insertion");
}

TEST_F(VirtualDiskServiceTest, TheAnswerRecordIgnoresStaleSeqsAndTakesAnEmptyBodyAsRefusal)
{
    // Debug level lets the invalid-size line for the empty body be logged and counted.
    MocLog::mSystemLog->SetLevel(MotLogger::Level::Debug);
    // Only an answer with seq 41 is taken; the one with seq 40 is ignored and leaves the record
    // empty.
    DiskControl::StartPending(41);
    DiskControl::OnResponse(HeadOf(MoMsg::Type::MscDisk, 40, 1), {1});
    EXPECT_FALSE(DiskControl::Received());
    EXPECT_EQ(DiskControl::Result(), 0);

    // An empty body still counts as an answer, with result 0, and the log shows that at least 1
    // byte was expected.
    DiskControl::OnResponse(HeadOf(MoMsg::Type::MscDisk, 41, 0), {});
    EXPECT_TRUE(DiskControl::Received());
    EXPECT_EQ(DiskControl::Result(), 0);
    EXPECT_EQ(CountLogLines("Msg/DiskControlResponse: Invalid size, head.size 0, dataSize 0, requested size 1"), 1);
    // At 2000000 baud the plan is a 9 ms first wait plus a 2 ms interval, so the answer already
    // received is logged after one poll at 11 ms.
    const DiskControl::WaitPlan plan = DiskControl::PlanWait(10);
    EXPECT_TRUE(DiskControl::WaitResponse("Probe", 10, true));
    EXPECT_EQ(CountLogLines("Probe: Got response, poll count 1, timespan " +
                            std::to_string(plan.firstWaitMs + plan.intervalMs) + " ms"),
              1);

    DiskControl::StartPending(42);
    // With the matching seq, the result is the answer's single byte.
    DiskControl::OnResponse(HeadOf(MoMsg::Type::MscDisk, 42, 1), {7});
    EXPECT_TRUE(DiskControl::Received());
    EXPECT_EQ(DiskControl::Result(), 7);

    // Nothing arrives: a time-out; the link goes down: an abort read as a refusal.
    DiskControl::StartPending(43);
    EXPECT_FALSE(DiskControl::WaitResponse("Quiet", 10, true));
    EXPECT_EQ(CountLogLines("Quiet: Timed out, 69 ms"), 1);
    // With the link down the wait returns true and the result stays 0, so it reads the same as a
    // refusal.
    g_globals.connected = false;
    EXPECT_TRUE(DiskControl::WaitResponse("Gone", 10, true));
    EXPECT_EQ(CountLogLines("Gone: disconnected, abort"), 1);
    EXPECT_EQ(DiskControl::Result(), 0);
}

TEST_F(VirtualDiskServiceTest, TheWaitIsScaledToTheLinkSpeed)
{
    struct Case {
        int baud;
        int scaled, firstWait, interval, reported;
    };
    // 921600 doubles the base, 1500000 takes one and a half, others keep it.
    const Case cases[] = {
        {921600, 20, 17, 3, 107},
        {1500000, 15, 13, 2, 73},
        {2000000, 10, 9, 2, 69},
        {115200, 10, 9, 2, 69},
    };
    // Each case sets the global baud rate before planning; the 10 ms base scales to 20, 15 and 10
    // ms.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        MocSettings::Get().lumo.commBaudRate = c.baud;
        const DiskControl::WaitPlan plan = DiskControl::PlanWait(10);
        EXPECT_EQ(plan.scaledMs, c.scaled);
        EXPECT_EQ(plan.firstWaitMs, c.firstWait);
        EXPECT_EQ(plan.intervalMs, c.interval);
        EXPECT_EQ(plan.timeoutReportMs, c.reported);
        // The same scaling as the link engine's request/answer exchanges.
        EXPECT_EQ(plan.scaledMs, MocUtils::GetDesiredCommWaitTimeout(10));
    }
}

TEST_F(VirtualDiskServiceTest, UnmountWithTheLinkDownChangesNothingAndIsMountedThenCloses)
{
    MakeImage();
    ASSERT_TRUE(DiskImage::Open(mImage));
    // With the link down the unmount reports success without sending an eject, and the image stays
    // open.
    g_globals.connected = false;
    EXPECT_TRUE(UnMount());
    EXPECT_TRUE(DiskImage::IsOpen());
    EXPECT_TRUE(MscDiskSent().empty());
    // With the link down IsMounted reports false and also closes the image, as the next check
    // shows.
    EXPECT_FALSE(IsMounted());
    EXPECT_FALSE(DiskImage::IsOpen());
}

// Another thread streams reads and writes while the image is closed and
// opened again under it: every answer is a served length or -10, never a
// use of a closed descriptor (ThreadSanitizer and AddressSanitizer watch).
TEST_F(VirtualDiskServiceTest, ClosingWhileRequestsStreamIsSafe)
{
    MakeImage();
    ASSERT_TRUE(DiskImage::Open(mImage));
    // Of the 1500 requests, one in four is a 512-byte write and the rest are 1024-byte reads.
    // Offsets are (i % 64) * 1024, so the highest, 64512, plus its length stays inside the volume.
    constexpr int kRequests = 1500;
    std::atomic<bool> done{false};
    std::thread streamer([&] {
        uint16_t seq = 1000;
        for (int i = 0; i < kRequests; ++i) {
            const uint32_t offset = static_cast<uint32_t>((i % 64) * 1024);
            if (i % 4 == 3)
                DiskImage::OnDiskWrite10(HeadOf(MoMsg::Type::DiskWrite10, ++seq, 8 + 512),
                                         RequestBody(offset, 512, 512, 0x11));
            else
                DiskImage::OnDiskRead10(HeadOf(MoMsg::Type::DiskRead10, ++seq, 8), RequestBody(offset, 1024));
            // Let the output drain now and then (a full ring drops answers).
            if (i % 16 == 15)
                test_support::WaitUntil([] { return MocLumoMsg::GetOutput().IsEmpty(); }, 10000, 1);
        }
        done = true;
    });
    int rounds = 0;
    // Closes and reopens the image as fast as it can until the streamer is done, so requests land
    // on both an open and a closed image.
    while (!done.load()) {
        DiskImage::Close();
        std::this_thread::yield();
        ASSERT_TRUE(DiskImage::Open(mImage));
        ++rounds;
    }
    streamer.join();
    // At least one close-and-open round must have run while the requests streamed.
    EXPECT_GT(rounds, 0);
    const auto messages = mLink.sim().Messages();
    size_t answers = 0;
    for (const auto& m : messages) {
        if (m.frame.type != static_cast<uint16_t>(MoMsg::Type::DiskRead10) &&
            m.frame.type != static_cast<uint16_t>(MoMsg::Type::DiskWrite10))
            continue;
        ASSERT_GE(m.frame.body.size(), 4u);
        int32_t status = 0;
        std::memcpy(&status, m.frame.body.data(), 4);
        const bool read = m.frame.type == static_cast<uint16_t>(MoMsg::Type::DiskRead10);
        // The only valid statuses are the full served length and StatusNoImage.
        EXPECT_TRUE(status == StatusNoImage || status == (read ? 1024 : 512)) << status;
        // A served read answer is the 4-byte status plus 1024 bytes; a write answer and any
        // refusal carry only the status.
        EXPECT_EQ(m.frame.body.size(), status > 0 && read ? 4u + 1024u : 4u);
        ++answers;
    }
    EXPECT_GT(answers, 0u);
}

// The copy runner holds the volume while it copies: with the disk-I/O lock
// held by the test the copy is parked at its first sector transfer, so what
// is refused meanwhile is seen without any timing.
TEST_F(VirtualDiskServiceTest, TheCopyRunnerOwnsTheVolumeWhileItCopies)
{
    namespace Copy = MocVirtualDisk::Copy;
    MakeImage();
    const std::string source = mTmp.File("source.bin");
    const std::vector<uint8_t> data = FatTest::Pattern(700000, 3);
    ASSERT_TRUE(FatTest::WriteFile(source, data));
    // With the host view closed there is no volume to copy into, so Start refuses with job 0.
    EXPECT_EQ(Copy::Start(Copy::Direction::ToImage, source, "/copy.bin"), 0u) << "the host view is closed";
    ASSERT_TRUE(MocVirtualDisk::Host::DiskImage::ForceOpen(mImage, kImageMb));

    auto& io = MocFatFsDiskIo::s_instance;
    // Long lock waits make the copy block on the held mutex rather than time out, so the test's
    // own lock parks it at its first sector transfer.
    io.mTransferLockWait = std::chrono::milliseconds(600000);
    io.mInitializeLockWait = std::chrono::milliseconds(600000);
    std::unique_lock<MocFatFsDiskIo::TimedMutex> held(io.mMutex);
    // Start returns the job's id even though the copy is parked.
    const uint64_t job = Copy::Start(Copy::Direction::ToImage, source, "/copy.bin");
    ASSERT_GT(job, 0u);
    EXPECT_TRUE(Copy::IsRunning());
    // While a copy runs, a second copy, a mount and an unmount are all refused.
    EXPECT_EQ(Copy::Start(Copy::Direction::ToImage, source, "/other.bin"), 0u);
    EXPECT_FALSE(StartMount());
    EXPECT_FALSE(StartUnMount());
    // The close is deferred: the host view stays open while the copy runs.
    Copy::CloseHostViewWhenIdle();
    EXPECT_TRUE(MocVirtualDisk::Host::DiskImage::IsOpened()) << "closed under the running copy";
    // Releasing the lock lets the copy run to its end; the lock waits are then set back to 3000
    // and 5000 ms.
    held.unlock();
    Copy::WaitIdle();
    io.mTransferLockWait = std::chrono::milliseconds(3000);
    io.mInitializeLockWait = std::chrono::milliseconds(5000);

    const Copy::Status st = Copy::Current();
    EXPECT_FALSE(st.running);
    EXPECT_EQ(st.lastFinishedJob, job);
    EXPECT_TRUE(st.lastOk);
    EXPECT_EQ(st.bytesDone, data.size());
    EXPECT_EQ(st.bytesTotal, data.size());
    EXPECT_EQ(st.destination, "/copy.bin");
    // The deferred close took place once the copy finished.
    EXPECT_FALSE(MocVirtualDisk::Host::DiskImage::IsOpened()) << "the close asked for meanwhile";

    // Out again through the runner; mtools reads the same bytes from the image.
    ASSERT_TRUE(MocVirtualDisk::Host::DiskImage::ForceOpen(mImage, kImageMb));
    const std::string back = mTmp.File("back.bin");
    const uint64_t out = Copy::Start(Copy::Direction::FromImage, "/copy.bin", back);
    // Job ids increase, so the copy out has a larger id than the copy in.
    ASSERT_GT(out, job);
    Copy::WaitIdle();
    EXPECT_TRUE(Copy::Current().lastOk);
    EXPECT_TRUE(ReadBytes(back) == data);
    MocVirtualDisk::Host::DiskImage::Close();
    const std::string viaMtools = mTmp.File("mtools.bin");
    // mtools reads the file from the volume at kVolumeOffset by itself, a check that does not go
    // through the copy runner.
    const FatTest::RunResult r = FatTest::Mtools("mcopy", mTmp.Folder("mtools"), mImage, kVolumeOffset,
                                                 {"::copy.bin", viaMtools});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(ReadBytes(viaMtools) == data);

    // A disk mounted on the device side refuses copies.
    ASSERT_TRUE(MocVirtualDisk::Host::DiskImage::ForceOpen(mImage, kImageMb));
    // Once the device side has opened the image, copies are refused.
    ASSERT_TRUE(DiskImage::Open(mImage));
    EXPECT_EQ(Copy::Start(Copy::Direction::ToImage, source, "/again.bin"), 0u);
}

// The simulated Lumo answers the insert and eject, and its target reads the
// boot sector of an inserted disk.
class VirtualDiskMountTest : public VirtualDiskServiceTest {
protected:
    // mRefuse is read when the link opens, so a test that changes it must close and reopen the
    // link.
    lumosim::Options SimOptions() override
    {
        lumosim::Options options;
        options.msc.refuse = mRefuse;
        return options;
    }
    bool mRefuse = false;
};

TEST_F(VirtualDiskMountTest, MountWithoutAnImageCreatesOneAndTheTargetReadsIt)
{
    ASSERT_FALSE(std::filesystem::exists(mImage));
    ASSERT_TRUE(Mount());
    EXPECT_TRUE(IsMounted());
    EXPECT_EQ(std::filesystem::file_size(mImage), 33u * 1048576u);
    // After mounting the host view is closed; the image is open only for the device side.
    EXPECT_FALSE(MocVirtualDisk::Host::DiskImage::IsOpened()); // only the device side has it
    EXPECT_TRUE(MocUtils::IsUsbMSCEnabledOnLumo());
    // Waits up to 20000 for the simulated target to read and accept the boot sector of the
    // inserted disk.
    ASSERT_TRUE(mLink.sim().WaitForMsc([](const lumosim::MscStats& s) { return s.bootSectorOk; }, 20000));
    const lumosim::MscStats stats = mLink.sim().Msc();
    EXPECT_EQ(stats.bytesPerSector, 512u);
    // The target sees 67521 sectors: the volume, without the 63 sectors before it.
    EXPECT_EQ(stats.sectorCount, kVolumeBytes / 512);
    EXPECT_EQ(stats.badStatuses, 0u);
    // USB off, then (a second later) mass storage on.
    ASSERT_TRUE(mLink.sim().WaitForCount(static_cast<uint16_t>(MoMsg::Type::TargetConfig), 2, 10000));
    EXPECT_EQ(TargetConfigsSent(), (std::vector<std::vector<uint8_t>>{{0x00, 0x00}, {0x01, 0x01}}));
    EXPECT_EQ(CountLogLines("Virtual disk was inserted to the device"), 1);

    ASSERT_TRUE(UnMount());
    EXPECT_FALSE(IsMounted());
    EXPECT_FALSE(MocUtils::IsUsbMSCEnabledOnLumo());
    ASSERT_TRUE(mLink.sim().WaitForCount(static_cast<uint16_t>(MoMsg::Type::TargetConfig), 4, 10000));
    EXPECT_EQ(TargetConfigsSent(),
              (std::vector<std::vector<uint8_t>>{{0x00, 0x00}, {0x01, 0x01}, {0x00, 0x00}, {0x01, 0x00}}));
    // The trailing space separates this line from the "not clearly" variant counted next.
    EXPECT_EQ(CountLogLines("Virtual disk was ejected from the device "), 1);
    EXPECT_EQ(CountLogLines("Virtual disk was ejected from the device not clearly"), 0);
    // The simulator accepted exactly one eject.
    EXPECT_TRUE(mLink.sim().WaitForMsc([](const lumosim::MscStats& s) { return s.ejectsAccepted == 1; }, 10000));
    EXPECT_TRUE(TakeToasts().empty());
}

TEST_F(VirtualDiskMountTest, ARefusedInsertLeavesTheDiskEjected)
{
    mRefuse = true;
    // SetUp opened the link with mRefuse false, so it is reopened with refusal on and marked
    // connected, as SetUp does.
    mLink.Close();
    std::string error;
    ASSERT_TRUE(mLink.Open(SimOptions(), true, &error)) << error;
    g_globals.connected = true;
    MakeImage();
    // Mount fails and raises two warnings, one for each failed insertion step.
    EXPECT_FALSE(Mount());
    EXPECT_FALSE(IsMounted());
    std::vector<std::string> texts;
    for (const auto& toast : TakeToasts()) {
        EXPECT_EQ(toast.type, ImGuiToastType::Warning);
        texts.push_back(toast.content);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Failed to notify virtual disk insertion",
                                               "Failed to notify lumo for disk insertion"}));
    // The target's mass storage stays switched on; the eject is refused too and only logged.
    EXPECT_TRUE(MocUtils::IsUsbMSCEnabledOnLumo());
    // The refused eject makes UnMount return false, yet mass storage is reported off afterwards.
    EXPECT_FALSE(UnMount());
    EXPECT_EQ(CountLogLines("Failed to notify virtual disk ejection"), 1);
    EXPECT_EQ(CountLogLines("Virtual disk was ejected from the device"), 0);
    EXPECT_FALSE(MocUtils::IsUsbMSCEnabledOnLumo());
}

} // namespace
