// The period choice the time-range view and the statistics report hand to the main frame.
#pragma once
#include <cstdint>
#include <vector>

#include "logdata/dolvSelection.h"

namespace dolv {

struct TimeRangeChoice {
  int32_t mode = 0;     // 0 all values, 1 a time range, 2 the end value
  int64_t start = 0;    // seconds since 1970
  int64_t end = 0;
  CDolvData* set = nullptr;  // the log set chosen from; not owned
  std::vector<TimePeriod> periods;  // discharges picked for the end-value mode
};

}  // namespace dolv
