/*
 * Holds shared test helpers. TempDir creates a unique folder with mkdtemp and deletes it
 * recursively on destruction. The read and write helpers move whole files in binary mode, and
 * StdoutCapture points file descriptor 1 at a file inside its own TempDir until it is restored.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace test_support {

TempDir::TempDir(const std::string& tag)
{
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    // mkdtemp rewrites the trailing XXXXXX in place, hence the writable buffer. If no temp
    // directory is known, /tmp is used instead.
    std::string pattern = (ec ? std::string("/tmp") : base.string()) + "/lumo-" + tag + "-XXXXXX";
    if (mkdtemp(pattern.data()))
        mPath = pattern;
}

TempDir::~TempDir()
{
    if (mPath.empty())
        return;
    std::error_code ec;
    // Owner permissions are added back first so remove_all can enter folders a test locked; errors
    // from both calls are ignored.
    std::filesystem::permissions(mPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(mPath, ec);
}

std::string TempDir::Folder(const std::string& name) const
{
    const std::string path = File(name);
    std::error_code ec;
    // The path is returned even when creation failed.
    std::filesystem::create_directories(path, ec);
    return path;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    const std::string bytes = ReadFile(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool WriteFile(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checking after close also catches a failed final flush.
    return out.good();
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    return WriteFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string LogFileText(const std::string& path)
{
    std::string text = ReadFile(path);
    // For example, "ab\0\0" becomes "ab".
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
}

size_t CountOf(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    // Searching from at + 1 counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

StdoutCapture::StdoutCapture()
{
    // Flushing first sends earlier buffered output to the real stdout, not the file.
    fflush(stdout);
    mPath = mDir.File("stdout");
    const int fd = open(mPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The original descriptor 1 is saved, then 1 is pointed at the file, and the extra descriptor
    // is closed.
    mSaved = dup(1);
    dup2(fd, 1);
    close(fd);
}

StdoutCapture::~StdoutCapture()
{
    Restore();
}

std::string StdoutCapture::Text()
{
    fflush(stdout);
    return ReadFile(mPath);
}

void StdoutCapture::Restore()
{
    // mSaved of -1 marks that stdout is already restored, so repeated calls do nothing.
    if (mSaved < 0)
        return;
    fflush(stdout);
    dup2(mSaved, 1);
    close(mSaved);
    mSaved = -1;
}

} // namespace test_support
