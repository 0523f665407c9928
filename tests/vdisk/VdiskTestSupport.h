#pragma once
// Shared pieces of the virtual disk tests: the program's log in a private
// file (read back to check exact lines), a headless Dear ImGui context to
// collect the notifications and text boxes the code raises, and the image
// helpers of the FAT tests.

#include "FatTestSupport.h"
#include "HeadlessImGui.h"
#include "MocFatFsDiskIo.h"
#include "MocLog.h"
#include "MocModalDialog.h"
#include "MocNotifications.h"

#include "imgui.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace VdiskTest {

// The folder of the log file this test process writes ("vdisk-test.log").
const std::string& LogDir();
// Everything logged so far (the mapped file's zero bytes dropped).
std::string LogText();

struct Toast {
    ImGuiToastType type;
    int dismissMs;
    std::string content;
};

// A fixture with its own Dear ImGui context, a private temporary folder and a
// log mark; it closes the host view before and after each test.
class VdiskFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Log lines ("name: message" parts) written since SetUp or the last call.
    std::vector<std::string> NewLogLines();
    // Counts lines since SetUp containing text.
    int CountLogLines(const std::string& text);
    // Notifications raised since the last call, in order.
    std::vector<Toast> TakeToasts();
    // Titles of the text boxes raised since the last call.
    std::vector<std::string> TakeDialogTitles();

    FatTest::TempDir mTmp;
    size_t mLogMark = 0;
    size_t mReadMark = 0;
    std::unique_ptr<test_support::HeadlessImGui> mImGui;
};

} // namespace VdiskTest
