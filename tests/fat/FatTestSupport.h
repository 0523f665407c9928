#pragma once
// Helpers shared by the FAT tests (besides the shared temporary folders and
// file helpers): running the independent reference tools (dosfstools, mtools,
// sfdisk) without a shell, and building reference images.

#include "TestSupport.h"
#include "fat/MolFatTypes.h"
#include "fat/MolFatVolume.h"

#include <cstdint>
#include <string>
#include <vector>

namespace FatTest {

using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteFile;

struct RunResult {
    int exitCode = -1;
    std::string output; // stdout and stderr together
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

// Writes data to a new (or emptied) file at path on a mounted volume; the
// first failure of open, write and close.
MolFat::FResult PutFile(MolFatVolume& vol, const std::string& path, const std::vector<uint8_t>& data);

// A sparse file of the given size.
bool MakeSparseFile(const std::string& path, uint64_t bytes);
std::vector<uint8_t> Pattern(size_t size, uint32_t seed);

} // namespace FatTest
