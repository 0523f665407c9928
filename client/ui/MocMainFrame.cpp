#include "MocMainFrame.h"

// The start page and the video panel come with the main-frame work; until then
// the frame draws nothing and never reports a pending video frame.
void MocMainFrame::Initialize() {}

void MocMainFrame::Refresh() {}

void MocMainFrame::Destroy() {}

bool MocMainFrame::IsVideoFrameAvailable()
{
    return false;
}
