// The chart view's model: series values, data ranges, discharge end, bar colours and layout.
#include "views/chartseries.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "app/app_helpers.h"
#include "app/string_table.h"
#include "chart/oledate.h"

namespace dolv {

namespace {

bool InWindow(const CDolvSelection& sel, int64_t t) {
  return IsInTimeWindow(t, sel.rangeStart, sel.rangeEnd, sel.showOldData != 0);
}

double VoltageOf(const CDolvSample& s) { return s.voltage < kVoltageLimit ? s.voltage : kNoValue; }

}  // namespace

void ChartDataRange::Add(int64_t time, double value) {
  const uint32_t t = static_cast<uint32_t>(time);
  timeMin = std::min(timeMin, t);
  timeMax = std::max(timeMax, t);
  if (value > kNoValue) valueMin = std::min(valueMin, value);
  if (value > valueMax) valueMax = value;
}

ModuleRange GetModuleRange(const CDolvHeader& header, int stringIndex) {
  ModuleRange r;
  const int m = header.modules;
  const int s = header.strings;
  // A header whose string count is 0 or does not divide the modules has no module range.
  if (s <= 0 || m <= 0 || m % s != 0) return r;
  r.perString = m / s;
  r.valid = true;
  if (stringIndex < 0) {
    r.first = 0;
    r.end = m;
  } else {
    const int idx = std::min(stringIndex, s - 1);
    r.first = idx * r.perString;
    r.end = r.first + r.perString;
  }
  return r;
}

bool RowOleDate(int64_t time, double& date) {
  const std::time_t tt = static_cast<std::time_t>(time);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return false;
  date = OleDateFromFields(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::isfinite(date);
}

int64_t OleDateToRowTime(double date, bool latest) {
  OleDateFields f;
  if (!OleDateToFields(date, f)) return 0;
  const std::tm fields = OleDateFieldsToTm(f);
  // Where the clocks go back, one local time stands for two log times; which one mktime gives for an unknown
  // daylight flag depends on the calls before. Both readings are tried, and those that give the local time back
  // are the candidates.
  bool found = false;
  int64_t best = 0;
  for (const int dst : {0, 1}) {
    std::tm tm = fields;
    tm.tm_isdst = dst;
    const std::time_t t = std::mktime(&tm);
    std::tm back{};
    if (t == std::time_t(-1) || !localtime_r(&t, &back)) continue;
    if (back.tm_year != fields.tm_year || back.tm_mon != fields.tm_mon || back.tm_mday != fields.tm_mday ||
        back.tm_hour != fields.tm_hour || back.tm_min != fields.tm_min || back.tm_sec != fields.tm_sec)
      continue;
    if (!found || (latest ? int64_t(t) > best : int64_t(t) < best)) best = int64_t(t);
    found = true;
  }
  if (found) return best;
  // A local time the clocks skip in spring.
  std::tm tm = fields;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

bool TemperaturesInFahrenheit(int temperatureUnit, const ChartDeviceConfig& config) {
  return ChosenUnitIsFahrenheit(temperatureUnit, config.metric, config.metricKnown);
}

bool IsMissingResistance(double impedance) {
  if (!std::isfinite(impedance) || std::fabs(impedance) > 9.2e18) return true;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(impedance))) == -1;
}

double SampleValue(const CDolvSample& sample, int kind, const SampleValueRules& rules) {
  switch (kind) {
    case kKindVoltage:
      return VoltageOf(sample);
    case kKindTemperature: {
      double t;
      return TemperatureReadingInUnit(sample.temperature, rules.readingsFahrenheit, rules.fahrenheit, &t) ? t
                                                                                                     : kNoValue;
    }
    case kKindEqualising:
      if (sample.bypass == DOLV_MISSING_BYPASS) return kNoValue;
      return ScaleEqualisingValue(rules.scaleEqualising, rules.moduleType, rules.capacity, sample.bypass);
    case kKindResistance:
      return IsMissingResistance(sample.impedance) ? kNoValue : sample.impedance;
    default:
      return kNoValue;
  }
}

const double* SeriesPoints::XData() const { return shared ? shared->x.data() : x.data(); }

int64_t SeriesPoints::Time(size_t i) const { return shared ? shared->time[i] : time[i]; }

void SeriesPoints::Materialize() {
  if (!shared) return;
  x = shared->x;
  time = shared->time;
  shared = nullptr;
}

RowWindow RowWindow::Make(const CDolvData& set, const CDolvSelection& sel) {
  RowWindow w;
  // Rows of one hour share their offset from UTC in nearly every case; the conversion is still done per row
  // but only the distinct seconds matter, and repeated rows (hold rows) reuse the previous result.
  int64_t lastTime = 0;
  double lastX = 0;
  bool haveLast = false;
  for (const CDolvRecord& row : set.Samples()) {
    if (!InWindow(sel, row.time)) continue;
    double x;
    if (haveLast && row.time == lastTime) {
      x = lastX;
    } else if (!RowOleDate(row.time, x)) {
      continue;
    }
    lastTime = row.time;
    lastX = x;
    haveLast = true;
    w.minModules = w.rows.empty() ? row.values.size() : std::min(w.minModules, row.values.size());
    if (!w.x.empty() && x < w.x.back()) w.ascending = false;
    w.rows.push_back(&row);
    w.x.push_back(x);
    w.time.push_back(row.time);
  }
  return w;
}

SeriesPoints ModuleSeriesPoints(const CDolvData& set, const CDolvSelection& sel, int kind, int module,
                                const SampleValueRules& rules, ChartDataRange* range) {
  const RowWindow window = RowWindow::Make(set, sel);
  SeriesPoints p = ModuleSeriesPoints(window, set.Header().modules, kind, module, rules, range);
  p.Materialize();
  return p;
}

SeriesPoints ModuleSeriesPoints(const RowWindow& window, int modules, int kind, int module,
                                const SampleValueRules& rules, ChartDataRange* range) {
  std::vector<SeriesPoints> one = ModuleSeriesPointsMany(window, modules, kind, {module}, rules);
  if (range) AddToRange(one[0], *range);
  return std::move(one[0]);
}

std::vector<SeriesPoints> ModuleSeriesPointsMany(const RowWindow& window, int modules, int kind,
                                                 const std::vector<int>& list, const SampleValueRules& rules) {
  const size_t k = list.size();
  std::vector<SeriesPoints> out(k);
  // Resistance: the last valid value (hold), and the missing values before the first valid one (any number).
  struct Hold {
    bool haveValid = false;
    double held = kNoValue;
    size_t leading = 0;
    double firstValid = kNoValue;
  };
  std::vector<Hold> hold(k);
  // Modules every row holds take the window's dates whole; only their values are gathered row by row.
  std::vector<bool> whole(k);
  for (size_t j = 0; j < k; ++j) {
    const int m = list[j];
    whole[j] = m >= 0 && m < modules && size_t(m) < window.minModules;
    SeriesPoints& p = out[j];
    if (whole[j]) {
      p.shared = &window;
      p.y.resize(window.rows.size());
    } else {
      p.x.reserve(window.rows.size());
      p.y.reserve(window.rows.size());
      p.time.reserve(window.rows.size());
    }
  }
  for (size_t i = 0; i < window.rows.size(); ++i) {
    const CDolvRecord& row = *window.rows[i];
    const CDolvSample* values = row.values.data();
    const size_t count = row.values.size();
    for (size_t j = 0; j < k; ++j) {
      const int m = list[j];
      if (m < 0 || m >= modules || size_t(m) >= count) continue;
      double y = SampleValue(values[m], kind, rules);
      if (kind == kKindResistance) {
        Hold& h = hold[j];
        if (y <= kNoValue) {
          if (h.haveValid) {
            y = h.held;
          } else {
            ++h.leading;
          }
        } else {
          if (!h.haveValid) h.firstValid = y;
          h.haveValid = true;
          h.held = y;
        }
      }
      SeriesPoints& p = out[j];
      if (whole[j]) {
        p.y[i] = y;
      } else {
        p.x.push_back(window.x[i]);
        p.y.push_back(y);
        p.time.push_back(row.time);
      }
    }
  }
  if (kind == kKindResistance) {
    for (size_t j = 0; j < k; ++j) {
      const Hold& h = hold[j];
      if (!h.haveValid) continue;
      for (size_t i = 0; i < h.leading && i < out[j].size(); ++i) out[j].y[i] = h.firstValid;
    }
  }
  return out;
}

namespace {

// Calls f with the value rule of a kind, chosen once rather than per sample.
template <class F>
void WithValueRule(int kind, const SampleValueRules& rules, F&& f) {
  switch (kind) {
    case kKindVoltage:
      f([](const CDolvSample& s) { return VoltageOf(s); });
      break;
    case kKindTemperature: {
      const bool from = rules.readingsFahrenheit, to = rules.fahrenheit;
      const double limit = from ? CelsiusToFahrenheit(kTemperatureLimitC) : kTemperatureLimitC;
      if (from == to) {
        f([limit](const CDolvSample& s) { return s.temperature < limit ? s.temperature : kNoValue; });
      } else {
        f([limit, from, to](const CDolvSample& s) {
          return s.temperature < limit ? TemperatureInUnit(s.temperature, from, to) : kNoValue;
        });
      }
      break;
    }
    default:
      f([&](const CDolvSample& s) { return SampleValue(s, kind, rules); });
      break;
  }
}

// Room for n more points, with the system asked to provide its pages at once: the points are written next, and
// taking fresh pages one fault at a time costs several times more.
void ReserveForWriting(ChartPoints& v, size_t n) {
  v.reserve(v.size() + n);
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const uintptr_t page = 4096;
  const auto from = (reinterpret_cast<uintptr_t>(v.data() + v.size()) + page - 1) & ~(page - 1);
  const auto to = reinterpret_cast<uintptr_t>(v.data() + v.capacity()) & ~(page - 1);
  if (to > from + 16 * page) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);  // a hint
#endif
}

// Asks for the samples of modules [list.front(), list.back()] of the row a few rows ahead of row i: the passes
// read a short stretch of each row and jump to the next, which the processor does not foresee by itself.
inline void PrefetchAhead(const RowWindow& window, size_t i, const std::vector<int>& list) {
  constexpr size_t kAhead = 8;
  if (list.empty() || i + kAhead >= window.rows.size()) return;
  const CDolvSample* values = window.rows[i + kAhead]->values.data();
  const char* from = reinterpret_cast<const char*>(values + std::min(list.front(), list.back()));
  const char* to = reinterpret_cast<const char*>(values + std::max(list.front(), list.back()) + 1);
  for (const char* p = from; p < to; p += 64) __builtin_prefetch(p);
}

// The window's time extent as a data range's u32 times.
void WindowTimes(const RowWindow& window, uint32_t& tmin, uint32_t& tmax) {
  tmin = 0xFFFFFFFFu;
  tmax = 0;
  for (int64_t t : window.time) {
    tmin = std::min(tmin, static_cast<uint32_t>(t));
    tmax = std::max(tmax, static_cast<uint32_t>(t));
  }
}

void MergeInto(ChartDataRange& r, uint32_t tmin, uint32_t tmax, double lo, double hi) {
  r.timeMin = std::min(r.timeMin, tmin);
  r.timeMax = std::max(r.timeMax, tmax);
  r.valueMin = std::min(r.valueMin, lo);
  if (hi > r.valueMax) r.valueMax = hi;
}

// A set of points in the window's order: prepared for ordering by x when the window's dates ascend (else left to
// Prepare, which sorts), its extent from the x values of its first and last point and the y extremes given.
void FinishSet(const RowWindow& window, ChartPointSet& set, double yMin, double yMax) {
  if (!window.ascending || set.points.empty()) {
    set.ordering = -1;
    return;
  }
  set.ordering = ORDER_X;
  set.xMin = set.points.front().x;
  set.xMax = set.points.back().x;
  set.yMin = yMin;
  set.yMax = yMax;
}

}  // namespace

void ModuleChartPointsMany(const RowWindow& window, int kind, const std::vector<int>& list,
                           const SampleValueRules& rules, ChartPointSet* const* out, ChartDataRange* ranges) {
  const size_t n = window.rows.size();
  const size_t k = list.size();
  for (size_t j = 0; j < k; ++j) ReserveForWriting(out[j]->points, n);
  // Per module: the data range's extremes (values with a value) and the set's (all values).
  std::vector<double> lo(k, ChartDataRange().valueMin), hi(k, ChartDataRange().valueMax);
  std::vector<double> yMin(k, std::numeric_limits<double>::infinity()), yMax(k, -yMin[0]);
  WithValueRule(kind, rules, [&](auto valueOf) {
    // A tile of rows at a time: their samples of these modules are fetched once into the cache, then each
    // module's points are written one after the other, its extremes held in registers.
    constexpr size_t kTile = 256;
    const CDolvSample* values[kTile];
    for (size_t t0 = 0; t0 < n; t0 += kTile) {
      const size_t t1 = std::min(n, t0 + kTile);
      for (size_t i = t0; i < t1; ++i) {
        PrefetchAhead(window, i, list);
        values[i - t0] = window.rows[i]->values.data();
      }
      const double* xs = window.x.data();
      for (size_t j = 0; j < k; ++j) {
        ChartPoints& points = out[j]->points;
        const int m = list[j];
        double l = lo[j], h = hi[j], a = yMin[j], b = yMax[j];
        for (size_t i = t0; i < t1; ++i) {
          const double y = valueOf(values[i - t0][m]);
          points.push_back({xs[i], y});
          // As ChartDataRange::Add.
          if (y > kNoValue) l = std::min(l, y);
          if (y > h) h = y;
          a = std::min(a, y);
          b = std::max(b, y);
        }
        lo[j] = l, hi[j] = h, yMin[j] = a, yMax[j] = b;
      }
    }
  });
  for (size_t j = 0; j < k; ++j) FinishSet(window, *out[j], yMin[j], yMax[j]);
  if (n == 0) return;
  uint32_t tmin, tmax;
  WindowTimes(window, tmin, tmax);
  for (size_t j = 0; j < k; ++j) MergeInto(ranges[j], tmin, tmax, lo[j], hi[j]);
}

void ModuleRangesMany(const RowWindow& window, int kind, const std::vector<int>& list,
                      const SampleValueRules& rules, ChartDataRange* ranges) {
  const size_t n = window.rows.size();
  const size_t k = list.size();
  std::vector<double> lo(k, ChartDataRange().valueMin), hi(k, ChartDataRange().valueMax);
  WithValueRule(kind, rules, [&](auto valueOf) {
    for (size_t i = 0; i < n; ++i) {
      PrefetchAhead(window, i, list);
      const CDolvSample* values = window.rows[i]->values.data();
      for (size_t j = 0; j < k; ++j) {
        const double y = valueOf(values[list[j]]);
        if (y > kNoValue) lo[j] = std::min(lo[j], y);
        if (y > hi[j]) hi[j] = y;
      }
    }
  });
  if (n == 0) return;
  uint32_t tmin, tmax;
  WindowTimes(window, tmin, tmax);
  for (size_t j = 0; j < k; ++j) MergeInto(ranges[j], tmin, tmax, lo[j], hi[j]);
}

void AddToRange(const SeriesPoints& points, ChartDataRange& range) {
  for (size_t i = 0; i < points.size(); ++i) range.Add(points.Time(i), points.y[i]);
}

SeriesPoints SumSeriesPoints(const CDolvData& set, const CDolvSelection& sel, int first, int end,
                             ChartDataRange* range) {
  SeriesPoints pts;
  for (const CDolvRecord& row : set.Samples()) {
    if (!InWindow(sel, row.time)) continue;
    double x;
    if (!RowOleDate(row.time, x)) continue;
    double sum = 0;
    bool any = false;
    const int last = std::min(end, static_cast<int>(row.values.size()));
    for (int m = std::max(first, 0); m < last; ++m) {
      if (!sel.IsVoltageSelected(m)) continue;
      const double v = VoltageOf(row.values[size_t(m)]);
      if (v <= kNoValue) continue;
      sum += v;
      any = true;
    }
    const double y = any ? sum : kNoValue;
    pts.x.push_back(x);
    pts.y.push_back(y);
    pts.time.push_back(row.time);
    if (range) range->Add(row.time, y);
  }
  return pts;
}

SeriesPoints CurrentSeriesPoints(const CDolvData& set, const CDolvSelection& sel, int string, bool ac,
                                 ChartDataRange* range, double* total) {
  SeriesPoints pts;
  if (string < 0) return pts;
  for (const CDolvCurrentRecord& row : set.Currents()) {
    if (!InWindow(sel, row.time) || size_t(string) >= row.values.size()) continue;
    double x;
    if (!RowOleDate(row.time, x)) continue;
    const CDolvCurrent& c = row.values[size_t(string)];
    const double y = ac ? c.acCurrent : c.current;
    pts.x.push_back(x);
    pts.y.push_back(y);
    pts.time.push_back(row.time);
    if (range) range->Add(row.time, y);
    if (total) *total += std::fabs(y);
  }
  return pts;
}

int64_t GapMinutesBetween(double x1, double x2) {
  double dx = x2 - x1;
  dx += dx < 0 ? -0.5 / 86400 : 0.5 / 86400;
  return static_cast<int64_t>(std::trunc(dx * 1440));
}

namespace {
// floor to int for values well inside the int range, without a library call.
inline int FloorToInt(double a) {
  const int t = static_cast<int>(a);
  return t - (static_cast<double>(t) > a ? 1 : 0);
}
inline int FrameX(const FastDrawFrame& f, double x) {
  return FloorToInt(std::clamp((x - f.tmin) * f.fx, -1e6, 1e6) + 0.5);
}
inline int FrameY(const FastDrawFrame& f, double y) {
  return FloorToInt(std::clamp((f.vmax - y) * f.fy, -2000.0 - f.h, 2000.0 + f.h) + 0.5);
}
}  // namespace

std::pair<int, int> FastDrawFrame::Pixel(double x, double y) const { return {FrameX(*this, x), FrameY(*this, y)}; }

void FastDrawXPixels(const double* x, size_t n, const FastDrawFrame& frame, std::vector<int>& out) {
  out.resize(n);
  for (size_t i = 0; i < n; ++i) out[i] = FrameX(frame, x[i]);
}

namespace {

// FastDrawKeepPixels as a stream: the pixels of the point before, this one and the next are all it looks at, so
// a point is decided (and handed to keep when kept) once the point after it came in.
template <class Keep>
class FastDrawStream {
 public:
  FastDrawStream(const FastDrawFrame& frame, Keep keep) : m_frame(frame), m_keep(keep) {}
  // The next point, and its x pixel by the frame.
  void Add(const ChartPoint& p, int px) {
    const int py = FrameY(m_frame, p.y);
    if (m_count == 0) {
      m_keep(p);
      m_lastKept = p.x;
      m_prevX = px, m_prevY = py;
    } else if (m_count == 1) {
      m_cur = p;
      m_curX = px, m_curY = py;
    } else {
      bool k = m_curX != m_prevX || m_curY != m_prevY;  // a new pixel
      if (!k && (px != m_curX || py != m_curY)) k = true;  // the end of a run on one pixel
      // Inside a run: keep the point when skipping it would leave the next one further than the gap from the
      // last kept point, so the chart sees a gap only where the rows have one.
      if (!k && m_frame.gapMinutes > 0 && GapMinutesBetween(m_lastKept, p.x) > m_frame.gapMinutes) k = true;
      if (k) {
        m_keep(m_cur);
        m_lastKept = m_cur.x;
      }
      m_prevX = m_curX, m_prevY = m_curY;
      m_cur = p;
      m_curX = px, m_curY = py;
    }
    ++m_count;
  }
  void Finish() {
    if (m_count >= 2) m_keep(m_cur);  // the last point is kept
    m_count = 0;
  }

 private:
  const FastDrawFrame& m_frame;
  Keep m_keep;
  size_t m_count = 0;
  ChartPoint m_cur;
  int m_prevX = 0, m_prevY = 0, m_curX = 0, m_curY = 0;
  double m_lastKept = 0;
};

template <class Point, class Keep>
void FastDrawPass(size_t n, const FastDrawFrame& frame, const int* xpx, Point point, Keep keep) {
  FastDrawStream<Keep> stream(frame, keep);
  for (size_t i = 0; i < n; ++i) {
    const ChartPoint p = point(i);
    stream.Add(p, xpx ? xpx[i] : FrameX(frame, p.x));
  }
  stream.Finish();
}

}  // namespace

void ModuleFastDrawPointsMany(const RowWindow& window, int kind, const std::vector<int>& list,
                              const SampleValueRules& rules, const FastDrawFrame* frames, const int* xpx,
                              const FastDrawFrame* xpxFrame, ChartPointSet* const* out) {
  const size_t n = window.rows.size();
  const size_t k = list.size();
  struct Kept {
    ChartPoints* points;
    double* yMin;
    double* yMax;
    void operator()(const ChartPoint& p) const {
      points->push_back(p);
      *yMin = std::min(*yMin, p.y);
      *yMax = std::max(*yMax, p.y);
    }
  };
  // Room for every point, as the plain way takes: on noisy readings nearly all of them are kept.
  for (size_t j = 0; j < k; ++j) ReserveForWriting(out[j]->points, n);
  std::vector<double> yMin(k, std::numeric_limits<double>::infinity()), yMax(k, -yMin[0]);
  std::vector<FastDrawStream<Kept>> streams;
  std::vector<char> ownX(k);  // whether a module's frame maps x otherwise than the one xpx was made by
  streams.reserve(k);
  for (size_t j = 0; j < k; ++j) {
    streams.emplace_back(frames[j], Kept{&out[j]->points, &yMin[j], &yMax[j]});
    ownX[j] = !xpx || !xpxFrame || frames[j].tmin != xpxFrame->tmin || frames[j].fx != xpxFrame->fx;
  }
  WithValueRule(kind, rules, [&](auto valueOf) {
    for (size_t i = 0; i < n; ++i) {
      PrefetchAhead(window, i, list);
      const CDolvSample* values = window.rows[i]->values.data();
      const double x = window.x[i];
      for (size_t j = 0; j < k; ++j)
        streams[j].Add({x, valueOf(values[list[j]])}, ownX[j] ? FrameX(frames[j], x) : xpx[i]);
    }
  });
  for (size_t j = 0; j < k; ++j) {
    streams[j].Finish();
    FinishSet(window, *out[j], yMin[j], yMax[j]);
  }
}

void AppendFastDrawPoints(const double* x, const double* y, size_t n, const FastDrawFrame& frame, const int* xpx,
                          ChartPoints& out) {
  FastDrawPass(
      n, frame, xpx, [&](size_t i) { return ChartPoint{x[i], y[i]}; }, [&](const ChartPoint& p) { out.push_back(p); });
}

void KeepFastDrawPoints(ChartPoints& points, const FastDrawFrame& frame, const int* xpx) {
  // A kept point goes to an index no higher than its own, and every point is read before that index is written.
  ChartPoint* p = points.data();
  size_t kept = 0;
  FastDrawPass(
      points.size(), frame, xpx, [&](size_t i) { return p[i]; }, [&](const ChartPoint& q) { p[kept++] = q; });
  points.resize(kept);
}

std::vector<size_t> FastDrawKeep(const SeriesPoints& points, const PixelOf& pixel, int gapMinutes) {
  std::vector<std::pair<int, int>> px(points.size());
  for (size_t i = 0; i < points.size(); ++i) px[i] = pixel(points.X(i), points.y[i]);
  return FastDrawKeepPixels(points, px, gapMinutes);
}

std::vector<size_t> FastDrawKeepPixels(const SeriesPoints& points, const std::vector<std::pair<int, int>>& px,
                                       int gapMinutes) {
  std::vector<size_t> keep;
  const size_t n = std::min(points.size(), px.size());
  if (n == 0) return keep;
  keep.reserve(n / 4 + 2);
  keep.push_back(0);
  for (size_t i = 1; i < n; ++i) {
    bool k = px[i] != px[i - 1];                             // a new pixel
    if (!k && (i + 1 == n || px[i + 1] != px[i])) k = true;  // the end of a run on one pixel
    // Inside a run: keep the point when skipping it would leave the next one further than the gap from the
    // last kept point, so the chart sees a gap only where the rows have one.
    if (!k && gapMinutes > 0 && GapMinutesBetween(points.X(keep.back()), points.X(i + 1)) > gapMinutes) k = true;
    if (k) keep.push_back(i);
  }
  return keep;
}

int64_t FindDischargeEnd(const CDolvData& set, const CDolvSelection& sel, int first, int end) {
  int64_t best = 0;
  double bestSum = 10000000.0;
  for (const CDolvRecord& row : set.Samples()) {
    if (!InWindow(sel, row.time)) continue;
    double sum = 0;
    bool any = false;
    const int last = std::min(end, static_cast<int>(row.values.size()));
    for (int m = std::max(first, 0); m < last; ++m) {
      if (!sel.IsVoltageSelected(m)) continue;
      const double v = VoltageOf(row.values[size_t(m)]);
      if (v <= kNoValue) continue;
      sum += v;
      any = true;
    }
    // A row without any valid voltage is a communication gap, not a discharge end.
    if (any && sum < bestSum) {
      bestSum = sum;
      best = row.time;
    }
  }
  return best;
}

BarColour BarColourFor(double minimum, double maximum, const double errorLimits[2], const double warnLimits[2]) {
  BarColour c = kBarGreen;
  if (minimum < errorLimits[0] || maximum > errorLimits[1]) c = kBarRed;
  // Yellow is tested after red and wins when both hold.
  if ((minimum >= errorLimits[0] && minimum < warnLimits[0]) || (maximum <= errorLimits[1] && maximum > warnLimits[1]))
    c = kBarYellow;
  return c;
}

std::vector<double> BarModuleValues(const CDolvData& set, const CDolvSelection& sel, int module, int64_t endTime) {
  std::vector<double> values;
  if (module < 0) return values;
  for (const CDolvRecord& row : set.Samples()) {
    if (row.time != endTime || !IsInTimeWindow(row.time, endTime, endTime, sel.showOldData != 0)) continue;
    if (size_t(module) >= row.values.size()) continue;
    const double v = VoltageOf(row.values[size_t(module)]);
    if (v > kNoValue) values.push_back(v);
  }
  return values;
}

std::vector<double> BarSumValues(const CDolvData& set, const CDolvSelection& sel, int first, int end,
                                 int64_t endTime) {
  std::vector<double> values;
  for (const CDolvRecord& row : set.Samples()) {
    if (row.time != endTime || !IsInTimeWindow(row.time, endTime, endTime, sel.showOldData != 0)) continue;
    double sum = 0;
    bool any = false;
    const int last = std::min(end, static_cast<int>(row.values.size()));
    for (int m = std::max(first, 0); m < last; ++m) {
      if (!sel.IsVoltageSelected(m)) continue;
      const double v = VoltageOf(row.values[size_t(m)]);
      if (v <= kNoValue) continue;  // a missing module is left out, not summed as 4294967295 V
      sum += v;
      any = true;
    }
    if (any) values.push_back(sum);
  }
  return values;
}

DischargeResult ComputeDischargeFigures(const CDolvData& set, const CDolvSelection& sel) {
  DischargeResult r;
  double total = 0;
  size_t count = 0;
  const int strings = set.Header().strings;
  for (int s = 0; s < strings; ++s) {
    if (!sel.IsCurrentSelected(s)) continue;
    // A reading the sensor did not give (integer part -1) would pull the mean towards 1 A.
    for (const double a : CurrentSeriesPoints(set, sel, s, false, nullptr, nullptr).y) {
      if (!CDolvCurrent::IsValue(a)) continue;
      total += std::fabs(a);
      ++count;
    }
  }
  r.meanCurrent = count ? std::fabs(total) / double(count) : 0.0;
  r.duration = sel.rangeEnd - sel.rangeStart;
  return r;
}

QSize LayoutGrid(int n, bool colsRows) {
  if (n <= 0) return {0, 0};
  if (!colsRows) return {1, n};
  const int a = std::max(1, n / 2);
  int b = std::max(1, n / a);
  if (n % a != 0) ++b;
  return {std::min(a, b), std::max(a, b)};
}

std::vector<QRect> LayoutCells(int n, int width, int height, bool colsRows) {
  std::vector<QRect> cells;
  if (n <= 0) return cells;
  auto roundDiv = [](int a, int b) { return static_cast<int>(std::floor(double(a) / double(b) + 0.5)); };
  if (!colsRows) {
    const int h = roundDiv(height, n);
    for (int i = 0; i < n; ++i) cells.emplace_back(0, i * h, width, h);
    return cells;
  }
  const QSize grid = LayoutGrid(n, true);
  const int cols = grid.width();
  const int rows = grid.height();
  const int cw = roundDiv(width, cols);
  const int ch = roundDiv(height, rows);
  int i = 0;
  for (int c = 0; c < cols && i < n; ++c) {
    const bool lastOdd = cols > 1 && (n % 2) != 0 && c == cols - 1;
    const int h = lastOdd && rows > 1 ? roundDiv(height, rows - 1) : ch;
    const int inCol = lastOdd && rows > 1 ? rows - 1 : rows;
    for (int r = 0; r < inCol && i < n; ++r, ++i) cells.emplace_back(c * cw, r * h, cw, h);
  }
  return cells;
}

std::string FormatLocalTime(int64_t time, const std::string& format) {
  const std::time_t tt = static_cast<std::time_t>(time);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return {};
  char buf[128];
  const size_t n = std::strftime(buf, sizeof buf, format.c_str(), &tm);
  return std::string(buf, n);
}

std::string FormatTime(int64_t time) { return FormatLocalTime(time, LoadString(IDS_TIME_FORMAT)); }

std::string FormatChartTitle(unsigned titleId, int titleKind, int64_t from, int64_t to, int64_t rangeEnd) {
  std::string s = ChartText(titleId);
  if (titleKind == 0 || titleKind == 1) {
    s += LoadString(IDS_TITLE_FROM) + FormatTime(from) + LoadString(IDS_TITLE_TO) + FormatTime(to);
  } else if (titleKind == 2) {
    s += LoadString(IDS_TITLE_AT) + FormatTime(from > 0 ? from : rangeEnd);
  }
  return s;
}

std::string FormatModuleLabel(const ModuleLabelContext& ctx, int module, unsigned withoutStringId,
                              unsigned withStringId) {
  if (!ctx.hasSet) return {};
  const int p = std::max(1, ctx.perString);
  if (ctx.moduleTooltips) {
    const int m = ctx.viewConfig ? module % p : module;
    std::string text = ctx.jars >= 2 ? Printf("%d | %d", m * ctx.jars + 1, m * ctx.jars + 2) : Printf("%d", m + 1);
    const int stringNo = ctx.stringIndex >= 0 ? ctx.stringIndex + 1 : module / p + 1;
    return Printf(ChartText(withStringId), stringNo, text.c_str());
  }
  const std::string text = Printf("%d", module + 1);
  return Printf(ChartText(withoutStringId), text.c_str());
}

std::string TemperatureUnitText(int temperatureUnit, const ChartDeviceConfig& config) {
  return LoadString(TemperaturesInFahrenheit(temperatureUnit, config) ? IDS_UNIT_FAHRENHEIT : IDS_UNIT_CELSIUS);
}

std::string ChartUnitText(int chart, int temperatureUnit, const ChartDeviceConfig& config) {
  switch (chart) {
    case kChartVoltage:
    case kChartBars:
      return "V";
    case kChartTemperature:
      return TemperatureUnitText(temperatureUnit, config);
    case kChartCurrent:
    case kChartACCurrent:
      return "A";
    case kChartResistance:
      return "mOhm";
    case kChartEqualising:
      return "%";
    default:
      return {};
  }
}

std::string FormatPercentChange(double first, double last) {
  if (first == 0 || !std::isfinite(first) || !std::isfinite(last)) return "n/a";
  return Printf("%3.1lf%%", (last - first) / (first / 100));
}

std::string ChartText(unsigned id) { return LoadString(id); }

std::string ChartFormat(unsigned id, double value) { return Printf(ChartText(id), value); }

}  // namespace dolv
