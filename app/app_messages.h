// User messages of the data layer: one sink that the window shell replaces with message boxes.
#pragma once
#include <functional>
#include <string>

namespace dolv {

// Icons of the message boxes the texts are shown in.
enum class MessageIcon { Information, Exclamation, Question };

// The shell installs a sink that shows a message box; without one the text goes to the trace print.
// Tests install a sink that records what would have been shown.
using MessageSink = std::function<void(MessageIcon icon, const std::string& text)>;
void SetMessageSink(MessageSink sink);
void ShowMessage(MessageIcon icon, const std::string& text);

}  // namespace dolv
