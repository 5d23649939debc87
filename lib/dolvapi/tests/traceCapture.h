// Test helper: collects every trace-print message through the trace print's output hook.
#pragma once
#include <string>
#include <vector>

#include "support/xdbg.h"
#include "support/xdbg_testing.h"

// While alive, Information messages reach the hook (and no real output); each message is one entry.
class TraceCapture {
 public:
  TraceCapture() {
    XDbgResetForTests();
    Messages().clear();
    XDbgSetFlags(0, 0x01);  // stream output with no stream: the hook sees the text, nothing is written
    XDbgSetFile(0, nullptr);
    XDbgSetOutputHook(&Hook);
  }
  ~TraceCapture() {
    XDbgSetOutputHook(nullptr);
    XDbgResetForTests();
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  const std::vector<std::string>& messages() const { return Messages(); }
  std::string first() const { return Messages().empty() ? std::string() : Messages().front(); }
  std::string text() const {
    std::string all;
    for (const auto& m : Messages()) all += m;
    return all;
  }
  bool contains(const std::string& message) const {
    for (const auto& m : Messages())
      if (m == message) return true;
    return false;
  }
  void clear() { Messages().clear(); }

 private:
  static std::vector<std::string>& Messages() {
    static std::vector<std::string> messages;
    return messages;
  }
  static int Hook(int kind, int, char* text, int64_t) {
    if (kind == 0) Messages().emplace_back(text);
    return 0;
  }
};
