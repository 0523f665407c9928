#pragma once
// Walks a whole volume the way the program's users do (list every folder,
// stat every entry, read every file), with hard bounds so that a hostile
// image can only make it stop early, never run away. Used by the hostile
// image tests and the fuzz target.

#include "fat/MolFatVolume.h"

#include <cstdint>
#include <string>
#include <vector>

namespace FatTest {

struct WalkLimits {
    int maxDepth = 6;
    uint32_t maxEntries = 4096;
    uint64_t maxReadBytes = 8ull << 20;
};

struct WalkStats {
    uint32_t dirs = 0;
    uint32_t files = 0;
    uint32_t entries = 0;
    uint64_t bytesRead = 0;
    uint32_t errors = 0;
    std::vector<std::string> names; // every name reported, for checks on what may appear
};

inline void WalkDir(MolFatVolume& vol, const std::string& path, int depth, const WalkLimits& lim, WalkStats& st)
{
    if (depth > lim.maxDepth) {
        return;
    }
    MolFatVolume::Dir dir;
    if (vol.OpenDir(dir, path) != MolFat::FR_OK) {
        ++st.errors;
        return;
    }
    ++st.dirs;
    std::vector<std::pair<std::string, bool>> children;
    MolFat::FileInfo info;
    while (st.entries < lim.maxEntries) {
        if (vol.ReadDir(dir, info) != MolFat::FR_OK) {
            ++st.errors;
            break;
        }
        if (info.fname.empty()) {
            break;
        }
        ++st.entries;
        st.names.push_back(info.fname);
        children.emplace_back(info.fname, (info.fattrib & MolFat::AM_DIR) != 0);
    }
    vol.CloseDir(dir);
    std::vector<uint8_t> buf(4096);
    for (const auto& [name, isDir] : children) {
        std::string child = (path == "/" ? "/" : path + "/") + name;
        MolFat::FileInfo ci;
        if (vol.Stat(child, ci) != MolFat::FR_OK) {
            ++st.errors;
            continue;
        }
        if (isDir) {
            WalkDir(vol, child, depth + 1, lim, st);
            continue;
        }
        ++st.files;
        MolFatVolume::File f;
        if (vol.Open(f, child, MolFat::FA_READ) != MolFat::FR_OK) {
            ++st.errors;
            continue;
        }
        while (st.bytesRead < lim.maxReadBytes) {
            uint32_t br = 0;
            if (vol.Read(f, buf.data(), static_cast<uint32_t>(buf.size()), br) != MolFat::FR_OK) {
                ++st.errors;
                break;
            }
            if (br == 0) {
                break;
            }
            st.bytesRead += br;
        }
        vol.Close(f);
    }
}

inline WalkStats WalkVolume(MolFatVolume& vol, const WalkLimits& lim = {})
{
    WalkStats st;
    std::string label;
    if (vol.GetLabel(label) != MolFat::FR_OK) {
        ++st.errors;
    }
    uint32_t freeClusters = 0;
    if (vol.GetFree(freeClusters) != MolFat::FR_OK) {
        ++st.errors;
    }
    WalkDir(vol, "/", 0, lim, st);
    return st;
}

} // namespace FatTest
