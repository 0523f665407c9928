#include "MocHidCapture.h"

// Keyboard and mouse forwarding arrives with the input work; until then no
// event is turned into a report.
void MocHidCapture::HandleEvent(const SDL_Event&) {}

namespace MocUtils {
bool IsHidCaptureInIntegrationMode()
{
    return false;
}
} // namespace MocUtils
