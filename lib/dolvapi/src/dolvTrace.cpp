// The device library's messages and dumps, formatted here and handed whole to the trace print.
#include "lib/dolvapi/src/dolvTrace.h"

#include <clocale>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <locale.h>
#include <string>

#include "support/xdbg.h"

namespace {
// Numbers in messages and dumps read the same under any desktop locale: formatting runs in the C locale.
class CNumericScope {
 public:
  CNumericScope() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (c) previous_ = uselocale(c);
  }
  ~CNumericScope() {
    if (previous_) uselocale(previous_);
  }
  CNumericScope(const CNumericScope&) = delete;
  CNumericScope& operator=(const CNumericScope&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};
}  // namespace

void dolvTrace(const char* format, ...) {
  if (!format) return;
  // A failure is often traced before it is answered: its errno stays for the caller.
  struct KeepErrno {
    const int saved = errno;
    ~KeepErrno() { errno = saved; }
  } keepErrno;
  CNumericScope cLocale;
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
