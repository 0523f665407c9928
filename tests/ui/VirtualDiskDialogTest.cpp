// The virtual disk dialog: its rules on their own (splitter bounds, what is
// enabled when), and the dialog itself through whole headless Dear ImGui
// frames over a real disk image in a temporary folder and a host folder:
// the overwrite question, deleting folders, the kept new-directory name, the
// splitter drag and what closing stores.

#include "ImGuiHeadless.h"
#include "MocModalDialog.h"
#include "MocNotifications.h"
#include "MocSettings.h"
#include "MocVirtualDisk.h"
#include "MocVirtualDiskCopy.h"
#include "MocVirtualDiskDialog.h"
#include "MocVirtualDiskHost.h"
#include "ProcessLog.h"
#include "TestSupport.h"

#include <ostream>
#include <string>
#include <vector>

namespace {

namespace Vdisk = MocVirtualDisk;
using Dialog = MocVirtualDiskDialog;

// ---------------------------------------------------------------- rules

struct ClampCase {
    // left is the current left panel width and delta the mouse movement. usable is the width to
    // share; centre is taken off it together with the 300 kept for the right panel.
    float left;
    float delta;
    float usable;
    float centre;
    float expectLeft;
    // Whether the drag stops. In each row it is true exactly when the clamped width sits on a
    // bound.
    bool expectEnds;
};

// GoogleTest calls this to name a failing row; only the inputs are printed.
void PrintTo(const ClampCase& c, std::ostream* os)
{
    *os << "left " << c.left << " delta " << c.delta << " usable " << c.usable;
}

class SplitterClampTest : public ::testing::TestWithParam<ClampCase> {};

TEST_P(SplitterClampTest, StopsAtThreeHundredFromEitherSide)
{
    const ClampCase& c = GetParam();
    // In the narrow row, 270 - 100 = 170 is below 300, but the upper bound is 600 - 26 - 300 =
    // 274. The upper bound wins, giving 274.
    const Dialog::SplitterStep step = Dialog::ClampSplitter(c.left, c.delta, c.usable, c.centre);
    EXPECT_FLOAT_EQ(step.leftWidth, c.expectLeft);
    EXPECT_EQ(step.dragEnds, c.expectEnds);
}

// usable 1000, centre 26: the bounds are 300 and 1000 - 26 - 300 = 674.
INSTANTIATE_TEST_SUITE_P(Table, SplitterClampTest,
                         ::testing::Values(ClampCase{400, -50, 1000, 26, 350, false},
                                           ClampCase{400, 200, 1000, 26, 600, false},
                                           ClampCase{400, -100, 1000, 26, 300, true},  // lands on the lower bound
                                           ClampCase{400, -5000, 1000, 26, 300, true}, // far left
                                           ClampCase{400, 274, 1000, 26, 674, true},   // lands on the upper bound
                                           ClampCase{400, 5000, 1000, 26, 674, true},  // far right
                                           // a window too narrow for both: the upper bound wins
                                           ClampCase{270, -100, 600, 26, 274, true}));

// EnabledRules maps a Situation to enabled controls. Mounting takes the image side and both copy
// arrows away but keeps the host side and the mount button. Mounting in progress disables the
// mount button, copying disables every control checked here, and no selection disables the delete
// buttons and arrows.
TEST(VirtualDiskDialogRules, WhatIsEnabledInEachSituation)
{
    struct Case {
        const char* name;
        Dialog::Situation in;
        bool toImage, fromImage, vdiskList, vdiskCreate, vdiskDeleteDir, vdiskDeleteFile, hostCreate, hostDeleteDir,
            hostDeleteFile, mount;
    };
    // Every flag that grants something is set, and the others keep their defaults.
    Dialog::Situation everything;
    everything.hostViewOpen = true;
    everything.hostHasFile = everything.vdiskHasFile = true;
    everything.hostDirRemovable = everything.vdiskDirRemovable = true;
    // Each case is everything with only the flags its lambda changes.
    auto with = [&](auto change) {
        Dialog::Situation s = everything;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"all usable", everything, true, true, true, true, true, true, true, true, true, true},
        {"mounted", with([](auto& s) { s.mounted = true; }), false, false, false, false, false, false, true, true, true,
         true},
        {"mounted, host view closed", with([](auto& s) { s.mounted = true, s.hostViewOpen = false; }), false, false,
         false, false, false, false, true, true, true, true},
        {"mounting", with([](auto& s) { s.mountBusy = true, s.hostViewOpen = false; }), false, false, false, false,
         false, false, true, true, true, false},
        {"copying", with([](auto& s) { s.copyRunning = true; }), false, false, false, false, false, false, false, false,
         false, false},
        {"nothing selected, folders not empty",
         with([](auto& s) {
             s.hostHasFile = s.vdiskHasFile = false;
             s.hostDirRemovable = s.vdiskDirRemovable = false;
         }),
         false, false, true, true, false, false, true, false, false, true},
    };
    // The case name is streamed into each expectation so a failure says which row broke.
    for (const Case& c : cases) {
        const Dialog::Enabled e = Dialog::EnabledRules(c.in);
        EXPECT_EQ(e.copyToImage, c.toImage) << c.name;
        EXPECT_EQ(e.copyFromImage, c.fromImage) << c.name;
        EXPECT_EQ(e.vdiskList, c.vdiskList) << c.name;
        EXPECT_EQ(e.vdisk.createDir, c.vdiskCreate) << c.name;
        EXPECT_EQ(e.vdisk.deleteDir, c.vdiskDeleteDir) << c.name;
        EXPECT_EQ(e.vdisk.deleteFile, c.vdiskDeleteFile) << c.name;
        EXPECT_EQ(e.host.createDir, c.hostCreate) << c.name;
        EXPECT_EQ(e.host.deleteDir, c.hostDeleteDir) << c.name;
        EXPECT_EQ(e.host.deleteFile, c.hostDeleteFile) << c.name;
        EXPECT_EQ(e.mountButton, c.mount) << c.name;
    }
    // The second argument switches to the progress wording, and the first picks the mount or the
    // unmount form in both.
    EXPECT_STREQ(Dialog::MountButtonLabel(false, false, false), "Mount to Target");
    EXPECT_STREQ(Dialog::MountButtonLabel(true, false, false), "Unmount from Target");
    EXPECT_STREQ(Dialog::MountButtonLabel(false, true, true), "Mounting...");
    EXPECT_STREQ(Dialog::MountButtonLabel(true, true, false), "Unmounting...");
}

// ---------------------------------------------------------------- frames

class VirtualDiskDialogFrames : public ImGuiHeadless {
protected:
    void SetUp() override
    {
        ImGuiHeadless::SetUp();
        ASSERT_TRUE(test_support::ProcessLog::Start("ui-vdisk-dialog"));
        // ImGuiHeadless::SetUp runs first so the ImGui context exists before anything else. The
        // process log and the temporary folder are asserted next, so a test never runs without
        // them.
        ASSERT_FALSE(mTmp.Path().empty());
        // The image is closed before its path is set, so an image still open from a previous test
        // does not carry over. The image file lives inside the temporary folder.
        Vdisk::Host::DiskImage::Close();
        Vdisk::Host::DiskImage::SetImagePath(mTmp.File("vdisk.img"));
        mHostDir = mTmp.Folder("host");
        // Storing the host folder as lastHostFolder makes the dialog's host list start there, as
        // the closing test shows.
        MocSettings::Get().vDisk.lastHostFolder = mHostDir;
        mFat = Vdisk::Host::FileSystem::GetInstance();
    }

    void TearDown() override
    {
        // Closes the dialog if a test left it open. The copy worker is then waited on before the
        // image is closed, and the modal stack and notifications are emptied so the next test
        // starts bare.
        if (Dialog::IsOpen()) {
            Dialog::OnClose();
        }
        Vdisk::Copy::WaitIdle();
        Vdisk::Host::DiskImage::Close();
        MocUi::ModalDialog::DestroyAll();
        ImGui::notifications.clear();
        ImGuiHeadless::TearDown();
    }

    // Each frame runs ModalDialog::Refresh as its body, which is what draws the dialog and any
    // question stacked on it.
    void Frames(int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            Frame([] { MocUi::ModalDialog::Refresh(); });
        }
    }

    void Open()
    {
        Dialog::ShowDialog();
        Frames(3);
        // The image is only checked after three frames, because showing the dialog alone is not
        // asserted to open it.
        ASSERT_TRUE(Vdisk::Host::DiskImage::IsOpened());
    }

    void ClickAt(ImVec2 min, ImVec2 max)
    {
        // Clicks the centre of the rectangle. The two extra frames let the click's effect show,
        // such as a question being pushed or popped.
        Click(ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f), [] { MocUi::ModalDialog::Refresh(); });
        Frames(2);
    }

    void ClickItem(const std::string& key)
    {
        ImVec2 min;
        ImVec2 max;
        // ItemRect looks an item up by key and returns false if it has no rectangle. The key is
        // printed on failure.
        ASSERT_TRUE(Dialog::ItemRect(key, min, max)) << key;
        ClickAt(min, max);
    }

    void ClickHostEntry(const std::string& name)
    {
        ImVec2 min;
        ImVec2 max;
        ASSERT_TRUE(Dialog::HostList().EntryRect(name, min, max)) << name;
        ClickAt(min, max);
    }

    // Open dialogs whose title begins with title (the stack adds "##N").
    static int Listed(const std::string& title)
    {
        // Counts titles by prefix. rfind(x, 0) == 0 is a starts-with test, and adding "##" keeps
        // "Confirm" from matching "Confirm Overwrite##2".
        int n = 0;
        for (const std::string& t : MocUi::ModalDialog::ListedTitles()) {
            n += t.rfind(title + "##", 0) == 0 ? 1 : 0;
        }
        return n;
    }

    // Returns the full title with its "##N" suffix, which ImGui::SetWindowSize and
    // FindWindowByName need. It returns an empty string when the dialog is not listed.
    static std::string DialogTitle()
    {
        for (const std::string& t : MocUi::ModalDialog::ListedTitles()) {
            if (t.rfind("File Sharing (Virtual Disk)##", 0) == 0) {
                return t;
            }
        }
        return std::string();
    }

    // Writes text to a host file and copies it onto the image.
    void PutOnImage(const std::string& imagePath, const std::string& text)
    {
        // One staging file is reused for every write; its content goes onto the image through the
        // file system's CopyFileToHere.
        const std::string staging = mTmp.File("staging");
        ASSERT_TRUE(test_support::WriteFile(staging, text));
        ASSERT_TRUE(mFat->CopyFileToHere(staging, imagePath));
    }

    std::string ReadFromImage(const std::string& imagePath)
    {
        const std::string out = mTmp.File("readback");
        // The old readback file is removed first so that a failed copy cannot leave earlier
        // content to be read. "<unreadable>" then shows up in the failing expectation.
        std::remove(out.c_str());
        if (!mFat->CopyFileFromHere(imagePath, out)) {
            return "<unreadable>";
        }
        return test_support::ReadFile(out);
    }

    test_support::TempDir mTmp{"vdisk-dialog"};
    std::string mHostDir;
    // The file system instance is taken in SetUp after the image path is set.
    std::shared_ptr<MotFileSystemI> mFat;
};

TEST_F(VirtualDiskDialogFrames, OverwriteQuestionNoLeavesBothFilesYesCopies)
{
    ASSERT_TRUE(test_support::WriteFile(mHostDir + "/a.txt", "from the host"));
    Open();
    PutOnImage("/a.txt", "already on the image");
    // The file was written onto the image behind the dialog's back, so its list is refreshed
    // before clicking.
    Dialog::VDiskList().Refresh();
    Frames();

    ClickHostEntry("a.txt");
    ASSERT_EQ(Dialog::HostList().GetCurrentFileName(), "a.txt");
    // The copy job counter is the proof that No started nothing: it must stay at this value.
    const uint64_t jobBefore = Vdisk::Copy::Current().job;

    ClickItem(">>");
    ASSERT_EQ(Listed("Confirm Overwrite"), 1);
    ClickItem("No");
    EXPECT_EQ(Listed("Confirm Overwrite"), 0);
    EXPECT_EQ(Vdisk::Copy::Current().job, jobBefore);
    EXPECT_EQ(ReadFromImage("/a.txt"), "already on the image");
    EXPECT_EQ(test_support::ReadFile(mHostDir + "/a.txt"), "from the host");

    ClickItem(">>");
    ASSERT_EQ(Listed("Confirm Overwrite"), 1);
    ClickItem("Yes");
    // Yes starts a copy in the background, so the test waits until no copy runs and a job newer
    // than jobBefore has finished.
    ASSERT_TRUE(test_support::WaitUntil([&] {
        const auto st = Vdisk::Copy::Current();
        return !st.running && st.lastFinishedJob > jobBefore;
    }));
    EXPECT_TRUE(Vdisk::Copy::Current().lastOk);
    Frames(2);
    EXPECT_EQ(ReadFromImage("/a.txt"), "from the host");

    // A name that is not on the image yet is copied without a question, and
    // the right list shows it once the copy ended.
    ASSERT_TRUE(test_support::WriteFile(mHostDir + "/b.txt", "second"));
    Dialog::HostList().Refresh();
    Frames();
    ClickHostEntry("b.txt");
    // lastFinishedJob, not job, is the baseline here, since the wait below compares against
    // finished jobs.
    const uint64_t jobBeforeB = Vdisk::Copy::Current().lastFinishedJob;
    ClickItem(">>");
    EXPECT_EQ(Listed("Confirm Overwrite"), 0);
    ASSERT_TRUE(test_support::WaitUntil([&] {
        const auto st = Vdisk::Copy::Current();
        return !st.running && st.lastFinishedJob > jobBeforeB;
    }));
    Frames(2);
    ImVec2 min;
    ImVec2 max;
    // EntryRect succeeding means b.txt is drawn in the image list after the refresh that follows a
    // finished copy.
    EXPECT_TRUE(Dialog::VDiskList().EntryRect("b.txt", min, max));
    EXPECT_EQ(ReadFromImage("/b.txt"), "second");
}

TEST_F(VirtualDiskDialogFrames, DeleteDirectoryOnlyInAnEmptyFolderBelowTheRoot)
{
    Open();
    ASSERT_TRUE(mFat->CreateDirectory_("/full"));
    PutOnImage("/full/x.txt", "x");
    ASSERT_TRUE(mFat->CreateDirectory_("/empty"));
    struct Case {
        const char* folder;
        bool asks;
    };
    // The root and a folder holding a file get no question, and only the empty folder below the
    // root asks. The question from /empty is left open for the Yes below.
    for (const Case& c : {Case{"/", false}, Case{"/full", false}, Case{"/empty", true}}) {
        ASSERT_TRUE(Dialog::VDiskList().SetCurrentDir(c.folder)) << c.folder;
        Frames();
        ClickItem("vDisk.deleteDir");
        EXPECT_EQ(Listed("Confirm Deletion"), c.asks ? 1 : 0) << c.folder;
    }
    ClickItem("Yes");
    EXPECT_EQ(Listed("Confirm Deletion"), 0);
    EXPECT_FALSE(mFat->IsDirectoryExist("/empty"));
    EXPECT_TRUE(mFat->IsDirectoryExist("/full"));
    // After the deletion the image list's current path is "/", the parent of the deleted folder.
    EXPECT_EQ(Dialog::VDiskList().GetCurrentPath(), "/");
}

TEST_F(VirtualDiskDialogFrames, NewDirectoryFieldOffersTheLastName)
{
    Open();
    ClickItem("vDisk.create");
    ASSERT_EQ(Listed("New Directory Name"), 1);
    Frames(); // the field takes the keyboard focus
    ImGui::GetIO().AddInputCharactersUTF8("photos");
    Frames(2);
    ClickItem("Yes");
    EXPECT_EQ(Listed("New Directory Name"), 0);
    EXPECT_TRUE(mFat->IsDirectoryExist("/photos"));

    // Inside the new folder, Yes without typing makes the same name again.
    ASSERT_TRUE(Dialog::VDiskList().SetCurrentDir("/photos"));
    Frames();
    ClickItem("vDisk.create");
    ASSERT_EQ(Listed("New Directory Name"), 1);
    ClickItem("Yes");
    EXPECT_TRUE(mFat->IsDirectoryExist("/photos/photos"));
    EXPECT_EQ(Dialog::NewDirectoryName(), "photos");
}

TEST_F(VirtualDiskDialogFrames, SplitterDraggedFarLeftStopsAtThreeHundred)
{
    // Wide enough for two panels of 300 and more (the minimum size is not).
    Dialog::ShowDialog();
    Frames();
    // The size is set by the full stacked title; three frames then let the layout settle before
    // the splitter is measured.
    ImGui::SetWindowSize(DialogTitle().c_str(), ImVec2(1100.0f, 600.0f));
    Frames(3);
    ImVec2 min;
    ImVec2 max;
    ASSERT_TRUE(Dialog::ItemRect("splitter", min, max));
    const float startLeft = Dialog::LeftPanelWidth();
    // The start width must exceed kMinPanelWidth, or the 5-pixel drag below could not show a
    // change.
    ASSERT_GT(startLeft, Dialog::kMinPanelWidth);
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 grab((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    // Hovering, pressing and moving each take their own frame, so ImGui sees a press on the
    // splitter and then a drag.
    io.MousePos = grab;
    Frames();
    io.MouseDown[0] = true;
    Frames();
    io.MousePos = ImVec2(grab.x - 5.0f, grab.y);
    Frames();
    EXPECT_FLOAT_EQ(Dialog::LeftPanelWidth(), startLeft - 5.0f);
    // x = 2 is far past the left bound. The width stops at kMinPanelWidth rather than following
    // the mouse, as ClampSplitter does in the table above.
    io.MousePos = ImVec2(2.0f, grab.y);
    Frames();
    EXPECT_FLOAT_EQ(Dialog::LeftPanelWidth(), Dialog::kMinPanelWidth);
    io.MouseDown[0] = false;
    Frames();
}

TEST_F(VirtualDiskDialogFrames, ClosingClosesTheImageAndStoresTheHostFolder)
{
    // Folder creates host/sub inside the temporary folder and returns its path, so an empty result
    // means it was not made.
    ASSERT_FALSE(mTmp.Folder("host/sub").empty());
    Open();
    ASSERT_TRUE(Dialog::HostList().SetCurrentDir(mHostDir + "/sub"));
    Frames();

    // The dialog's close box.
    ImGuiWindow* window = ImGui::FindWindowByName(DialogTitle().c_str());
    ASSERT_NE(window, nullptr);
    const ImRect bar = window->TitleBarRect();
    // Aims at the close box: the title bar's right end less the frame padding and half a font
    // size, vertically centred in the bar.
    const ImVec2 box(bar.Max.x - ImGui::GetStyle().FramePadding.x - Context().FontSize * 0.5f,
                     bar.Min.y + bar.GetHeight() * 0.5f);
    Click(box, [] { MocUi::ModalDialog::Refresh(); });
    Frames(2);

    EXPECT_FALSE(Dialog::IsOpen());
    EXPECT_FALSE(Vdisk::Host::DiskImage::IsOpened());
    const std::string stored = MocSettings::Get().vDisk.lastHostFolder;
    EXPECT_EQ(stored, Dialog::HostList().GetCurrentPath());
    // "/host/sub" is 9 characters, so the stored folder must end in exactly that subfolder.
    EXPECT_EQ(stored.substr(stored.size() - 9), "/host/sub");

    // Opened again: the host list starts there.
    Open();
    // Reopening shows that the stored host folder is where the host list starts.
    EXPECT_EQ(Dialog::HostList().GetCurrentPath(), stored);
}

} // namespace
