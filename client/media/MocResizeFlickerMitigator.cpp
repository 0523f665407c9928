#include "MocResizeFlickerMitigator.h"

namespace MocUi {

// Until the video panel exists there is no programmatic resize to filter:
// every resize is the user's.
bool ResizeFlickerMitigator::OnWindowResized(int, int)
{
    return true;
}

void ResizeFlickerMitigator::OnRefresh() {}

} // namespace MocUi
