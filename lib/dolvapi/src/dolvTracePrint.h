// Trace print used by the log, chunk and record files of the device library (one place to switch it).
#pragma once
#include <cstdio>

// Until the trace module is linked in, messages are formatted and dropped.
template <typename... A>
inline void dolvInfo(const char* fmt, A... args) {
  char buf[8];
  std::snprintf(buf, sizeof buf, fmt, args...);
}
