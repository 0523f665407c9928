#pragma once
// Helpers shared by the FAT tests: private temporary folders, running the
// independent reference tools (dosfstools, mtools, sfdisk) without a shell,
// and building reference images.

#include "fat/MolFatTypes.h"
#include "fat/MolFatVolume.h"

#include <cstdint>
#include <string>
#include <vector>

namespace FatTest {

// A folder of its own under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return mPath; }
    std::string File(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

struct RunResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

// Finds a program on PATH or in /usr/sbin and /sbin (fsck.fat, mkfs.fat, sfdisk).
std::string FindTool(const std::string& name);

// Runs argv[0] (found with FindTool) with the given extra environment entries.
RunResult RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// mtools on IMAGE@@offset, with a private configuration, UTF-8 names and the
// geometry check off. home is a folder for mtools' own files.
RunResult Mtools(const std::string& tool, const std::string& home, const std::string& image, uint64_t offsetBytes,
                 const std::vector<std::string>& args);

// fsck.fat -n on the volume at offsetSectors inside image (copied out first).
RunResult FsckVolume(const std::string& image, uint32_t offsetSectors, const std::string& scratchDir);

std::vector<uint8_t> ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& data);
// A sparse file of the given size.
bool MakeSparseFile(const std::string& path, uint64_t bytes);
std::vector<uint8_t> Pattern(size_t size, uint32_t seed);

}  // namespace FatTest
