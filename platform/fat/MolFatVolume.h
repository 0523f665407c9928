#pragma once
// Our FAT12/16/32 volume with long file names.
//
// Data flow: the caller registers a medium (MolFatDiskI) with Register(),
// which mounts nothing yet; the first operation reads the partition table and
// the boot sector, checks them and caches the geometry (a deferred mount).
// Operations take absolute paths in UTF-8 ("/", "/docs/a.txt"; "\" also
// separates). FAT, directory and label sectors pass through one 512-byte
// window that is written back (to every FAT copy) before it moves; each open
// file keeps its own sector buffer. Long names are UTF-16 on disk, short
// names code page 437; time stamps come from the medium's GetFatTime (UTC).
//
// Everything read from the medium is untrusted: the boot sector is checked
// before use, every cluster number is range-checked, every chain walk is
// bounded by the cluster count, directories end at 65,536 entries, file
// sizes larger than the data area are refused, and names that are not a
// single valid path component (empty, ".", "..", "/", "\", control
// characters) are never reported.
//
// Threads: none inside. One thread at a time may use a volume and the files
// and folders opened on it; the caller serialises (the program does all its
// volume work on the UI thread).

#include "fat/MolFatDiskI.h"
#include "fat/MolFatTypes.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class MolFatVolume {
public:
    // An open file. Valid until Close or until the volume is unregistered,
    // formatted or remounted.
    struct File {
        MolFatVolume* vol = nullptr;
        uint32_t mountId = 0;
        uint8_t mode = 0;                    // FA_READ / FA_WRITE
        MolFat::FResult err = MolFat::FR_OK; // sticky error of a failed transfer
        bool modified = false;
        uint32_t sclust = 0;    // first cluster, 0 for an empty file
        uint32_t size = 0;      // bytes
        uint32_t fptr = 0;      // read/write position
        uint32_t clust = 0;     // cluster holding fptr (when fptr > 0)
        uint32_t dirSector = 0; // where the short entry lives
        uint32_t dirOffset = 0; // byte offset of the entry in that sector
        uint32_t openSize = 0;  // size when opened (after any truncation)
        uint32_t bufSector = 0; // sector held in buf, 0 = none
        uint32_t bufOffset = 0; // file offset of the first byte of bufSector
        bool bufDirty = false;
        std::array<uint8_t, MolFat::SectorSize> buf{};
    };

    // An open folder listing.
    struct Dir {
        MolFatVolume* vol = nullptr;
        uint32_t mountId = 0;
        uint32_t sclust = 0; // 0 = root of a FAT12/16 volume
        uint32_t index = 0;  // entry index of the next read
        uint32_t clust = 0;
        uint32_t sect = 0;
        bool end = false;
    };

    using ShortName = std::array<uint8_t, 11>;

    MolFatVolume() = default;
    MolFatVolume(const MolFatVolume&) = delete;
    MolFatVolume& operator=(const MolFatVolume&) = delete;

    // Registers the medium; the volume is mounted at its first use. The
    // medium must outlive the registration.
    void Register(MolFatDiskI* disk);
    // Forgets the medium and the cached volume (no write-back: close files first).
    void Unregister();
    bool IsRegistered() const { return mDisk != nullptr; }
    // Mounts now (normally deferred).
    MolFat::FResult Mount();

    // Formats the whole medium; the registered volume is remounted at its next use.
    MolFat::FResult Mkfs(const MolFat::MkfsParam& param);

    MolFat::FResult GetLabel(std::string& label, uint32_t* serial = nullptr);
    MolFat::FResult SetLabel(std::string_view label);

    MolFat::FResult Stat(std::string_view path, MolFat::FileInfo& info);
    // Free clusters; bytes = clusters x SectorsPerCluster() x 512.
    MolFat::FResult GetFree(uint32_t& freeClusters);
    // Removes a file or an empty folder.
    MolFat::FResult Unlink(std::string_view path);
    MolFat::FResult Mkdir(std::string_view path);

    MolFat::FResult OpenDir(Dir& dir, std::string_view path);
    // Next entry; info.fname is empty at the end. "." and ".." are not reported.
    MolFat::FResult ReadDir(Dir& dir, MolFat::FileInfo& info);
    MolFat::FResult CloseDir(Dir& dir);

    MolFat::FResult Open(File& file, std::string_view path, uint8_t mode);
    // br < btr only at the end of the file.
    MolFat::FResult Read(File& file, void* buffer, uint32_t btr, uint32_t& br);
    // bw < btw with FR_OK means the volume is full.
    MolFat::FResult Write(File& file, const void* buffer, uint32_t btw, uint32_t& bw);
    MolFat::FResult Sync(File& file);
    MolFat::FResult Close(File& file);

    // Geometry of the mounted volume (zero before the first mount).
    MolFat::FatType GetFatType() const { return mFatType; }
    uint32_t SectorsPerCluster() const { return mCsize; }
    uint32_t ClusterCount() const { return mNumClusters; }
    uint32_t VolumeStartSector() const { return mVolBase; }
    uint32_t VolumeSectorCount() const { return mVolSectors; }
    uint32_t FatCount() const { return mNumFats; }

    // Records of directory lookups, defined in the layer's private header.
    struct Entry;
    struct Lookup;

private:
    MolFat::FResult EnsureMounted(bool forWrite);
    // Drops the mounted state: open files and folders become invalid, the window is forgotten unwritten.
    void ForgetMount();
    MolFat::FResult MountVolume();
    int CheckBootSector(uint32_t sector);

    // Sector window.
    MolFat::FResult MoveWindow(uint32_t sector);
    MolFat::FResult SyncWindow();
    MolFat::FResult SyncVolume();
    MolFat::FResult DiskRead(uint8_t* buffer, uint32_t sector, uint32_t count);
    MolFat::FResult DiskWrite(const uint8_t* buffer, uint32_t sector, uint32_t count);

    // FAT and cluster chains.
    uint32_t MaxCluster() const { return mNumClusters + 1; }
    bool ValidCluster(uint32_t c) const { return c >= 2 && c <= MaxCluster(); }
    bool IsEndOfChain(uint32_t value) const;
    uint64_t ClusterToSector(uint32_t c) const;
    // Moves the window to the sector holding byte offset of the FAT in use; p points at that byte.
    MolFat::FResult FatByte(uint32_t offset, uint8_t*& p);
    MolFat::FResult GetFat(uint32_t cluster, uint32_t& value);
    MolFat::FResult PutFat(uint32_t cluster, uint32_t value);
    // next = 0 at the end of the chain; FR_INT_ERR for a broken link.
    MolFat::FResult NextCluster(uint32_t cluster, uint32_t& next);
    // Follows or extends the chain after prev (0: a new chain). newCluster = 0
    // when the volume is full.
    MolFat::FResult StretchChain(uint32_t prev, uint32_t& newCluster);
    // The next free cluster after the last allocation, 0 when the volume is full; allocates nothing.
    MolFat::FResult FindFreeCluster(uint32_t& found);
    // Marks found as the end of a chain and links it after prev (0: a new
    // chain). When the link cannot be made, found is marked free again.
    MolFat::FResult LinkNewCluster(uint32_t prev, uint32_t found);
    MolFat::FResult RemoveChain(uint32_t start, uint32_t prev);
    MolFat::FResult CountFree();
    MolFat::FResult ZeroCluster(uint32_t cluster);

    // Directories.
    MolFat::FResult DirRewind(Dir& dir, uint32_t sclust, bool isRoot);
    MolFat::FResult DirNext(Dir& dir, bool stretch);
    uint8_t* DirEntry(const Dir& dir);
    MolFat::FResult DirReadEntry(Dir& dir, Entry& entry, bool wantLabel);
    MolFat::FResult DirFind(uint32_t sclust, bool isRoot, const std::u16string& name, Entry& entry);
    MolFat::FResult DirRegister(uint32_t sclust, bool isRoot, const std::u16string& name, uint8_t attr,
                                uint32_t cluster, Entry& entry);
    // Clears the entry at at in the window and gives it a short name, attributes
    // and a write time; e points at it for the caller's other fields.
    MolFat::FResult StartEntry(const Dir& at, const uint8_t* name11, uint8_t attr, uint32_t stamp, uint8_t*& e);
    MolFat::FResult DirRemove(const Entry& entry);
    // Index of the end mark (or of the entry after the last one).
    MolFat::FResult DirScanEnd(uint32_t sclust, bool isRoot, uint32_t& endIndex);
    // need consecutive free entries from dir on (deleted ones, or any at or
    // after endIndex), growing the folder when needed. pastEnd: the run used
    // the old end mark, so DirMarkEnd must close the folder after it.
    MolFat::FResult DirFindFree(Dir& dir, uint32_t need, uint32_t endIndex, Dir& runStart, bool& pastEnd);
    MolFat::FResult DirMarkEnd(const Dir& last);
    MolFat::FResult FollowPath(std::string_view path, Lookup& lookup);
    // Mounts (for writing when forWrite) and follows path; the root itself is
    // FR_INVALID_NAME unless allowRoot.
    MolFat::FResult LookupPath(std::string_view path, bool forWrite, bool allowRoot, Lookup& lookup);
    // Rewinds dir to the root folder and reads the volume label entry into entry.
    MolFat::FResult FindLabel(Dir& dir, Entry& entry);
    MolFat::FResult RootCluster(uint32_t& sclust, bool& isRoot) const;
    uint32_t EntryCluster(const uint8_t* e) const;
    void SetEntryCluster(uint8_t* e, uint32_t cluster) const;
    void FillInfo(const Entry& entry, MolFat::FileInfo& info) const;

    MolFat::FResult CheckFile(const File& file) const;
    // CheckFile, then the file's sticky error, then FR_DENIED without the mode bit.
    MolFat::FResult CheckTransfer(const File& file, uint8_t mode) const;
    MolFat::FResult FlushFileBuffer(File& file);
    // After a failed transfer: frees the clusters of file's chain past its size.
    MolFat::FResult TrimChain(File& file);
    // The sector holding file.fptr (its cluster is file.clust), and how many
    // whole sectors from there a transfer of bytes moves without the file's
    // buffer: none when fptr is inside a sector, never past the cluster.
    uint32_t DirectSectors(const File& file, uint32_t bytes, uint32_t& sector) const;
    // Makes sector the one in the file's buffer, writing back the one held;
    // readMedium: fill it from the medium, else with zeros.
    MolFat::FResult LoadFileBuffer(File& file, uint32_t sector, bool readMedium);

    MolFatDiskI* mDisk = nullptr;
    bool mMounted = false;
    uint32_t mMountId = 0;

    MolFat::FatType mFatType = MolFat::FatType::None;
    uint32_t mVolBase = 0; // first sector of the volume
    uint32_t mVolSectors = 0;
    uint32_t mFatBase = 0; // first sector of the first FAT
    uint32_t mFatSize = 0; // sectors per FAT
    uint32_t mNumFats = 0;
    uint32_t mActiveFat = 0;   // the FAT read and written when mirroring is off
    bool mMirror = true;       // write every FAT copy
    uint32_t mDirBase = 0;     // FAT12/16 root directory sector
    uint32_t mRootEntries = 0; // FAT12/16
    uint32_t mRootCluster = 0; // FAT32
    uint32_t mDataBase = 0;    // sector of cluster 2
    uint32_t mCsize = 0;       // sectors per cluster
    uint32_t mNumClusters = 0; // data clusters (valid numbers are 2 .. mNumClusters + 1)
    uint32_t mFsiSector = 0;   // FAT32 FSInfo sector, 0 = none
    bool mFsiDirty = false;
    uint32_t mFreeCount = 0xFFFFFFFF; // unknown until counted
    uint32_t mLastAlloc = 0;

    std::array<uint8_t, MolFat::SectorSize> mWin{};
    uint32_t mWinSector = 0xFFFFFFFF;
    bool mWinDirty = false;

    // A direct-mapped copy of recently read FAT and folder sectors, so that
    // scanning a large folder again does not read the medium again. Every
    // write of this volume updates it; it is dropped when the volume is
    // registered, mounted or formatted (the medium belongs to this volume
    // while it is registered).
    static constexpr uint32_t kCacheSlots = 256;
    std::vector<uint8_t> mCacheData;
    std::vector<uint32_t> mCacheSector;
    void CacheClear();
    const uint8_t* CacheFind(uint32_t sector) const;
    void CacheStore(uint32_t sector, const uint8_t* data);
    void CacheUpdate(uint32_t sector, uint32_t count, const uint8_t* data);
};
