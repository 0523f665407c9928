/*
 * Keeps an in-memory tree of folders and files, keyed by absolute path, behind MotFileSystemI, so
 * the dialog tests can run without a disk. The interface methods pass each path through Normal
 * first, so "docs", "/docs" and "docs/" all name the same node. A folder's children are found by
 * checking which keys have it as their Parent. Two instances joined through host act as the two
 * sides of a copy: CopyFileToHere takes the size from host, CopyFileFromHere adds the file to
 * host, and the created, removed and copies counters record the changes made through the
 * interface.
 */
#pragma once
// A small in-memory MotFileSystemI for the file picker and virtual disk
// dialog tests: absolute paths from "/", folders and files with a size and a
// time, and counters of the changes made through it. Copies move the size
// from one instance to another (CopyFileToHere reads the source from `host`).

#include "MotFileSystemI.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace VdiskTest {

class MemoryFileSystem : public MotFileSystemI {
public:
    // Only the folder flag, size and time are kept; a file has no contents, so a copy carries just
    // its size.
    struct Node {
        bool dir = false;
        uint64_t size = 0;
        int64_t modified = 0;
    };

    // The root exists from the start, so a top-level folder's Parent check in CreateDirectory_
    // finds "/" as a directory.
    MemoryFileSystem() { nodes["/"] = Node{true, 0, 0}; }

    // AddDir and AddFile store the key as given, so callers must pass normal form ("/a/b", with no
    // trailing slash); otherwise the lookups through Normal never find the node.
    void AddDir(const std::string& path) { nodes[path] = Node{true, 0, 0}; }
    void AddFile(const std::string& path, uint64_t size, int64_t modified = 0)
    {
        nodes[path] = Node{false, size, modified};
    }
    bool Has(const std::string& path) const { return nodes.count(Normal(path)) > 0; }
    uint64_t SizeOf(const std::string& path) const
    {
        auto it = nodes.find(Normal(path));
        return it == nodes.end() ? 0 : it->second.size;
    }

    // For example, "docs/" becomes "/docs/" and then "/docs", and "///" shrinks to "/" because the
    // loop stops at one character.
    static std::string Normal(const std::string& path)
    {
        if (path.empty() || path == ".") {
            return "/";
        }
        std::string full = path[0] == '/' ? path : "/" + path;
        while (full.size() > 1 && full.back() == '/') {
            full.pop_back();
        }
        return full;
    }
    // For example, "/a/b" gives "/a", while "/a" (slash at 0) and "a" (no slash) both give "/".
    static std::string Parent(const std::string& path)
    {
        const size_t slash = path.rfind('/');
        return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }

    // A path naming an existing folder returns it unchanged as the folder, with an empty file
    // name. Any other path, existing or not, is split at its last slash after normalising, so
    // "docs/a.txt" gives "/docs" and "a.txt".
    bool ParsePathFileName(const std::string& path, std::string& folder, std::string& fileName) override
    {
        folder.clear();
        fileName.clear();
        if (path.empty()) {
            return false;
        }
        if (IsDirectory(path)) {
            folder = path;
            return true;
        }
        const std::string full = Normal(path);
        folder = Parent(full);
        fileName = full.substr(full.rfind('/') + 1);
        return true;
    }
    std::string GetFullPath(const std::string& path) override { return Normal(path); }
    bool IsDirectory(const std::string& path) override
    {
        auto it = nodes.find(Normal(path));
        return it != nodes.end() && it->second.dir;
    }
    bool IsDirectoryCanBeOpened(const std::string& path) override { return IsDirectory(path); }
    bool IsDirectoryExist(const std::string& path) override { return IsDirectory(path); }
    bool CreateDirectory_(const std::string& path) override
    {
        const std::string full = Normal(path);
        if (nodes.count(full) || !IsDirectory(Parent(full))) {
            return false;
        }
        ++created;
        AddDir(full);
        return true;
    }
    bool DeleteDirectory(const std::string& path) override { return RemoveFile(path); }
    // ".." always comes first, even for the root or a folder that does not exist. Direct children
    // then follow in std::map key order, and the link flag is always false.
    void ScanDirectory(const std::string& path, const ScanCallback& callback) override
    {
        const std::string dir = Normal(path);
        callback(dir, "..", ContentType::Directory, false);
        for (const auto& [p, node] : nodes) {
            if (p != "/" && Parent(p) == dir) {
                callback(dir, p.substr(p.rfind('/') + 1),
                         node.dir ? ContentType::Directory : ContentType::RegularFile, false);
            }
        }
    }
    bool IsFileExist(const std::string& path) override { return Has(path); }
    bool GetFileInfo(const std::string& path, uint64_t& size, int64_t& modified) override
    {
        auto it = nodes.find(Normal(path));
        if (it == nodes.end()) {
            return false;
        }
        size = it->second.size;
        modified = it->second.modified;
        return true;
    }
    // This serves both files and folders, which is why DeleteDirectory just calls it. It refuses
    // the root, a missing path, and any node that still has a direct child.
    bool RemoveFile(const std::string& path) override
    {
        const std::string full = Normal(path);
        if (full == "/" || !nodes.count(full)) {
            return false;
        }
        for (const auto& [p, node] : nodes) {
            if (p != "/" && Parent(p) == full) {
                return false; // a folder that still holds entries
            }
        }
        ++removed;
        nodes.erase(full);
        return true;
    }
    // The destination is overwritten if it exists and gets modified time 0; the call fails when no
    // host is set or the host lacks the source.
    bool CopyFileToHere(const std::string& source, const std::string& destination) override
    {
        if (!host || !host->Has(source)) {
            return false;
        }
        ++copies;
        AddFile(Normal(destination), host->SizeOf(source));
        return true;
    }
    bool CopyFileFromHere(const std::string& source, const std::string& destination) override
    {
        if (!host || !Has(source)) {
            return false;
        }
        ++copies;
        host->AddFile(Normal(destination), SizeOf(source));
        return true;
    }

    // Every key is an absolute path in normal form, with "/" itself always present.
    std::map<std::string, Node> nodes;
    std::shared_ptr<MemoryFileSystem> host; // the other side of the copies
    int created = 0;
    int removed = 0;
    int copies = 0;
};

} // namespace VdiskTest
