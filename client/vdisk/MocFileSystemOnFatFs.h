#pragma once
// MotFileSystemI over the FAT volume of the host view (MocFatFsDiskIo's
// volume), addressed with absolute paths from the root "/". It also carries
// the two copies between host and image, with their size and free-space
// rules. Failures are logged and shown as Error notifications of 4000 ms;
// a status query for a path that does not exist stays silent.
//
// Names read from the volume become host path components only when they are
// one valid component; copying out goes through a temporary file in the
// destination folder and a rename, so a failed copy leaves no partial file.
//
// UI thread only (the FAT volume has no lock of its own).

#include "MotFileSystemI.h"

#include <functional>

class MocFileSystemOnFatFs : public MotFileSystemI {
public:
    static constexpr const char* FsRoot = "/";
    static constexpr const char* FsRootAlt = "/";
    // The largest host file copied into the image (10 MiB).
    static constexpr uint64_t MaxCopySize = 10485760;
    // Bytes moved per read and write while copying.
    static constexpr uint32_t CopyChunk = 1024;
    static constexpr int NotificationMs = 4000;

    bool ParsePathFileName(const std::string& path, std::string& folder, std::string& fileName) override;
    std::string GetFullPath(const std::string& path) override;
    bool IsDirectory(const std::string& path) override;
    bool IsDirectoryCanBeOpened(const std::string& path) override;
    bool IsDirectoryExist(const std::string& path) override;
    bool CreateDirectory_(const std::string& path) override;
    bool DeleteDirectory(const std::string& path) override;
    void ScanDirectory(const std::string& path, const ScanCallback& callback) override;
    bool IsFileExist(const std::string& path) override;
    bool GetFileInfo(const std::string& path, uint64_t& size, int64_t& modified) override;
    bool RemoveFile(const std::string& path) override;
    bool CopyFileToHere(const std::string& source, const std::string& destination) override;
    bool CopyFileFromHere(const std::string& source, const std::string& destination) override;

    // The same copies, reporting (bytes copied, bytes in all) after every
    // chunk, on the copying thread (the copy runner's worker).
    using Progress = std::function<void(uint64_t done, uint64_t total)>;
    bool CopyFileToHere(const std::string& source, const std::string& destination, const Progress& progress);
    bool CopyFileFromHere(const std::string& source, const std::string& destination, const Progress& progress);
};
