// Reducing a long period's rows to what its line charts show.
#include "views/chartenvelope.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "app/app_helpers.h"
#include "views/reportdata.h"

namespace dolv {

namespace {

// The lowest and the highest real reading of every module over rows [first, last), the other fields as in the
// first row; a module without a real reading there has none.
void Extremes(const CDolvRecord* const* first, const CDolvRecord* const* last, bool fahrenheit, CDolvRecord& lo,
              CDolvRecord& hi) {
  lo.flags = hi.flags = (*first)->flags;
  lo.values = (*first)->values;
  hi.values = (*first)->values;
  const size_t modules = lo.values.size();
  for (size_t m = 0; m < modules; ++m) {
    double v[3][2];  // voltage, temperature, resistance: lowest, highest
    bool any[3] = {};
    for (const CDolvRecord* const* r = first; r != last; ++r) {
      if (m >= (*r)->values.size()) continue;
      const CDolvSample& s = (*r)->values[m];
      const double x[3] = {s.voltage, s.temperature, s.impedance};
      const bool ok[3] = {IsValidVoltage(x[0]), IsValidTemperature(x[1], fahrenheit), IsValidResistance(x[2])};
      for (int k = 0; k < 3; ++k) {
        if (!ok[k]) continue;
        if (!any[k]) {
          v[k][0] = v[k][1] = x[k];
          any[k] = true;
        } else {
          v[k][0] = std::min(v[k][0], x[k]);
          v[k][1] = std::max(v[k][1], x[k]);
        }
      }
    }
    CDolvSample& l = lo.values[m];
    CDolvSample& h = hi.values[m];
    l.voltage = any[0] ? v[0][0] : DOLV_MISSING;
    h.voltage = any[0] ? v[0][1] : DOLV_MISSING;
    l.temperature = any[1] ? v[1][0] : DOLV_MISSING;
    h.temperature = any[1] ? v[1][1] : DOLV_MISSING;
    l.impedance = any[2] ? v[2][0] : DOLV_MISSING;
    h.impedance = any[2] ? v[2][1] : DOLV_MISSING;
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
  // A set of the same key: its header from the same files.
  auto out = std::make_unique<CDolvData>(set.Services());
  if (set.FileNames().empty() || !out->Open(set.FileNames().front())) return nullptr;
  const CDolvHeader& a = set.Header();
  const CDolvHeader& b = out->Header();
  if (a.strings != b.strings || a.modules != b.modules || a.moduleType != b.moduleType) return nullptr;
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
