// libFuzzer target: mounts and walks mutated images (lists every folder,
// stats every entry, reads every file, bounded), then writes to them and
// walks again. The input is either a raw disk image, or a list of byte
// patches over one of three valid base volumes (FAT12, FAT16, FAT32 with
// long names, nested folders and multi-cluster files) aimed at their boot,
// FAT, root folder and data regions, so mutations land on the structures
// rather than on empty space.

#include "FatWalk.h"
#include "fat/MolFatDiskI.h"
#include "fat/MolFatMemoryDisk.h"
#include "fat/MolFatVolume.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

using namespace MolFat;

namespace {

// A disk that reads a shared base image and keeps its own writes, so each
// run starts from the pristine base without copying it.
class OverlayDisk : public MolFatDiskI {
public:
    OverlayDisk(const std::vector<uint8_t>& base) : mBase(base) {}
    uint8_t Status() override { return 0; }
    uint8_t Initialize() override { return 0; }
    DResult Read(uint8_t* buffer, uint32_t sector, uint32_t count) override
    {
        if (static_cast<uint64_t>(sector) + count > Sectors()) {
            return RES_ERROR;
        }
        for (uint32_t i = 0; i < count; ++i) {
            auto it = mPatched.find(sector + i);
            const uint8_t* src = it != mPatched.end() ? it->second.data() : mBase.data() + (size_t(sector) + i) * 512;
            std::memcpy(buffer + size_t(i) * 512, src, 512);
        }
        return RES_OK;
    }
    DResult Write(const uint8_t* buffer, uint32_t sector, uint32_t count) override
    {
        if (static_cast<uint64_t>(sector) + count > Sectors()) {
            return RES_ERROR;
        }
        for (uint32_t i = 0; i < count; ++i) {
            auto& s = mPatched[sector + i];
            s.assign(buffer + size_t(i) * 512, buffer + size_t(i + 1) * 512);
        }
        return RES_OK;
    }
    DResult IoCtl(uint8_t command, void* buffer) override
    {
        switch (command) {
        case CTRL_SYNC: return RES_OK;
        case GET_SECTOR_COUNT: *static_cast<uint32_t*>(buffer) = Sectors(); return RES_OK;
        case GET_SECTOR_SIZE: *static_cast<uint16_t*>(buffer) = 512; return RES_OK;
        case GET_BLOCK_SIZE: *static_cast<uint32_t*>(buffer) = 1; return RES_OK;
        default: return RES_PARERR;
        }
    }
    uint32_t GetFatTime() override { return PackFatTime(2024, 1, 2, 3, 4, 6); }

    // Patches bytes before the run (as if the target had written them).
    void Poke(uint64_t offset, const uint8_t* data, size_t len)
    {
        for (size_t i = 0; i < len && offset + i < mBase.size(); ++i) {
            uint32_t sector = static_cast<uint32_t>((offset + i) / 512);
            auto it = mPatched.find(sector);
            if (it == mPatched.end()) {
                it = mPatched
                         .emplace(sector, std::vector<uint8_t>(mBase.begin() + size_t(sector) * 512,
                                                               mBase.begin() + size_t(sector + 1) * 512))
                         .first;
            }
            it->second[(offset + i) % 512] = data[i];
        }
    }

private:
    uint32_t Sectors() const { return static_cast<uint32_t>(mBase.size() / 512); }
    const std::vector<uint8_t>& mBase;
    std::map<uint32_t, std::vector<uint8_t>> mPatched;
};

struct Base {
    std::vector<uint8_t> image;
    uint64_t regionStart[4]; // boot area, FATs, root folder, data
    uint64_t regionSize[4];
};

void Put(MolFatVolume& vol, const char* path, size_t size)
{
    MolFatVolume::File f;
    if (vol.Open(f, path, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
        return;
    }
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<uint8_t>(i * 7);
    }
    uint32_t bw = 0;
    vol.Write(f, data.data(), static_cast<uint32_t>(size), bw);
    vol.Close(f);
}

Base MakeBase(uint32_t mb, uint8_t fmt)
{
    MolFatMemoryDisk disk(mb * 2048);
    disk.mFixedTime = PackFatTime(2024, 1, 2, 3, 4, 6);
    MolFatVolume vol;
    vol.Register(&disk);
    MkfsParam p;
    p.fmt = fmt;
    vol.Mkfs(p);
    vol.SetLabel("MOT-VDISK");
    vol.Mkdir("/Docs");
    vol.Mkdir("/Docs/Ünïcode Földer");
    vol.Mkdir("/Docs/Ünïcode Földer/deeper");
    Put(vol, "/readme.txt", 100);
    Put(vol, "/A Long File Name With Spaces.data", 5000);
    Put(vol, "/empty", 0);
    Put(vol, "/Docs/Ünïcode Földer/many-clusters.bin", 20000);
    Put(vol, "/Docs/Ünïcode Földer/deeper/日本語.txt", 700);
    vol.Mount();
    Base b;
    b.image = disk.Bytes();
    const uint8_t* bs = b.image.data() + size_t(vol.VolumeStartSector()) * 512;
    uint32_t rsv = bs[14] | (bs[15] << 8);
    uint32_t fatSz = (bs[22] | (bs[23] << 8)) ? (bs[22] | (bs[23] << 8)) : (bs[36] | (bs[37] << 8) | (bs[38] << 16));
    uint32_t rootEnt = bs[17] | (bs[18] << 8);
    uint64_t fatStart = (uint64_t(vol.VolumeStartSector()) + rsv) * 512;
    uint64_t rootStart = fatStart + uint64_t(fatSz) * vol.FatCount() * 512;
    uint64_t dataStart = rootStart + uint64_t(rootEnt) * 32;
    b.regionStart[0] = 0;
    b.regionSize[0] = fatStart;
    b.regionStart[1] = fatStart;
    b.regionSize[1] = rootStart - fatStart;
    b.regionStart[2] = rootEnt ? rootStart : dataStart; // FAT32: the root is the first cluster
    b.regionSize[2] = rootEnt ? uint64_t(rootEnt) * 32 : uint64_t(vol.SectorsPerCluster()) * 512;
    b.regionStart[3] = dataStart;
    b.regionSize[3] = 65536;
    return b;
}

std::vector<Base>& Bases()
{
    static std::vector<Base> bases = {MakeBase(1, FM_FAT), MakeBase(3, FM_ANY), MakeBase(33, FM_FAT32)};
    return bases;
}

void Exercise(MolFatDiskI& disk)
{
    MolFatVolume vol;
    vol.Register(&disk);
    FatTest::WalkLimits lim;
    lim.maxDepth = 4;
    lim.maxEntries = 512;
    lim.maxReadBytes = 1u << 20;
    FatTest::WalkVolume(vol, lim);
    // Writing to a hostile volume must be as safe as reading it.
    Put(vol, "/Docs/new file.txt", 3000);
    vol.Mkdir("/Docs/Ünïcode Földer/deeper/sub");
    vol.Unlink("/A Long File Name With Spaces.data");
    vol.Unlink("/Docs/Ünïcode Földer/many-clusters.bin");
    vol.SetLabel("FUZZED");
    FatTest::WalkVolume(vol, lim);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Bases();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    uint8_t mode = data[0] % 4;
    if (mode == 3) {
        // A raw disk image, padded to whole sectors (at most 4 MiB).
        std::vector<uint8_t> image(data + 1, data + std::min<size_t>(size, 4u << 20));
        image.resize((image.size() + 511) / 512 * 512 + 512);
        MolFatMemoryDisk disk(std::move(image));
        Exercise(disk);
        return 0;
    }
    const Base& base = Bases()[mode];
    OverlayDisk disk(base.image);
    // Patches: region (1 byte), offset (2 bytes), length (1 byte), bytes.
    size_t i = 1;
    while (i + 4 <= size) {
        unsigned region = data[i] % 4;
        uint64_t off = (data[i + 1] | (data[i + 2] << 8)) % std::max<uint64_t>(base.regionSize[region], 1);
        size_t len = std::min<size_t>(data[i + 3] % 33, size - (i + 4));
        disk.Poke(base.regionStart[region] + off, data + i + 4, len);
        i += 4 + len;
    }
    Exercise(disk);
    return 0;
}
