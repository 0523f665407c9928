#pragma once
// The medium under a FAT volume: 512-byte sectors addressed from the start of
// the whole disk (the volume layer finds the partition itself). The calls are
// the classic disk-I/O set of FAT kits, so an adapter over an image file, a
// memory disk in a test, or the program's locked image stream all fit.
//
// The volume calls these from whichever thread is using the volume; an
// implementation that is shared with another user must lock inside.

#include "fat/MolFatTypes.h"

#include <cstdint>

class MolFatDiskI {
public:
    virtual ~MolFatDiskI() = default;

    // STA_ bits.
    virtual uint8_t Status() = 0;
    // Prepares the medium; returns the STA_ bits afterwards.
    virtual uint8_t Initialize() = 0;
    virtual MolFat::DResult Read(uint8_t* buffer, uint32_t sector, uint32_t count) = 0;
    virtual MolFat::DResult Write(const uint8_t* buffer, uint32_t sector, uint32_t count) = 0;
    // CTRL_SYNC, GET_SECTOR_COUNT (uint32_t*), GET_SECTOR_SIZE (uint16_t*), GET_BLOCK_SIZE (uint32_t*).
    virtual MolFat::DResult IoCtl(uint8_t command, void* buffer) = 0;
    // Time stamp for created and written entries (see MolFat::PackFatTime); UTC by default.
    virtual uint32_t GetFatTime() { return MolFat::CurrentFatTime(); }

protected:
    // The IoCtl answers every medium gives alike, for a ready medium of
    // sectorCount 512-byte sectors: GET_SECTOR_COUNT, GET_SECTOR_SIZE and
    // GET_BLOCK_SIZE (one sector). CTRL_SYNC is the medium's own business, so
    // it and every unknown command give RES_PARERR here.
    static MolFat::DResult AnswerGeometry(uint8_t command, void* buffer, uint32_t sectorCount)
    {
        switch (command) {
        case MolFat::GET_SECTOR_COUNT: *static_cast<uint32_t*>(buffer) = sectorCount; return MolFat::RES_OK;
        case MolFat::GET_SECTOR_SIZE:
            *static_cast<uint16_t*>(buffer) = static_cast<uint16_t>(MolFat::SectorSize);
            return MolFat::RES_OK;
        case MolFat::GET_BLOCK_SIZE: *static_cast<uint32_t*>(buffer) = 1; return MolFat::RES_OK;
        default: return MolFat::RES_PARERR;
        }
    }
};
