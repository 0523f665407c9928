// The modal dialog stack driven through whole Dear ImGui frames: nesting,
// closing in every way a dialog can close, and the close callback count.

#include "ImGuiHeadless.h"
#include "MocLog.h"
#include "MocModalDialog.h"

#include <cstdio>

#include <memory>
#include <set>
#include <string>
#include <vector>

using MocUi::ModalDialog;

namespace {

// A dialog whose creator keeps its flag and counts what the stack does with it.
struct Probe {
    // Handed to the stack by address. The close box clears it, and a creator clearing it by hand
    // closes the dialog, with the close callback run once either way.
    bool open = true;
    bool closeNext = false; // the content returns false in the next frame
    // One entry for each call of the content, holding the `first` argument that call got;
    // ContentIsToldItsFirstFrameOnce expects true only in the first entry.
    std::vector<bool> contentCalls;
    // Counts calls of the close callback; every test expects exactly one per closed dialog,
    // however it closed, and none while it stays open.
    int closeCalls = 0;

    void Create(const std::string& title, ImGuiWindowFlags flags = 0, ImVec2 size = ImVec2(0.0f, 0.0f))
    {
        ModalDialog::Create(
            title, &open, flags, size,
            [this](bool first) {
                // Recorded before drawing, so a call that closes the dialog is still counted.
                contentCalls.push_back(first);
                ImGui::TextUnformatted("body");
                // Returning false is how the content asks to close: in that same frame the stack
                // clears `open` and calls the close callback (see the tests on closing).
                return !closeNext;
            },
            [this] { ++closeCalls; });
    }
};

class ModalDialogTest : public ImGuiHeadless {
protected:
    void TearDown() override
    {
        // Empties the dialog stack, so no dialog created by one test is still listed in the next;
        // the base class's teardown runs after it.
        ModalDialog::DestroyAll();
        ImGuiHeadless::TearDown();
    }

    // Each frame calls ModalDialog::Refresh inside one whole headless frame; the tests run two
    // frames before they expect created dialogs to show up as open popups.
    void Refresh(int frames = 1)
    {
        for (int i = 0; i < frames; ++i) {
            Frame([] { ModalDialog::Refresh(); });
        }
    }

    // Depth of Dear ImGui's open popup stack, in which index 0 is the outermost popup.
    static int OpenPopups() { return Context().OpenPopupStack.Size; }

    // Not bounds checked: callers assert OpenPopups() first, because indexing past the stack is
    // not caught here.
    static ImGuiWindow* PopupWindow(int level) { return Context().OpenPopupStack[level].Window; }

    static bool StartsWith(const std::string& text, const std::string& prefix)
    {
        // Compares at most prefix.size() characters from the start, so a text shorter than the
        // prefix never matches.
        return text.compare(0, prefix.size(), prefix) == 0;
    }

    // Clicks the close box in the title bar of a dialog's window.
    void ClickCloseBox(ImGuiWindow* window)
    {
        const ImRect bar = window->TitleBarRect();
        // Aims at the close button's centre: half a font size in from the button's right edge,
        // which sits one frame padding inside the bar. With a padding of 4 and a font size of 13
        // the click lands 10.5 px left of the bar's end, halfway down.
        const ImVec2 center(bar.Max.x - ImGui::GetStyle().FramePadding.x - Context().FontSize * 0.5f,
                            bar.Min.y + bar.GetHeight() * 0.5f);
        // Refresh runs in the clicked frames so the dialog, and its close button, exist while the
        // mouse goes down and up.
        Click(center, [] { ModalDialog::Refresh(); });
    }
};

TEST_F(ModalDialogTest, EqualTitlesAreTwoPopupsNestedOneInTheOther)
{
    // Same title twice: the stack must give each its own "##" suffix or Dear ImGui would treat
    // both as one popup.
    ModalDialog::CreateTextBox("Same", "first");
    ModalDialog::CreateTextBox("Same", "second");
    Refresh(2);

    const std::vector<std::string> titles = ModalDialog::ListedTitles();
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_NE(titles[0], titles[1]);
    EXPECT_TRUE(StartsWith(titles[0], "Same##")) << titles[0];
    EXPECT_TRUE(StartsWith(titles[1], "Same##")) << titles[1];

    ASSERT_EQ(OpenPopups(), 2);
    ImGuiWindow* outer = PopupWindow(0);
    ImGuiWindow* inner = PopupWindow(1);
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(std::string(outer->Name), titles[0]);
    EXPECT_EQ(std::string(inner->Name), titles[1]);
    // Nested, not side by side: the second popup is opened from within the first.
    EXPECT_EQ(inner->ParentWindow, outer);
    EXPECT_TRUE(outer->Active);
    EXPECT_TRUE(inner->Active);
    // Only the newest takes input.
    EXPECT_EQ(ImGui::GetTopMostPopupModal(), inner);
}

TEST_F(ModalDialogTest, ContentIsToldItsFirstFrameOnce)
{
    Probe probe;
    probe.Create("Probe");
    Refresh(3);
    EXPECT_EQ(probe.contentCalls, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(probe.closeCalls, 0);
}

// Closing takes two frames: the frame that closes it drops the popup and runs the callback, but
// the entry stays listed until the next Refresh.
TEST_F(ModalDialogTest, ClosingTheNewestOfThreeRemovesItInTheNextFrame)
{
    Probe a;
    Probe b;
    Probe c;
    a.Create("A");
    b.Create("B");
    c.Create("C");
    Refresh(2);
    ASSERT_EQ(OpenPopups(), 3);

    c.closeNext = true;
    Refresh();
    EXPECT_FALSE(c.open);
    EXPECT_EQ(c.closeCalls, 1);
    // Still three listed although only two popups remain open.
    EXPECT_EQ(ModalDialog::ListedTitles().size(), 3u);
    EXPECT_EQ(OpenPopups(), 2);

    Refresh();
    const std::vector<std::string> titles = ModalDialog::ListedTitles();
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_TRUE(StartsWith(titles[0], "A##"));
    EXPECT_TRUE(StartsWith(titles[1], "B##"));
    EXPECT_EQ(OpenPopups(), 2);

    // More frames must not call the callback again for the removed dialog.
    Refresh(3);
    EXPECT_EQ(c.closeCalls, 1);
    EXPECT_EQ(a.closeCalls + b.closeCalls, 0);
}

// A closed dialog below an open one keeps its place in the list; only the popup goes, and the list
// is cleared once nothing above it stays open.
TEST_F(ModalDialogTest, ClosedOldestStaysListedUntilTheNewerOneCloses)
{
    Probe older;
    Probe newer;
    older.Create("Older");
    newer.Create("Newer");
    Refresh(2);
    ASSERT_EQ(OpenPopups(), 2);

    older.closeNext = true;
    Refresh();
    EXPECT_FALSE(older.open);
    EXPECT_EQ(older.closeCalls, 1);

    // Several frames with the closed dialog below an open one: it stays listed,
    // the newer one is still shown, and the closed one is not told again.
    Refresh(5);
    EXPECT_EQ(ModalDialog::ListedTitles().size(), 2u);
    EXPECT_EQ(older.closeCalls, 1);
    // Dear ImGui already dropped the older popup; only the list still holds it.
    ASSERT_EQ(OpenPopups(), 1);
    EXPECT_TRUE(StartsWith(PopupWindow(0)->Name, "Newer##"));
    EXPECT_TRUE(PopupWindow(0)->Active);

    newer.closeNext = true;
    Refresh();
    EXPECT_EQ(newer.closeCalls, 1);
    Refresh();
    // The second Refresh removes both entries in one go, the older included.
    EXPECT_TRUE(ModalDialog::ListedTitles().empty());
    EXPECT_EQ(OpenPopups(), 0);
    EXPECT_EQ(older.closeCalls, 1);
    EXPECT_EQ(newer.closeCalls, 1);
}

TEST_F(ModalDialogTest, CloseBoxClosesTheNewestAndCallsBackOnce)
{
    Probe lower;
    Probe upper;
    lower.Create("Lower");
    upper.Create("Upper");
    Refresh(3);
    ASSERT_EQ(OpenPopups(), 2);

    // The newest popup is level 1; its close box clears `upper.open` within the click itself,
    // before any further Refresh.
    ClickCloseBox(PopupWindow(1));
    EXPECT_FALSE(upper.open);
    EXPECT_TRUE(lower.open);
    Refresh(3);
    EXPECT_EQ(upper.closeCalls, 1);
    EXPECT_EQ(lower.closeCalls, 0);
    ASSERT_EQ(ModalDialog::ListedTitles().size(), 1u);
    ASSERT_EQ(OpenPopups(), 1);
    EXPECT_TRUE(StartsWith(PopupWindow(0)->Name, "Lower##"));
}

TEST_F(ModalDialogTest, TextBoxHasACloseBox)
{
    // A text box is made without a creator's flag, yet its close box still works.
    ModalDialog::CreateTextBox("Note", "text");
    Refresh(3);
    ASSERT_EQ(OpenPopups(), 1);
    ClickCloseBox(PopupWindow(0));
    Refresh();
    EXPECT_TRUE(ModalDialog::ListedTitles().empty());
    EXPECT_EQ(OpenPopups(), 0);
}

TEST_F(ModalDialogTest, TextBoxLogsAndShowsItsStreamedTextUnformatted)
{
    ASSERT_TRUE(MocLog::Initialize("", "", ""));
    ::testing::internal::CaptureStdout();
    // The pieces are streamed one after another, joined as "ttyACM3 busy...", and a % sequence in
    // a piece is kept as text, not used as a format.
    ModalDialog::CreateTextBox("Port", "ttyACM", 3, " busy: 50%s %n done");
    std::fflush(stdout);
    const std::string logged = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(logged.find("Title: Port Contents: ttyACM3 busy: 50%s %n done"), std::string::npos) << logged;

    // The text is only captured in the second frame, after the first one measured the popup.
    Refresh(); // the popup measures itself in its first frame
    // Capture what is drawn through Dear ImGui's text log; ending the popup
    // window ends the capture and hands the text to the clipboard hook.
    std::string shown;
    ImGuiIO& io = ImGui::GetIO();
    // Dear ImGui's log hands the text to this hook, which appends it to `shown` instead of a real
    // clipboard.
    io.ClipboardUserData = &shown;
    io.SetClipboardTextFn = [](void* userData, const char* text) { *static_cast<std::string*>(userData) += text; };
    Frame([] {
        // Logging starts before the dialog draws so its text lands in the capture.
        ImGui::LogToClipboard();
        ModalDialog::Refresh();
    });
    EXPECT_NE(shown.find("ttyACM3 busy: 50%s %n done"), std::string::npos) << shown;
}

TEST_F(ModalDialogTest, CreatorClearingItsFlagClosesTheDialogOnce)
{
    Probe probe;
    probe.Create("Worker");
    Refresh(2);
    // The creator drops its flag with no content asking to close.
    probe.open = false;
    Refresh(3);
    EXPECT_EQ(probe.closeCalls, 1);
    EXPECT_TRUE(ModalDialog::ListedTitles().empty());
    EXPECT_EQ(OpenPopups(), 0);
    // No modal is left on top to block input to the rest of the program.
    EXPECT_EQ(ImGui::GetTopMostPopupModal(), nullptr);
}

TEST_F(ModalDialogTest, DialogCreatedClosedIsDestroyedUnseen)
{
    Probe probe;
    // Created already closed: the test expects it removed without content or callback ever being
    // called.
    probe.open = false;
    probe.Create("Never");
    Refresh(2);
    EXPECT_TRUE(ModalDialog::ListedTitles().empty());
    EXPECT_TRUE(probe.contentCalls.empty());
    EXPECT_EQ(probe.closeCalls, 0);
    EXPECT_EQ(OpenPopups(), 0);
}

struct SizeCase {
    ImGuiWindowFlags flags;
    ImVec2 size;
    // True when the window should be at least `size`; false when it is left to fit its one line of
    // content.
    bool constrained;
};

class ModalDialogSizeTest : public ModalDialogTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ModalDialogSizeTest, MinimumSizeAppliesOnlyWithoutAutoResize)
{
    const SizeCase& param = GetParam();
    Probe probe;
    probe.Create("Sized", param.flags, param.size);
    Refresh(3);
    ASSERT_EQ(OpenPopups(), 1);
    const ImVec2 size = PopupWindow(0)->Size;
    if (param.constrained) {
        EXPECT_GE(size.x, param.size.x);
        EXPECT_GE(size.y, param.size.y);
    } else {
        // 400 px lies well below the requested 600x500 but above what the single "body" line
        // needs, so this tells an unapplied minimum from an applied one.
        EXPECT_LT(size.x, 400.0f);
        EXPECT_LT(size.y, 400.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Flags, ModalDialogSizeTest,
                         ::testing::Values(SizeCase{ImGuiWindowFlags_NoSavedSettings, ImVec2(600.0f, 500.0f), true},
                                           SizeCase{ImGuiWindowFlags_AlwaysAutoResize, ImVec2(600.0f, 500.0f), false},
                                           SizeCase{ImGuiWindowFlags_NoSavedSettings, ImVec2(600.0f, 1.0f), false}));

} // namespace
