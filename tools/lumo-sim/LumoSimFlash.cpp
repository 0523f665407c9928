/*
 * Simulates the device's 2 MiB flash as a byte vector, together with the device's side of the
 * firmware update. The link handlers OnBegin, OnErase, OnWrite, OnGetCrc and OnFinish check each
 * request against the update begun last, then change the vector. ProgramUf2 programs pages from a
 * storage-mode file. An accepted finish, or a UF2 file that reaches the header's sector, sets a
 * flag that the next Boot uses up when it reads the stored header to choose the reported version.
 * All state sits under one mutex, and changes are announced on a condition variable that WaitFor
 * sleeps on; faults act only during the first begun update.
 */
#include "LumoSimFlash.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace lumosim {

namespace {

// Answer body for a refused erase or write. Sector 0xFFFF lies far beyond the application area and
// block 0xFFFF beyond any announced size, so a real echo never equals it.
constexpr uint16_t kRefused = 0xFFFF;
// Size of the application the constructor generates and describes in its header.
constexpr uint32_t kFirstAppSize = 64 * 1024;

// Little-endian read; the caller must keep at + 3 inside b, e.g. bytes 78 56 34 12 give
// 0x12345678.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

uint16_t Le16(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Little-endian two-byte answer body, e.g. 0x0011 gives {0x11, 0x00}.
std::vector<uint8_t> U16(uint16_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
}

std::vector<uint8_t> U32(uint32_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

// "0x" plus eight digits and the terminator needs 11 bytes, within the 16 given.
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

} // namespace

FlashModel::FlashModel(FirmwareOptions options, uint16_t major, uint16_t minor, LogFn log)
    : mOptions(std::move(options)), mLog(std::move(log)), mFlash(kFlashSize, 0xFF)
{
    // A loader and an application of the running version: arbitrary bytes
    // (a fixed sequence), so a write that skips the erase finds them.
    uint32_t x = 0x2545F491;
    // One xorshift32 step (shifts 13, 17, 5); its low byte becomes one flash byte, so the same
    // seed gives the same contents on every run.
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return static_cast<uint8_t>(x);
    };
    // Covers everything from kFlashBase to the end of the 64 KiB application; the rest of the
    // flash, the header's sector included, stays 0xFF until the header is copied in.
    for (uint32_t i = 0; i < kFlashAppBase - kFlashBase + kFirstAppSize; ++i)
        mFlash[i] = next();
    FirmwareHeader header;
    header.headerVersion = 1;
    header.major = major;
    header.minor = minor;
    header.size = kFirstAppSize;
    // The CRC is taken over the bytes just generated, so this header describes the generated
    // application exactly.
    header.crc = Crc32(&mFlash[kFlashAppBase - kFlashBase], kFirstAppSize);
    header.buildTime = "2026.01.01T00:00:00Z";
    header.flashAddress = kFlashAppBase;
    const std::vector<uint8_t> bytes = MakeFirmwareHeader(header);
    std::copy(bytes.begin(), bytes.end(), mFlash.begin() + (kFlashInfoAddress - kFlashBase));
}

void FlashModel::Log(const std::string& line)
{
    if (mLog)
        mLog(line);
}

// Returns true only during the first update, with silentAfterBlocks >= 0 and at least that many
// blocks written. blocksThisUpdate stops growing while silenced, so every later write, CRC request
// and finish stays unanswered until the next begin. Example: with silentAfterBlocks 10, blocks
// 0..9 are answered and the eleventh write gets nothing; with 0 the first write is already silent.
// The fault is logged once, but each silenced request is counted.
bool FlashModel::Silenced()
{
    if (!Faulty() || mOptions.silentAfterBlocks < 0 ||
        mStats.blocksThisUpdate < static_cast<uint64_t>(mOptions.silentAfterBlocks)) {
        return false;
    }
    if (!mStats.silenceFired) {
        Log("fw fault: silent after " + std::to_string(mStats.blocksThisUpdate) + " blocks");
    }
    mStats.silenceFired = true;
    ++mStats.unanswered;
    mChanged.notify_all();
    return true;
}

// The address must be sector-aligned and inside the flash; one 4 KiB sector is set to the erased
// value 0xFF.
void FlashModel::EraseSector(uint32_t address)
{
    std::fill_n(mFlash.begin() + (address - kFlashBase), kFlashSector, 0xFF);
}

// Every begin, refused or not, starts a new update: it drops the begun state and the per-update
// counters, and a second one ends Faulty. The body holds the size at 0, major and minor at 4 and
// 6, the CRC at 8, and a build time from 13.
std::optional<std::vector<uint8_t>> FlashModel::OnBegin(const std::vector<uint8_t>& body)
{
    std::lock_guard lock(mMutex);
    ++mUpdateNumber;
    mBegun = false;
    mStats.blocksThisUpdate = 0;
    mBlocksLogged = 0;
    uint16_t sectors = 0;
    if (body.size() >= 34) {
        const uint32_t size = Le32(body, 0);
        // strnlen stops at 21 characters, so an unterminated build time ends at byte 33 and stays
        // inside the 34-byte minimum.
        const std::string buildTime(reinterpret_cast<const char*>(&body[13]),
                                    strnlen(reinterpret_cast<const char*>(&body[13]), 21));
        if (size > 0 && size <= kFlashAppAreaSize) {
            // Rounds up, e.g. size 65537 gives (65537 + 4095) / 4096 = 17 sectors; the size cap
            // keeps the count within u16.
            sectors = static_cast<uint16_t>((size + kFlashSector - 1) / kFlashSector);
            mBegun = true;
            mBegunSize = size;
            mBegunCrc = Le32(body, 8);
        }
        Log("fw begin: version " + std::to_string(Le16(body, 4)) + "." + std::to_string(Le16(body, 6)) + ", " +
            std::to_string(size) + " bytes, crc " + Hex(Le32(body, 8)) + ", built " + buildTime + ", " +
            (mBegun ? std::to_string(sectors) + " sectors" : std::string("refused")));
    } else {
        Log("fw begin refused: body of " + std::to_string(body.size()) + " bytes");
    }
    ++(mBegun ? mStats.updatesBegun : mStats.beginsRefused);
    mChanged.notify_all();
    // A refusal answers 0 because sectors was never set.
    return U16(sectors);
}

std::optional<std::vector<uint8_t>> FlashModel::OnErase(const std::vector<uint8_t>& body)
{
    std::lock_guard lock(mMutex);
    if (body.size() < 2) {
        return U16(kRefused);
    }
    const uint16_t index = Le16(body, 0);
    // Counted from the application base, e.g. index 2 gives kFlashAppBase + 8192; the address is
    // used only after the offset check below.
    const uint32_t address = kFlashAppBase + static_cast<uint32_t>(index) * kFlashSector;
    if (!mBegun || static_cast<uint32_t>(index) * kFlashSector >= kFlashAppAreaSize) {
        Log("fw erase sector " + std::to_string(index) + " refused");
        return U16(kRefused);
    }
    EraseSector(address);
    ++mStats.sectorsErased;
    Log("fw erase sector " + std::to_string(index) + " at " + Hex(address));
    mChanged.notify_all();
    return U16(index);
}

std::optional<std::vector<uint8_t>> FlashModel::OnWrite(const std::vector<uint8_t>& body)
{
    std::lock_guard lock(mMutex);
    // Silence is checked first, so a silenced write is neither validated, programmed nor counted
    // as refused.
    if (Silenced()) {
        return std::nullopt;
    }
    // The body needs the index (bytes 0-1), the CRC (2-5) and one full 256-byte page; extra bytes
    // are ignored.
    if (body.size() < 6 + kFlashPage) {
        ++mStats.blocksRefused;
        Log("fw write refused: body of " + std::to_string(body.size()) + " bytes");
        mChanged.notify_all();
        return U16(kRefused);
    }
    const uint16_t index = Le16(body, 0);
    const uint32_t crc = Le32(body, 2);
    const uint8_t* data = &body[6];
    // Blocks are consecutive pages from the application base, e.g. block 3 at offset 768. offset <
    // mBegunSize <= the area size keeps the page inside the application area.
    const uint32_t offset = static_cast<uint32_t>(index) * kFlashPage;
    std::string refusal;
    if (!mBegun) {
        refusal = "no update begun";
    } else if (offset >= mBegunSize) {
        refusal = "beyond the announced " + std::to_string(mBegunSize) + " bytes";
    } else if (Crc32(data, kFlashPage) != crc) {
        refusal = "crc " + Hex(Crc32(data, kFlashPage)) + " differs from " + Hex(crc);
    } else {
        uint8_t* page = &mFlash[kFlashAppBase - kFlashBase + offset];
        // A page that is all 0xFF, or already identical to the data, may be programmed, so a block
        // resent after a lost answer succeeds.
        const bool erased = std::all_of(page, page + kFlashPage, [](uint8_t b) { return b == 0xFF; });
        if (!erased && std::memcmp(page, data, kFlashPage) != 0) {
            refusal = "page at " + Hex(kFlashAppBase + offset) + " not erased";
        } else {
            std::memcpy(page, data, kFlashPage);
        }
    }
    if (!refusal.empty()) {
        ++mStats.blocksRefused;
        Log("fw write block " + std::to_string(index) + " refused: " + refusal);
        mChanged.notify_all();
        return U16(kRefused);
    }
    ++mStats.blocksWritten;
    ++mStats.blocksThisUpdate;
    ++mBlocksLogged;
    // One progress line per 64 written blocks; the counter restarts at each begin.
    if (mBlocksLogged == 64) {
        Log("fw " + std::to_string(mStats.blocksThisUpdate) + " blocks written");
        mBlocksLogged = 0;
    }
    uint16_t echo = index;
    // The block has already been programmed and counted; only the echo is wrong, and for block
    // 0xFFFF it wraps to 0.
    if (Faulty() && mOptions.badEchoBlock == index) {
        echo = static_cast<uint16_t>(index + 1);
        mStats.badEchoFired = true;
        Log("fw fault: block " + std::to_string(index) + " answered as " + std::to_string(echo));
    }
    mChanged.notify_all();
    return U16(echo);
}

std::optional<std::vector<uint8_t>> FlashModel::OnGetCrc(const std::vector<uint8_t>& body)
{
    std::lock_guard lock(mMutex);
    if (Silenced()) {
        return std::nullopt;
    }
    // A body shorter than four bytes asks for the CRC of zero bytes; a size above the area answers
    // 0 without reading the flash.
    const uint32_t size = body.size() >= 4 ? Le32(body, 0) : 0;
    uint32_t crc = size <= kFlashAppAreaSize ? Crc32(&mFlash[kFlashAppBase - kFlashBase], size) : 0;
    Log("fw " + std::to_string(mStats.blocksThisUpdate) + " blocks written; crc of " + std::to_string(size) +
        " bytes " + Hex(crc));
    if (Faulty() && mOptions.crcMismatch) {
        // XOR with a nonzero constant always changes the value, so the answer never matches the
        // true CRC.
        crc ^= 0x00A5A500u;
        mStats.crcMismatchFired = true;
        Log("fw fault: crc answered as " + Hex(crc));
    }
    ++mStats.crcRequests;
    mChanged.notify_all();
    return U32(crc);
}

std::optional<std::vector<uint8_t>> FlashModel::OnFinish(const std::vector<uint8_t>& body)
{
    std::lock_guard lock(mMutex);
    if (Silenced()) {
        return std::nullopt;
    }
    // header.size must equal mBegunSize, which OnBegin capped at the area size, so the CRC read
    // below stays inside the flash.
    const FirmwareHeader header = ParseFirmwareHeader(body.data(), body.size());
    std::string refusal;
    if (!header.valid) {
        refusal = "header not valid";
    } else if (!mBegun || header.size != mBegunSize || header.crc != mBegunCrc) {
        refusal = "header size or crc differs from the begun update";
    } else if (Crc32(&mFlash[kFlashAppBase - kFlashBase], header.size) != header.crc) {
        refusal = "the written image's crc differs from the header's " + Hex(header.crc);
    }
    if (!refusal.empty()) {
        ++mStats.finishesRefused;
        Log("fw finish refused: " + refusal);
        mChanged.notify_all();
        // A refusal leaves mBegun set, so the host can keep writing and finish again.
        return std::vector<uint8_t>{0};
    }
    // Only the first kFirmwareHeaderSize bytes of the body are stored, at the start of the freshly
    // erased sector.
    EraseSector(kFlashInfoAddress);
    std::copy(body.begin(), body.begin() + kFirmwareHeaderSize, mFlash.begin() + (kFlashInfoAddress - kFlashBase));
    // Further erases and writes are refused until a new begin; mHeaderWritten arms the next Boot.
    mBegun = false;
    mHeaderWritten = true;
    ++mStats.finishesAccepted;
    Log("fw finish: version " + std::to_string(header.major) + "." + std::to_string(header.minor) + " stored, " +
        std::to_string(header.size) + " bytes");
    // A failed flash-out is logged, but the answer stays 1.
    WriteOutLocked();
    mChanged.notify_all();
    return std::vector<uint8_t>{1};
}

// Erases happen in a first pass, so a sector-aligned block that comes later in the file cannot
// wipe pages of its sector already programmed by earlier blocks. Block addresses are absolute, and
// each block supplies one page from file at its payloadOffset.
void FlashModel::ProgramUf2(const Uf2Image& image, const uint8_t* file)
{
    std::lock_guard lock(mMutex);
    for (const Uf2Block& block : image.blocks) {
        if (block.address % kFlashSector == 0) {
            EraseSector(block.address); // a sound file writes every sector it touches whole
        }
    }
    for (const Uf2Block& block : image.blocks) {
        std::memcpy(&mFlash[block.address - kFlashBase], file + block.payloadOffset, kFlashPage);
        // Any page inside the header's sector counts as rewriting it.
        if (block.address / kFlashSector == kFlashInfoAddress / kFlashSector)
            mHeaderWritten = true;
    }
    WriteOutLocked();
    mChanged.notify_all();
}

// Every start counts as a boot and abandons a begun update. The rewrite flag is cleared before the
// header checks, so a header that fails is not read again at the next start unless its sector is
// rewritten again.
std::optional<std::pair<uint16_t, uint16_t>> FlashModel::Boot()
{
    std::lock_guard lock(mMutex);
    ++mStats.boots;
    mBegun = false;
    mChanged.notify_all();
    if (!mHeaderWritten) {
        Log("boot: firmware header unchanged");
        return std::nullopt;
    }
    mHeaderWritten = false;
    const FirmwareHeader header = ParseFirmwareHeader(&mFlash[kFlashInfoAddress - kFlashBase], kFirmwareHeaderSize);
    // The size cap keeps the CRC read inside the flash.
    if (!header.valid || header.size > kFlashAppAreaSize) {
        Log("boot: no valid firmware header, version unchanged");
        return std::nullopt;
    }
    if (Crc32(&mFlash[kFlashAppBase - kFlashBase], header.size) != header.crc) {
        Log("boot: firmware crc differs from its header, version unchanged");
        return std::nullopt;
    }
    Log("boot: firmware " + std::to_string(header.major) + "." + std::to_string(header.minor));
    return std::make_pair(header.major, header.minor);
}

std::vector<uint8_t> FlashModel::Image() const
{
    std::lock_guard lock(mMutex);
    // Returns a copy taken under the lock.
    return mFlash;
}

bool FlashModel::WriteOut()
{
    std::lock_guard lock(mMutex);
    return WriteOutLocked();
}

// The caller holds mMutex. The flash goes to a ".part" file that rename then puts in place, so
// flashOut never holds a partly written image; "e" is the glibc close-on-exec flag.
bool FlashModel::WriteOutLocked()
{
    if (mOptions.flashOut.empty()) {
        return true;
    }
    const std::string temporary = mOptions.flashOut + ".part";
    FILE* out = std::fopen(temporary.c_str(), "wbe");
    // ok is false if the open failed or the write was short; fclose still runs for any opened
    // file.
    bool ok = out != nullptr && std::fwrite(mFlash.data(), 1, mFlash.size(), out) == mFlash.size();
    if (out != nullptr)
        ok = std::fclose(out) == 0 && ok;
    ok = ok && std::rename(temporary.c_str(), mOptions.flashOut.c_str()) == 0;
    if (!ok) {
        Log("fw flash-out " + mOptions.flashOut + " failed: " + std::strerror(errno));
        // Any failure removes the temporary file; flashOutWrites counts only completed writes.
        std::remove(temporary.c_str());
        return false;
    }
    ++mStats.flashOutWrites;
    return true;
}

FirmwareStats FlashModel::Stats() const
{
    std::lock_guard lock(mMutex);
    return mStats;
}

// Lets tests change the stats, such as the storage-mode fields, under the lock, and wakes WaitFor.
void FlashModel::Update(const std::function<void(FirmwareStats&)>& change)
{
    std::lock_guard lock(mMutex);
    change(mStats);
    mChanged.notify_all();
}

bool FlashModel::WaitFor(const std::function<bool(const FirmwareStats&)>& pred, int timeoutMs) const
{
    std::unique_lock lock(mMutex);
    // The predicate form checks again after each notify or spurious wakeup; at the timeout it
    // returns pred's value then.
    return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(mStats); });
}

} // namespace lumosim
