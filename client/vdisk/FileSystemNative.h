#pragma once
// MotFileSystemI over the host's file system. Every failure of an underlying
// call ends in false, an empty text or a short listing; nothing is reported
// and nothing throws.

#include "MotFileSystemI.h"

class FileSystemNative : public MotFileSystemI {
public:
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
    // An ordinary file copy that fails when the destination exists.
    bool CopyFileToHere(const std::string& source, const std::string& destination) override;
    bool CopyFileFromHere(const std::string& source, const std::string& destination) override;
};
