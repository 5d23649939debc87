// The device library's messages and dumps, formatted here and handed whole to the trace print.
#include "lib/dolvapi/src/dolvTrace.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "support/xdbg.h"

void dolvTrace(const char* format, ...) {
  if (!format) return;
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  if (n < 0) {
    va_end(copy);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(copy);
    XDbgInfo("%s", small);
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  XDbgInfo("%s", big.c_str());
}

const char* dolvNil(bool unset) { return unset ? "(nil)" : ""; }
