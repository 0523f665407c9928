#pragma once
// The device's flash and its side of the firmware update over the link.
// Geometry and header layout: LumoSimUf2.h (2 MiB, 4 KiB sectors, 256-byte
// pages, application from 0x10004000, its header in the sector at
// 0x100FE000).
//
// The flash starts holding a loader, a 64 KiB application and that
// application's header with the device's firmware version. An update:
//   NotifyFwUpdateBegin (FirmwareSummary, 34 bytes) -> u16 sectors to erase
//     from the application base: ceil(size / 4096); 0 (refused) for size 0,
//     a size above the application area or a short body;
//   EraseFlash (u16 sector index) -> the index; 0xFFFF (refused) without a
//     begun update or for a sector outside the application area;
//   WriteFlash (u16 block, u32 CRC-32 of the block, 256 bytes) -> the block
//     index; 0xFFFF (refused) when the CRC differs, the block lies beyond the
//     announced size, no update was begun, or its page is not erased (a page
//     that already holds exactly these bytes takes them again: NOR flash
//     programs the same bits harmlessly, and a lost answer makes the host
//     send a block twice);
//   GetFwCrc (u32 size) -> u32 CRC-32 of that many bytes from the
//     application base (0 for a size above the area);
//   NotifyFwUpdateFinish (the image's 128-byte header) -> one byte: 1 when
//     the header is valid, carries the begun size and CRC and that CRC
//     matches what was written (the header is then stored in its sector),
//     else 0 and nothing stored. The flash is then written to flashOut.
// At every start (RebootLumo, the end of storage mode) after the header's
// sector was rewritten (an accepted finish, a UF2 file reaching it) the
// device reads the stored header: when it is valid and the CRC of its size
// bytes at the application base matches, its version is the one the device
// reports; otherwise it keeps the version it had. Without a rewrite the
// version stays as it is (so one a test set with SetIdentity survives).
//
// Faults (FirmwareOptions) spoil the first update only, from its
// NotifyFwUpdateBegin to the next one: badEchoBlock answers every WriteFlash
// of that block with the next index (the block is written); crcMismatch
// answers every GetFwCrc with a CRC that differs; silentAfterBlocks leaves
// WriteFlash, GetFwCrc and NotifyFwUpdateFinish unanswered once that many
// blocks were written. A second NotifyFwUpdateBegin disarms them.
//
// Threads: the link requests come on the reader thread, storage mode writes
// from the restart thread, tests read from any; one mutex covers it all.

#include "LumoSimOptions.h"
#include "LumoSimUf2.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumosim {

// What the flash and the storage mode have done since the device was made.
struct FirmwareStats {
    uint32_t updatesBegun = 0;      // NotifyFwUpdateBegin answered with a sector count
    uint32_t beginsRefused = 0;     // answered 0
    uint32_t sectorsErased = 0;     // EraseFlash answered with the index
    uint32_t blocksWritten = 0;     // WriteFlash answered with the index, all updates
    uint32_t blocksRefused = 0;     // answered 0xFFFF
    uint32_t blocksThisUpdate = 0;  // blocks written since the last begin
    uint32_t crcRequests = 0;       // GetFwCrc answered
    uint32_t finishesAccepted = 0;  // NotifyFwUpdateFinish that stored the header
    uint32_t finishesRefused = 0;
    uint32_t unanswered = 0;        // firmware requests left without an answer (silence fault)
    bool badEchoFired = false, crcMismatchFired = false, silenceFired = false;
    uint32_t flashOutWrites = 0;    // times the flash was written to FirmwareOptions::flashOut

    uint32_t storageModes = 0;      // RebootToUsbStorage taken (the port went away)
    bool driveMounted = false;      // the RPI-RP2 drive is there now
    std::string drivePath;          // its folder while mounted
    uint32_t uf2Accepted = 0, uf2Rejected = 0;
    std::string lastUf2Error;       // why the last file was refused
    uint32_t lastUf2Blocks = 0;     // blocks of the last accepted file
    uint32_t storageModesEnded = 0; // the device came back (or stopped) after storage mode
    uint32_t boots = 0;             // starts after RebootLumo or storage mode
};

class FlashModel {
public:
    // One line for the target log, without time stamp or line break.
    using LogFn = std::function<void(const std::string& line)>;

    FlashModel(FirmwareOptions options, uint16_t major, uint16_t minor, LogFn log);

    // The link requests: the answer body, or nothing when the device stays
    // silent. Reader thread.
    std::optional<std::vector<uint8_t>> OnBegin(const std::vector<uint8_t>& body);
    std::optional<std::vector<uint8_t>> OnErase(const std::vector<uint8_t>& body);
    std::optional<std::vector<uint8_t>> OnWrite(const std::vector<uint8_t>& body);
    std::optional<std::vector<uint8_t>> OnGetCrc(const std::vector<uint8_t>& body);
    std::optional<std::vector<uint8_t>> OnFinish(const std::vector<uint8_t>& body);

    // Storage mode: every sector the file touches is erased, then its pages
    // programmed; the flash is written to flashOut. `file` is what
    // ReadUf2 read `image` from.
    void ProgramUf2(const Uf2Image& image, const uint8_t* file);

    // What a start reads: the version of the stored header when it was
    // rewritten since the last start, is valid and its image's CRC matches;
    // logged, counted as a boot.
    std::optional<std::pair<uint16_t, uint16_t>> Boot();

    // The whole flash, 2 MiB from kFlashBase.
    std::vector<uint8_t> Image() const;
    // Writes the flash to FirmwareOptions::flashOut (temporary file, then
    // rename); true when there is none to write.
    bool WriteOut();

    FirmwareStats Stats() const;
    void Update(const std::function<void(FirmwareStats&)>& change);
    // Waits until pred(stats) holds or timeoutMs passes; returns pred's last value.
    bool WaitFor(const std::function<bool(const FirmwareStats&)>& pred, int timeoutMs) const;

private:
    // Under mMutex.
    bool Faulty() const { return mUpdateNumber == 1; }
    bool Silenced();
    void EraseSector(uint32_t address);
    bool WriteOutLocked();
    void Log(const std::string& line);

    const FirmwareOptions mOptions;
    const LogFn mLog;

    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<uint8_t> mFlash;
    FirmwareStats mStats;
    uint32_t mUpdateNumber = 0;   // NotifyFwUpdateBegin messages seen (faults act in the first)
    bool mBegun = false;          // an update was begun and may erase and write
    uint32_t mBegunSize = 0;      // its announced size and CRC
    uint32_t mBegunCrc = 0;
    uint32_t mBlocksLogged = 0;   // blocks written since the last progress line
    bool mHeaderWritten = false;  // the header's sector was rewritten since the last start
};

} // namespace lumosim
