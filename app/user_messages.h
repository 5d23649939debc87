// The numbered messages between views, panes, chart controls, dialogs and the main frame, delivered as one
// custom event type that carries wParam and lParam, sent (synchronous, with a result) or posted.
#pragma once
#include <cstdint>

#include <QEvent>

class QObject;

namespace dolv {

inline constexpr uint32_t kWmUser = 0x0400;

enum UserMessage : uint32_t {
  WM_STRING_SELECTED = kWmUser + 1504,        // 2528
  WM_TIMERANGE_SELECTED = kWmUser + 1505,     // 2529
  WM_PROGRESS_CANCEL = kWmUser + 2345,        // 3369
  WM_CHART_ZOOMRECT = kWmUser + 5000,         // 6024
  WM_CHART_RBUTTONUP = kWmUser + 5002,        // 6026
  WM_CHART_PANSTOP = kWmUser + 5003,          // 6027
  WM_CHART_CURSORSET = kWmUser + 5004,        // 6028
  WM_CHART_ABORTDRAW = kWmUser + 5005,        // 6029
  WM_CHART_ZOOMIN = kWmUser + 5006,           // 6030
  WM_CHART_RESETZOOM = kWmUser + 5007,        // 6031
  WM_CHART_PANKEY = kWmUser + 5008,           // 6032
  WM_CHART_SCALEEQ = kWmUser + 5009,          // 6033
  WM_CHART_SHOWKIND = kWmUser + 5010,         // 6034
  WM_CHART_SETZOOMLEVEL = kWmUser + 5011,     // 6035
  WM_CHART_SERIECLICK = kWmUser + 5012,       // 6036
  WM_CHART_FIXEDSCALE = kWmUser + 5013,       // 6037
  WM_CHART_HIGHLIGHTONLY = kWmUser + 5014,    // 6038
  WM_CHART_ZOOMAXES = kWmUser + 5015,         // 6039
  WM_CHART_ZOOMSLIDER = kWmUser + 5016,       // 6040
  WM_CHART_CLEARHIGHLIGHTS = kWmUser + 5017,  // 6041
  WM_CHART_SUPPRESSGAPS = kWmUser + 5018,     // 6042
  WM_CHART_REFRESHTEMP = kWmUser + 5019,      // 6043
  WM_DISCHARGE_FIGURES = kWmUser + 5020,      // 6044
  WM_GENERATE_REPORT = kWmUser + 5021,        // 6045
  WM_START_AUTOSYNC = kWmUser + 12345,        // 13369
  WM_START_CONVERSION = kWmUser + 12346,      // 13370
  // Standard messages forwarded along the same roads.
  WM_KEYUP = 0x0101,
  WM_COMMAND = 0x0111,
};

inline constexpr int kVkEscape = 27;

// lParam of WM_STRING_SELECTED: 10000, wParam = 10000 + configuration (all its strings); 11000, wParam =
// 11000 + 20 x configuration + string. Configurations with more than 20 strings, or beyond the eleventh, do not
// fit those ids; they send kStringChoicePair with wParam = EncodeStringChoice(configuration, string), where
// string -1 means all strings. All numbers 0-based.
inline constexpr intptr_t kStringChoiceAll = 10000;
inline constexpr intptr_t kStringChoiceOne = 11000;
inline constexpr intptr_t kStringChoicePair = 12000;
inline constexpr uintptr_t EncodeStringChoice(int configuration, int string) {
  return (uintptr_t(uint32_t(configuration)) << 16) | uintptr_t(uint16_t(string + 1));
}
inline constexpr void DecodeStringChoice(uintptr_t wParam, int* configuration, int* string) {
  *configuration = int((wParam >> 16) & 0xFFFF);
  *string = int(wParam & 0xFFFF) - 1;
}

// One message. A receiver handles it in its event() override, sets result and handled, and accepts it.
class CUserMessageEvent : public QEvent {
 public:
  CUserMessageEvent(uint32_t message, uintptr_t wParam, intptr_t lParam);
  static QEvent::Type EventType();

  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
  intptr_t result = 0;
  bool handled = false;
};

// Delivers the message now and answers the receiver's result; 0 for a missing receiver or one that did not
// handle it (then *handled, when given, is false).
intptr_t SendUserMessage(QObject* to, uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0,
                         bool* handled = nullptr);
// Queues the message for the receiver's thread. Never post an address: the payload may be gone when it arrives.
void PostUserMessage(QObject* to, uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);

}  // namespace dolv
