#pragma once
// The small tools every suite shares: a private temporary folder, waiting for
// a condition, whole-file reads and writes, log files read back as text and
// standard output captured into a file. Nothing here depends on the program.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

// A folder of its own, <$TMPDIR or /tmp>/lumo-<tag>-XXXXXX, removed with
// everything in it by the destructor (its own permissions are restored first,
// so a test may take them away). Path() is empty when it could not be made.
class TempDir {
public:
    explicit TempDir(const std::string& tag = "test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return mPath; }
    std::string File(const std::string& name) const { return mPath + "/" + name; }
    // Creates the sub-folder `name` (and its parents); its path.
    std::string Folder(const std::string& name) const;

private:
    std::string mPath;
};

// Polls pred every pollMs until it holds (true) or timeoutMs passed (false).
template <typename Pred>
bool WaitUntil(Pred&& pred, int timeoutMs = 10000, int pollMs = 2)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
std::vector<uint8_t> ReadBytes(const std::string& path);
// Replaces the file's contents; false when it cannot be written completely.
bool WriteFile(const std::string& path, std::string_view bytes);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// A log file as text: the program's log files are memory-mapped and grown in
// zero-filled steps, so the zero bytes are dropped.
std::string LogFileText(const std::string& path);
// How often needle occurs in text (overlapping occurrences count).
size_t CountOf(const std::string& text, const std::string& needle);

// Redirects file descriptor 1 (and the stdout stream) into a temporary file
// for the lifetime of the object; Text() returns what was written so far.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();

    std::string Text();
    // Puts the original standard output back (also done by the destructor).
    void Restore();

private:
    TempDir mDir{"stdout"};
    std::string mPath;
    int mSaved = -1;
};

} // namespace test_support
