#pragma once
// The boot mouse's question, "Boot Mouse Configuration": whether to leave
// desktop integration for capture/release mode. Main thread.

#include <functional>

namespace MocBootMouseDialog {

// Opens the modal dialog; answer runs once, on the main thread, when it
// closes: true only after " Yes " (the close box and "  No  " are no).
void Ask(std::function<void(bool yes)> answer);

} // namespace MocBootMouseDialog
