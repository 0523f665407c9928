/*
 * Implements the file-system interface on the process-wide FAT volume, plus the two copy
 * directions between host files and the image. Every path query goes through Vol(); status lookups
 * treat a missing path as a plain false, and other failures are logged and raised as timed
 * notifications. Copying in checks the host file's size and the volume's free space before opening
 * the destination, then streams CopyChunk-byte chunks. Copying out first vets both paths as plain
 * components, then writes into a HostTempFile beside the destination and renames it into place
 * only after every byte has arrived.
 */
#include "MocFileSystemOnFatFs.h"

#include "MocFatFsDiskIo.h"
#include "MocLog.h"
#include "MocNotifications.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace MolFat;

namespace {

MolFatVolume& Vol()
{
    // Every volume call in this file goes through this accessor, so all of them act on the one
    // volume object held by the medium.
    return MocFatFsDiskIo::s_instance.Volume();
}

void Notify(ImGuiToastType type, const char* text)
{
    // The text is passed as an argument to a fixed "%s" format, so a path or message containing %
    // is shown literally.
    ImGui::InsertNotification(ImGuiToast(type, MocFileSystemOnFatFs::NotificationMs, "%s", text));
}

void NotifyError(const char* text)
{
    Notify(ImGuiToastType::Error, text);
}

// True when every component of path is a usable name: not empty (doubled
// separators aside), not "." or "..", without NUL or control characters.
bool HasOnlyPlainComponents(std::string_view path, bool allowLeadingSlash)
{
    if (path.empty()) {
        return false;
    }
    size_t i = 0;
    if (allowLeadingSlash) {
        // Leading slashes are skipped only when allowed; doubled slashes later produce empty
        // parts, which the loop passes over.
        while (i < path.size() && path[i] == '/') {
            ++i;
        }
    }
    bool any = false;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) {
            j = path.size();
        }
        std::string_view part = path.substr(i, j - i);
        if (!part.empty()) {
            if (part == "." || part == "..") {
                return false;
            }
            for (char c : part) {
                if (static_cast<unsigned char>(c) < 0x20) {
                    return false;
                }
            }
            any = true;
        }
        i = j + 1;
    }
    // Examples: "/a//b" is accepted, "a/" fails on the trailing slash, "/" alone fails because no
    // part was seen, and "a/../b" fails on the dot-dot part.
    return any && path.back() != '/';
}

// A host file written under a private name and renamed into place when complete.
class HostTempFile {
public:
    explicit HostTempFile(const std::string& destination) : mDestination(destination) {}
    ~HostTempFile() { Discard(); }

    bool Create()
    {
        // Up to 100 names are tried. O_EXCL makes creation fail on an existing name, which only
        // moves on to the next counter value, while any other error stops at once.
        for (int attempt = 0; attempt < 100; ++attempt) {
            // The name joins the destination, the process id and a counter shared by all
            // instances, so the temporary file sits in the destination's own folder and the final
            // rename stays inside that folder.
            mPath = mDestination + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(s_counter++);
            mFd = ::open(mPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (mFd >= 0) {
                return true;
            }
            if (errno != EEXIST) {
                break;
            }
        }
        mPath.clear();
        return false;
    }

    bool Write(const uint8_t* data, size_t size)
    {
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::write(mFd, data + done, size - done);
            // An interrupted write is retried; a zero-byte write counts as failure so the loop
            // cannot spin forever.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    bool Commit()
    {
        // The descriptor is given up before closing so Discard never closes it a second time. If
        // close or rename fails, mPath stays set and the destructor removes the temporary file.
        int fd = mFd;
        mFd = -1;
        if (::close(fd) != 0 || ::rename(mPath.c_str(), mDestination.c_str()) != 0) {
            return false;
        }
        mPath.clear();
        return true;
    }

    void Discard()
    {
        if (mFd >= 0) {
            ::close(mFd);
            mFd = -1;
        }
        // A committed file has an empty mPath, so only an unfinished temporary file is ever
        // unlinked here.
        if (!mPath.empty()) {
            ::unlink(mPath.c_str());
            mPath.clear();
        }
    }

private:
    static inline unsigned s_counter = 0;
    std::string mDestination;
    std::string mPath;
    int mFd = -1;
};

} // namespace

std::string MocFileSystemOnFatFs::GetFullPath(const std::string& path)
{
    // Examples: "" and "." give "/", "/docs" is returned unchanged, and "docs" becomes "/docs".
    if (path.empty() || path == ".") {
        return FsRoot;
    }
    if (path[0] == '/') {
        return path;
    }
    return FsRoot + path;
}

bool MocFileSystemOnFatFs::IsDirectory(const std::string& path)
{
    if (path.empty()) {
        return false;
    }
    // These names count as directories without asking the volume.
    if (path == "." || path == ".." || path == FsRoot || path == FsRootAlt) {
        return true;
    }
    FileInfo info;
    FResult res = Vol().Stat(path, info);
    if (res == FR_OK) {
        return (info.fattrib & AM_DIR) != 0;
    }
    // A path that does not exist (itself or a folder on the way) is no error.
    if (res != FR_NO_FILE && res != FR_NO_PATH) {
        MocLog::mSystemLog->Error("Failed to test path: %s, fr code %d", path.c_str(), static_cast<int>(res));
        NotifyError("Failed to test path");
    }
    return false;
}

bool MocFileSystemOnFatFs::IsDirectoryExist(const std::string& path)
{
    return IsDirectory(path);
}

bool MocFileSystemOnFatFs::IsDirectoryCanBeOpened(const std::string& path)
{
    MolFatVolume::Dir dir;
    if (Vol().OpenDir(dir, path) != FR_OK) {
        return false;
    }
    Vol().CloseDir(dir);
    return true;
}

bool MocFileSystemOnFatFs::IsFileExist(const std::string& path)
{
    FileInfo info;
    return Vol().Stat(path, info) == FR_OK;
}

bool MocFileSystemOnFatFs::ParsePathFileName(const std::string& path, std::string& folder, std::string& fileName)
{
    folder.clear();
    fileName.clear();
    if (path.empty()) {
        return false;
    }
    // A path naming a directory fills only folder and leaves fileName empty.
    if (IsDirectory(path)) {
        folder = path;
        return true;
    }
    // Otherwise the path is split at its last slash. "/dir/a.txt" gives "/dir" and "a.txt",
    // "/a.txt" gives an empty folder, and "a.txt" with no slash yields only a file name.
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        fileName = path;
    } else {
        fileName = path.substr(slash + 1);
        folder = path.substr(0, slash);
    }
    return true;
}

bool MocFileSystemOnFatFs::CreateDirectory_(const std::string& path)
{
    FResult res = Vol().Mkdir(path);
    if (res != FR_OK) {
        MocLog::mSystemLog->Error("Failed to create directory: %s, fr code %d", path.c_str(), static_cast<int>(res));
        NotifyError("Failed to create directory");
        return false;
    }
    return true;
}

bool MocFileSystemOnFatFs::DeleteDirectory(const std::string& path)
{
    FResult res = Vol().Unlink(path);
    if (res != FR_OK) {
        MocLog::mSystemLog->Error("Failed to delete directory: %s, fr code %d", path.c_str(), static_cast<int>(res));
        NotifyError("Failed to delete directory");
        return false;
    }
    return true;
}

bool MocFileSystemOnFatFs::RemoveFile(const std::string& path)
{
    // Files go through the same volume Unlink call, so a failure is logged and notified as a
    // failed directory deletion.
    return DeleteDirectory(path);
}

void MocFileSystemOnFatFs::ScanDirectory(const std::string& path, const ScanCallback& callback)
{
    // The parent entry is reported first, even when the folder cannot be opened afterwards.
    callback(path, "..", ContentType::Directory, false);
    MolFatVolume::Dir dir;
    FResult res = Vol().OpenDir(dir, path);
    if (res != FR_OK) {
        MocLog::mSystemLog->Warn("Failed to open folder: %s, fr code %d", path.c_str(), static_cast<int>(res));
        NotifyError("Failed to open directory to scan");
        return;
    }
    FileInfo info;
    // The volume reports only names that are one valid path component.
    while (Vol().ReadDir(dir, info) == FR_OK && !info.fname.empty()) {
        callback(path, info.fname, (info.fattrib & AM_DIR) ? ContentType::Directory : ContentType::RegularFile, false);
    }
    Vol().CloseDir(dir);
}

bool MocFileSystemOnFatFs::GetFileInfo(const std::string& path, uint64_t& size, int64_t& modified)
{
    FileInfo info;
    if (Vol().Stat(path, info) != FR_OK) {
        return false;
    }
    size = info.fsize;
    modified = FatStampToUnix(info.fdate, info.ftime);
    return true;
}

bool MocFileSystemOnFatFs::CopyFileToHere(const std::string& source, const std::string& destination)
{
    // The two-argument copies run without a progress callback; an empty Progress is skipped at
    // every report.
    return CopyFileToHere(source, destination, Progress());
}

bool MocFileSystemOnFatFs::CopyFileFromHere(const std::string& source, const std::string& destination)
{
    return CopyFileFromHere(source, destination, Progress());
}

bool MocFileSystemOnFatFs::CopyFileToHere(const std::string& source, const std::string& destination,
                                          const Progress& progress)
{
    if (source.empty() || destination.empty()) {
        MocLog::mApplicationLog->Error("No src or dst path supplied, ignore copy");
        NotifyError("No source or destinition path supplied");
        return false;
    }
    FILE* in = std::fopen(source.c_str(), "rbe");
    if (!in) {
        MocLog::mSystemLog->Error("Failed to open source file to copy, %s", source.c_str());
        NotifyError("Failed to open source file to copy");
        return false;
    }
    // Closes the host file on every return path below.
    struct Closer {
        FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{in};

    uint64_t size = 0;
    // If the end cannot be found, size stays 0 and passes the size check; the stream is rewound
    // either way before reading.
    if (fseeko(in, 0, SEEK_END) == 0) {
        off_t end = ftello(in);
        size = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    fseeko(in, 0, SEEK_SET);
    if (size > MaxCopySize) {
        MocLog::mApplicationLog->Info("The source file is too big to copy, %s", source.c_str());
        NotifyError("The source file is too big to copy");
        return false;
    }
    uint32_t freeClusters = 0;
    FResult res = Vol().GetFree(freeClusters);
    if (res != FR_OK) {
        MocLog::mSystemLog->Error("Failed to check the free space on the virtual disk, fr code %d",
                                  static_cast<int>(res));
        NotifyError("Failed to check the free space on the virtual disk");
        return false;
    }
    // Free space is clusters times sectors per cluster times SectorSize; for example, 10 free
    // clusters of 4 sectors give 40 sectors' worth of bytes.
    uint64_t freeBytes = static_cast<uint64_t>(freeClusters) * Vol().SectorsPerCluster() * SectorSize;
    // The comparison is strict and keeps a 512-byte margin, so a file of exactly freeBytes - 512
    // bytes is refused.
    if (!(size + 512 < freeBytes)) {
        MocLog::mApplicationLog->Info("No enough space to copy to the virtual disk");
        Notify(ImGuiToastType::Info, "No enough space to copy to the virtual disk");
        return false;
    }
    MolFatVolume::File out;
    // The destination is opened only after both checks pass, so a refused copy never touches an
    // existing file of that name.
    res = Vol().Open(out, destination, FA_WRITE | FA_CREATE_ALWAYS);
    if (res != FR_OK) {
        MocLog::mSystemLog->Error("Failed to open destination file to copy, %s, fr code %d", destination.c_str(),
                                  static_cast<int>(res));
        NotifyError("Failed to open destination file to copy");
        return false;
    }
    uint8_t buf[CopyChunk];
    bool ok = true;
    uint64_t done = 0;
    if (progress)
        progress(0, size);
    for (;;) {
        size_t n = std::fread(buf, 1, sizeof(buf), in);
        // A zero-byte read ends the loop; ferror separates a read failure from a normal end of
        // file.
        if (n == 0) {
            if (std::ferror(in)) {
                MocLog::mApplicationLog->Error("Failed to read source file to copy, %s", source.c_str());
                NotifyError("Failed to read source file to copy");
                ok = false;
            }
            break;
        }
        uint32_t bw = 0;
        res = Vol().Write(out, buf, static_cast<uint32_t>(n), bw);
        if (res != FR_OK) {
            MocLog::mApplicationLog->Error("Failed to wrote to destination, %s, fr code %d", destination.c_str(),
                                           static_cast<int>(res));
            NotifyError("Failed to wrote to destination");
            ok = false;
            break;
        }
        // A write that returns FR_OK but moves fewer bytes than asked is taken as a full volume.
        if (bw < n) {
            MocLog::mApplicationLog->Warn("Destination disk is full");
            NotifyError("The virtual disk is full");
            ok = false;
            break;
        }
        done += bw;
        if (progress)
            progress(done, size);
    }
    // What was written stays on the volume; a failing close is a failed copy.
    res = Vol().Close(out);
    if (res != FR_OK && ok) {
        MocLog::mApplicationLog->Error("Failed to wrote to destination, %s, fr code %d", destination.c_str(),
                                       static_cast<int>(res));
        NotifyError("Failed to wrote to destination");
        ok = false;
    }
    return ok;
}

bool MocFileSystemOnFatFs::CopyFileFromHere(const std::string& source, const std::string& destination,
                                            const Progress& progress)
{
    if (source.empty() || destination.empty()) {
        MocLog::mApplicationLog->Error("No src or dst path supplied, ignore copy");
        NotifyError("No source or destination path supplied, ignore copy");
        return false;
    }
    // Names from the volume reach the host path only as plain components.
    if (!HasOnlyPlainComponents(source, true) || !HasOnlyPlainComponents(destination, true)) {
        MocLog::mApplicationLog->Error("Refused to copy with an unsafe file name, %s to %s", source.c_str(),
                                       destination.c_str());
        NotifyError("Unsafe file name, copy refused");
        return false;
    }
    // From here on, the temporary file's destructor discards it on every early return, so a failed
    // copy never touches the destination.
    HostTempFile out(destination);
    if (!out.Create()) {
        MocLog::mSystemLog->Error("Failed to open destinition file to copy, %s", destination.c_str());
        NotifyError("Failed to open destinition file to copy");
        return false;
    }
    FileInfo info;
    // The size from Stat drives the loop below instead of reading until end of file.
    FResult res = Vol().Stat(source, info);
    if (res != FR_OK) {
        MocLog::mSystemLog->Error("Failed to get src file info, %s, fr code %d", source.c_str(), static_cast<int>(res));
        NotifyError("Failed to get source file info");
        return false;
    }
    MolFatVolume::File in;
    res = Vol().Open(in, source, FA_READ);
    if (res != FR_OK) {
        MocLog::mSystemLog->Error("Failed to open src file to copy, %s, fr code %d", source.c_str(),
                                  static_cast<int>(res));
        NotifyError("Failed to open srouce file to copy");
        return false;
    }
    uint8_t buf[CopyChunk];
    uint64_t remaining = info.fsize;
    bool ok = true;
    if (progress)
        progress(0, info.fsize);
    while (remaining > 0) {
        // Each read asks for at most CopyChunk bytes: a 2500-byte file is read as 1024, 1024 and
        // 452.
        uint32_t want = remaining < CopyChunk ? static_cast<uint32_t>(remaining) : CopyChunk;
        uint32_t br = 0;
        res = Vol().Read(in, buf, want, br);
        if (res != FR_OK) {
            MocLog::mApplicationLog->Error("Failed to read to copy, %s, fr code %d", destination.c_str(),
                                           static_cast<int>(res));
            NotifyError("Failed to read source file to copy");
            ok = false;
            break;
        }
        if (br == 0) {
            // The file ended before its size: an error, never a loop.
            MocLog::mApplicationLog->Error("Source file ended early, %s, %llu bytes missing", source.c_str(),
                                           static_cast<unsigned long long>(remaining));
            NotifyError("Failed to read source file to copy");
            ok = false;
            break;
        }
        if (!out.Write(buf, br)) {
            MocLog::mApplicationLog->Error("Failed to write destination file, %s, error %d", destination.c_str(),
                                           errno);
            NotifyError("Failed to write destination file");
            ok = false;
            break;
        }
        remaining -= br;
        // Progress reports bytes copied so far as the file size minus what remains.
        if (progress)
            progress(info.fsize - remaining, info.fsize);
    }
    // The volume file is closed whatever happened, and its result is not checked; only a fully
    // copied file is committed by the rename.
    Vol().Close(in);
    if (ok && !out.Commit()) {
        MocLog::mApplicationLog->Error("Failed to write destination file, %s, error %d", destination.c_str(), errno);
        NotifyError("Failed to write destination file");
        ok = false;
    }
    return ok;
}
