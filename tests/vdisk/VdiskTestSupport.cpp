/*
 * A global environment starts the process log once, before any test runs, at Info level. Each
 * fixture then reads that log back from byte marks taken in SetUp. SetUp closes the host view,
 * creates a fresh headless ImGui context, and drains pending toasts and dialogs so every test
 * starts empty. TearDown closes the view and clears dialogs and notifications before dropping the
 * context.
 */
#include "VdiskTestSupport.h"

#include "MocVirtualDiskHost.h"
#include "ProcessLog.h"

#include <sstream>

namespace VdiskTest {

namespace {

class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(test_support::ProcessLog::Start("vdisk-test"));
        MocLog::mSystemLog->SetLevel(MotLogger::Level::Info);
    }
    void TearDown() override {}
};

// Registering during static initialisation runs the environment before the first test; gtest takes
// ownership of the pointer.
const auto* const s_env = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

} // namespace

const std::string& LogDir()
{
    return test_support::ProcessLog::Dir();
}

std::string LogText()
{
    return test_support::ProcessLog::Text();
}

void VdiskFixture::SetUp()
{
    ASSERT_FALSE(mTmp.Path().empty());
    MocVirtualDisk::Host::DiskImage::Close();
    mImGui = std::make_unique<test_support::HeadlessImGui>();
    TakeToasts();
    TakeDialogTitles();
    // Both marks start at the current end of the log, so lines from earlier tests are never seen.
    mLogMark = mReadMark = LogText().size();
}

void VdiskFixture::TearDown()
{
    MocVirtualDisk::Host::DiskImage::Close();
    MocUi::ModalDialog::DestroyAll();
    ImGui::notifications.clear();
    mImGui.reset();
}

std::vector<std::string> VdiskFixture::NewLogLines()
{
    std::string text = LogText();
    std::vector<std::string> lines;
    // std::min keeps substr in range if the log is shorter than the mark. Each line has its time,
    // index and tag prefix cut at the first "] ".
    std::istringstream in(text.substr(std::min(mReadMark, text.size())));
    std::string line;
    while (std::getline(in, line)) {
        // "YYYY/MM/DD hh:mm:ss.uuuuuu <index> [TAG] name: message"
        size_t tag = line.find("] ");
        lines.push_back(tag == std::string::npos ? line : line.substr(tag + 2));
    }
    // Advancing the mark to the end returns each line only once.
    mReadMark = text.size();
    return lines;
}

int VdiskFixture::CountLogLines(const std::string& needle)
{
    // mLogMark never moves after SetUp, so this count covers the whole test, whatever NewLogLines
    // has consumed.
    std::string text = LogText().substr(mLogMark);
    int n = 0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(needle) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

std::vector<Toast> VdiskFixture::TakeToasts()
{
    ImGui::notifications.clear();
    ImGui::NewFrame();
    ImGui::RenderNotifications();
    ImGui::Render();
    std::vector<Toast> out;
    for (const ImGuiToast& t : ImGui::notifications) {
        out.push_back({t.type, t.dismissTime, t.content});
    }
    ImGui::notifications.clear();
    return out;
}

std::vector<std::string> VdiskFixture::TakeDialogTitles()
{
    ImGui::NewFrame();
    MocUi::ModalDialog::Refresh();
    ImGui::Render();
    std::vector<std::string> titles = MocUi::ModalDialog::ListedTitles();
    MocUi::ModalDialog::DestroyAll();
    for (auto& t : titles) {
        // Cuts each title at "##", where the ImGui ID part begins, leaving only the visible title.
        t = t.substr(0, t.find("##"));
    }
    return titles;
}

} // namespace VdiskTest
