#include "MocHidCapture.h"

// Keyboard and mouse forwarding arrives with the input work; until then no
// event is turned into a report.
void MocHidCapture::HandleEvent(const SDL_Event&) {}

// Seams: paste, typing and hotkeys reach the target with the input work;
// nothing is typed yet.
void MocHidCapture::OnClipboardPaste() {}

void MocHidCapture::SendText(const std::string&, bool) {}

void MocHidCapture::SendHotkey(MocSettings::Hotkey::Id) {}

void MocHidCapture::SendHotkey(const MocSettings::Hotkey&) {}

namespace MocUtils {
bool IsHidCaptureInIntegrationMode()
{
    return false;
}
} // namespace MocUtils

// Seam: capture arrives with the input work; nothing is captured to release.
void MocHidCapture::StopCapture() {}
