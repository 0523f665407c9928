// Drawing step of terminal_draw_fuzzer: one headless Dear ImGui frame (no
// window, no renderer, fonts built) with the terminal drawn in it.

#include "TerminalFuzz.h"
#include "terminal/TerminalDraw.h"

#include <imgui.h>

namespace terminal::fuzz {

namespace {

void EnsureImGui()
{
    static bool ready = false;
    if (ready)
        return;
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ready = true;
}

} // namespace

void DrawStepRun(Terminal& t, const DrawStep& step)
{
    EnsureImGui();
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = step.deltaTime;
    for (uint8_t i = 0; i < step.typedCount; ++i)
        io.AddInputCharacter(step.typed[i]);
    ImGui::NewFrame();
    ImGui::Begin("UART Terminal");
    Draw(t);
    ImGui::End();
    ImGui::Render();
}

} // namespace terminal::fuzz
