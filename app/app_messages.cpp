// User messages of the data layer: the installed sink, or the trace print without one.
#include "app/app_messages.h"

#include <mutex>

#include "support/xdbg.h"

namespace dolv {
namespace {

std::mutex g_mutex;
MessageSink g_sink;

}  // namespace

void SetMessageSink(MessageSink sink) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sink = std::move(sink);
}

void ShowMessage(MessageIcon icon, const std::string& text) {
  MessageSink sink;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    sink = g_sink;
  }
  if (sink)
    sink(icon, text);
  else
    XDbgInfo("%s\n", text.c_str());
}

}  // namespace dolv
