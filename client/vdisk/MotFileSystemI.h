#pragma once
// The file-system interface through which the file picker browses either the
// host's file system (FileSystemNative) or the FAT volume inside the virtual
// disk image (MocFileSystemOnFatFs). All paths are UTF-8 text. Both
// implementations are used on the UI thread only.

#include <cstdint>
#include <functional>
#include <string>

class MotFileSystemI {
public:
    enum class ContentType : uint8_t {
        Directory = 0,
        RegularFile = 1,
        LinkToOther = 2, // a symbolic link whose target is neither, or does not exist
    };

    // (directory path, entry name, kind, is-symbolic-link)
    using ScanCallback =
        std::function<void(const std::string& dirPath, const std::string& name, ContentType type, bool isSymLink)>;

    static constexpr const char* PathSeparatorS = "/";

    virtual ~MotFileSystemI() = default;

    // Splits a path into folder and file name.
    virtual bool ParsePathFileName(const std::string& path, std::string& folder, std::string& fileName) = 0;
    // The absolute form of a path (empty when it cannot be formed).
    virtual std::string GetFullPath(const std::string& path) = 0;
    virtual bool IsDirectory(const std::string& path) = 0;
    virtual bool IsDirectoryCanBeOpened(const std::string& path) = 0;
    virtual bool IsDirectoryExist(const std::string& path) = 0;
    virtual bool CreateDirectory_(const std::string& path) = 0;
    virtual bool DeleteDirectory(const std::string& path) = 0;
    // Calls back ".." first, then once per entry.
    virtual void ScanDirectory(const std::string& path, const ScanCallback& callback) = 0;
    // Anything exists at the path.
    virtual bool IsFileExist(const std::string& path) = 0;
    // Size in bytes and modification time in seconds since 1970-01-01 UTC.
    virtual bool GetFileInfo(const std::string& path, uint64_t& size, int64_t& modified) = 0;
    virtual bool RemoveFile(const std::string& path) = 0;
    // Copies a host file into this file system.
    virtual bool CopyFileToHere(const std::string& source, const std::string& destination) = 0;
    // Copies a file of this file system to the host.
    virtual bool CopyFileFromHere(const std::string& source, const std::string& destination) = 0;
};
