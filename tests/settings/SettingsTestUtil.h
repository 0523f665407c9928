#pragma once
// Shared pieces of the settings suites: a private temporary folder per test,
// whole-file helpers, and a fixture that starts from the defaults with every
// log channel at Info.

#include "MocLog.h"
#include "MocSettings.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace settings_test {

using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

inline bool Exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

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
