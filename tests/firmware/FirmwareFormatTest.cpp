// Firmware formats against independent references: the published CRC-32
// check value, .ufw files laid out by the test, a UF2 reader written here,
// zlib streams packed here, and a destination that refuses bytes.

#include "MocFirmwareImage.h"
#include "MocLog.h"
#include "TestImages.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The validation logs its refusals.
[[maybe_unused]] const bool s_logReady = MocLog::Initialize("", "", "");

using fw_test::Crc32;
using fw_test::Get32;

// Copies the bytes into a string stream, which, unlike OneWayBuffer below, supports seeking, so
// the reader sees a normal stream over the whole file.
std::istringstream Stream(const std::vector<uint8_t>& bytes)
{
    return std::istringstream(std::string(bytes.begin(), bytes.end()));
}

// Not seekable: the reader must not trust the header's size for memory.
class OneWayBuffer : public std::streambuf {
public:
    // Takes the bytes by value and owns them. The get area covers all of them, and
    // std::streambuf's default seekoff and seekpos fail, so the stream can only be read forward
    // until underflow reports end of file.
    explicit OneWayBuffer(std::vector<uint8_t> bytes) : mBytes(std::move(bytes))
    {
        char* p = reinterpret_cast<char*>(mBytes.data());
        setg(p, p, p + mBytes.size());
    }

private:
    // The get pointers point into this vector, so it must not be resized or reallocated while an
    // istream reads through the buffer.
    std::vector<uint8_t> mBytes;
};

TEST(FirmwareCrc, PublishedCheckValueAndAgreementWithBitwiseReference)
{
    const std::string check = "123456789";
    // For the nine ASCII digits the expected result is the well-known CRC-32 check value; the
    // second check compares 4096 seeded bytes with the bitwise reference in TestImages.h.
    EXPECT_EQ(MocFirmware::Crc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
    const auto data = fw_test::Payload(4096, 9);
    EXPECT_EQ(MocFirmware::Crc32(data.data(), data.size()), Crc32(data.data(), data.size()));
    // Continuing over two halves gives the whole.
    const uint32_t first = MocFirmware::Crc32(data.data(), 1000);
    // Passing the CRC of the first 1000 bytes as the third argument resumes over the remaining
    // 3096; the result must equal the reference taken over all 4096 in one pass.
    EXPECT_EQ(MocFirmware::Crc32(data.data() + 1000, data.size() - 1000, first), Crc32(data.data(), data.size()));
}

TEST(FirmwareValidation, TableOfFilesAndBootLoaders)
{
    const auto payload = fw_test::Payload(1024, 1);
    const uint32_t crc = Crc32(payload.data(), payload.size());
    // Builds the 128-byte header followed by the first payloadBytes of the payload, so a count
    // below h.size yields a file shorter than its header declares.
    auto file = [&](fw_test::Header h, size_t payloadBytes) {
        auto bytes = fw_test::HeaderBytes(h);
        bytes.insert(bytes.end(), payload.begin(), payload.begin() + payloadBytes);
        return bytes;
    };
    fw_test::Header good;
    good.size = 1024;
    good.crc = crc;
    good.major = 2;
    good.minor = 0;
    // Copies good and applies one change, so each failing case differs from the accepted file in a
    // single field.
    auto with = [&](auto change) {
        fw_test::Header h = good;
        change(h);
        return h;
    };
    // A 128-byte header; the first case cuts it to 100 bytes, so reading the header itself fails.
    const auto headerOnly = fw_test::HeaderBytes(good);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // The boot loader version handed to ReadAndValidate. The cases show 1.24 refused on boot
        // 1.25, while 1.0 passes on boot 1.24 and 2.0 passes on boot 1.25.
        uint16_t bootMajor, bootMinor;
        std::string error; // empty: accepted
    };
    // "size 0" also zeroes the CRC, leaving the empty image as the only difference. The 0xFFFFFF00
    // size sits in a 1024-byte file and must be refused as short.
    const std::vector<Case> cases = {
        {"good", file(good, 1024), 1, 25, ""},
        {"header cut short", std::vector<uint8_t>(headerOnly.begin(), headerOnly.begin() + 100), 1, 0,
         "Failed to read firmware header from stream"},
        {"bad magic", file(with([](auto& h) { h.goodMagic = false; }), 1024), 1, 0,
         "The firmware content is not valid"},
        {"size 1000", file(with([](auto& h) { h.size = 1000; }), 1000), 1, 0, "The size of the firmware is not valid"},
        {"size 0", file(with([](auto& h) { h.size = 0; h.crc = 0; }), 0), 1, 0,
         "The firmware holds no image bytes"},
        {"1.24 on boot 1.25", file(with([](auto& h) { h.major = 1; h.minor = 24; }), 1024), 1, 25,
         "The selected firmware is too old for the Lumo"},
        {"1.0 on boot 1.24", file(with([](auto& h) { h.major = 1; h.minor = 0; }), 1024), 1, 24, ""},
        {"2.0 on boot 1.25", file(good, 1024), 1, 25, ""},
        {"wrong crc", file(with([](auto& h) { h.crc ^= 1; }), 1024), 1, 0,
         "The CRC of the firmware does not match to the header"},
        {"truncated", file(good, 700), 1, 0, "The firmware file is shorter than the size in its header"},
        {"size 4 GiB - 256 in a small file", file(with([](auto& h) { h.size = 0xFFFFFF00u; }), 1024), 1, 0,
         "The firmware file is shorter than the size in its header"},
    };
    for (const Case& c : cases) {
        // Tags any failure inside this iteration with the case name.
        SCOPED_TRACE(c.name);
        auto in = Stream(c.bytes);
        MoUf2::Firmware fw;
        EXPECT_EQ(MocFirmware::ReadAndValidate(in, c.bootMajor, c.bootMinor, fw), c.error);
        // An accepted file yields exactly the 1024 payload bytes and the header's CRC, whatever
        // boot version was given.
        if (c.error.empty()) {
            EXPECT_EQ(fw.data, payload);
            EXPECT_EQ(fw.info.crc, crc);
        }
    }
    // The same truncated file through a stream that cannot seek: read as far
    // as it goes, the missing bytes count as zeros and the CRC refuses it.
    OneWayBuffer buffer(file(good, 700));
    // The same 700-of-1024-byte file as the "truncated" case, but without seeking.
    std::istream oneWay(&buffer);
    MoUf2::Firmware fw;
    // Here the expected text is the CRC refusal, where the seekable stream got the "shorter than
    // the size in its header" text.
    EXPECT_EQ(MocFirmware::ReadAndValidate(oneWay, 1, 0, fw), "The CRC of the firmware does not match to the header");
}

std::vector<uint8_t> Zlib(const std::vector<uint8_t>& raw)
{
    // compressBound gives the worst-case zlib output size. compress then shrinks size to the bytes
    // actually written, and the vector is trimmed to that.
    uLongf size = compressBound(raw.size());
    std::vector<uint8_t> out(size);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(compress(out.data(), &size, raw.data(), raw.size()), Z_OK);
    out.resize(size);
    return out;
}

// The gzip wrapper, as the build packs the images named by LUMO_EMBED_FIRMWARE.
std::vector<uint8_t> Gzip(const std::vector<uint8_t>& raw)
{
    z_stream zs{};
    // Window bits of 15 + 16 make zlib write a gzip header and trailer around the deflate data
    // instead of the zlib wrapper.
    EXPECT_EQ(deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound plus 32 spare bytes, so that one Z_FINISH call can write the whole stream.
    std::vector<uint8_t> out(deflateBound(&zs, raw.size()) + 32);
    zs.next_in = const_cast<Bytef*>(raw.data());
    zs.avail_in = static_cast<uInt>(raw.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    // Z_STREAM_END means the single call consumed all input and finished the stream; total_out is
    // then the exact output length.
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

TEST(FirmwareEmbedded, UnpackTable)
{
    const auto payload = fw_test::Payload(2048, 3);
    const auto ufw = fw_test::Ufw(payload, 2, 10);
    const auto packed = Zlib(ufw);
    const auto gzipped = Gzip(ufw);
    auto badCrc = ufw;
    // Byte 200 lies in the payload, after the 128-byte header, so the header's CRC no longer
    // matches. Byte 0 below is part of the header's first word.
    badCrc[200] ^= 0xFF;
    const auto packedBadCrc = Zlib(badCrc);
    auto badMagic = ufw;
    badMagic[0] ^= 0xFF;
    const auto packedBadMagic = Zlib(badMagic);
    std::vector<uint8_t> garbage(packed.begin(), packed.end());
    // A first byte of 0x00 does not name the deflate method, so the case expects Z_DATA_ERROR.
    garbage[0] = 0x00; // not a zlib header
    struct Case {
        const char* name;
        MocFirmware::EmbeddedData record;
        std::string error;
    };
    // 128 header bytes plus 2048 payload bytes gives 2176. The record holds the announced size,
    // the packed length and a pointer to the packed bytes.
    const uint32_t n = static_cast<uint32_t>(ufw.size());
    // Announcing 256 more than the stream holds inflates fully and then fails on size. Announcing
    // 256 less runs out of room, giving Z_BUF_ERROR.
    const std::vector<Case> cases = {
        {"good", {n, uint32_t(packed.size()), packed.data()}, ""},
        {"good, gzip wrapper", {n, uint32_t(gzipped.size()), gzipped.data()}, ""},
        {"announced larger", {n + 256, uint32_t(packed.size()), packed.data()},
         "The size of uncompressed data is not correct"},
        {"announced smaller", {n - 256, uint32_t(packed.size()), packed.data()},
         "Failed to uncompress data, error " + std::to_string(Z_BUF_ERROR)},
        {"not zlib", {n, uint32_t(garbage.size()), garbage.data()},
         "Failed to uncompress data, error " + std::to_string(Z_DATA_ERROR)},
        {"bad crc", {n, uint32_t(packedBadCrc.size()), packedBadCrc.data()},
         "The CRC of the firmware does not match to the header"},
        {"bad magic", {n, uint32_t(packedBadMagic.size()), packedBadMagic.data()},
         "The embedded firmware info is not valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MoUf2::Firmware fw;
        EXPECT_EQ(MocFirmware::GetFirmwareFromEmbedded(c.record, fw), c.error);
        if (c.error.empty()) {
            EXPECT_EQ(fw.data, payload);
            EXPECT_EQ(fw.info.versionMinor, 10);
        }
    }
}

// The test's own UF2 reader: every block's fields, in file order.
struct Uf2Block {
    uint32_t flags, address, payloadSize, number, total, family;
    std::vector<uint8_t> payload;
    // True when bytes 288 to 507, between the 256-byte payload and the final word, are all zero.
    bool tailZero;
};

std::vector<Uf2Block> ReadUf2(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Uf2Block> blocks;
    // The file must be a whole number of 512-byte blocks; the loop reads only complete blocks.
    EXPECT_EQ(bytes.size() % 512, 0u);
    for (size_t off = 0; off + 512 <= bytes.size(); off += 512) {
        const uint8_t* b = bytes.data() + off;
        EXPECT_EQ(Get32(b), 0x0A324655u);
        EXPECT_EQ(Get32(b + 4), 0x9E5D5157u);
        EXPECT_EQ(Get32(b + 508), 0x0AB16F30u);
        // The six words at offsets 8 to 28 fill the fields in declared order. The payload is
        // always taken as the 256 bytes at offset 32, whatever payloadSize says.
        Uf2Block block{Get32(b + 8), Get32(b + 12), Get32(b + 16), Get32(b + 20), Get32(b + 24), Get32(b + 28),
                       std::vector<uint8_t>(b + 32, b + 32 + 256), true};
        for (size_t i = 32 + 256; i < 508; ++i)
            block.tailZero = block.tailZero && b[i] == 0;
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// Makes blocks × 256 seeded bytes and copies the first 128 bytes of a matching .ufw header into
// fw.info, so its size, CRC, version 2.10 and flash address describe fw.data.
MoUf2::Firmware Image(size_t blocks, uint32_t address, uint32_t seed)
{
    MoUf2::Firmware fw;
    fw.data = fw_test::Payload(blocks * 256, seed);
    const auto header = fw_test::Ufw(fw.data, 2, 10, address);
    std::memcpy(&fw.info, header.data(), 128);
    return fw;
}

TEST(FirmwareUf2, LayoutPaddingAndInformationSector)
{
    // mkdtemp replaces the six X's with a unique name and creates the folder; it returns null on
    // failure.
    char dir[] = "/tmp/fw-uf2-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/lumo.uf2";
    struct Case {
        size_t n1, n2;
        uint32_t secondAddress, infoAddress;
        uint32_t p1, p2; // expected padding, worked out by hand
    };
    // In every row, n + p equals n + 1 rounded up to a multiple of 16: 16 gives 32, 17 gives 32,
    // 48 gives 64, 527 gives 528, 3 gives 16 and 5 gives 16.
    const std::vector<Case> cases = {
        {16, 17, 0x10004000u, 0x100FE000u, 16, 15},
        {17, 16, 0x10004000u, 0x100FE000u, 15, 16},
        {48, 527, 0x10004000u, 0x100FE000u, 16, 1},
        {3, 5, 0x10100000u, 0x100FE000u, 13, 11}, // information sector first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n1) + "+" + std::to_string(c.n2));
        const auto first = Image(c.n1, 0x10000000u, 1);
        const auto second = Image(c.n2, c.secondAddress, 2);
        ASSERT_EQ(MoUf2::Writer::MergeAndWrite(path, first, second, c.infoAddress), "");
        const auto blocks = ReadUf2(path);
        // The final 16 blocks are the information sector at infoAddress.
        const size_t total = c.n1 + c.p1 + c.n2 + c.p2 + 16;
        ASSERT_EQ(blocks.size(), total);
        // Expected content by address, built from the inputs.
        std::map<uint32_t, std::vector<uint8_t>> expected;
        const std::vector<uint8_t> ff(256, 0xFF);
        for (size_t i = 0; i < c.n1 + c.p1; ++i)
            expected[0x10000000u + 256 * i] =
                i < c.n1 ? std::vector<uint8_t>(first.data.begin() + 256 * i, first.data.begin() + 256 * (i + 1)) : ff;
        for (size_t i = 0; i < c.n2 + c.p2; ++i)
            expected[c.secondAddress + 256 * i] =
                i < c.n2 ? std::vector<uint8_t>(second.data.begin() + 256 * i, second.data.begin() + 256 * (i + 1))
                         : ff;
        std::vector<uint8_t> info(256, 0xFF);
        std::memcpy(info.data(), &second.info, 128);
        // The sector's first page holds the second image's 128-byte header followed by 0xFF; its
        // other 15 pages are all 0xFF.
        expected[c.infoAddress] = info;
        for (uint32_t i = 1; i < 16; ++i)
            expected[c.infoAddress + 256 * i] = ff;
        // If two expected pages shared an address, the map would hold fewer entries than the block
        // count.
        ASSERT_EQ(expected.size(), total);
        uint32_t previous = 0;
        for (size_t i = 0; i < blocks.size(); ++i) {
            const Uf2Block& b = blocks[i];
            EXPECT_EQ(b.flags, 0x2000u);
            EXPECT_EQ(b.family, 0xE48BFF56u);
            EXPECT_EQ(b.payloadSize, 256u);
            // Blocks are numbered 0 upward in file order, and each carries the total count.
            EXPECT_EQ(b.number, i);
            EXPECT_EQ(b.total, total);
            EXPECT_TRUE(b.tailZero);
            // previous starts at 0, so this also needs the first address above zero; strictly
            // rising addresses rule out a page written twice.
            EXPECT_GT(b.address, previous) << "block " << i; // address order, no page twice
            previous = b.address;
            ASSERT_EQ(expected.count(b.address), 1u) << std::hex << b.address;
            EXPECT_EQ(b.payload, expected[b.address]) << std::hex << b.address;
        }
        // In the last row the second image at 0x10100000 lies above the sector at 0x100FE000, so
        // the sector's blocks come first after the first image.
        const bool infoFirst = c.secondAddress >= c.infoAddress;
        EXPECT_EQ(blocks[c.n1 + c.p1].address, infoFirst ? c.infoAddress : c.secondAddress);
    }
    unlink(path.c_str());
    rmdir(dir);
}

TEST(FirmwareUf2, RefusingDestinationsFailWithText)
{
    const auto first = Image(48, 0x10000000u, 1);
    const auto second = Image(527, 0x10004000u, 2);
    // /dev/full takes the open but refuses every byte (ENOSPC).
    std::string error = MoUf2::Writer::MergeAndWrite("/dev/full", first, second, 0x100FE000u);
    // find rather than equality, so the check passes whatever text follows the code.
    EXPECT_NE(error.find("Failed to write output file /dev/full, code " + std::to_string(ENOSPC)), std::string::npos)
        << error;
    // A folder that does not exist cannot be opened.
    error = MoUf2::Writer::MergeAndWrite("/nonexistent-fw-dir/lumo.uf2", first, second, 0x100FE000u);
    EXPECT_EQ(error, "Failed to open output file /nonexistent-fw-dir/lumo.uf2, code " + std::to_string(ENOENT));
    // A file-size limit below the file (a nearly full drive): the child
    // reports the writer's text through a pipe.
    char dir[] = "/tmp/fw-fsize-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/lumo.uf2";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The file-size limit is set only in the child, so the test process keeps writing normally.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG instead of killing the
        // process.
        signal(SIGXFSZ, SIG_IGN);
        // 100 KiB is below the file: 48+16+527+1+16 = 608 blocks of 512 bytes is 311,296 bytes.
        rlimit limit{100 * 1024, 100 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string text = MoUf2::Writer::MergeAndWrite(path, first, second, 0x100FE000u);
        (void)!write(fds[1], text.data(), text.size());
        // _exit skips atexit handlers and stdio flushing that the child inherited from the test
        // process.
        _exit(0);
    }
    // Closing the parent's write end lets read return 0 once the child exits and its end closes.
    close(fds[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Reaps the child so no zombie is left.
    waitpid(pid, &status, 0);
    EXPECT_EQ(text, "Failed to write output file " + path + ", code " + std::to_string(EFBIG));
    unlink(path.c_str());
    rmdir(dir);
}

TEST(FirmwareStream, MemoryStreamBufferReadsLikeAFile)
{
    const auto ufw = fw_test::Ufw(fw_test::Payload(512, 4), 2, 10);
    MocFirmware::MemoryStreamBuffer buffer(ufw);
    std::istream in(&buffer);
    MoUf2::Firmware fw;
    // Version 2.10 passes on boot 1.25, and the data is everything after the 128-byte header.
    EXPECT_EQ(MocFirmware::ReadAndValidate(in, 1, 25, fw), "");
    EXPECT_EQ(fw.data, std::vector<uint8_t>(ufw.begin() + 128, ufw.end()));
}

} // namespace
