/*
 * Creates an ImGui context that becomes the current one, sets it up to run frames with no window,
 * and destroys it with the object.
 */
#include "HeadlessImGui.h"

namespace test_support {

HeadlessImGui::HeadlessImGui(ImVec2 displaySize) : mContext(ImGui::CreateContext())
{
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = displaySize;
    io.DeltaTime = 1.0f / 60.0f;
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Called only to build the font atlas; the returned pixels are not kept.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
}

HeadlessImGui::~HeadlessImGui()
{
    ImGui::DestroyContext(mContext);
}

} // namespace test_support
