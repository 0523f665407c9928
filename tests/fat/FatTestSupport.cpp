/*
 * Runs the external reference tools for the FAT tests and builds their inputs. FindTool resolves a
 * program name over PATH, then /usr/sbin and /sbin. RunTool spawns the program with the parent's
 * environment plus overrides, collects stdout and stderr through one pipe until EOF, then waits
 * for the exit status. Mtools and FsckVolume wrap RunTool: the first creates a private, empty
 * mtools configuration; the second copies the volume into a sparse scratch file, checks it
 * read-only and deletes the copy. PutFile, MakeSparseFile and Pattern produce the files and data
 * the tests compare.
 */
#include "FatTestSupport.h"

#include "ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// RunTool copies the parent's environment from here.
extern char** environ;

namespace FatTest {

std::string FindTool(const std::string& name)
{
    std::vector<std::string> dirs;
    if (const char* path = std::getenv("PATH")) {
        std::string p = path;
        size_t i = 0;
        // The <= takes the segment after the last colon too; j > i drops empty segments, so
        // "/bin::/usr/bin" gives "/bin" and "/usr/bin".
        while (i <= p.size()) {
            size_t j = p.find(':', i);
            if (j == std::string::npos) {
                j = p.size();
            }
            if (j > i) {
                dirs.push_back(p.substr(i, j - i));
            }
            i = j + 1;
        }
    }
    dirs.push_back("/usr/sbin");
    dirs.push_back("/sbin");
    for (const auto& d : dirs) {
        std::string full = d + "/" + name;
        if (::access(full.c_str(), X_OK) == 0) {
            return full;
        }
    }
    // When nothing executable is found, the bare name is returned unchanged.
    return name;
}

RunResult RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    RunResult result;
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the dup2 copies made for it have the
    // flag cleared.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.output = "pipe failed";
        return result;
    }
    // A name containing a slash is used as given.
    std::string program = argv[0].find('/') != std::string::npos ? argv[0] : FindTool(argv[0]);
    std::vector<std::string> args = argv;
    args[0] = program;

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& x : env) {
            // An override replaces an inherited entry with the same text before '='; for example,
            // "HOME=/x" drops the inherited HOME.
            if (x.substr(0, x.find('=')) == key) {
                overridden = true;
            }
        }
        if (!overridden) {
            envStrings.push_back(entry);
        }
    }
    envStrings.insert(envStrings.end(), env.begin(), env.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both output streams go into one pipe; stdin reads /dev/null, so a tool that asks a question
    // gets EOF.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const pid_t pid = test_support::Spawn(args, envStrings, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        result.output = "cannot start " + program;
        return result;
    }
    // Reading to EOF ends only because the parent's write end was closed above.
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        result.output.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A signal death is reported as 128 plus the signal, so SIGKILL (9) gives 137; setup failures
    // keep exitCode at -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult Mtools(const std::string& tool, const std::string& home, const std::string& image, uint64_t offsetBytes,
                 const std::vector<std::string>& args)
{
    std::string rc = home + "/mtoolsrc";
    if (::access(rc.c_str(), F_OK) != 0) {
        // MTOOLSRC points at this file, so it must exist; it stays empty.
        WriteFile(rc, std::string_view());
    }
    // mtools' image@@offset form selects the volume at that byte offset.
    std::vector<std::string> argv = {tool, "-i", image + "@@" + std::to_string(offsetBytes)};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv, {"MTOOLS_SKIP_CHECK=1", "MTOOLSRC=" + rc, "HOME=" + home, "LC_ALL=C.UTF-8"});
}

RunResult FsckVolume(const std::string& image, uint32_t offsetSectors, const std::string& scratchDir)
{
    // Copy the volume out, keeping zero blocks as holes so large sparse
    // images cost little.
    std::string path = scratchDir + "/fsck-volume.img";
    RunResult r;
    int in = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) {
        r.output = "cannot copy the volume out";
        if (in >= 0)
            ::close(in);
        if (out >= 0)
            ::close(out);
        return r;
    }
    std::vector<char> buf(1 << 20);
    // The copy runs from the volume start to the end of the image.
    off_t src = static_cast<off_t>(offsetSectors) * 512;
    off_t dst = 0;
    for (;;) {
        ssize_t n = ::pread(in, buf.data(), buf.size(), src);
        if (n <= 0) {
            break;
        }
        // All-zero chunks are not written, which leaves holes in the copy.
        bool zero = std::all_of(buf.begin(), buf.begin() + n, [](char c) { return c == 0; });
        if (!zero && ::pwrite(out, buf.data(), static_cast<size_t>(n), dst) != n) {
            break;
        }
        src += n;
        dst += n;
    }
    // Needed because skipped trailing zero chunks would otherwise leave the file short of dst.
    bool ok = ::ftruncate(out, dst) == 0;
    ::close(in);
    ::close(out);
    if (!ok) {
        r.output = "cannot size the volume copy";
        return r;
    }
    // The copy is deleted after the check, whatever fsck reported.
    r = RunTool({"fsck.fat", "-n", path});
    ::unlink(path.c_str());
    return r;
}

MolFat::FResult PutFile(MolFatVolume& vol, const std::string& path, const std::vector<uint8_t>& data)
{
    MolFatVolume::File f;
    MolFat::FResult res = vol.Open(f, path, MolFat::FA_WRITE | MolFat::FA_CREATE_ALWAYS);
    if (res != MolFat::FR_OK) {
        return res;
    }
    uint32_t bw = 0;
    res = vol.Write(f, data.data(), static_cast<uint32_t>(data.size()), bw);
    const MolFat::FResult closeRes = vol.Close(f);
    // Close is attempted whenever open succeeded; a write error takes precedence over a close
    // error.
    return res != MolFat::FR_OK ? res : closeRes;
}

bool MakeSparseFile(const std::string& path, uint64_t bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    // Extending an empty file creates a hole of the full size without writing data.
    bool ok = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    return ::close(fd) == 0 && ok;
}

std::vector<uint8_t> Pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> v(size);
    // The +1 keeps the xorshift state nonzero for seed 0 (x = 1); a zero state would stay zero.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Each byte is the low byte of one xorshift32 step, so the same seed and size always give
        // the same bytes.
        v[i] = static_cast<uint8_t>(x);
    }
    return v;
}

} // namespace FatTest
