#pragma once
// A Dear ImGui context of its own for one test, without a window or renderer:
// no ini or log file, a fixed display size, 60 frames a second and the
// built-in font with its atlas built, enough to run whole frames and read
// back windows, popups and draw lists. It is the current context while it
// lives and is destroyed with the object.

#include "imgui.h"

namespace test_support {

class HeadlessImGui {
public:
    explicit HeadlessImGui(ImVec2 displaySize = ImVec2(1280.0f, 720.0f));
    ~HeadlessImGui();
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    ImGuiContext* Context() const { return mContext; }

private:
    ImGuiContext* mContext = nullptr;
};

} // namespace test_support
