#pragma once
// Shared pieces of the settings suites: a private temporary folder per test,
// whole-file helpers, and a fixture that starts from the defaults with every
// log channel at Info.

#include "MocLog.h"
#include "MocSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace settings_test {

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline bool Exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumo-settings-XXXXXX").string();
        mPath = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::permissions(mPath, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(mPath, ec);
    }
    const std::string& Path() const { return mPath; }
    std::string File(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

inline void SetAllLevels(MotLogger::Level level)
{
    MocLog::ForEachLogger([level](std::shared_ptr<MotLogger> logger) {
        logger->SetLevel(level);
        return true;
    });
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(MocLog::Initialize("", "", ""));
        ASSERT_FALSE(mDir.Path().empty());
        MocSettings::ResetToDefaults();
        SetAllLevels(MotLogger::Level::Info);
        mCfg = mDir.File("MorvalenLumo.cfg");
    }
    void TearDown() override
    {
        MocSettings::ResetToDefaults();
        SetAllLevels(MotLogger::Level::Info);
    }

    static MocSettings& S() { return MocSettings::Get(); }

    TempDir mDir;
    std::string mCfg;
};

} // namespace settings_test
