// lumo-vdisk: prepares and inspects the virtual disk image from scripts,
// over the same FAT layer the program uses. Every failure prints one clear
// line on stderr and exits non-zero.

#include "fat/MolFatFileDisk.h"
#include "fat/MolFatTypes.h"
#include "fat/MolFatVolume.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace MolFat;

namespace {

// Command-line tool that dispatches a subcommand word to one handler, which creates, lists, copies
// into or out of, deletes from, makes folders in, labels or describes a FAT disk image. Each
// handler checks its own argument count, opens the image through Image (a file disk registered
// with a volume, then mounted) and turns volume results into messages through Fail and host errno
// values through FailSys. Usage errors return 2 and other failures return 1. ls, get, info and
// label-reading open the image read-only, and the other commands open it writable. create instead
// makes and sizes the host file itself and formats it before anything is mounted.
constexpr const char* kLabel = "MOT-VDISK";
// The default equals kMinFat32SizeMb, so a plain create passes the size check with or without
// --fat32.
constexpr unsigned kDefaultSizeMb = 33;
constexpr unsigned kMaxSizeMb = 256;    // the most the program's disk layer serves
constexpr unsigned kMinFat16SizeMb = 3; // below this only FAT12 fits, which the device side does not serve
// The minimum with --fat32; CmdCreate checks it only after all options are parsed.
constexpr unsigned kMinFat32SizeMb = 33;
// The buffer size for put and get; it fits the uint32_t counts passed to the volume's Read and
// Write.
constexpr uint32_t kChunk = 64 * 1024;

// Returns 2, the usage-error status, so every caller can return its result directly.
int Usage()
{
    std::fprintf(stderr, "usage: lumo-vdisk create IMAGE [--size MB] [--fat32]\n"
                         "       lumo-vdisk ls IMAGE [PATH]\n"
                         "       lumo-vdisk put IMAGE HOSTFILE PATH\n"
                         "       lumo-vdisk get IMAGE PATH HOSTFILE\n"
                         "       lumo-vdisk rm IMAGE PATH\n"
                         "       lumo-vdisk mkdir IMAGE PATH\n"
                         "       lumo-vdisk label IMAGE [NEWLABEL]\n"
                         "       lumo-vdisk info IMAGE\n");
    return 2;
}

// fmt must hold exactly one %s, filled from a, and the result's name and number are appended. For
// example, "cannot list %s" with "/x" prints "lumo-vdisk: cannot list /x: " followed by the name
// and code.
int Fail(const char* fmt, const std::string& a, FResult res)
{
    std::fprintf(stderr, "lumo-vdisk: ");
    std::fprintf(stderr, fmt, a.c_str());
    std::fprintf(stderr, ": %s (%d)\n", ResultName(res), static_cast<int>(res));
    return 1;
}

// err is a parameter rather than read here so callers can capture errno before a close or unlink
// changes it.
int FailSys(const char* what, const std::string& path, int err)
{
    std::fprintf(stderr, "lumo-vdisk: %s %s: %s\n", what, path.c_str(), std::strerror(err));
    return 1;
}

// An image opened and registered with a volume for one command.
struct Image {
    // Declared before vol, so it is built first and destroyed after vol, which is given a pointer
    // to it by Register.
    MolFatFileDisk disk;
    MolFatVolume vol;

    // Returns 0, or the exit status after printing the error, so callers can write `if (int rc =
    // img.Open(...)) return rc;`. Register comes before Mount so the volume has a disk to mount.
    int Open(const std::string& path, bool readOnly)
    {
        int err = 0;
        if (!disk.Open(path, readOnly, 0xFFFFFFFFu, err)) {
            return FailSys("cannot open image", path, err);
        }
        vol.Register(&disk);
        FResult res = vol.Mount();
        if (res != FR_OK) {
            return Fail("no usable FAT volume in %s", path, res);
        }
        return 0;
    }
};

// Trailing slashes are ignored. "a/b/" gives "b", "/x" gives "x" and "b" gives "b", while "/" and
// "" give an empty string.
std::string BaseName(const std::string& path)
{
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) {
        return std::string();
    }
    size_t start = path.find_last_of('/', end);
    return path.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// stat follows symlinks; a missing path or a failed stat counts as not a directory.
bool IsHostDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int CmdCreate(int argc, char** argv)
{
    if (argc < 1) {
        return Usage();
    }
    std::string path = argv[0];
    unsigned sizeMb = kDefaultSizeMb;
    bool fat32 = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fat32") == 0) {
            fat32 = true;
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            char* end = nullptr;
            errno = 0;
            // '-1' wraps to a huge value and fails the range check, and the end-pointer and zero
            // checks reject "", "12x" and "0". A trailing --size with no value falls through to
            // Usage.
            unsigned long v = std::strtoul(argv[++i], &end, 10);
            if (errno != 0 || end == argv[i] || *end != '\0' || v == 0 || v > kMaxSizeMb) {
                std::fprintf(stderr, "lumo-vdisk: --size must be a whole number of MB from 1 to %u\n", kMaxSizeMb);
                return 2;
            }
            sizeMb = static_cast<unsigned>(v);
        } else {
            return Usage();
        }
    }
    // For example, --size 16 --fat32 is refused here because 16 is below 33, while --size 16 alone
    // goes on to Mkfs.
    unsigned minMb = fat32 ? kMinFat32SizeMb : kMinFat16SizeMb;
    if (sizeMb < minMb) {
        std::fprintf(stderr, "lumo-vdisk: a %s image needs at least %u MB\n", fat32 ? "FAT32" : "FAT16", minMb);
        return 2;
    }
    // O_EXCL makes create refuse an existing image instead of truncating it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) {
            std::fprintf(stderr, "lumo-vdisk: %s already exists; remove it first\n", path.c_str());
            return 1;
        }
        return FailSys("cannot create", path, errno);
    }
    // Extends the new empty file with zero bytes to exactly sizeMb MiB, so 33 gives 34603008
    // bytes.
    int rc = ::ftruncate(fd, static_cast<off_t>(sizeMb) * 1024 * 1024);
    // Saved before close, which may change errno.
    int err = errno;
    ::close(fd);
    // The partial file is removed so a retry is not stopped by O_EXCL.
    if (rc != 0) {
        ::unlink(path.c_str());
        return FailSys("cannot size", path, err);
    }
    MolFatFileDisk disk;
    if (!disk.Open(path, false, 0xFFFFFFFFu, err)) {
        ::unlink(path.c_str());
        return FailSys("cannot open image", path, err);
    }
    MolFatVolume vol;
    vol.Register(&disk);
    MkfsParam param;
    // Without --fat32 the choice is passed to Mkfs as FM_ANY, so the summary reads the type back
    // from the volume.
    param.fmt = fat32 ? FM_FAT32 : FM_ANY;
    FResult res = vol.Mkfs(param);
    if (res == FR_OK) {
        res = vol.SetLabel(kLabel);
    }
    // A format or label failure closes the disk and then removes the image, so no unformatted file
    // is left.
    if (res != FR_OK) {
        disk.Close();
        ::unlink(path.c_str());
        return Fail("cannot format %s", path, res);
    }
    std::printf("%s: %u MB, %s, label %s\n", path.c_str(), sizeMb,
                vol.GetFatType() == FatType::Fat32 ? "FAT32" : "FAT16", kLabel);
    return 0;
}

// Each line shows d or -, the size (0 for folders), a UTC timestamp and the name.
int CmdLs(int argc, char** argv)
{
    if (argc < 1 || argc > 2) {
        return Usage();
    }
    Image img;
    if (int rc = img.Open(argv[0], true)) {
        return rc;
    }
    std::string path = argc == 2 ? argv[1] : "/";
    FileInfo info;
    MolFatVolume::Dir dir;
    FResult res = img.vol.OpenDir(dir, path);
    // When OpenDir gives FR_NO_PATH but Stat finds a non-directory, the path is listed as that one
    // file; any other OpenDir error is reported below.
    if (res == FR_NO_PATH && img.vol.Stat(path, info) == FR_OK && !(info.fattrib & AM_DIR)) {
        // A file: list just that one.
        res = FR_OK;
        // gmtime_r breaks the Unix time down without a local zone, so times print as UTC.
        int64_t t = FatStampToUnix(info.fdate, info.ftime);
        struct tm tmv {};
        time_t tt = static_cast<time_t>(t);
        gmtime_r(&tt, &tmv);
        std::printf("-  %10" PRIu32 "  %04d-%02d-%02d %02d:%02d:%02d  %s\n", info.fsize, tmv.tm_year + 1900,
                    tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, info.fname.c_str());
        return 0;
    }
    if (res != FR_OK) {
        return Fail("cannot list %s", path, res);
    }
    for (;;) {
        res = img.vol.ReadDir(dir, info);
        if (res != FR_OK) {
            return Fail("cannot list %s", path, res);
        }
        // An empty name from ReadDir ends the listing.
        if (info.fname.empty()) {
            break;
        }
        int64_t t = FatStampToUnix(info.fdate, info.ftime);
        struct tm tmv {};
        time_t tt = static_cast<time_t>(t);
        gmtime_r(&tt, &tmv);
        std::printf("%c  %10" PRIu32 "  %04d-%02d-%02d %02d:%02d:%02d  %s\n", (info.fattrib & AM_DIR) ? 'd' : '-',
                    (info.fattrib & AM_DIR) ? 0 : info.fsize, tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
                    tmv.tm_hour, tmv.tm_min, tmv.tm_sec, info.fname.c_str());
    }
    img.vol.CloseDir(dir);
    return 0;
}

// If PATH is empty, ends in '/' or names an existing folder, the host file's base name is
// appended. For example, put IMG ./a/b.txt /docs writes /docs/b.txt when /docs is a folder.
int CmdPut(int argc, char** argv)
{
    if (argc != 3) {
        return Usage();
    }
    std::string host = argv[1];
    std::string dest = argv[2];
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return FailSys("cannot open", host, errno);
    }
    struct stat st {};
    // Only regular files are accepted, so st_size is a real length for the space check below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        std::fprintf(stderr, "lumo-vdisk: %s is not a regular file\n", host.c_str());
        return 1;
    }
    Image img;
    if (int rc = img.Open(argv[0], false)) {
        ::close(fd);
        return rc;
    }
    FileInfo info;
    if (dest.empty() || dest.back() == '/' || (img.vol.Stat(dest, info) == FR_OK && (info.fattrib & AM_DIR))) {
        dest += (dest.empty() || dest.back() == '/' ? "" : "/") + BaseName(host);
    }
    uint32_t freeClusters = 0;
    FResult res = img.vol.GetFree(freeClusters);
    if (res != FR_OK) {
        ::close(fd);
        return Fail("cannot read the free space of %s", argv[0], res);
    }
    // For example, 1000 free clusters of 4 sectors give 4000 * SectorSize bytes.
    uint64_t freeBytes = static_cast<uint64_t>(freeClusters) * img.vol.SectorsPerCluster() * SectorSize;
    // Files over 0xFFFFFFFF bytes cannot have a 32-bit FAT size, and files larger than the free
    // space are refused before anything is created in the image.
    if (static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull || static_cast<uint64_t>(st.st_size) > freeBytes) {
        ::close(fd);
        std::fprintf(stderr, "lumo-vdisk: %s (%lld bytes) does not fit: %" PRIu64 " bytes free\n", host.c_str(),
                     static_cast<long long>(st.st_size), freeBytes);
        return 1;
    }
    MolFatVolume::File file;
    // FA_CREATE_ALWAYS replaces a file already at dest.
    res = img.vol.Open(file, dest, FA_WRITE | FA_CREATE_ALWAYS);
    if (res != FR_OK) {
        ::close(fd);
        return Fail("cannot create %s", dest, res);
    }
    std::vector<uint8_t> buf(kChunk);
    int rc = 0;
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        // A read cut short by a signal is retried.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            rc = FailSys("cannot read", host, errno);
            break;
        }
        if (n == 0) {
            break;
        }
        uint32_t bw = 0;
        res = img.vol.Write(file, buf.data(), static_cast<uint32_t>(n), bw);
        if (res != FR_OK) {
            rc = Fail("cannot write %s", dest, res);
            break;
        }
        // A short count that still comes with FR_OK is treated as a full disk.
        if (bw < static_cast<uint32_t>(n)) {
            std::fprintf(stderr, "lumo-vdisk: The virtual disk is full\n");
            rc = 1;
            break;
        }
    }
    ::close(fd);
    // Close runs even after a failure, so the handle is released before the Unlink below. Its
    // error is reported only if nothing failed earlier.
    res = img.vol.Close(file);
    if (rc == 0 && res != FR_OK) {
        rc = Fail("cannot close %s", dest, res);
    }
    if (rc != 0) {
        img.vol.Unlink(dest); // no half-written file stays behind
    }
    return rc;
}

// Data goes to a temporary file next to the target and replaces the target by rename only after a
// complete copy, so a failed get leaves any existing host file as it was.
int CmdGet(int argc, char** argv)
{
    if (argc != 3) {
        return Usage();
    }
    std::string src = argv[1];
    std::string host = argv[2];
    Image img;
    if (int rc = img.Open(argv[0], true)) {
        return rc;
    }
    FileInfo info;
    FResult res = img.vol.Stat(src, info);
    if (res != FR_OK) {
        return Fail("cannot find %s", src, res);
    }
    if (IsHostDirectory(host)) {
        // The volume's name becomes a host path component: it was checked by
        // the layer to be one valid component, never "." or ".." or with "/".
        host += "/" + info.fname;
    }
    MolFatVolume::File file;
    res = img.vol.Open(file, src, FA_READ);
    if (res != FR_OK) {
        return Fail("cannot open %s", src, res);
    }
    // mkostemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy;
    // tmp is reloaded with the chosen name afterwards.
    std::string tmp = host + ".lumo-vdisk-XXXXXX";
    std::vector<char> tmpl(tmp.begin(), tmp.end());
    tmpl.push_back('\0');
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        return FailSys("cannot create a file next to", host, errno);
    }
    tmp = tmpl.data();
    std::vector<uint8_t> buf(kChunk);
    int rc = 0;
    uint64_t total = 0;
    for (;;) {
        uint32_t br = 0;
        res = img.vol.Read(file, buf.data(), kChunk, br);
        if (res != FR_OK) {
            rc = Fail("cannot read %s", src, res);
            break;
        }
        if (br == 0) {
            break;
        }
        size_t done = 0;
        // write may accept only part of the chunk, so the loop runs until all br bytes are out;
        // EINTR is retried and any other short result stops the copy.
        while (done < br) {
            ssize_t n = ::write(fd, buf.data() + done, br - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                rc = FailSys("cannot write", tmp, errno);
                break;
            }
            done += static_cast<size_t>(n);
        }
        if (rc != 0) {
            break;
        }
        total += br;
    }
    img.vol.Close(file);
    // An early end without an error still fails, because the copied count must equal the size Stat
    // reported.
    if (rc == 0 && total != info.fsize) {
        std::fprintf(stderr, "lumo-vdisk: %s ended after %" PRIu64 " of %" PRIu32 " bytes\n", src.c_str(), total,
                     info.fsize);
        rc = 1;
    }
    // mkostemp creates the file with mode 0600, and this sets 0644. Each later step records an
    // error only if none came before, so the first failure is the one printed.
    if (::fchmod(fd, 0644) != 0 && rc == 0) {
        rc = FailSys("cannot set the mode of", tmp, errno);
    }
    if (::close(fd) != 0 && rc == 0) {
        rc = FailSys("cannot write", tmp, errno);
    }
    // rename runs only after a complete copy and a successful close.
    if (rc == 0 && ::rename(tmp.c_str(), host.c_str()) != 0) {
        rc = FailSys("cannot rename to", host, errno);
    }
    if (rc != 0) {
        ::unlink(tmp.c_str());
    }
    return rc;
}

// FR_DENIED gets a message naming the cases the tool gives for it; other results go through Fail.
int CmdRm(int argc, char** argv)
{
    if (argc != 2) {
        return Usage();
    }
    Image img;
    if (int rc = img.Open(argv[0], false)) {
        return rc;
    }
    FResult res = img.vol.Unlink(argv[1]);
    if (res == FR_DENIED) {
        std::fprintf(stderr, "lumo-vdisk: cannot remove %s: the folder is not empty or the file is read-only\n",
                     argv[1]);
        return 1;
    }
    return res == FR_OK ? 0 : Fail("cannot remove %s", argv[1], res);
}

int CmdMkdir(int argc, char** argv)
{
    if (argc != 2) {
        return Usage();
    }
    Image img;
    if (int rc = img.Open(argv[0], false)) {
        return rc;
    }
    FResult res = img.vol.Mkdir(argv[1]);
    return res == FR_OK ? 0 : Fail("cannot create folder %s", argv[1], res);
}

// With only IMAGE it opens read-only and prints the label; with NEWLABEL it opens writable and
// sets it.
int CmdLabel(int argc, char** argv)
{
    if (argc < 1 || argc > 2) {
        return Usage();
    }
    Image img;
    if (int rc = img.Open(argv[0], argc == 1)) {
        return rc;
    }
    if (argc == 1) {
        std::string label;
        FResult res = img.vol.GetLabel(label);
        if (res != FR_OK) {
            return Fail("cannot read the label of %s", argv[0], res);
        }
        std::printf("%s\n", label.c_str());
        return 0;
    }
    FResult res = img.vol.SetLabel(argv[1]);
    return res == FR_OK ? 0 : Fail("cannot set label %s", argv[1], res);
}

// GetLabel also yields the volume serial, printed as two hex halves, so 0x1234ABCD shows as
// 1234-ABCD.
int CmdInfo(int argc, char** argv)
{
    if (argc != 1) {
        return Usage();
    }
    Image img;
    if (int rc = img.Open(argv[0], true)) {
        return rc;
    }
    std::string label;
    uint32_t serial = 0;
    FResult res = img.vol.GetLabel(label, &serial);
    uint32_t freeClusters = 0;
    if (res == FR_OK) {
        res = img.vol.GetFree(freeClusters);
    }
    if (res != FR_OK) {
        return Fail("cannot read %s", argv[0], res);
    }
    const MolFatVolume& v = img.vol;
    uint64_t clusterBytes = static_cast<uint64_t>(v.SectorsPerCluster()) * SectorSize;
    std::printf("image:          %s\n", argv[0]);
    std::printf("disk sectors:   %" PRIu32 "\n", img.disk.SectorCount());
    std::printf("volume start:   sector %" PRIu32 " (byte %" PRIu64 ")\n", v.VolumeStartSector(),
                static_cast<uint64_t>(v.VolumeStartSector()) * SectorSize);
    std::printf("volume sectors: %" PRIu32 "\n", v.VolumeSectorCount());
    std::printf("type:           FAT%d\n", static_cast<int>(v.GetFatType()));
    std::printf("FAT copies:     %" PRIu32 "\n", v.FatCount());
    std::printf("cluster size:   %" PRIu64 " bytes\n", clusterBytes);
    std::printf("clusters:       %" PRIu32 "\n", v.ClusterCount());
    // freeClusters is widened to 64 bits by clusterBytes before the multiply.
    std::printf("free:           %" PRIu64 " bytes\n", freeClusters * clusterBytes);
    std::printf("label:          %s\n", label.c_str());
    std::printf("serial:         %04X-%04X\n", serial >> 16, serial & 0xFFFF);
    return 0;
}

} // namespace

// argv[1] picks the command, and its handler gets the rest, with the image path first. Fewer than
// three arguments or an unknown word prints usage and returns 2.
int main(int argc, char** argv)
{
    if (argc < 3) {
        return Usage();
    }
    std::string cmd = argv[1];
    int n = argc - 2;
    char** a = argv + 2;
    if (cmd == "create")
        return CmdCreate(n, a);
    if (cmd == "ls")
        return CmdLs(n, a);
    if (cmd == "put")
        return CmdPut(n, a);
    if (cmd == "get")
        return CmdGet(n, a);
    if (cmd == "rm")
        return CmdRm(n, a);
    if (cmd == "mkdir")
        return CmdMkdir(n, a);
    if (cmd == "label")
        return CmdLabel(n, a);
    if (cmd == "info")
        return CmdInfo(n, a);
    return Usage();
}
