#pragma once
// The storage-mode drive: the "RPI-RP2" USB drive the device presents after
// RebootToUsbStorage, as a desktop would mount it, under the device root.
//
// Mount: creates DIR/media/<user>/RPI-RP2 with an INFO_UF2.TXT, starts
// watching it, and then publishes the mount in DIR/proc/self/mountinfo, a
// file in the format of Linux's /proc/self/mountinfo whose paths are
// relative to DIR as if DIR were "/":
//
//   1 0 0:1 / / rw,relatime shared:1 - rootfs rootfs rw
//   <id> 1 8:<n> / /media/<user>/RPI-RP2 rw,nosuid,nodev,relatime shared:<id> - vfat /dev/sdb1 rw,...
//
// <id> rises with every mount, so a client can tell a new mount from an
// earlier one. Spaces, tabs, line breaks and backslashes in the mount point
// are written as \040, \011, \012 and \134, as the kernel writes them. The
// drive's line is there exactly while it is mounted; the root line stays
// until the drive object goes. A folder RPI-RP2 that was already there is
// mounted over (and left in place afterwards); a plain folder of that name
// never appears in the record.
//
// WaitForFile returns the bytes of lumo.uf2 once a writer has closed it (or
// renamed it into the drive); other files are logged and left alone.
// Unmount removes the record line, the files and the folders it made.
//
// Threads: one owner (the simulator's restart thread).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumosim {

class StorageDrive {
public:
    using LogFn = std::function<void(const std::string& line)>;

    // `user` empty: the name of the password entry of the real user id.
    StorageDrive(std::string root, std::string user, LogFn log);
    ~StorageDrive();
    StorageDrive(const StorageDrive&) = delete;
    StorageDrive& operator=(const StorageDrive&) = delete;

    bool Mount(std::string* error);
    // Waits for lumo.uf2 to be written and closed while keepWaiting()
    // holds (asked every 100 ms); true with its bytes (at most 8 MiB read).
    bool WaitForFile(std::vector<uint8_t>& bytes, const std::function<bool()>& keepWaiting);
    void Unmount();

    std::string Path() const { return mDrive; } // DIR/media/<user>/RPI-RP2
    static std::string MountInfoPath(const std::string& root);
    static std::string UserName(); // getpwuid(getuid())->pw_name, "user" when there is none

private:
    void WriteMountInfo(bool withDrive);
    void Log(const std::string& line);

    const std::string mRoot;
    const std::string mUser;
    const LogFn mLog;
    std::string mDrive;
    bool mMounted = false;
    bool mMadeDrive = false;    // the RPI-RP2 folder was made by Mount
    bool mMadeMountInfo = false; // the record file was made by Mount
    std::vector<std::string> mMadeFolders; // parents made by Mount, deepest last
    int mWatch = -1;   // inotify descriptor
    uint32_t mMountId = 0;
};

} // namespace lumosim
