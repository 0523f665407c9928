/*
 * Implements the enumeration helpers over POSIX and std::filesystem calls: folder walks, bounded
 * file reads, one-level link resolution and path splitting. Failures go to a single "System"
 * logger that is created on first use. The link, canonical and path helpers report through their
 * return value only.
 */
#include "deviceroot/MolDeviceUtils.h"

#include "MotLogManager.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

std::shared_ptr<MotLogger> Log()
{
    // A function-local static, so the logger is fetched once and its first initialisation is
    // thread-safe.
    static std::shared_ptr<MotLogger> logger = MotLogManager::Instance()->GetLogger("System", MotLogger::Level::Info);
    return logger;
}

bool Walk(const std::string& folder, const std::function<void(const std::string&)>& fn, bool quietIfMissing)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        // Only the IfExists variant stays quiet, and only for ENOENT; any other errno is logged in
        // both variants.
        if (!(quietIfMissing && errno == ENOENT)) {
            Log()->Error("Failed to open folder to find file: %s, error %d", folder.c_str(), errno);
        }
        return false;
    }
    // Names first, callbacks after: a callback may open other folders.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        fn(name);
    }
    return true;
}

} // namespace

namespace MolDeviceUtils {

bool ForEachFile(const std::string& folder, const std::function<void(const std::string& name)>& fn)
{
    return Walk(folder, fn, false);
}

bool ForEachFileIfExists(const std::string& folder, const std::function<void(const std::string& name)>& fn)
{
    return Walk(folder, fn, true);
}

bool ReadFile(const std::string& path, std::string& text, size_t maxBytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Log()->Error("Failed to open '%s', error %d", path.c_str(), errno);
        return false;
    }
    text.clear();
    char buffer[512];
    // Each read asks for no more than the bytes still allowed, so text never exceeds maxBytes and
    // a longer file is cut without notice.
    while (text.size() < maxBytes) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof(buffer), maxBytes - text.size()));
        // A read interrupted by a signal is retried rather than treated as a failure.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            Log()->Error("Failed to open '%s', error %d", path.c_str(), errno);
            ::close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // Trailing newline, carriage return, space, tab and NUL are stripped, so a sysfs attribute
    // reading "0x1234\n" yields "0x1234".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t' ||
                             text.back() == '\0')) {
        text.pop_back();
    }
    return true;
}

bool ResolveLink(const std::string& path, std::string& target)
{
    std::error_code ec;
    const std::filesystem::path link(path);
    const std::filesystem::path to = std::filesystem::read_symlink(link, ec);
    if (ec) {
        return false;
    }
    // A relative target is joined to the link's own folder, not to the working directory;
    // lexically_normal folds the ".." parts without touching the disk.
    const std::filesystem::path absolute = to.is_absolute() ? to : link.parent_path() / to;
    target = absolute.lexically_normal().string();
    return true;
}

bool Canonical(const std::string& path, std::string& resolved)
{
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    if (ec) {
        return false;
    }
    resolved = canonical.string();
    return true;
}

std::string LastElement(const std::string& path)
{
    std::string p = path;
    // Trailing slashes are dropped first, so "/a/b/" gives "b"; a path with no slash is returned
    // whole.
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string DropElements(const std::string& path, int n)
{
    std::string p = path;
    for (int i = 0; i < n; ++i) {
        while (p.size() > 1 && p.back() == '/') {
            p.pop_back();
        }
        const size_t slash = p.rfind('/');
        if (slash == std::string::npos) {
            return std::string();
        }
        // Cutting at a leading slash keeps the root: DropElements("/a/b/c", 2) is "/a",
        // DropElements("/a", 1) is "/", and DropElements("a", 1) is empty because there is no
        // slash.
        p.erase(slash == 0 ? 1 : slash);
    }
    return p;
}

} // namespace MolDeviceUtils
