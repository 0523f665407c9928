#pragma once
// Private pieces shared by the volume's source files: on-disk offsets,
// little-endian access and the records of a directory lookup.

#include "fat/MolFatVolume.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace MolFatDisk {

inline uint16_t Ld16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Ld32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline void St16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void St32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Boot sector (BPB) offsets.
constexpr unsigned BS_JmpBoot = 0;
constexpr unsigned BS_OEMName = 3;
constexpr unsigned BPB_BytsPerSec = 11;
constexpr unsigned BPB_SecPerClus = 13;
constexpr unsigned BPB_RsvdSecCnt = 14;
constexpr unsigned BPB_NumFATs = 16;
constexpr unsigned BPB_RootEntCnt = 17;
constexpr unsigned BPB_TotSec16 = 19;
constexpr unsigned BPB_Media = 21;
constexpr unsigned BPB_FATSz16 = 22;
constexpr unsigned BPB_SecPerTrk = 24;
constexpr unsigned BPB_NumHeads = 26;
constexpr unsigned BPB_HiddSec = 28;
constexpr unsigned BPB_TotSec32 = 32;
constexpr unsigned BS_DrvNum = 36;
constexpr unsigned BS_BootSig = 38;
constexpr unsigned BS_VolID = 39;
constexpr unsigned BS_VolLab = 43;
constexpr unsigned BS_FilSysType = 54;
constexpr unsigned BPB_FATSz32 = 36;
constexpr unsigned BPB_ExtFlags32 = 40;
constexpr unsigned BPB_FSVer32 = 42;
constexpr unsigned BPB_RootClus32 = 44;
constexpr unsigned BPB_FSInfo32 = 48;
constexpr unsigned BPB_BkBootSec32 = 50;
constexpr unsigned BS_DrvNum32 = 64;
constexpr unsigned BS_BootSig32 = 66;
constexpr unsigned BS_VolID32 = 67;
constexpr unsigned BS_VolLab32 = 71;
constexpr unsigned BS_FilSysType32 = 82;
constexpr unsigned BS_55AA = 510;

// FSInfo offsets.
constexpr unsigned FSI_LeadSig = 0;
constexpr unsigned FSI_StrucSig = 484;
constexpr unsigned FSI_Free_Count = 488;
constexpr unsigned FSI_Nxt_Free = 492;
constexpr unsigned FSI_TrailSig = 508;

// Master boot record.
constexpr unsigned MBR_Table = 446;
constexpr unsigned SZ_PTE = 16;
constexpr unsigned PTE_Boot = 0;
constexpr unsigned PTE_StHead = 1;
constexpr unsigned PTE_System = 4;
constexpr unsigned PTE_EdHead = 5;
constexpr unsigned PTE_StLba = 8;
constexpr unsigned PTE_SizLba = 12;

// Directory entry offsets.
constexpr unsigned SZDIRE = 32;
constexpr unsigned DIR_Name = 0;
constexpr unsigned DIR_Attr = 11;
constexpr unsigned DIR_NTres = 12;
constexpr unsigned DIR_CrtTime10 = 13;
constexpr unsigned DIR_CrtTime = 14;
constexpr unsigned DIR_LstAccDate = 18;
constexpr unsigned DIR_FstClusHI = 20;
constexpr unsigned DIR_ModTime = 22;
constexpr unsigned DIR_FstClusLO = 26;
constexpr unsigned DIR_FileSize = 28;
constexpr unsigned LDIR_Ord = 0;
constexpr unsigned LDIR_Attr = 11;
constexpr unsigned LDIR_Type = 12;
constexpr unsigned LDIR_Chksum = 13;
constexpr unsigned LDIR_FstClusLO = 26;

constexpr uint8_t AM_LFN = 0x0F;
constexpr uint8_t AM_MASK = 0x3F;
constexpr uint8_t DDEM = 0xE5;  // deleted entry mark
constexpr uint8_t RDDEM = 0x05; // stored form of a name starting with 0xE5
constexpr uint8_t LLEF = 0x40;  // last long entry flag
constexpr uint8_t NS_BODY_LOWER = 0x08;
constexpr uint8_t NS_EXT_LOWER = 0x10;

constexpr uint32_t MaxDirEntries = 0x10000; // 2 MiB of entries
constexpr uint32_t MaxLfnUnits = 255;
constexpr uint32_t EntriesPerSector = MolFat::SectorSize / SZDIRE;

// The UTF-16 units stored in one long-name entry, by byte offset.
constexpr unsigned LfnOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

uint8_t SfnChecksum(const uint8_t* name11);

// A name character that can never be part of a valid FAT name component.
inline bool IsInvalidNameChar(char16_t c)
{
    return c < 0x20 || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' ||
           c == '|' || c == 0x7F;
}

// True when name (UTF-16) may be reported or used as one path component.
bool IsValidComponent(const std::u16string& name);

} // namespace MolFatDisk

struct MolFatVolume::Entry {
    std::array<uint8_t, 32> raw{}; // the short entry as stored
    uint32_t sector = 0;           // location of the short entry
    uint32_t offset = 0;
    Dir first; // position of the object's first entry (long or short)
    // The long name whose order and checksum matched the short entry; not yet
    // checked as a path component (see DisplayName). Empty when there is none.
    std::array<char16_t, MolFatDisk::MaxLfnUnits + 14> lfnBuf;
    uint16_t lfnLen = 0;
    std::u16string_view Lfn() const { return {lfnBuf.data(), lfnLen}; }
};

struct MolFatVolume::Lookup {
    bool isRoot = false; // the path names the root folder
    bool found = false;
    uint32_t dirClust = 0; // folder holding the last component
    bool dirIsRoot = false;
    std::u16string lastName;
    Entry entry;
};
