/*
 * Checks the OS helpers against Linux itself. The executable folder is compared with
 * `/proc/self/exe`, dialout membership with the output of `id -Gn`, and the compact date-time
 * string with a fixed digit pattern.
 */
#include "MocLog.h"
#include "MocUtilsOs.h"
#include "MocUtilsString.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

class UtilsOsTest : public testing::Test {
protected:
    // Logging is set up with empty arguments before each test, since the helpers may log.
    void SetUp() override { MocLog::Initialize("", "", ""); }
};

TEST_F(UtilsOsTest, ExecutableFolderIsThisTestsFolder)
{
    const std::string folder = MocUtils::Os::GetCurrentExeFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(folder, self.parent_path().string() + "/");
}

// Compares with the group list that id(1) reports for the same user.
TEST_F(UtilsOsTest, DialoutMembershipAgreesWithId)
{
    std::FILE* pipe = popen("id -Gn", "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096] = {};
    std::string groups;
    while (std::fgets(buffer, sizeof(buffer), pipe))
        groups += buffer;
    pclose(pipe);
    // The added spaces make only a whole group name match. The second test catches dialout as the
    // last name, where `fgets` kept the newline after it.
    const bool expected = (" " + groups + " ").find(" dialout ") != std::string::npos ||
                          (" " + groups).find(" dialout\n") != std::string::npos;
    EXPECT_EQ(MocUi::Os::CheckInGroupDialout(), expected) << groups;
}

TEST_F(UtilsOsTest, CompactDateTimeHasFixedShape)
{
    const std::string text = MocUtils::String::GetCompactDateTimeString();
    // Fifteen characters: eight digits, an underscore at index 8, then six digits.
    ASSERT_EQ(text.size(), 15u) << text;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 8)
            EXPECT_EQ(text[i], '_');
        else
            EXPECT_TRUE(text[i] >= '0' && text[i] <= '9') << text;
    }
}

} // namespace
