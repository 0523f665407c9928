#pragma once
// The stack of modal dialogs. Any thread may create a dialog: it is queued in
// mNewDialogList under mNewListMutex. The main thread calls Refresh once per
// frame; Refresh moves the queued dialogs to mDialogList (oldest first) and
// begins one Dear ImGui modal popup per open dialog, each inside the one
// before it, so only the newest takes input. Content functions and close
// callbacks run on the main thread, inside Refresh.
//
// A dialog stays open while its open flag is true: the creator's flag when one
// is given (the creator keeps it alive until the dialog is gone), otherwise a
// flag of the dialog's own. The flag is always handed to the popup, so every
// dialog has a close box. The close callback runs exactly once for every
// dialog that was listed, however it closed; a dialog whose flag is already
// false when Refresh takes it from the queue is dropped unseen, with no call.

#include "imgui.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace MocUi {

class ModalDialog {
public:
    // Draws the body; firstFrame is true in the first frame in which the popup
    // is open. Returning false closes the dialog.
    using ContentFn = std::function<bool(bool firstFrame)>;
    using CloseFn = std::function<void()>;

    // windowFlags 0 means always-auto-resize plus no-saved-settings. size is a
    // minimum size, used only without auto-resize and when both components
    // exceed 1. openFlag may be null (the dialog then uses its own flag).
    static void Create(const std::string& title, bool* openFlag, ImGuiWindowFlags windowFlags, ImVec2 size,
                       ContentFn content, CloseFn onClose);
    static void Create(const std::string& title, ContentFn content);

    // Logs "Title: %s Contents: %s" on the UiModalDialog channel and shows the
    // text unformatted with a close box. Any thread.
    static void CreateTextBox(const std::string& title, const std::string& text);

    // Streams every part with operator<< into one text.
    template <typename... Parts>
    static void CreateTextBox(const std::string& title, const Parts&... parts)
    {
        std::ostringstream stream;
        (stream << ... << parts);
        CreateTextBoxText(title, stream.str());
    }

    // Main thread only, once per frame, between ImGui::NewFrame and ImGui::Render.
    static void Refresh();

    // Main thread only. Destroys every dialog, listed or queued, without
    // calling close callbacks (shutdown, after the last frame).
    static void DestroyAll();

    // Main thread only: the titles (with their "##N" suffix) of the listed
    // dialogs, oldest first, open or closed.
    static std::vector<std::string> ListedTitles();

private:
    struct Dialog {
        bool began = false;
        bool ownOpenFlag = true;
        bool* openFlag = nullptr;
        bool closeRequested = false;
        bool closeNotified = false;
        ImGuiWindowFlags windowFlags = 0;
        std::string title;
        ImVec2 size{0.0f, 0.0f};
        ContentFn content;
        CloseFn onClose;
    };

    static void CreateTextBoxText(const std::string& title, const std::string& text);
    static void NotifyClosed(Dialog& dialog);

    static inline std::vector<std::unique_ptr<Dialog>> mDialogList;    // main thread
    static inline std::vector<std::unique_ptr<Dialog>> mNewDialogList; // under mNewListMutex
    static inline std::mutex mNewListMutex;
    static inline uint32_t s_sequence = 0; // under mNewListMutex
};

} // namespace MocUi
