#pragma once
// Result codes, option bits and records of our FAT12/16/32 layer.
//
// The numbers are the ones FAT kits have long used at their interfaces
// (result 4 is "no such file", format option 2 is FAT32, disk result 3 is
// "not ready"), because the program logs them as "fr code %d" and callers
// compare against them. Nothing here depends on client code.

#include <cstdint>
#include <string>

namespace MolFat {

// Result of every volume operation.
enum FResult : int {
    FR_OK = 0,
    FR_DISK_ERR = 1,         // the medium failed a transfer
    FR_INT_ERR = 2,          // the volume's structures are inconsistent (broken chain, bad cluster)
    FR_NOT_READY = 3,        // the medium does not answer
    FR_NO_FILE = 4,          // no such file
    FR_NO_PATH = 5,          // a folder on the way does not exist
    FR_INVALID_NAME = 6,     // the name cannot exist on FAT
    FR_DENIED = 7,           // directory full, folder not empty, read-only, or a folder where a file is expected
    FR_EXIST = 8,            // the object already exists
    FR_INVALID_OBJECT = 9,   // the file or folder object is not open or the volume was remounted
    FR_WRITE_PROTECTED = 10, // the medium is write-protected
    FR_INVALID_DRIVE = 11,
    FR_NOT_ENABLED = 12,   // no medium is registered
    FR_NO_FILESYSTEM = 13, // no valid FAT volume found
    FR_MKFS_ABORTED = 14,  // the format parameters cannot give a valid volume
    FR_TIMEOUT = 15,
    FR_LOCKED = 16,
    FR_NOT_ENOUGH_CORE = 17,
    FR_TOO_MANY_OPEN_FILES = 18,
    FR_INVALID_PARAMETER = 19,
};

// Result of one medium operation.
enum DResult : int {
    RES_OK = 0,
    RES_ERROR = 1,
    RES_WRPRT = 2,
    RES_NOTRDY = 3,
    RES_PARERR = 4,
};

// Medium status bits.
constexpr uint8_t STA_NOINIT = 0x01;
constexpr uint8_t STA_NODISK = 0x02;
constexpr uint8_t STA_PROTECT = 0x04;

// Medium control commands.
constexpr uint8_t CTRL_SYNC = 0;
constexpr uint8_t GET_SECTOR_COUNT = 1; // uint32_t
constexpr uint8_t GET_SECTOR_SIZE = 2;  // uint16_t
constexpr uint8_t GET_BLOCK_SIZE = 3;   // uint32_t, erase block in sectors (data-area alignment)

// Open modes (combinable as with the usual FAT kits).
constexpr uint8_t FA_READ = 0x01;
constexpr uint8_t FA_WRITE = 0x02;
constexpr uint8_t FA_OPEN_EXISTING = 0x00;
constexpr uint8_t FA_CREATE_NEW = 0x04;
constexpr uint8_t FA_CREATE_ALWAYS = 0x08;
constexpr uint8_t FA_OPEN_ALWAYS = 0x10;

// Format selection.
constexpr uint8_t FM_FAT = 0x01; // FAT12 or FAT16
constexpr uint8_t FM_FAT32 = 0x02;
constexpr uint8_t FM_ANY = 0x07; // FAT16 where the size allows it, FAT12 below that
constexpr uint8_t FM_SFD = 0x08; // no partition table: the volume starts at sector 0

// Directory entry attributes.
constexpr uint8_t AM_RDO = 0x01;
constexpr uint8_t AM_HID = 0x02;
constexpr uint8_t AM_SYS = 0x04;
constexpr uint8_t AM_VOL = 0x08;
constexpr uint8_t AM_DIR = 0x10;
constexpr uint8_t AM_ARC = 0x20;

constexpr uint32_t SectorSize = 512;

// First sector of the volume when the format writes a partition table.
constexpr uint32_t PartitionStartSector = 63;

enum class FatType : uint8_t { None = 0, Fat12 = 12, Fat16 = 16, Fat32 = 32 };

// One directory entry as reported by Stat and ReadDir.
struct FileInfo {
    uint32_t fsize = 0;  // bytes
    uint16_t fdate = 0;  // last write date: bits 9-15 year-1980, 5-8 month, 0-4 day
    uint16_t ftime = 0;  // last write time: bits 11-15 hour, 5-10 minute, 0-4 seconds/2
    uint8_t fattrib = 0; // AM_ bits
    std::string altname; // the short (8.3) name, UTF-8
    std::string fname;   // the long name (or the short one when there is none), UTF-8; empty ends a listing
};

// Format parameters. Zero picks the default: one FAT, the medium's block
// size as data alignment, 512 root entries (FAT12/16), automatic cluster size.
struct MkfsParam {
    uint8_t fmt = FM_ANY;
    uint8_t nFat = 0;
    uint32_t align = 0;  // sectors
    uint32_t nRoot = 0;  // root directory entries, FAT12/16 only
    uint32_t auSize = 0; // cluster size in bytes
};

// Packs a UTC calendar time into the 32-bit FAT time stamp
// (bits 25-31 year-1980, 21-24 month, 16-20 day, 11-15 hour, 5-10 minute, 0-4 seconds/2).
uint32_t PackFatTime(int year, int month, int day, int hour, int minute, int second);

// The current UTC time as a FAT time stamp.
uint32_t CurrentFatTime();

// Seconds since 1970-01-01 UTC of a FAT date and time read as UTC.
int64_t FatStampToUnix(uint16_t fdate, uint16_t ftime);

const char* ResultName(FResult result);

} // namespace MolFat
