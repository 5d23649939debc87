// The rows a chart of a long period needs: per time slot of about one pixel column the first row, the lowest and
// the highest reading of every module and the last row. A line chart drawn from them puts every line where the
// chart of every row puts it (within a pixel: a slot may straddle two columns), from a small fraction of the
// rows. Plain C++ over the log set.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "logdata/dolvData.h"

namespace dolv {

struct EnvelopeRequest {
  int64_t start = 0, end = 0;  // the period (inclusive)
  bool showOldData = false;    // rows before 2004 count too
  int columns = 1200;  // time slots over the period's rows: at least the chart's plot width in pixels
  bool fahrenheit = false;     // temperatures were read in Fahrenheit (their "no value" limit)
  const std::atomic<bool>* cancel = nullptr;  // set: stop early and answer null
};

// Rows of the set within the period, reduced as above into a set of the same header (answers null when
// cancelled). Readings that are no values (the charts'
// limits) never become a slot's lowest or highest. The rows carry no currents.
std::unique_ptr<CDolvData> MakeChartEnvelope(const CDolvData& set, const EnvelopeRequest& request);

// Rows of the set within the period, the same test the charts apply.
size_t CountRowsInPeriod(const CDolvData& set, int64_t start, int64_t end, bool showOldData);

}  // namespace dolv
