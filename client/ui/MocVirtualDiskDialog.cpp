/*
 * Runs the modal file-sharing dialog: a host file list on the left, the virtual disk image's file
 * list on the right, and a centre column with a draggable splitter and the two copy buttons, plus
 * a mount/unmount button. ShowDialog opens a modal whose per-frame callback ShowDialogContents
 * runs FirstFrame on the opening frame, then CollectResults, then builds a Situation from the
 * mount, copy and host-view state and turns it into button enablement through EnabledRules. All
 * dialog state lives in one function-local State shared by the modal callbacks, the nested
 * questions and the accessors at the end. Heights and the mount button width measured in one frame
 * are used for the layout of the next. OnClose saves the host folder to settings and closes both
 * lists.
 */
#include "MocVirtualDiskDialog.h"

#include "MocLog.h"
#include "MocModalDialog.h"
#include "MocSettings.h"
#include "MocVirtualDisk.h"
#include "MocVirtualDiskCopy.h"
#include "MocVirtualDiskHost.h"

#include "imgui_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

using ImGuiFileDialog::FileDialog;
using ImGuiFileDialog::JoinPath;
namespace Vdisk = MocVirtualDisk;

const char* const kTitle = "File Sharing (Virtual Disk)";
// Font Awesome 5 Solid: folder-plus U+F65E, folder-minus U+F65D, file-alt U+F1C3.
const char* const kIconFolderPlus = "\xEF\x99\x9E";
const char* const kIconFolderMinus = "\xEF\x99\x9D";
const char* const kIconFile = "\xEF\x87\x83";
const ImU32 kGrey = 0xFF808080;

// Embedded, no footer, no Ok/Cancel or create-directory button.
constexpr ImGuiFileDialog::DialogFlags kListFlags =
    ImGuiFileDialog::DialogFlags_NoDialog | ImGuiFileDialog::DialogFlags_HideFooter |
    ImGuiFileDialog::DialogFlags_HideButtons;

// One instance for the whole run, reached through S(); FirstFrame resets the per-visit parts on
// each opening, while fields such as newDirName and the split width survive between visits.
struct State {
    FileDialog hostFileDlg{"HostFileDlg"};
    FileDialog vdiskFileDlg{"VDiskFileDlg"};
    bool vdiskListOpened = false; // opened once the host view was open
    // width[2] is not kept independently: ShowDialogContents derives it every frame as width[0] -
    // width[1] - width[3].
    float width[4] = {};          // usable, left panel, right panel, centre column
    float buttonRowHeight = 0.0f; // measured in the previous frame
    float copyButtonsHeight = 0.0f;
    float mountButtonWidth = 0.0f;
    bool drag = false;
    int layoutFrames = 0; // frames since opening in which the panels were split evenly
    char newDirName[256] = {}; // kept for the whole run
    // Counters of the last finished mount/unmount and copy this dialog has reacted to;
    // CollectResults acts only when the worker's counter differs from these.
    uint64_t seenAsync = 0;
    uint64_t seenCopyJob = 0;
    // Chooses "Mounting..." or "Unmounting..." while the worker is busy; it is set only by this
    // dialog's button, so a worker started elsewhere shows the label of the last click here.
    bool busyMounting = false; // what the running worker does, as this dialog started it
    // Screen rectangles of named widgets, read by ItemRect and LogMountButton and cleared on each
    // opening; the nested questions reuse "Yes" and "No", so those keys hold whichever question
    // drew last.
    std::map<std::string, ImRect> items;
    ImRect loggedMount;
};
State& S()
{
    static State s_state;
    return s_state;
}

// Must follow the widget it names directly, because it reads the rectangle of the last submitted
// item.
void Remember(const std::string& key)
{
    S().items[key] = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void Tooltip(const char* text)
{
    // Without AllowWhenDisabled no tooltip would appear over a button drawn inside BeginDisabled.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::SetTooltip("%s", text);
    }
}

// A closed list, or an open list with no file selected, counts as having no file.
bool HasFile(const FileDialog& list)
{
    return list.IsOpened() && !list.GetCurrentFileName().empty();
}

// Opens the right list at the volume root once the host view is open, and
// lists it again after the image was reopened.
void OpenOrRefreshVDiskList()
{
    State& s = S();
    // While the image is not open for the host nothing happens and vdiskListOpened stays false, so
    // the right panel stays empty until a later call after ForceOpen.
    if (!Vdisk::Host::DiskImage::IsOpened()) {
        return;
    }
    if (!s.vdiskListOpened) {
        // The file system is set before opening, so the list reads the image rather than the host
        // disk.
        s.vdiskFileDlg.SetFileSystem(Vdisk::Host::FileSystem::GetInstance());
        s.vdiskFileDlg.OpenDialog("VDiskFileDlg", "", "/", 1, nullptr, kListFlags);
        s.vdiskListOpened = true;
    } else {
        s.vdiskFileDlg.Refresh();
    }
}

void StartCopy(Vdisk::Copy::Direction direction, const std::string& source, const std::string& destination)
{
    // A zero result means nothing was started; that is only logged, and the user sees no message.
    if (Vdisk::Copy::Start(direction, source, destination) == 0) {
        MocLog::mApplicationLog->Warn("Copy not started (busy or the virtual disk is not open): %s", source.c_str());
    }
}

// "Confirm Overwrite"; " Yes " copies, " No " leaves both files.
void AskOverwrite(Vdisk::Copy::Direction direction, const std::string& source, const std::string& destination)
{
    MocUi::ModalDialog::Create("Confirm Overwrite", nullptr, 0, ImVec2(0.0f, 0.0f),
                               [direction, source, destination](bool) {
                                   ImGui::Text("The target file already exists:\n  %s\n\nDo you want to overwrite it?\n",
                                               destination.c_str());
                                   bool keep = true;
                                   if (ImGui::Button(" Yes ")) {
                                       StartCopy(direction, source, destination);
                                       keep = false;
                                   }
                                   Remember("Yes");
                                   ImGui::SameLine();
                                   if (ImGui::Button(" No ")) {
                                       keep = false;
                                   }
                                   Remember("No");
                                   return keep;
                               },
                               nullptr);
}

void OnCopy(Vdisk::Copy::Direction direction)
{
    State& s = S();
    const bool toImage = direction == Vdisk::Copy::Direction::ToImage;
    FileDialog& from = toImage ? s.hostFileDlg : s.vdiskFileDlg;
    FileDialog& to = toImage ? s.vdiskFileDlg : s.hostFileDlg;
    // The copied file keeps its name and lands in the other list's current directory, e.g. host
    // "/home/u" + "a.txt" copied to image directory "/docs" gives "/docs/a.txt".
    const std::string name = from.GetCurrentFileName();
    const std::string source = JoinPath(from.GetCurrentPath(), name);
    const std::string destination = JoinPath(to.GetCurrentPath(), name);
    // When the receiving list has no file system no existence check is possible and the copy
    // starts without a question.
    if (to.GetFileSystem() && to.GetFileSystem()->IsFileExist(destination)) {
        AskOverwrite(direction, source, destination);
    } else {
        StartCopy(direction, source, destination);
    }
}

// A change of the volume from a nested question: only while nothing else uses it.
bool VolumeFree(const FileDialog& list)
{
    // The host list is always free; for the image list the volume state is checked again at click
    // time, because it can change while the question is open.
    if (&list != &S().vdiskFileDlg) {
        return true;
    }
    return Vdisk::Host::DiskImage::IsOpened() && !Vdisk::Copy::IsRunning() && !Vdisk::Lumo::IsBusy();
}

void AskNewDirectory(FileDialog* list)
{
    MocUi::ModalDialog::Create("New Directory Name", nullptr, 0, ImVec2(0.0f, 0.0f),
                               [list](bool first) {
                                   State& s = S();
                                   ImGui::TextUnformatted("Please input a directory name:");
                                   // Focus is set only on the opening frame; doing it every frame
                                   // would keep pulling focus back into the text field.
                                   if (first) {
                                       ImGui::SetKeyboardFocusHere();
                                   }
                                   // The buffer lives in State, so the name typed last time is
                                   // offered again.
                                   ImGui::InputText("##folderName", s.newDirName, sizeof(s.newDirName));
                                   bool keep = true;
                                   ImGui::BeginDisabled(s.newDirName[0] == '\0');
                                   if (ImGui::Button(" Yes ")) {
                                       // If the volume became busy meanwhile nothing is created,
                                       // yet the question still closes below.
                                       if (VolumeFree(*list) && list->GetFileSystem()) {
                                           list->GetFileSystem()->CreateDirectory_(
                                               JoinPath(list->GetCurrentPath(), s.newDirName));
                                           list->Refresh();
                                       }
                                       keep = false;
                                   }
                                   Remember("Yes");
                                   ImGui::EndDisabled();
                                   ImGui::SameLine();
                                   if (ImGui::Button("  No  ")) {
                                       keep = false;
                                   }
                                   Remember("No");
                                   return keep;
                               },
                               nullptr);
}

void AskDeletion(FileDialog* list, bool directory)
{
    // The path is fixed when the question opens, so changing the selection while it is open does
    // not change what gets deleted.
    const std::string path =
        directory ? list->GetCurrentPath() : JoinPath(list->GetCurrentPath(), list->GetCurrentFileName());
    MocUi::ModalDialog::Create("Confirm Deletion", nullptr, 0, ImVec2(0.0f, 0.0f),
                               [list, directory, path](bool) {
                                   ImGui::Text(directory ? "Do you want to delete directory?\n  %s\n"
                                                         : "Do you want to delete file?\n  %s\n",
                                               path.c_str());
                                   bool keep = true;
                                   if (ImGui::Button(" Yes ")) {
                                       const auto fs = list->GetFileSystem();
                                       if (VolumeFree(*list) && fs) {
                                           if (directory) {
                                               fs->DeleteDirectory(path);
                                               // The listed directory no longer exists after
                                               // deletion, so the list moves to its parent instead
                                               // of re-listing it.
                                               list->GotoParentDirectory();
                                           } else {
                                               fs->RemoveFile(path);
                                               list->Refresh();
                                           }
                                       }
                                       keep = false;
                                   }
                                   Remember("Yes");
                                   ImGui::SameLine();
                                   if (ImGui::Button("  No  ")) {
                                       keep = false;
                                   }
                                   Remember("No");
                                   return keep;
                               },
                               nullptr);
}

// The three icon buttons under a list.
void ShowListButtons(const char* id, FileDialog& list, const MocVirtualDiskDialog::ListButtons& enabled)
{
    // Prefixes keep the two lists' button rectangles apart in items, e.g. "host.create" and
    // "vDisk.create".
    const std::string prefix = std::string(id) + ".";
    ImGui::BeginDisabled(!enabled.createDir);
    // The same icon is used under both lists; the "##" suffix gives each list's button its own ID.
    if (ImGui::Button((std::string(kIconFolderPlus) + "##" + id).c_str())) {
        AskNewDirectory(&list);
    }
    Remember(prefix + "create");
    Tooltip("Create a new directory");
    ImGui::EndDisabled();

    ImGui::SameLine();
    ImGui::BeginDisabled(!enabled.deleteDir);
    if (ImGui::Button((std::string(kIconFolderMinus) + "##" + id).c_str())) {
        AskDeletion(&list, true);
    }
    Remember(prefix + "deleteDir");
    Tooltip("Delete current directory");
    ImGui::EndDisabled();

    ImGui::SameLine();
    ImGui::BeginDisabled(!enabled.deleteFile);
    if (ImGui::Button((std::string(kIconFile) + "##" + id).c_str())) {
        AskDeletion(&list, false);
    }
    Remember(prefix + "deleteFile");
    Tooltip("delete current file");
    ImGui::EndDisabled();
}

// The two grey lines and triangles of the splitter, and the drag.
void ShowSplitter(float height)
{
    State& s = S();
    // mid is the centre of the column in screen pixels, floored so the one-pixel lines fall on
    // whole pixels.
    const float centre = s.width[3];
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float mid = std::floor(origin.x + centre * 0.5f);
    draw->AddLine(ImVec2(mid - 2.0f, origin.y), ImVec2(mid - 2.0f, origin.y + height), kGrey, 1.0f);
    draw->AddLine(ImVec2(mid + 2.0f, origin.y), ImVec2(mid + 2.0f, origin.y + height), kGrey, 1.0f);
    const float midY = origin.y + height * 0.5f;
    draw->AddTriangle(ImVec2(mid - 13.0f, midY), ImVec2(mid - 5.0f, midY - 20.0f), ImVec2(mid - 5.0f, midY + 20.0f),
                      kGrey, 1.0f);
    draw->AddTriangle(ImVec2(mid + 14.0f, midY), ImVec2(mid + 6.0f, midY - 20.0f), ImVec2(mid + 6.0f, midY + 20.0f),
                      kGrey, 1.0f);

    // The size is kept at least 1 on both axes because Dear ImGui rejects a zero-sized invisible
    // button, which a short window could otherwise produce.
    ImGui::InvisibleButton("##splitter", ImVec2(std::max(centre, 1.0f), std::max(height, 1.0f)));
    Remember("splitter");
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        // Hovering arms the drag; it is disarmed when a clamp reaches a bound, so dragging past a
        // bound stops until the pointer is over the splitter again.
        s.drag = true;
    }
    const float delta = ImGui::GetIO().MouseDelta.x;
    // The per-frame mouse delta is applied step by step to the left width, each step clamped by
    // ClampSplitter.
    if (ImGui::IsItemActive() && s.drag && delta != 0.0f) {
        const auto step = MocVirtualDiskDialog::ClampSplitter(s.width[1], delta, s.width[0], s.width[3]);
        s.width[1] = step.leftWidth;
        if (step.dragEnds) {
            s.drag = false;
        }
    }
}

// The mount button's rectangle in window coordinates, logged when it moves,
// so a test driving the real window can click it.
void LogMountButton()
{
    State& s = S();
    const auto it = s.items.find("Mount");
    if (it == s.items.end()) {
        return;
    }
    const ImRect& r = it->second;
    // Logging only on a change of any of the four coordinates keeps the log from getting one line
    // per frame.
    if (r.Min.x == s.loggedMount.Min.x && r.Min.y == s.loggedMount.Min.y && r.Max.x == s.loggedMount.Max.x &&
        r.Max.y == s.loggedMount.Max.y) {
        return;
    }
    s.loggedMount = r;
    // Subtracting the main viewport's position makes the logged coordinates relative to the window
    // rather than the screen.
    const ImVec2 viewport = ImGui::GetMainViewport()->Pos;
    MocLog::mApplicationLog->Debug("Virtual disk dialog: mount button at %d %d %d %d",
                                   static_cast<int>(r.Min.x - viewport.x), static_cast<int>(r.Min.y - viewport.y),
                                   static_cast<int>(r.GetWidth()), static_cast<int>(r.GetHeight()));
}

// The text line height with spacing, also outside a frame (where Dear ImGui
// has no current font size yet): from the default font.
float LineHeightWithSpacing()
{
    // ShowDialog calls this before the modal is drawn; the 13-pixel fallback applies only when no
    // font is loaded at all.
    float size = ImGui::GetFontSize();
    if (size <= 0.0f) {
        const ImGuiIO& io = ImGui::GetIO();
        const ImFont* font = io.FontDefault ? io.FontDefault : (io.Fonts->Fonts.Size > 0 ? io.Fonts->Fonts[0] : nullptr);
        size = font ? font->FontSize * font->Scale : 13.0f;
    }
    return size + ImGui::GetStyle().ItemSpacing.y;
}

// Usable width and the even split. Dear ImGui sizes a new window only after
// its first frame, so the split is also made in the next frame, once the
// window has its real width.
void SplitEvenly()
{
    State& s = S();
    const ImGuiStyle& style = ImGui::GetStyle();
    // Example: 800 pixels available with a frame padding of 4 gives a usable 784; a 16-pixel text
    // line gives a 32-pixel centre, so the left panel gets (784 - 32) / 2 = 376.
    s.width[0] = ImGui::GetContentRegionAvail().x - 4.0f * style.FramePadding.x;
    s.width[3] = 2.0f * ImGui::GetTextLineHeight();
    s.width[1] = (s.width[0] - s.width[3]) / 2.0f;
}

void FirstFrame()
{
    State& s = S();
    // Clearing layoutFrames makes ShowDialogContents split evenly again in the first two frames of
    // this visit.
    s.layoutFrames = 0;
    s.drag = false;
    s.items.clear();
    s.loggedMount = ImRect();

    // Before the lists: a mount from an earlier visit may still run.
    s.seenAsync = Vdisk::Lumo::LastAsyncResult().finished;
    // Recording the current counters means results that finished before this opening do not
    // trigger CollectResults.
    s.seenCopyJob = Vdisk::Copy::Current().lastFinishedJob;

    // An empty stored folder falls back to HOME; if HOME is unset too, the folder stays empty.
    std::string folder = MocSettings::Get().vDisk.lastHostFolder;
    if (folder.empty()) {
        const char* home = std::getenv("HOME");
        folder = home ? home : "";
    }
    s.hostFileDlg.OpenDialog("HostFileDlg", "", folder, 1, nullptr, kListFlags);

    // The image is opened for the host before the right list reads it, so a
    // closed volume is never listed (which would raise an error notification).
    if (!Vdisk::Lumo::IsMounted() && !Vdisk::Lumo::IsBusy()) {
        // The image is opened for the host only when the target neither has it nor is getting or
        // giving it back.
        Vdisk::Host::DiskImage::ForceOpen();
    }
    // The right list is closed and reopened at the root on every opening, so it never shows a
    // directory from an earlier visit.
    s.vdiskListOpened = false;
    s.vdiskFileDlg.Close();
    OpenOrRefreshVDiskList();
}

// Results of the workers since the last frame.
void CollectResults()
{
    State& s = S();
    const Vdisk::Lumo::AsyncResult async = Vdisk::Lumo::LastAsyncResult();
    // Reacts once per finished mount or unmount, whatever its outcome.
    if (async.finished != s.seenAsync) {
        s.seenAsync = async.finished;
        // After an unmount (or a mount that failed) the host view comes back
        // and the files the target wrote are read again.
        if (!Vdisk::Lumo::IsBusy() && !Vdisk::Lumo::IsMounted() && !Vdisk::Host::DiskImage::IsOpened()) {
            Vdisk::Host::DiskImage::ForceOpen();
            OpenOrRefreshVDiskList();
        }
    }
    const Vdisk::Copy::Status copy = Vdisk::Copy::Current();
    // Only a copy that has finished and was not seen before counts; progress updates of a running
    // copy are ignored.
    if (!copy.running && copy.lastFinishedJob != s.seenCopyJob) {
        s.seenCopyJob = copy.lastFinishedJob;
        // A copy left running by an earlier visit closes the host view when
        // it ends; this visit wants it open.
        if (!Vdisk::Lumo::IsBusy() && !Vdisk::Lumo::IsMounted()) {
            Vdisk::Host::DiskImage::ForceOpen();
        }
        // Only the list that received the file is re-read.
        if (copy.direction == Vdisk::Copy::Direction::ToImage) {
            OpenOrRefreshVDiskList();
        } else {
            s.hostFileDlg.Refresh();
        }
    }
}

} // namespace

MocVirtualDiskDialog::SplitterStep MocVirtualDiskDialog::ClampSplitter(float leftWidth, float delta,
                                                                         float usableWidth, float centreWidth)
{
    // upper is the largest left width that still leaves the right panel kMinPanelWidth; e.g.
    // usable 784 and centre 32 give upper = 752 - kMinPanelWidth.
    const float upper = usableWidth - centreWidth - kMinPanelWidth;
    const float wanted = leftWidth + delta;
    SplitterStep step;
    if (wanted < kMinPanelWidth) {
        // std::min keeps the left width at or below upper even when the window is too narrow for
        // two minimum panels.
        step.leftWidth = std::min(kMinPanelWidth, upper);
        step.dragEnds = true;
    } else if (wanted > upper) {
        step.leftWidth = upper;
        step.dragEnds = true;
    } else {
        step.leftWidth = wanted;
        // Landing exactly on a bound also ends the drag, the same as overshooting it.
        step.dragEnds = wanted == kMinPanelWidth || wanted == upper;
    }
    return step;
}

MocVirtualDiskDialog::Enabled MocVirtualDiskDialog::EnabledRules(const Situation& in)
{
    Enabled out;
    // The volume may be touched only when the host view is open and neither
    // the target nor a worker has it.
    const bool volumeFree = in.hostViewOpen && !in.mounted && !in.mountBusy && !in.copyRunning;
    out.copyToImage = volumeFree && in.hostHasFile;
    out.copyFromImage = volumeFree && in.vdiskHasFile;
    out.vdiskList = volumeFree;
    out.vdisk.createDir = volumeFree;
    out.vdisk.deleteDir = volumeFree && in.vdiskDirRemovable;
    out.vdisk.deleteFile = volumeFree && in.vdiskHasFile;
    out.host.createDir = !in.copyRunning;
    out.host.deleteDir = !in.copyRunning && in.hostDirRemovable;
    out.host.deleteFile = !in.copyRunning && in.hostHasFile;
    // The mount button stays usable while mounted so the image can be unmounted; a running copy or
    // a busy worker blocks it.
    out.mountButton = !in.mountBusy && !in.copyRunning;
    return out;
}

const char* MocVirtualDiskDialog::MountButtonLabel(bool mounted, bool busy, bool busyMounting)
{
    if (busy) {
        // While busy the label comes from this dialog's last click, since IsMounted alone cannot
        // tell a mount in progress from an unmount.
        return busyMounting ? "Mounting..." : "Unmounting...";
    }
    return mounted ? "Unmount from Target" : "Mount to Target";
}

void MocVirtualDiskDialog::ShowDialog()
{
    // s_open is also handed to the modal as its open flag; while it is set a second call does
    // nothing, so at most one such modal is created.
    if (s_open) {
        return;
    }
    s_open = true;
    // The initial size is counted in text lines, e.g. a 17-pixel line gives 680 by 340 pixels.
    const float line = LineHeightWithSpacing();
    MocUi::ModalDialog::Create(kTitle, &s_open,
                               ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings,
                               ImVec2(40.0f * line, 20.0f * line), ShowDialogContents, OnClose);
}

bool MocVirtualDiskDialog::ShowDialogContents(bool first)
{
    State& s = S();
    if (first) {
        FirstFrame();
    }
    CollectResults();

    const bool mountBusy = Vdisk::Lumo::IsBusy();
    // mounted is forced false while busy so the label and the button logic take the busy path.
    const bool mounted = !mountBusy && Vdisk::Lumo::IsMounted();
    const Vdisk::Copy::Status copy = Vdisk::Copy::Current();
    Situation situation;
    situation.hostViewOpen = Vdisk::Host::DiskImage::IsOpened();
    situation.mounted = mounted;
    situation.mountBusy = mountBusy;
    situation.copyRunning = copy.running;
    situation.hostHasFile = HasFile(s.hostFileDlg);
    // Until the right list has been opened its file and directory values stay false, keeping its
    // actions disabled.
    situation.vdiskHasFile = s.vdiskListOpened && HasFile(s.vdiskFileDlg);
    situation.hostDirRemovable = s.hostFileDlg.IsDirRemovable();
    situation.vdiskDirRemovable = s.vdiskListOpened && s.vdiskFileDlg.IsDirRemovable();
    const Enabled enabled = EnabledRules(situation);

    const ImGuiStyle& style = ImGui::GetStyle();
    if (s.layoutFrames < 2) {
        SplitEvenly();
        ++s.layoutFrames;
    }
    // The usable width follows the window when the user resizes it; the left
    // panel keeps its width within the splitter's bounds.
    s.width[0] = ImGui::GetContentRegionAvail().x - 4.0f * style.FramePadding.x;
    const float upper = s.width[0] - s.width[3] - kMinPanelWidth;
    if (s.width[1] > upper) {
        // The floor of 1 keeps the left child from getting a zero or negative width, which
        // BeginChild would read as fill-the-remaining-space.
        s.width[1] = std::max(upper, 1.0f);
    }
    s.width[2] = s.width[0] - s.width[1] - s.width[3];
    // Room for the separator: item spacing above and below plus its one-pixel line.
    const float separatorSpace = style.ItemSpacing.y * 2.0f + 1.0f;

    // Left: the host.
    ImGui::BeginChild("HostPanel", ImVec2(s.width[1], 0.0f), true, ImGuiWindowFlags_NoScrollbar);
    ImGui::TextUnformatted("Host Computer");
    ImGui::Separator();
    // buttonRowHeight comes from the previous frame and is 0 on the very first frame.
    float listHeight = ImGui::GetContentRegionAvail().y - s.buttonRowHeight - separatorSpace;
    ImGui::BeginChild("Host Computer's File List", ImVec2(0.0f, std::max(listHeight, 1.0f)), false,
                      ImGuiWindowFlags_NoScrollbar);
    s.hostFileDlg.Display();
    ImGui::EndChild();
    ImGui::Separator();
    float rowTop = ImGui::GetCursorPosY();
    ShowListButtons("host", s.hostFileDlg, enabled.host);
    s.buttonRowHeight = ImGui::GetCursorPosY() - rowTop;
    ImGui::EndChild();

    // Centre: the splitter and the copy buttons.
    ImGui::SameLine();
    ImGui::BeginChild("ControlPanel", ImVec2(s.width[3], 0.0f), false, ImGuiWindowFlags_NoScrollbar);
    ImGui::Dummy(ImVec2(0.0f, ImGui::GetTextLineHeight() * 0.5f));
    // The splitter fills the column height left after the copy buttons and the button row, both
    // measured in the previous frame.
    ShowSplitter(ImGui::GetContentRegionAvail().y - s.copyButtonsHeight - s.buttonRowHeight);
    const float copyTop = ImGui::GetCursorPosY();
    ImGui::BeginDisabled(!enabled.copyToImage);
    if (ImGui::Button(">>", ImVec2(-1.0f, 0.0f))) {
        OnCopy(Vdisk::Copy::Direction::ToImage);
    }
    Remember(">>");
    Tooltip("Copy selected file from host to virtual disk.");
    ImGui::EndDisabled();
    ImGui::BeginDisabled(!enabled.copyFromImage);
    if (ImGui::Button("<<", ImVec2(-1.0f, 0.0f))) {
        OnCopy(Vdisk::Copy::Direction::FromImage);
    }
    Remember("<<");
    Tooltip("Copy selected file from virtual disk to host.");
    ImGui::EndDisabled();
    s.copyButtonsHeight = ImGui::GetCursorPosY() - copyTop;
    ImGui::EndChild();

    // Right: the virtual disk.
    ImGui::SameLine();
    ImGui::BeginChild("VDiskPanel", ImVec2(s.width[2], 0.0f), true, ImGuiWindowFlags_NoScrollbar);
    ImGui::TextUnformatted("Virtual Disk");
    ImGui::Separator();
    // Space for the progress bar is reserved only while a copy runs.
    const float progressHeight = copy.running ? ImGui::GetFrameHeightWithSpacing() : 0.0f;
    listHeight = ImGui::GetContentRegionAvail().y - s.buttonRowHeight - separatorSpace - progressHeight;
    ImGui::BeginDisabled(!enabled.vdiskList);
    ImGui::BeginChild("Virtual Disk File List", ImVec2(0.0f, std::max(listHeight, 1.0f)), false,
                      ImGuiWindowFlags_NoScrollbar);
    if (s.vdiskListOpened) {
        s.vdiskFileDlg.Display();
    }
    ImGui::EndChild();
    ImGui::EndDisabled();
    if (copy.running) {
        // A total of 0 gives a fraction of 0 instead of dividing by zero; e.g. 512 of 2048 bytes
        // gives 0.25.
        const float fraction =
            copy.bytesTotal > 0 ? static_cast<float>(static_cast<double>(copy.bytesDone) / copy.bytesTotal) : 0.0f;
        char text[64];
        std::snprintf(text, sizeof(text), "%llu / %llu bytes", static_cast<unsigned long long>(copy.bytesDone),
                      static_cast<unsigned long long>(copy.bytesTotal));
        ImGui::ProgressBar(fraction, ImVec2(-1.0f, 0.0f), text);
    }
    ImGui::Separator();
    ShowListButtons("vDisk", s.vdiskFileDlg, enabled.vdisk);

    // Right-aligns the mount button using last frame's width, but never left of the current
    // cursor, so it cannot overlap the icon buttons.
    ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - s.mountButtonWidth, ImGui::GetCursorPosX()));
    const char* label = MountButtonLabel(mounted, mountBusy, s.busyMounting);
    ImGui::BeginDisabled(!enabled.mountButton);
    if (ImGui::Button(label)) {
        if (mounted) {
            s.busyMounting = false;
            Vdisk::Lumo::StartUnMount();
        } else {
            s.busyMounting = true;
            // The host gives up the image before the target gets it; if StartMount starts nothing,
            // the image is reopened for the host at once.
            Vdisk::Host::DiskImage::Close();
            if (!Vdisk::Lumo::StartMount()) {
                Vdisk::Host::DiskImage::ForceOpen(); // nothing started: the host keeps the image
            }
        }
    }
    ImGui::EndDisabled();
    Remember("Mount");
    // The width is read after the button is drawn and used only for next frame's alignment.
    s.mountButtonWidth = ImGui::GetItemRectSize().x;
    ImGui::EndChild();

    LogMountButton();
    // The modal stays open while this returns true; closing goes through s_open and OnClose.
    return true;
}

void MocVirtualDiskDialog::OnClose()
{
    State& s = S();
    // The host view is not closed here; according to CollectResults a copy still running closes it
    // when that copy ends.
    Vdisk::Copy::CloseHostViewWhenIdle();
    // Saved before Close, while the list still reports the folder the user was in.
    MocSettings::Get().vDisk.lastHostFolder = s.hostFileDlg.GetCurrentPath();
    s.hostFileDlg.Close();
    s.vdiskFileDlg.Close();
    s.vdiskListOpened = false;
    s_open = false;
}

ImGuiFileDialog::FileDialog& MocVirtualDiskDialog::HostList()
{
    return S().hostFileDlg;
}

ImGuiFileDialog::FileDialog& MocVirtualDiskDialog::VDiskList()
{
    return S().vdiskFileDlg;
}

// Returns false for any name not drawn since the dialog was last opened, because FirstFrame clears
// items.
bool MocVirtualDiskDialog::ItemRect(const std::string& key, ImVec2& min, ImVec2& max)
{
    const auto it = S().items.find(key);
    if (it == S().items.end()) {
        return false;
    }
    min = it->second.Min;
    max = it->second.Max;
    return true;
}

std::string MocVirtualDiskDialog::NewDirectoryName()
{
    return S().newDirName;
}

float MocVirtualDiskDialog::LeftPanelWidth()
{
    return S().width[1];
}
