#pragma once
// Verdicts on a FAT image shared by the FAT tests: what fsck.fat -n found,
// and whether the FAT copies agree. Text results, so a test can show them.

#include "FatTestSupport.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace FatTest {

// What an fsck.fat -n run found wrong: its exit code when not 0 and every
// output line other than its banner and summary; empty when it was clean.
inline std::string FsckProblems(const RunResult& fsck)
{
    std::string problems;
    if (fsck.exitCode != 0) {
        problems = "exit code " + std::to_string(fsck.exitCode) + "\n";
    }
    size_t i = 0;
    while (i < fsck.output.size()) {
        size_t j = fsck.output.find('\n', i);
        if (j == std::string::npos) {
            j = fsck.output.size();
        }
        std::string line = fsck.output.substr(i, j - i);
        i = j + 1;
        if (line.empty() || line.rfind("fsck.fat", 0) == 0 || line.find(" files, ") != std::string::npos) {
            continue;
        }
        problems += line + "\n";
    }
    return problems;
}

// The boot sector fields the checks need, read from the volume at offsetBytes.
struct BootFields {
    uint32_t reserved = 0; // sectors before the first FAT
    uint32_t fatCount = 0;
    uint32_t fatSectors = 0;  // per copy
    uint32_t rootEntries = 0; // FAT12/16
    uint32_t rootCluster = 0; // FAT32, else 0
    uint32_t clusterSectors = 0;
};

inline bool ReadBootFields(const std::vector<uint8_t>& image, uint64_t offsetBytes, BootFields& f)
{
    if (image.size() < offsetBytes + 512) {
        return false;
    }
    const uint8_t* b = image.data() + offsetBytes;
    f.clusterSectors = b[13];
    f.reserved = b[14] | (b[15] << 8);
    f.fatCount = b[16];
    f.rootEntries = b[17] | (b[18] << 8);
    f.fatSectors = b[22] | (b[23] << 8);
    f.rootCluster = 0;
    if (f.fatSectors == 0) {
        f.fatSectors = b[36] | (b[37] << 8) | (b[38] << 16) | (static_cast<uint32_t>(b[39]) << 24);
        f.rootCluster = b[44] | (b[45] << 8) | (b[46] << 16) | (static_cast<uint32_t>(b[47]) << 24);
    }
    return offsetBytes + (static_cast<uint64_t>(f.reserved) + static_cast<uint64_t>(f.fatCount) * f.fatSectors) * 512 <=
           image.size();
}

// Empty when every FAT copy of the volume at offsetBytes of image holds the
// same bytes; otherwise which copy differs.
inline std::string FatCopiesDiffer(const std::vector<uint8_t>& image, uint64_t offsetBytes)
{
    BootFields f;
    if (!ReadBootFields(image, offsetBytes, f)) {
        return "no boot sector, or the FATs do not fit the image";
    }
    const uint8_t* first = image.data() + offsetBytes + static_cast<uint64_t>(f.reserved) * 512;
    const uint64_t fatBytes = static_cast<uint64_t>(f.fatSectors) * 512;
    for (uint32_t i = 1; i < f.fatCount; ++i) {
        if (!std::equal(first, first + fatBytes, first + i * fatBytes)) {
            return "FAT copy " + std::to_string(i) + " differs";
        }
    }
    return {};
}

} // namespace FatTest
