// Test helper: collects the trace print's information messages, from every thread, instead of printing them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "support/xdbg.h"
#include "support/xdbg_testing.h"

// While alive, Information messages reach the hook (and no real output); each message is one entry. Readers,
// downloads and the controller trace from threads of their own too. The one class of this name in every test
// program: two of them would share the linker's pick of one Hook.
class TraceCapture {
 public:
  TraceCapture() {
    XDbgResetForTests();
    clear();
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

  std::vector<std::string> messages() const {
    std::lock_guard<std::mutex> g(Lock());
    return Messages();
  }
  std::string first() const {
    std::lock_guard<std::mutex> g(Lock());
    return Messages().empty() ? std::string() : Messages().front();
  }
  std::string text() const {
    std::lock_guard<std::mutex> g(Lock());
    std::string all;
    for (const auto& m : Messages()) all += m;
    return all;
  }
  // One whole message as given.
  bool contains(const std::string& message) const {
    std::lock_guard<std::mutex> g(Lock());
    for (const auto& m : Messages())
      if (m == message) return true;
    return false;
  }
  // How many messages are exactly this one.
  size_t count(const std::string& message) const {
    std::lock_guard<std::mutex> g(Lock());
    size_t n = 0;
    for (const auto& m : Messages()) n += m == message;
    return n;
  }
  // A part of any message.
  bool has(const std::string& part) const { return text().find(part) != std::string::npos; }
  void clear() {
    std::lock_guard<std::mutex> g(Lock());
    Messages().clear();
  }

 private:
  static std::vector<std::string>& Messages() {
    static std::vector<std::string> messages;
    return messages;
  }
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  static int Hook(int kind, int, char* text, int64_t) {
    if (kind == 0) {
      std::lock_guard<std::mutex> g(Lock());
      Messages().emplace_back(text ? text : "");
    }
    return 0;
  }
};
