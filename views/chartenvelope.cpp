// Reducing a long period's rows to what its line charts show.
#include "views/chartenvelope.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "app/app_helpers.h"
#include "views/reportdata.h"

namespace dolv {

namespace {

// The lowest and the highest real reading of every module over rows [first, last) (in the order the line takes
// them), the other fields as in the first row; a module without a real reading there has none. Row by row, so
// that each row's values are read in the order they lie in memory.
void Extremes(const CDolvRecord* const* first, const CDolvRecord* const* last, bool fahrenheit, CDolvRecord& lo,
              CDolvRecord& hi) {
  lo.flags = hi.flags = (*first)->flags;
  lo.values = (*first)->values;
  hi.values = (*first)->values;
  const size_t modules = lo.values.size();
  constexpr double kNone = std::numeric_limits<double>::infinity();
  for (size_t m = 0; m < modules; ++m) {
    CDolvSample& l = lo.values[m];
    CDolvSample& h = hi.values[m];
    l.voltage = l.temperature = l.impedance = kNone;
    h.voltage = h.temperature = h.impedance = -kNone;
  }
  for (const CDolvRecord* const* r = first; r != last; ++r) {
    const size_t n = std::min(modules, (*r)->values.size());
    const CDolvSample* s = (*r)->values.data();
    for (size_t m = 0; m < n; ++m) {
      CDolvSample& l = lo.values[m];
      CDolvSample& h = hi.values[m];
      if (IsValidVoltage(s[m].voltage)) {
        l.voltage = std::min(l.voltage, s[m].voltage);
        h.voltage = std::max(h.voltage, s[m].voltage);
      }
      if (IsValidTemperature(s[m].temperature, fahrenheit)) {
        l.temperature = std::min(l.temperature, s[m].temperature);
        h.temperature = std::max(h.temperature, s[m].temperature);
      }
      if (IsValidResistance(s[m].impedance)) {
        l.impedance = std::min(l.impedance, s[m].impedance);
        h.impedance = std::max(h.impedance, s[m].impedance);
      }
    }
  }
  // The line runs first, lo, hi, last: where a module falls through the slot (starts near its highest and ends
  // near its lowest reading) it takes them the other way round, so that no stretch is drawn twice over.
  const CDolvSample* begin = (*first)->values.data();
  const CDolvSample* end = last[-1]->values.data();
  const size_t beginN = (*first)->values.size(), endN = last[-1]->values.size();
  const auto order = [](double& a, double& b, double from, double to, bool known) {
    if (std::isinf(a)) {
      a = b = DOLV_MISSING;
      return;
    }
    if (known && std::fabs(from - b) + std::fabs(a - to) < std::fabs(from - a) + std::fabs(b - to)) std::swap(a, b);
  };
  for (size_t m = 0; m < modules; ++m) {
    CDolvSample& l = lo.values[m];
    CDolvSample& h = hi.values[m];
    const bool ends = m < beginN && m < endN;
    order(l.voltage, h.voltage, ends ? begin[m].voltage : 0, ends ? end[m].voltage : 0,
          ends && IsValidVoltage(begin[m].voltage) && IsValidVoltage(end[m].voltage));
    order(l.temperature, h.temperature, ends ? begin[m].temperature : 0, ends ? end[m].temperature : 0,
          ends && IsValidTemperature(begin[m].temperature, fahrenheit) &&
              IsValidTemperature(end[m].temperature, fahrenheit));
    order(l.impedance, h.impedance, ends ? begin[m].impedance : 0, ends ? end[m].impedance : 0,
          ends && IsValidResistance(begin[m].impedance) && IsValidResistance(end[m].impedance));
  }
}

CDolvRecord Copy(const CDolvRecord& row) {
  CDolvRecord out;
  out.time = row.time;
  out.flags = row.flags;
  out.values = row.values;
  return out;
}

}  // namespace

size_t CountRowsInPeriod(const CDolvData& set, int64_t start, int64_t end, bool showOldData) {
  size_t n = 0;
  for (const CDolvRecord& row : set.Samples())
    if (IsInTimeWindow(row.time, start, end, showOldData)) ++n;
  return n;
}

std::unique_ptr<CDolvData> MakeChartEnvelope(const CDolvData& set, const EnvelopeRequest& request) {
  std::vector<const CDolvRecord*> rows;
  for (const CDolvRecord& row : set.Samples())
    if (IsInTimeWindow(row.time, request.start, request.end, request.showOldData)) rows.push_back(&row);
  // A set of the same key whose readings are in the set's unit. Its header is the set's: read again from the
  // files it could have another unit (the device's configuration may have changed since), and the device's
  // unit is asked through the application's one library context, which this thread must not use.
  auto out = std::make_unique<CDolvData>(set.Services());
  out->OpenLike(set);
  if (rows.empty()) return out;

  // Slot boundaries: index of each slot's first row.
  const int64_t columns = std::max(1, request.columns);
  const int64_t t0 = rows.front()->time, span = rows.back()->time - t0 + 1;
  std::vector<size_t> starts;
  int last = -1;
  for (size_t i = 0; i < rows.size(); ++i) {
    const int slot = int((rows[i]->time - t0) * columns / span);
    if (slot != last) starts.push_back(i), last = slot;
  }
  starts.push_back(rows.size());
  const size_t slotCount = starts.size() - 1;

  // Slots in contiguous parts, one part per thread; each thread only reads the set's rows.
  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  const size_t parts = std::min(threads, slotCount);
  std::vector<std::vector<CDolvRecord>> made(parts);
  std::atomic<bool> stopped{false};
  const auto work = [&](size_t p) {
    const size_t from = slotCount * p / parts, to = slotCount * (p + 1) / parts;
    std::vector<CDolvRecord>& mine = made[p];
    mine.reserve((to - from) * 4);
    for (size_t s = from; s < to; ++s) {
      if ((s - from) % 64 == 0 && request.cancel && request.cancel->load()) {
        stopped = true;
        return;
      }
      const CDolvRecord* const* first = rows.data() + starts[s];
      const CDolvRecord* const* end = rows.data() + starts[s + 1];
      const size_t n = size_t(end - first);
      if (n <= 4) {
        for (const CDolvRecord* const* r = first; r != end; ++r) mine.push_back(Copy(**r));
        continue;
      }
      // First, lowest, highest, last: the line through them fills the slot's column from its lowest to its
      // highest reading, as the line through every row does, and joins the neighbours where those rows do.
      const int64_t a0 = (*first)->time, a1 = end[-1]->time;
      CDolvRecord lo, hi;
      Extremes(first, end, request.fahrenheit, lo, hi);
      lo.time = a0 + (a1 - a0) / 3;
      hi.time = a0 + (a1 - a0) * 2 / 3;
      mine.push_back(Copy(**first));
      mine.push_back(std::move(lo));
      mine.push_back(std::move(hi));
      mine.push_back(Copy(*end[-1]));
    }
  };
  std::vector<std::thread> pool;
  for (size_t p = 1; p < parts; ++p) pool.emplace_back(work, p);
  if (parts) work(0);
  for (std::thread& t : pool) t.join();
  if (stopped) return nullptr;
  for (std::vector<CDolvRecord>& part : made)
    for (CDolvRecord& row : part) out->Samples().InsertByTime(std::move(row));
  out->CacheTimes();
  return out;
}

}  // namespace dolv
