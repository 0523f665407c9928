/*
 * Holds the host-side view of the disk image: the image path and the single MocFatFsDiskIo
 * instance through which the FAT volume is mounted for copies. ForceOpen first tries
 * OpenAndVerify. That accepts only a regular file of whole MiB within the size limits that mounts
 * and carries the expected volume label. Failing that, ForceOpen moves the old file aside, creates
 * a blank file, mounts it and formats it with the label. FileSystem::GetInstance hands out the one
 * file-system object used on that volume.
 */
#include "MocVirtualDiskHost.h"

#include "MocFatFsDiskIo.h"
#include "MocFileSystemOnFatFs.h"
#include "MocGlobals.h"
#include "MocLog.h"
#include "MocSettings.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>

using namespace MolFat;

namespace MocVirtualDisk::Host {

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr int kMaxVerifyCalls = 3;
constexpr size_t kLabelBufferSize = 34; // the longest label with UTF-8 text, NUL included

// Guards s_imagePath, which is set at start-up and read from the mount worker and other threads.
std::mutex s_pathMutex;
std::string s_imagePath;

void LogOpenFailure(const std::string& path, int err)
{
    if (err == ENOENT) {
        MocLog::mSystemLog->Info("Disk image was not found %s", path.c_str());
    } else {
        MocLog::mSystemLog->Error("Failed to open file %s, error %d", path.c_str(), err);
    }
}

// Moves a failed image aside so that its content survives the replacement.
bool KeepOldImage(const std::string& path)
{
    struct stat st {};
    // lstat rather than stat, so a symbolic link is itself renamed instead of being followed; a
    // missing file means there is nothing to keep, and the replacement may go ahead.
    if (::lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT; // nothing to keep
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        return true; // not a file: creating the image will fail and say so
    }
    std::string backup = path + ".bak";
    // rename replaces an existing .bak, so only the most recent failed image is kept.
    if (std::rename(path.c_str(), backup.c_str()) != 0) {
        MocLog::mSystemLog->Error("Failed to keep the old disk image as %s, error %d", backup.c_str(), errno);
        return false;
    }
    MocLog::mSystemLog->Info("The old disk image was kept as %s", backup.c_str());
    return true;
}

} // namespace

std::string DiskImage::ImagePath()
{
    std::lock_guard<std::mutex> lock(s_pathMutex);
    // Falls back to the default name in the preference folder when no path was set.
    if (s_imagePath.empty()) {
        return g_globals.prefPath + "vdisk.img";
    }
    return s_imagePath;
}

void DiskImage::SetImagePath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(s_pathMutex);
    s_imagePath = path;
}

bool DiskImage::ForceOpen()
{
    return ForceOpen(ImagePath(), DefaultSizeMb);
}

bool DiskImage::OpenAndVerify(const std::string& path, bool& retry)
{
    auto& io = MocFatFsDiskIo::s_instance;
    retry = false;
    std::error_code ec;
    // A missing or non-regular path fails without retry, which leads ForceOpen straight to
    // replacement.
    if (!std::filesystem::is_regular_file(path, ec)) {
        return false;
    }
    uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        MocLog::mSystemLog->Info("No size for disk image file could be got");
        return false;
    }
    if (size == 0) {
        return false;
    }
    // Only whole-MiB images are accepted, since the sector count below is derived from the size in
    // MiB.
    if (size % kMiB != 0) {
        MocLog::mSystemLog->Error("The image file is not aligned to the MB boundary: %zu", static_cast<size_t>(size));
        return false;
    }
    if (size > MaxVerifiedBytes) {
        MocLog::mSystemLog->Error("The image file is too big: %zu", static_cast<size_t>(size));
        return false;
    }
    uint32_t sizeMb = static_cast<uint32_t>(size / kMiB);
    if (sizeMb > MaxServedMb) {
        // The disk-I/O layer cannot serve it: refused here, so ForceOpen replaces it.
        MocLog::mSystemLog->Error("The disk size request is too large (%u MB)", sizeMb);
        return false;
    }
    int err = 0;
    if (!io.OpenStream(path, err)) {
        LogOpenFailure(path, err);
        return false;
    }
    io.SetSectorCount(sizeMb * 2048);
    io.SetStatus(0);
    FResult res = io.Mount();
    if (res != FR_OK) {
        io.Close();
        MocLog::mSystemLog->Error("Failed to mount disk image, error %d", static_cast<int>(res));
        return false;
    }
    std::string label;
    // The failures from here on set retry: the file mounted, but its label could not be read or
    // did not match, so ForceOpen tries again before replacing it.
    res = io.Volume().GetLabel(label);
    if (res != FR_OK) {
        io.Close();
        MocLog::mSystemLog->Error("Failed to read disk label, error %d", static_cast<int>(res));
        retry = true;
        return false;
    }
    // A label of 34 bytes or more is cut to 33 before the comparison.
    if (label.size() >= kLabelBufferSize) {
        label.resize(kLabelBufferSize - 1);
    }
    if (label == MocFatFsDiskIo::VolumeLabel) {
        return true;
    }
    io.Close();
    MocLog::mSystemLog->Error("Unexpected label '%s', expected '%s'", label.c_str(), MocFatFsDiskIo::VolumeLabel);
    retry = true;
    return false;
}

bool DiskImage::ForceOpen(const std::string& path, uint32_t sizeMb)
{
    auto& io = MocFatFsDiskIo::s_instance;
    // An already open view is kept as it is; path and sizeMb are then not used.
    if (io.IsReady()) {
        return true;
    }
    bool retry = false;
    // Only failures that set retry are tried again, at most kMaxVerifyCalls calls in all; any
    // other failure goes straight to replacing the image.
    for (int calls = 1; calls <= kMaxVerifyCalls; ++calls) {
        if (OpenAndVerify(path, retry)) {
            return true;
        }
        if (!retry) {
            break;
        }
    }

    // If the old file cannot be moved aside, no new file is created over it.
    bool ok = KeepOldImage(path) && CreateBlankDiskImage(path, sizeMb);
    if (ok) {
        int err = 0;
        ok = io.OpenStream(path, err);
        if (!ok) {
            LogOpenFailure(path, err);
        }
    }
    if (ok && sizeMb > MaxServedMb) {
        MocLog::mSystemLog->Error("The disk size request is too large (%u MB)", sizeMb);
        ok = false;
    }
    if (ok) {
        io.SetSectorCount(sizeMb * 2048);
        io.SetStatus(0);
        FResult res = io.Mount();
        if (res != FR_OK) {
            io.Close();
            MocLog::mSystemLog->Error("Failed to mount disk image, error %d", static_cast<int>(res));
            ok = false;
        }
    }
    if (ok) {
        MkfsParam param;
        // forceFat32 restricts the format to FAT32; otherwise the library is left to choose the
        // FAT type.
        param.fmt = MocSettings::Get().vDisk.forceFat32 ? FM_FAT32 : FM_ANY;
        param.nFat = 0;
        param.align = 0;
        param.nRoot = 0;
        param.auSize = 0;
        FResult res = io.Volume().Mkfs(param);
        if (res == FR_OK) {
            io.Volume().SetLabel(MocFatFsDiskIo::VolumeLabel); // result ignored: verification checks it
            return true;
        }
        io.Close();
        MocLog::mSystemLog->Error("Failed to format disk image, error %d", static_cast<int>(res));
    }
    io.Close();
    return false;
}

void DiskImage::Close()
{
    MocFatFsDiskIo::s_instance.Close();
}

bool DiskImage::IsOpened()
{
    return MocFatFsDiskIo::s_instance.IsReady();
}

bool DiskImage::CreateBlankDiskImage(const std::string& path, uint32_t sizeMb)
{
    if (sizeMb == 0) {
        MocLog::mSystemLog->Error("Failed to create disk image %s , error %d", path.c_str(), EINVAL);
        return false;
    }
    // errno is cleared first, so a stale value from an earlier call is not reported.
    errno = 0;
    // The e flag is a glibc extension that opens with close-on-exec; w truncates an existing file.
    FILE* f = std::fopen(path.c_str(), "wbe");
    if (!f) {
        MocLog::mSystemLog->Error("Failed to create disk image %s , error %d", path.c_str(), errno);
        return false;
    }
    // One zero byte at the last position makes the file exactly sizeMb MiB
    // (sparse where the file system allows it). Every step is checked.
    bool ok = fseeko(f, static_cast<off_t>(static_cast<uint64_t>(sizeMb) * kMiB - 1), SEEK_SET) == 0 &&
              std::fputc(0, f) != EOF;
    int err = ok ? 0 : errno;
    // The first error wins: a failing fclose replaces err only when the seek and the write
    // succeeded.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        MocLog::mSystemLog->Error("Failed to create disk image %s , error %d", path.c_str(), err);
    }
    return ok;
}

std::shared_ptr<MotFileSystemI> FileSystem::GetInstance()
{
    // A function-local static: created once on first use, even with concurrent callers, and shared
    // by every caller.
    static std::shared_ptr<MotFileSystemI> s_instance = std::make_shared<MocFileSystemOnFatFs>();
    return s_instance;
}

} // namespace MocVirtualDisk::Host
