// Copy speed into and out of the virtual disk image: one 10 MiB file and
// 1,000 small files, through the program's own path (MocFileSystemOnFatFs
// over the locked image stream, 1 KiB chunks), through the FAT layer directly
// as lumo-vdisk uses it (64 KiB chunks), and through mcopy on an identical
// image, in the same run on the same machine. Each figure is the median of
// the runs; every copy is checked byte for byte before it counts.
//
//   build/<dir>/bench/vdisk/VdiskCopyBench [runs] [small file bytes]

#include "MocFatFsDiskIo.h"
#include "MocFileSystemOnFatFs.h"
#include "MocLog.h"
#include "MocSettings.h"
#include "MocVirtualDiskHost.h"
#include "fat/MolFatFileDisk.h"
#include "fat/MolFatVolume.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Measures copy speed into and out of a FAT disk image along three paths and prints a table of MiB
// per second. main builds one scratch folder holding a 10 MiB pattern file, kSmallCount small
// pattern files and an empty mtools config. For each volume type and run it makes one base image,
// then gives each path its own byte-identical copy of it. Each path times four copies (big in, big
// out, small in, small out) and then checks every copied-out file against the data kept in the
// Workload. The shared out folder is emptied before each path, so leftover files from one path
// cannot pass another path's check.
extern char** environ;

namespace fs = std::filesystem;
using namespace MolFat;
using Clock = std::chrono::steady_clock;

namespace {

// 10 MiB exactly (10 × 1048576), so bigMb below is 10.0.
constexpr uint64_t kBigBytes = 10485760;
constexpr int kSmallCount = 1000;
// Byte offset of the volume inside the image, passed to mtools after "@@" so mcopy and mmd address
// the same volume the other two paths use.
constexpr uint64_t kVolumeOffset = 32256;

// Fills the buffer with xorshift32 output, one low byte per step. The seed is multiplied by an odd
// constant, so different seeds start from different states: 1 for the big file, i + 2 for the
// small ones.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> v(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return v;
}

// Any open or write failure ends the benchmark. An empty vector skips fwrite, so an empty file
// such as mtoolsrc is still created.
void WriteFile(const std::string& path, const std::vector<uint8_t>& data)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (!data.empty() && std::fwrite(data.data(), 1, data.size(), f) != data.size())) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

// Returns an empty vector when the file cannot be opened. Every expected file has at least one
// byte, so a missing output always fails the comparison in VerifyOut.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::vector<uint8_t> data;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        return data;
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
        data.insert(data.end(), buf, buf + n);
    }
    std::fclose(f);
    return data;
}

// Returns the first executable match in a fixed list of folders, otherwise the bare name.
// posix_spawn does not search PATH, so a bare name is looked up relative to the working directory.
std::string FindTool(const std::string& name)
{
    for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin", "/usr/local/bin"}) {
        std::string p = std::string(dir) + "/" + name;
        if (::access(p.c_str(), X_OK) == 0) {
            return p;
        }
    }
    return name;
}

// Runs a program without a shell; exits the benchmark on failure.
void Spawn(std::vector<std::string> argv, const std::string& home)
{
    // argv is taken by value, so rewriting argv[0] and taking pointers into its strings touches
    // only this copy, which outlives the spawn.
    argv[0] = FindTool(argv[0]);
    std::vector<char*> cargv;
    for (auto& a : argv) {
        cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);
    // The child gets only this environment: HOME and MTOOLSRC point into the scratch folder, where
    // mtoolsrc is empty, so no user mtools config is read.
    std::vector<std::string> env = {"MTOOLS_SKIP_CHECK=1", "MTOOLSRC=" + home + "/mtoolsrc", "HOME=" + home,
                                    "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
    std::vector<char*> cenv;
    for (auto& e : env) {
        cenv.push_back(e.data());
    }
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to /dev/null so the tools' output does not mix with the table; standard
    // error stays visible.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, cargv.data(), cenv.data()) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0].c_str());
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal or exiting non-zero ends the benchmark, so a failed copy never
    // produces a rate.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0].c_str());
        std::exit(1);
    }
}

double Seconds(const std::function<void()>& fn)
{
    auto t0 = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::exit(1);
    }
}

struct Times {
    // Seconds per copy direction for one run of one path; main turns these into rates.
    double bigIn = 0, bigOut = 0, smallIn = 0, smallOut = 0;
};

struct Workload {
    std::string dir; // scratch folder
    std::string big;
    // Index i of small matches index i of smallData; VerifyOut relies on this to pair names with
    // contents.
    std::vector<std::string> small; // host files
    std::vector<uint8_t> bigData;
    std::vector<std::vector<uint8_t>> smallData;
};

void VerifyOut(const Workload& w, const std::string& bigOut, const std::string& smallOutDir)
{
    Check(ReadFile(bigOut) == w.bigData, "10 MiB file read back");
    for (int i = 0; i < kSmallCount; ++i) {
        // Output files are found by the host file's name alone, so every path must keep these
        // names unchanged.
        Check(ReadFile(smallOutDir + "/" + fs::path(w.small[i]).filename().string()) == w.smallData[i],
              "small file read back");
    }
}

void FreshOutDirs(const Workload& w)
{
    // Rebuilt before each path so its check sees only the files that path wrote.
    fs::remove_all(w.dir + "/out");
    fs::create_directories(w.dir + "/out/small");
}

// The program's path: the host view and MocFileSystemOnFatFs.
Times RunProgramPath(const Workload& w, const std::string& image)
{
    Times t;
    // 33 matches the 33 MiB image size in the table heading. The image must be closed again before
    // the next path opens its own copy.
    Check(MocVirtualDisk::Host::DiskImage::ForceOpen(image, 33), "ForceOpen");
    auto fsi = MocVirtualDisk::Host::FileSystem::GetInstance();
    FreshOutDirs(w);
    t.bigIn = Seconds([&] { Check(fsi->CopyFileToHere(w.big, "/big.bin"), "copy in"); });
    t.bigOut = Seconds([&] { Check(fsi->CopyFileFromHere("/big.bin", w.dir + "/out/big.bin"), "copy out"); });
    // Making the folder is left out of the timing, so smallIn covers only the file copies.
    Check(fsi->CreateDirectory_("/small"), "mkdir");
    t.smallIn = Seconds([&] {
        for (const auto& s : w.small) {
            Check(fsi->CopyFileToHere(s, "/small/" + fs::path(s).filename().string()), "small in");
        }
    });
    t.smallOut = Seconds([&] {
        for (const auto& s : w.small) {
            std::string name = fs::path(s).filename().string();
            Check(fsi->CopyFileFromHere("/small/" + name, w.dir + "/out/small/" + name), "small out");
        }
    });
    MocVirtualDisk::Host::DiskImage::Close();
    VerifyOut(w, w.dir + "/out/big.bin", w.dir + "/out/small");
    return t;
}

// The FAT layer directly, as lumo-vdisk uses it.
void LayerCopyIn(MolFatVolume& vol, const std::string& host, const std::string& path)
{
    // The host read happens inside the timed region, so host file reading counts toward the rate.
    // An empty file skips the loop and is only created.
    std::vector<uint8_t> data = ReadFile(host);
    MolFatVolume::File f;
    Check(vol.Open(f, path, FA_WRITE | FA_CREATE_ALWAYS) == FR_OK, "layer open");
    for (size_t done = 0; done < data.size();) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(65536, data.size() - done));
        uint32_t bw = 0;
        // bw == n also fails a short write, which can happen without an error code when the volume
        // is full.
        Check(vol.Write(f, data.data() + done, n, bw) == FR_OK && bw == n, "layer write");
        done += n;
    }
    Check(vol.Close(f) == FR_OK, "layer close");
}

void LayerCopyOut(MolFatVolume& vol, const std::string& path, const std::string& host)
{
    MolFatVolume::File f;
    Check(vol.Open(f, path, FA_READ) == FR_OK, "layer open");
    std::vector<uint8_t> buf(65536);
    FILE* out = std::fopen(host.c_str(), "wb");
    Check(out != nullptr, "host open");
    // Reads in 64 KiB pieces until Read reports zero bytes, which marks end of file.
    for (;;) {
        uint32_t br = 0;
        Check(vol.Read(f, buf.data(), static_cast<uint32_t>(buf.size()), br) == FR_OK, "layer read");
        if (br == 0) {
            break;
        }
        Check(std::fwrite(buf.data(), 1, br, out) == br, "host write");
    }
    std::fclose(out);
    vol.Close(f);
}

Times RunLayerPath(const Workload& w, const std::string& image)
{
    Times t;
    MolFatFileDisk disk;
    int err = 0;
    Check(disk.Open(image, false, 0xFFFFFFFF, err), "open image");
    MolFatVolume vol;
    vol.Register(&disk);
    FreshOutDirs(w);
    t.bigIn = Seconds([&] { LayerCopyIn(vol, w.big, "/big.bin"); });
    t.bigOut = Seconds([&] { LayerCopyOut(vol, "/big.bin", w.dir + "/out/big.bin"); });
    Check(vol.Mkdir("/small") == FR_OK, "mkdir");
    t.smallIn = Seconds([&] {
        for (const auto& s : w.small) {
            LayerCopyIn(vol, s, "/small/" + fs::path(s).filename().string());
        }
    });
    t.smallOut = Seconds([&] {
        for (const auto& s : w.small) {
            std::string name = fs::path(s).filename().string();
            LayerCopyOut(vol, "/small/" + name, w.dir + "/out/small/" + name);
        }
    });
    VerifyOut(w, w.dir + "/out/big.bin", w.dir + "/out/small");
    return t;
}

Times RunMtools(const Workload& w, const std::string& image)
{
    Times t;
    std::string img = image + "@@" + std::to_string(kVolumeOffset);
    FreshOutDirs(w);
    t.bigIn = Seconds([&] { Spawn({"mcopy", "-i", img, w.big, "::/big.bin"}, w.dir); });
    t.bigOut = Seconds([&] { Spawn({"mcopy", "-n", "-i", img, "::/big.bin", w.dir + "/out/big.bin"}, w.dir); });
    Spawn({"mmd", "-i", img, "::/small"}, w.dir);
    t.smallIn = Seconds([&] {
        // All small files go to one mcopy process, so its start-up cost is paid once, while the
        // other two paths make one open per file.
        std::vector<std::string> argv = {"mcopy", "-i", img};
        argv.insert(argv.end(), w.small.begin(), w.small.end());
        argv.push_back("::/small/");
        Spawn(argv, w.dir);
    });
    // There is no shell, so mcopy expands the wildcard itself against the image's folder.
    t.smallOut = Seconds([&] { Spawn({"mcopy", "-n", "-i", img, "::/small/*", w.dir + "/out/small/"}, w.dir); });
    VerifyOut(w, w.dir + "/out/big.bin", w.dir + "/out/small");
    return t;
}

// Takes a copy so the caller's vector keeps its order. For an even count it returns the upper of
// the two middle values, e.g. 4 runs give the third smallest.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // At least one run, so Median never sees an empty vector; small files are at least one byte.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    size_t smallBytes = argc > 2 ? static_cast<size_t>(std::max(1, std::atoi(argv[2]))) : 4096;
    MocLog::Initialize("", "", "");
    MocLog::mSystemLog->SetLevel(MotLogger::Level::Warn);

    char tmpl[] = "/tmp/lumo-vdisk-bench-XXXXXX";
    Check(mkdtemp(tmpl) != nullptr, "scratch folder");
    Workload w;
    w.dir = tmpl;
    WriteFile(w.dir + "/mtoolsrc", {});
    w.bigData = Pattern(kBigBytes, 1);
    w.big = w.dir + "/big.bin";
    WriteFile(w.big, w.bigData);
    fs::create_directories(w.dir + "/small");
    for (int i = 0; i < kSmallCount; ++i) {
        char name[64];
        std::snprintf(name, sizeof(name), "/small/small file %04d.dat", i);
        w.small.push_back(w.dir + name);
        w.smallData.push_back(Pattern(smallBytes, static_cast<uint32_t>(i + 2)));
        WriteFile(w.small.back(), w.smallData.back());
    }
    double bigMb = kBigBytes / 1048576.0;
    // Example: 1000 files × 4096 bytes = 4096000 bytes ≈ 3.91 MiB.
    double smallMb = kSmallCount * smallBytes / 1048576.0;

    std::printf("Virtual disk copy, 33 MiB image, median of %d runs (MB/s = MiB per second)\n", runs);
    std::printf("small files: %d x %zu bytes\n\n", kSmallCount, smallBytes);
    std::printf("%-6s %-34s %12s %12s %14s %14s\n", "volume", "path", "10MiB in", "10MiB out", "1000 small in",
                "1000 small out");
    for (bool fat32 : {true, false}) {
        // Changed before each base image is made; the row label is taken from the same flag.
        MocSettings::Get().vDisk.forceFat32 = fat32;
        // Rates indexed by path (program, layer, mtools) and then by column, one entry per run.
        std::vector<double> cols[3][4];
        for (int r = 0; r < runs; ++r) {
            // One fresh image per path, all made the same way.
            std::string base = w.dir + "/base.img";
            // Removed first so each run starts with no base file on disk.
            fs::remove(base);
            Check(MocVirtualDisk::Host::DiskImage::ForceOpen(base, 33), "make image");
            MocVirtualDisk::Host::DiskImage::Close();
            Times t[3];
            const char* names[3] = {"prog", "layer", "mtools"};
            for (int p = 0; p < 3; ++p) {
                std::string img = w.dir + "/" + names[p] + ".img";
                // Each path works on its own copy of the same base and deletes it afterwards, so
                // no path sees another's writes.
                fs::copy_file(base, img, fs::copy_options::overwrite_existing);
                t[p] = p == 0 ? RunProgramPath(w, img) : p == 1 ? RunLayerPath(w, img) : RunMtools(w, img);
                fs::remove(img);
            }
            for (int p = 0; p < 3; ++p) {
                // Rate is MiB over seconds; e.g. 10 MiB copied in 0.5 s gives 20.0.
                cols[p][0].push_back(bigMb / t[p].bigIn);
                cols[p][1].push_back(bigMb / t[p].bigOut);
                cols[p][2].push_back(smallMb / t[p].smallIn);
                cols[p][3].push_back(smallMb / t[p].smallOut);
            }
        }
        const char* labels[3] = {"program (MocFileSystemOnFatFs, 1K)", "FAT layer direct (lumo-vdisk, 64K)",
                                 "mcopy (mtools 4.0.32)"};
        for (int p = 0; p < 3; ++p) {
            std::printf("%-6s %-34s %12.1f %12.1f %14.1f %14.1f\n", fat32 ? "FAT32" : "FAT16", labels[p],
                        Median(cols[p][0]), Median(cols[p][1]), Median(cols[p][2]), Median(cols[p][3]));
        }
    }
    fs::remove_all(w.dir);
    return 0;
}
