#pragma once
// Short-lived notifications ("toasts") in the bottom-right corner of the main
// window. Any thread builds an ImGuiToast and hands it to InsertNotification,
// which queues it under a mutex; RenderNotifications (main thread, once per
// frame) first moves the queued toasts to ImGui::notifications, then draws at
// most six of them, fading each in and out, and drops the expired ones.
//
// Texts are formatted printf-style: pass every outside text as data,
// ImGuiToast(type, "%s", text.c_str()), never as the format.

#include "imgui.h"

#include <cstdint>
#include <functional>
#include <vector>

enum class ImGuiToastType : uint8_t { None = 0, Success = 1, Warning = 2, Error = 3, Info = 4 };

struct ImGuiToast {
    static constexpr int kDefaultDismissTimeMs = 3000;
    static constexpr size_t kTextSize = 4096; // characters per text buffer, NUL included

    explicit ImGuiToast(ImGuiToastType type, int dismissTimeMs = kDefaultDismissTimeMs);
    ImGuiToast(ImGuiToastType type, const char* format, ...) IM_FMTARGS(3);
    ImGuiToast(ImGuiToastType type, int dismissTimeMs, const char* format, ...) IM_FMTARGS(4);

    void SetTitle(const char* format, ...) IM_FMTARGS(2);
    void SetContent(const char* format, ...) IM_FMTARGS(2);
    // Adds a button; a click calls action on the main thread. A toast with a
    // button takes mouse input, one without lets clicks pass through.
    void SetButton(const char* label, std::function<void()> action);

    // Without the no-mouse-inputs flag, which is added at drawing time when the
    // toast has no button.
    ImGuiWindowFlags windowFlags;
    ImGuiToastType type;
    char title[kTextSize];
    char content[kTextSize];
    int dismissTime;     // ms
    uint64_t creationMs; // MocClock::Now() when made
    std::function<void()> onButtonPress;
    char buttonLabel[kTextSize];
};

namespace ImGui {

// Main thread only.
extern std::vector<ImGuiToast> notifications;

// Any thread: queued, appended to notifications by the next RenderNotifications.
void InsertNotification(const ImGuiToast& toast);

// Main thread only, once per frame, between ImGui::NewFrame and ImGui::Render.
void RenderNotifications();

// Per kind; the colour is on a 0 to 255 scale, handed to Dear ImGui unchanged.
const char* GetToastDefaultTitle(ImGuiToastType type); // null for None
const char* GetToastIcon(ImGuiToastType type);         // UTF-8 glyph, null for None
ImVec4 GetToastColor(ImGuiToastType type, float opacity);
// Opacity for a toast elapsedMs after its creation (0 to 0.8).
float GetToastOpacity(int64_t elapsedMs, int dismissTimeMs);

} // namespace ImGui
