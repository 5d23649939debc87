// Internal helpers shared by the configuration record files.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/dolvapi/src/dolvConfig.h"
#include "lib/dolvapi/src/dolvContext.h"

// Copies at most size-1 bytes of src and terminates; the rest of dst is zeroed.
void dolvCopyText(char* dst, size_t size, const char* src);
// A text of "dolv.ini" into its field: cut to the field, and no blank left at the new end (the file would keep
// it, but a reader drops it, so the configuration would change between writing and reading it back).
void dolvCopyFileText(char* dst, size_t size, const char* src);

inline bool dolvUnsetReal(double v) { return v == DOLV_UNSET_REAL; }
inline bool dolvInRange(double v, double lo, double hi) { return lo <= v && v <= hi; }
inline bool dolvInPair(double v, const double pair[2]) { return pair[0] <= v && v <= pair[1]; }

// Plain copy out of / into the context for the records without a tag check.
template <typename R>
int dolvGetRecord(DOLVContext* ctx, R* out, R dolvCONFIG::*member) {
  if (!ctx || !out) return 0;
  *out = ctx->config.*member;
  return 1;
}
