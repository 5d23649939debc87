// Internal: the device library's printf-style messages and dumps, routed to the trace print.
#pragma once

#if defined(__GNUC__)
#define DOLV_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define DOLV_PRINTF(f, a)
#endif

// Formats the whole message first, so any length reaches the trace print in one piece.
void dolvTrace(const char* format, ...) DOLV_PRINTF(1, 2);

// "(nil)" for an unset value, else "".
const char* dolvNil(bool unset);
