#pragma once
// Where modal text boxes raised below the user interface go (the link engine's
// "Lumo Error" boxes, the virtual disk's partition errors). The application
// installs the modal dialog as the sink at start-up; tests install a recorder.
// Without a sink the text is logged, so nothing raised before start-up or
// after shutdown is lost. Any thread.

#include <functional>
#include <string>

namespace MocTextBox {

using Sink = std::function<void(const std::string& title, const std::string& text)>;

// Null removes the sink.
void SetSink(Sink sink);
void Show(const std::string& title, const std::string& text);

} // namespace MocTextBox
