#pragma once
// Small drawing helpers shared by the program's windows (the texts of the
// host hotkeys are in MocHotkeyText.h, beside the capture that uses them). Main thread only, between ImGui::NewFrame
// and ImGui::Render.

#include "MocHotkeyText.h"
#include "MocSettings.h"

#include "imgui.h"

#include <SDL.h>

#include <string>

namespace MocUi {

// A blank line, then the text as a bullet line in the heading font.
void ShowSectionTitle(const char* text);
// The label unformatted, then on the same line the text wrapped at the
// window edge (continuation lines align under the text, not the label).
void ShowTextPairWrapped(const char* label, const char* text);
// The text in the colour at the window's bottom-right corner.
void ShowStatusText(const ImVec4& colour, const char* text);
// A clickable link: "://" targets open in the browser, anything else runs as
// a shell command in the background.
void TextURL(const char* text, const char* target);

// Between the platform back end's new frame and ImGui::NewFrame (main
// thread): takes the pointer position from SDL's per-window mouse state.
void UpdateImGuiMousePosition(SDL_Window* window);

// Opens a link target as TextURL does; false (logged) when that failed.
bool OpenLink(const std::string& target);

// The FAQ page behind the information page's "FAQ Page" link.
extern const char* const kFaqUrl;

namespace Os {
// The 'dialout' group warning of the information page (only when needed).
void ShowExtraHomePageContent();
} // namespace Os

} // namespace MocUi
