// Files of MolFatVolume: open, read, write, sync, close.

#include "fat/MolFatInternal.h"

#include <algorithm>
#include <cstring>

using namespace MolFat;
using namespace MolFatDisk;

// A handle is usable only on the volume that opened it and only during the same mount. After a
// remount mMountId differs, so older handles get FR_INVALID_OBJECT, as they do when the medium
// reports STA_NOINIT.
FResult MolFatVolume::CheckFile(const File& file) const
{
    if (file.vol != this || !mMounted || file.mountId != mMountId || !mDisk || (mDisk->Status() & STA_NOINIT)) {
        return FR_INVALID_OBJECT;
    }
    return FR_OK;
}

// The first failed transfer leaves its code in file.err, and every later Read or Write returns
// that code before the mode is even looked at; Sync does not clear it.
FResult MolFatVolume::CheckTransfer(const File& file, uint8_t mode) const
{
    FResult res = CheckFile(file);
    if (res != FR_OK) {
        return res;
    }
    if (file.err != FR_OK) {
        return file.err;
    }
    return (file.mode & mode) ? FR_OK : FR_DENIED;
}

// Writes the one-sector cache back only when it holds unwritten bytes.
FResult MolFatVolume::FlushFileBuffer(File& file)
{
    if (!file.bufDirty) {
        return FR_OK;
    }
    FResult res = DiskWrite(file.buf.data(), file.bufSector, 1);
    if (res == FR_OK) {
        file.bufDirty = false;
        return FR_OK;
    }
    // The buffered bytes never reached the medium: the file ends before
    // them (never shorter than it was when opened), and they are dropped.
    file.err = res;
    // Example: opened at 1000 bytes, grown to 5000, with the cache at offset 4608: the size
    // becomes 4608. With the cache at offset 512 it stays 1000.
    file.size = std::max(file.openSize, std::min(file.size, file.bufOffset));
    file.bufDirty = false;
    file.bufSector = 0;
    return res;
}

// Frees the clusters beyond those the current size needs, rounding up: with 4 sectors per cluster
// (2048 bytes), a size of 4097 keeps 3 clusters. A size of 0 frees the whole chain and clears
// sclust.
FResult MolFatVolume::TrimChain(File& file)
{
    if (file.sclust == 0) {
        return FR_OK;
    }
    const uint32_t clusterBytes = mCsize * SectorSize;
    const uint32_t keep = file.size / clusterBytes + (file.size % clusterBytes != 0 ? 1 : 0);
    if (keep == 0) {
        FResult res = RemoveChain(file.sclust, 0);
        if (res == FR_OK) {
            file.sclust = 0;
        }
        return res;
    }
    uint32_t last = file.sclust;
    // Walks keep - 1 links from the first cluster to reach the last cluster to keep.
    for (uint32_t i = 1; i < keep; ++i) {
        FResult res = NextCluster(last, last);
        if (res != FR_OK) {
            return res;
        }
        if (last == 0) {
            return FR_INT_ERR; // the chain is shorter than the size
        }
    }
    uint32_t next = 0;
    FResult res = NextCluster(last, next);
    // A next of 0 means the chain already ends at the last kept cluster, so nothing is freed and
    // FR_OK is returned.
    if (res != FR_OK || next == 0) {
        return res;
    }
    return RemoveChain(next, last);
}

// Gives the medium sector under fptr in the current cluster, and how many whole sectors may pass
// straight between the caller's buffer and the medium. That count is 0 when fptr is inside a
// sector or fewer than 512 bytes are wanted, and it never runs past the cluster's end. Example: 8
// sectors per cluster, fptr 2048, 3000 bytes: csect 4, count min(5, 4) = 4.
uint32_t MolFatVolume::DirectSectors(const File& file, uint32_t bytes, uint32_t& sector) const
{
    uint32_t csect = (file.fptr / SectorSize) % mCsize;
    sector = static_cast<uint32_t>(ClusterToSector(file.clust)) + csect;
    if (file.fptr % SectorSize != 0) {
        return 0;
    }
    return std::min(bytes / SectorSize, mCsize - csect);
}

// The file's one-sector cache: a hit costs no I/O. A miss first flushes the old dirty sector, then
// reads the new one or, when readMedium is false, zero-fills it. bufOffset records the file offset
// of the sector's first byte, which FlushFileBuffer uses to cut the size on failure.
FResult MolFatVolume::LoadFileBuffer(File& file, uint32_t sector, bool readMedium)
{
    if (file.bufSector == sector) {
        return FR_OK;
    }
    FResult res = FlushFileBuffer(file);
    if (res != FR_OK) {
        return res;
    }
    if (readMedium) {
        res = DiskRead(file.buf.data(), sector, 1);
        if (res != FR_OK) {
            // A failed read leaves the buffer marked empty, so its partial contents are never
            // taken for the sector.
            file.bufSector = 0;
            return res;
        }
    } else {
        file.buf.fill(0);
    }
    file.bufSector = sector;
    file.bufOffset = file.fptr - file.fptr % SectorSize;
    return FR_OK;
}

FResult MolFatVolume::Open(File& file, std::string_view path, uint8_t mode)
{
    // The handle starts blank, so a failed open leaves nothing usable in it; mode bits outside the
    // five known ones are dropped.
    file = File{};
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS;
    Lookup lk;
    FResult res = LookupPath(path, (mode & ~FA_READ) != 0, false, lk);
    bool fresh = false; // the entry is new or was just truncated
    uint32_t stamp = mDisk->GetFatTime();
    if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        if (res == FR_NO_FILE) {
            // A missing name in a creating mode gets a new archive entry with no cluster and size
            // 0.
            res = DirRegister(lk.dirClust, lk.dirIsRoot, lk.lastName, AM_ARC, 0, lk.entry);
            if (res != FR_OK) {
                return res;
            }
            fresh = true;
        } else if (res != FR_OK) {
            return res;
        } else {
            uint8_t attr = lk.entry.raw[DIR_Attr];
            if (mode & FA_CREATE_NEW) {
                return FR_EXIST;
            }
            // Any creating mode refuses an existing read-only file or a directory, even when only
            // reading is asked for.
            if (attr & (AM_RDO | AM_DIR)) {
                return FR_DENIED;
            }
            if (mode & FA_CREATE_ALWAYS) {
                // Truncation clears the entry in the window first and copies it back into
                // lk.entry, so the code below sees cluster 0 and size 0. The old chain is freed
                // only after the entry no longer points to it.
                uint32_t old = EntryCluster(lk.entry.raw.data());
                res = MoveWindow(lk.entry.sector);
                if (res != FR_OK) {
                    return res;
                }
                uint8_t* e = mWin.data() + lk.entry.offset;
                e[DIR_Attr] = AM_ARC;
                SetEntryCluster(e, 0);
                St32(e + DIR_FileSize, 0);
                St32(e + DIR_CrtTime, stamp);
                St32(e + DIR_ModTime, stamp);
                mWinDirty = true;
                std::memcpy(lk.entry.raw.data(), e, SZDIRE);
                if (old != 0) {
                    res = RemoveChain(old, 0);
                    if (res != FR_OK) {
                        return res;
                    }
                }
                fresh = true;
            }
        }
    } else {
        if (res != FR_OK) {
            return res;
        }
        uint8_t attr = lk.entry.raw[DIR_Attr];
        // Without a creating mode, a directory is reported as not found rather than denied.
        if (attr & AM_DIR) {
            return FR_NO_FILE;
        }
        if ((mode & FA_WRITE) && (attr & AM_RDO)) {
            return FR_DENIED;
        }
    }

    const uint8_t* e = lk.entry.raw.data();
    uint32_t sclust = EntryCluster(e);
    uint32_t size = Ld32(e + DIR_FileSize);
    // A size the data area cannot hold, or a first cluster outside the
    // volume, is refused before any chain is walked.
    if ((size > 0 || sclust != 0) && !ValidCluster(sclust)) {
        return FR_INT_ERR;
    }
    // Widened to 64 bits because the product can pass 32 bits on a large volume; e.g. 1000
    // clusters of 8 sectors hold at most 4,096,000 bytes.
    if (static_cast<uint64_t>(size) > static_cast<uint64_t>(mNumClusters) * mCsize * SectorSize) {
        return FR_INT_ERR;
    }
    // A created or truncated entry is written to the medium before the handle is handed out.
    if (fresh) {
        res = SyncVolume();
        if (res != FR_OK) {
            return res;
        }
    }
    file.vol = this;
    file.mountId = mMountId;
    // Only the read and write bits stay; the creation bits have done their part.
    file.mode = mode & (FA_READ | FA_WRITE);
    file.sclust = sclust;
    file.size = size;
    file.openSize = size;
    file.dirSector = lk.entry.sector;
    file.dirOffset = lk.entry.offset;
    return FR_OK;
}

// Reads at most size - fptr bytes, so reading at the end gives br 0 and FR_OK. Whole aligned
// sectors go straight to the caller's buffer, and partial sectors go through the file's cache.
FResult MolFatVolume::Read(File& file, void* buffer, uint32_t btr, uint32_t& br)
{
    br = 0;
    FResult res = CheckTransfer(file, FA_READ);
    if (res != FR_OK) {
        return res;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t remain = file.size - file.fptr;
    if (btr > remain) {
        btr = remain;
    }
    auto fail = [&](FResult r) {
        file.err = r;
        return r;
    };
    while (btr > 0) {
        // The next cluster is fetched only when a byte of it is needed, so after a read that ends
        // exactly on a cluster boundary, file.clust stays on the finished cluster.
        if (file.fptr % (mCsize * SectorSize) == 0) { // the first byte of a cluster
            uint32_t c = 0;
            if (file.fptr == 0) {
                c = file.sclust;
            } else {
                res = NextCluster(file.clust, c);
                if (res != FR_OK) {
                    return fail(res);
                }
            }
            if (!ValidCluster(c)) {
                return fail(FR_INT_ERR); // the chain is shorter than the size says
            }
            file.clust = c;
        }
        uint32_t sect = 0;
        uint32_t cc = DirectSectors(file, btr, sect);
        uint32_t chunk;
        if (cc > 0) {
            res = DiskRead(out, sect, cc);
            if (res != FR_OK) {
                return fail(res);
            }
            // The medium copy of a sector still dirty in the cache is stale, so the cached bytes
            // override it in the caller's buffer.
            if (file.bufDirty && file.bufSector >= sect && file.bufSector - sect < cc) {
                std::memcpy(out + static_cast<size_t>(file.bufSector - sect) * SectorSize, file.buf.data(), SectorSize);
            }
            chunk = cc * SectorSize;
        } else {
            res = LoadFileBuffer(file, sect, true);
            if (res != FR_OK) {
                return fail(res);
            }
            uint32_t off = file.fptr % SectorSize;
            chunk = std::min(SectorSize - off, btr);
            std::memcpy(out, file.buf.data() + off, chunk);
        }
        out += chunk;
        file.fptr += chunk;
        br += chunk;
        btr -= chunk;
    }
    return FR_OK;
}

// Writes from fptr on, growing the chain one cluster at a time and the size as bytes pass it. A
// full volume ends the loop early with FR_OK and a short bw.
FResult MolFatVolume::Write(File& file, const void* buffer, uint32_t btw, uint32_t& bw)
{
    bw = 0;
    FResult res = CheckTransfer(file, FA_WRITE);
    if (res != FR_OK) {
        return res;
    }
    if (mDisk->Status() & STA_PROTECT) {
        return FR_WRITE_PROTECTED;
    }
    if (static_cast<uint64_t>(file.fptr) + btw > 0xFFFFFFFFull) {
        // Example: with fptr 0xFFFFFF00 and 1000 bytes asked, only 255 are written.
        btw = 0xFFFFFFFF - file.fptr; // a FAT file ends below 4 GiB
    }
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    auto fail = [&](FResult r) {
        file.err = r;
        return r;
    };
    while (btw > 0) {
        if (file.fptr % (mCsize * SectorSize) == 0) { // the first byte of a cluster
            uint32_t c = 0;
            // At offset 0 the existing first cluster is reused; a file with none gets a new chain,
            // whose first cluster becomes sclust.
            if (file.fptr == 0) {
                c = file.sclust;
                if (c == 0) {
                    res = StretchChain(0, c);
                    if (res != FR_OK) {
                        return fail(res);
                    }
                    file.sclust = c;
                }
            } else {
                res = StretchChain(file.clust, c);
                if (res != FR_OK) {
                    return fail(res);
                }
            }
            if (c == 0) {
                break; // the volume is full: a short count tells the caller
            }
            file.clust = c;
            file.modified = true;
        }
        uint32_t sect = 0;
        uint32_t cc = DirectSectors(file, btw, sect);
        uint32_t chunk;
        if (cc > 0) {
            res = DiskWrite(in, sect, cc);
            if (res != FR_OK) {
                return fail(res);
            }
            // If the cache holds one of the sectors just written, it takes the new bytes and is no
            // longer dirty, so a later flush cannot put the older bytes back.
            if (file.bufSector >= sect && file.bufSector - sect < cc) {
                std::memcpy(file.buf.data(), in + static_cast<size_t>(file.bufSector - sect) * SectorSize, SectorSize);
                file.bufDirty = false;
            }
            chunk = cc * SectorSize;
        } else {
            // A sector wholly past the end has nothing to keep: no read.
            res = LoadFileBuffer(file, sect, file.fptr < file.size);
            if (res != FR_OK) {
                return fail(res);
            }
            uint32_t off = file.fptr % SectorSize;
            chunk = std::min(SectorSize - off, btw);
            std::memcpy(file.buf.data() + off, in, chunk);
            file.bufDirty = true;
        }
        in += chunk;
        file.fptr += chunk;
        bw += chunk;
        btw -= chunk;
        // Example: a 700-byte file written from offset 512 with 1000 bytes ends at 1512.
        if (file.fptr > file.size) {
            file.size = file.fptr;
        }
        file.modified = true;
    }
    return FR_OK;
}

// Does nothing unless a write changed the file. Otherwise it writes back the cache, shortens the
// chain if a transfer failed, and stores the archive bit, first cluster, size and time stamp in
// the directory entry.
FResult MolFatVolume::Sync(File& file)
{
    FResult res = CheckFile(file);
    if (res != FR_OK) {
        return res;
    }
    if (!file.modified) {
        return FR_OK;
    }
    // After a failed transfer the entry still gets the size that reached the
    // medium and a chain no longer than that, so the volume stays consistent.
    FlushFileBuffer(file);
    // The flush result shows up here through file.err; a failed flush has already cut the size.
    if (file.err != FR_OK) {
        res = TrimChain(file);
        if (res != FR_OK) {
            // If the chain cannot be trimmed, the entry is left untouched and the transfer error
            // is reported.
            return file.err;
        }
    }
    res = MoveWindow(file.dirSector);
    if (res != FR_OK) {
        return res;
    }
    uint32_t stamp = mDisk->GetFatTime();
    uint8_t* e = mWin.data() + file.dirOffset;
    e[DIR_Attr] |= AM_ARC;
    SetEntryCluster(e, file.sclust);
    St32(e + DIR_FileSize, file.size);
    St32(e + DIR_ModTime, stamp);
    // The last-access field takes the date half (high 16 bits) of the packed time.
    St16(e + DIR_LstAccDate, static_cast<uint16_t>(stamp >> 16));
    mWinDirty = true;
    res = SyncVolume();
    // modified stays set when the volume could not be synced, so a later Sync or Close tries
    // again.
    if (res == FR_OK) {
        file.modified = false;
    }
    // The earlier transfer error takes precedence over the result of this sync, and file.err stays
    // set.
    return file.err != FR_OK ? file.err : res;
}

// Closing detaches the handle even when syncing failed, so later calls with it get
// FR_INVALID_OBJECT; a handle that was already invalid is left as it is.
FResult MolFatVolume::Close(File& file)
{
    FResult res = Sync(file);
    if (res != FR_OK && res != FR_INVALID_OBJECT && file.modified) {
        // One more attempt, as the file cannot be synced after it is
        // closed; the first failure is what the caller hears about.
        Sync(file);
    }
    if (res != FR_INVALID_OBJECT) {
        file.vol = nullptr;
    }
    return res;
}
