#include "MocModalDialog.h"

#include "MocGlobals.h"
#include "MocHidCapture.h"
#include "MocLog.h"

#include <utility>

namespace MocUi {

namespace {

constexpr ImGuiWindowFlags kDefaultWindowFlags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
const ImVec2 kMaxConstrainedSize{4096.0f, 2048.0f};
constexpr float kWindowRounding = 5.0f;
const ImVec2 kWindowPadding{20.0f, 20.0f};

} // namespace

void ModalDialog::Create(const std::string& title, bool* openFlag, ImGuiWindowFlags windowFlags, ImVec2 size,
                         ContentFn content, CloseFn onClose)
{
    auto dialog = std::make_unique<Dialog>();
    dialog->openFlag = openFlag != nullptr ? openFlag : &dialog->ownOpenFlag;
    dialog->windowFlags = windowFlags != 0 ? windowFlags : kDefaultWindowFlags;
    dialog->size = size;
    dialog->content = std::move(content);
    dialog->onClose = std::move(onClose);

    std::lock_guard<std::mutex> lock(mNewListMutex);
    ++s_sequence;
    // The suffix keeps dialogs with equal titles apart as distinct popups.
    dialog->title = title + "##" + std::to_string(s_sequence);
    mNewDialogList.push_back(std::move(dialog));
}

void ModalDialog::Create(const std::string& title, ContentFn content)
{
    Create(title, nullptr, 0, ImVec2(0.0f, 0.0f), std::move(content), nullptr);
}

void ModalDialog::CreateTextBox(const std::string& title, const std::string& text)
{
    CreateTextBoxText(title, text);
}

void ModalDialog::CreateTextBoxText(const std::string& title, const std::string& text)
{
    if (MocLog::mUiModalDialogLog) {
        MocLog::mUiModalDialogLog->Info("Title: %s Contents: %s", title.c_str(), text.c_str());
    }
    Create(
        title, nullptr, 0, ImVec2(0.0f, 0.0f),
        [text](bool) {
            ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
            return true;
        },
        nullptr);
}

void ModalDialog::NotifyClosed(Dialog& dialog)
{
    // A dialog can be seen closed in several frames (it stays listed while a
    // newer dialog is open); its creator hears about it once.
    if (dialog.closeNotified) {
        return;
    }
    dialog.closeNotified = true;
    if (dialog.onClose) {
        dialog.onClose();
    }
}

void ModalDialog::Refresh()
{
    // 1. Drop closed dialogs from the newest end; a closed dialog below an open
    //    one stays until everything above it has closed.
    while (!mDialogList.empty() && !*mDialogList.back()->openFlag) {
        std::unique_ptr<Dialog> closed = std::move(mDialogList.back());
        mDialogList.pop_back();
        // Its flag may have been cleared by its creator since the last frame.
        NotifyClosed(*closed);
    }

    // 2. Take the dialogs created since the last frame.
    std::vector<std::unique_ptr<Dialog>> created;
    {
        std::lock_guard<std::mutex> lock(mNewListMutex);
        created.swap(mNewDialogList);
    }
    for (auto& dialog : created) {
        if (*dialog->openFlag) {
            mDialogList.push_back(std::move(dialog));
        }
    }
    created.clear();

    // 3. Begin the popups oldest first; each stays begun so the next one nests
    //    inside it. Indexes, not iterators: contents may queue new dialogs,
    //    which only touches mNewDialogList.
    for (size_t i = 0; i < mDialogList.size(); ++i) {
        Dialog& dialog = *mDialogList[i];
        if (!*dialog.openFlag) {
            continue;
        }
        const bool wasOpen = ImGui::IsPopupOpen(dialog.title.c_str());
        if (!wasOpen) {
            ImGui::OpenPopup(dialog.title.c_str());
            // Input goes to the dialog from now on (whichever thread asked
            // for it): release what the target holds, or a key held now
            // stays down there and auto-repeats. Capture keeps forwarding.
            if (!g_globals.captureActive.load())
                MocHidCapture::ReleaseAll("dialog open");
        }
        if ((dialog.windowFlags & ImGuiWindowFlags_AlwaysAutoResize) == 0 && dialog.size.x > 1.0f &&
            dialog.size.y > 1.0f) {
            ImGui::SetNextWindowSizeConstraints(dialog.size, kMaxConstrainedSize);
        }
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, kWindowRounding);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kWindowPadding);
        dialog.began = ImGui::BeginPopupModal(dialog.title.c_str(), dialog.openFlag, dialog.windowFlags);
        ImGui::PopStyleVar(2);
        if (dialog.began) {
            dialog.closeRequested = dialog.content ? !dialog.content(!wasOpen) : false;
        }
    }

    // 4. End the popups newest first and report closings. A dialog that did not
    //    begin with its flag still true (its window was skipped this frame) has
    //    not closed.
    for (size_t i = mDialogList.size(); i-- > 0;) {
        Dialog& dialog = *mDialogList[i];
        if (dialog.closeRequested) {
            ImGui::CloseCurrentPopup();
            *dialog.openFlag = false;
            dialog.closeRequested = false;
            NotifyClosed(dialog);
        }
        if (dialog.began) {
            ImGui::EndPopup();
            dialog.began = false;
        } else if (!*dialog.openFlag) {
            // Its close box was pressed, or its creator cleared the flag.
            NotifyClosed(dialog);
        }
    }
}

void ModalDialog::DestroyAll()
{
    mDialogList.clear();
    std::lock_guard<std::mutex> lock(mNewListMutex);
    mNewDialogList.clear();
}

std::vector<std::string> ModalDialog::ListedTitles()
{
    std::vector<std::string> titles;
    titles.reserve(mDialogList.size());
    for (const auto& dialog : mDialogList) {
        titles.push_back(dialog->title);
    }
    return titles;
}

} // namespace MocUi
