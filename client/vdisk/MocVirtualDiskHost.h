#pragma once
// The host view of the virtual disk image: the FAT volume inside "vdisk.img"
// opened through the disk-I/O layer (MocFatFsDiskIo::s_instance), so the
// file-system interface and the virtual disk dialog can list, copy and delete
// files in it. It verifies the image and, when the image is missing or
// unusable, keeps the old file as "vdisk.img.bak" and makes a new one.
//
// All functions run on the UI thread. The device side (MocVirtualDisk::Lumo)
// opens the same file through its own stream; the two are never used at once.

#include "MotFileSystemI.h"

#include <cstdint>
#include <memory>
#include <string>

namespace MocVirtualDisk::Host {

class DiskImage {
public:
    // The size of the images the program creates.
    static constexpr uint32_t DefaultSizeMb = 33;
    // Verification accepts 1 MiB to 1 GiB in whole MiB; the disk-I/O layer
    // serves at most 256 MiB, so larger images are refused at verification.
    static constexpr uint64_t MaxVerifiedBytes = 1073741824ull;
    static constexpr uint32_t MaxServedMb = 256;

    // ForceOpen(ImagePath(), 33).
    static bool ForceOpen();
    // Opens the host view, verifying the image and, when needed, keeping the
    // old file as path + ".bak" and creating and formatting a new one.
    static bool ForceOpen(const std::string& path, uint32_t sizeMb);
    // Opens and checks an existing image; retry tells whether another attempt could help.
    static bool OpenAndVerify(const std::string& path, bool& retry);
    // Stream closed, volume unregistered, volume object cleared. Safe when nothing is open.
    static void Close();
    static bool IsOpened();
    static bool CreateBlankDiskImage(const std::string& path, uint32_t sizeMb);

    // The image path: set by MocVirtualDisk::Initialize; until then "vdisk.img"
    // in the preference folder.
    static std::string ImagePath();
    static void SetImagePath(const std::string& path);
};

class FileSystem {
public:
    // The shared file-system interface over the host view's FAT volume,
    // created on first request and kept until exit.
    static std::shared_ptr<MotFileSystemI> GetInstance();
};

} // namespace MocVirtualDisk::Host
