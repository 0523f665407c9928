#pragma once
// A Dear ImGui context without a window or renderer: a fixed display size and
// the built-in font, enough to run whole frames and read back windows, popups
// and draw lists. Each fixture owns its context, so tests do not share state.

#include "HeadlessImGui.h"
#include "imgui.h"
#include "imgui_internal.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class ImGuiHeadless : public ::testing::Test {
protected:
    static constexpr float kDisplayWidth = 1280.0f;
    static constexpr float kDisplayHeight = 720.0f;

    void SetUp() override
    {
        mImGui = std::make_unique<test_support::HeadlessImGui>(ImVec2(kDisplayWidth, kDisplayHeight));
        ImGui::GetIO().MousePos = ImVec2(-1.0f, -1.0f);
    }

    void TearDown() override { mImGui.reset(); }

    // One whole frame; body runs between NewFrame and Render.
    void Frame(const std::function<void()>& body)
    {
        ImGui::NewFrame();
        body();
        ImGui::Render();
    }

    // Presses and releases the left button at pos over the next frames.
    void Click(ImVec2 pos, const std::function<void()>& body)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = pos;
        Frame(body);
        io.MouseDown[0] = true;
        Frame(body);
        io.MouseDown[0] = false;
        Frame(body);
        io.MousePos = ImVec2(-1.0f, -1.0f);
    }

    static ImGuiContext& Context() { return *ImGui::GetCurrentContext(); }

    std::unique_ptr<test_support::HeadlessImGui> mImGui;
};
