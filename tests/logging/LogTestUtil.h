#pragma once
// Helpers shared by the logging tests: a unique temporary folder per test,
// whole-file reads, directory listings and capture of standard output.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace logtest {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/lumo-logging-XXXXXX";
        char* made = mkdtemp(pattern.data());
        if (made)
            mPath = made;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!mPath.empty())
            std::filesystem::remove_all(mPath, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return mPath; }
    std::string File(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The log text of a file: everything before the first zero byte.
inline std::string TextOf(const std::string& bytes)
{
    return bytes.substr(0, bytes.find('\0'));
}

inline std::set<std::string> ListDir(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// Redirects file descriptor 1 (and the stdout stream) into a temporary file
// for the lifetime of the object; Text() returns what was written so far.
class StdoutCapture {
public:
    StdoutCapture()
    {
        fflush(stdout);
        mPath = mDir.File("stdout");
        int fd = open(mPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        mSaved = dup(1);
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutCapture() { Restore(); }

    std::string Text()
    {
        fflush(stdout);
        return ReadFile(mPath);
    }
    void Restore()
    {
        if (mSaved < 0)
            return;
        fflush(stdout);
        dup2(mSaved, 1);
        close(mSaved);
        mSaved = -1;
    }

private:
    TempDir mDir;
    std::string mPath;
    int mSaved = -1;
};

}  // namespace logtest
