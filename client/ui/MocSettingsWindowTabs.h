#pragma once
// The pieces the settings window's files share (not for other code): the
// tabs drawn in their own files, the window's statics loaded once per run,
// and two drawing helpers. Main thread only.

#include "imgui.h"

#include <string>

namespace MocSettingsTabs {

// Text, then a separator (what newer Dear ImGui calls SeparatorText).
void SeparatorText(const char* text);
// An input field over a std::string that grows as the user types.
bool InputText(const char* label, std::string& text, ImGuiInputTextFlags flags = 0);

// Takes the HID permission and the five picture copies from the settings,
// the first time the window's contents are drawn in a run.
void LoadCopiesOnce();

void ShowVideoTab();   // MocSettingsWindowVideo.cpp
void ShowKbMouseTab(); // MocSettingsWindowInput.cpp
void ShowHotkeysTab(); // MocSettingsWindowInput.cpp
void ShowFoldersTab(); // MocSettingsWindowFolders.cpp

// "lumo.id" or the frame size changed elsewhere: the next display chooses
// again from the settings.
void ForgetSelectedLumo();
void ForgetFrameLabel();

void ResetForTesting();

} // namespace MocSettingsTabs
