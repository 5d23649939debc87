// Builders of the statistics report's document.
#include "views/reportdata.h"

#include <json/json.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "app/app_helpers.h"
#include "app/state_tables.h"
#include "app/string_table.h"
#include "logdata/temperatureUnit.h"
#include "res/string_ids.h"
#include "views/statustexts.h"

namespace dolv {

namespace {

// The state bits of a row's flag word that the system reports as system states.
constexpr uint32_t kStateBits = 0xFFFF0178u;
constexpr const char* kTimeFormat = "%d.%m.%Y %H:%M:%S";

enum Kind { kVolt, kTemp, kResist, kKinds };
constexpr const char* kKindNames[kKinds] = {"volt", "temp", "resist"};

// The value of a kind of a module in a row, and whether it is a real reading; a module the row does not hold
// has none. Temperatures come in the report's unit.
bool TakeValue(const ReportInput& in, const CDolvRecord& row, int module, int kind, double& v) {
  if (module < 0 || size_t(module) >= row.values.size()) return false;
  const CDolvSample& s = row.values[size_t(module)];
  switch (kind) {
    case kVolt:
      v = s.voltage;
      return IsValidVoltage(v);
    case kTemp:
      return TemperatureReadingInUnit(s.temperature, in.readingsFahrenheit, in.fahrenheit, &v);
    default:
      v = s.impedance;
      return IsValidResistance(v);
  }
}

bool InWindow(const ReportInput& in, int64_t t) {
  return IsInTimeWindow(t, in.sel.rangeStart, in.sel.rangeEnd, in.sel.showOldData != 0);
}

// The sample rows of the window, in time order.
std::vector<const CDolvRecord*> WindowRows(const ReportInput& in) {
  std::vector<const CDolvRecord*> rows;
  for (const CDolvRecord& row : in.set->Samples())
    if (InWindow(in, row.time)) rows.push_back(&row);
  return rows;
}

int StringNumber(int module, int perString) { return module / perString + 1; }

// Counted from 0 in the document (the renderer prints them from 1); the alarm texts count from 1.
int ModuleNumber(const ReportInput& in, int module, int perString) {
  return in.perString ? module % perString : module;
}

// Runs f(part, begin, end) over [0, n) in parts, on threads when the work (values to look at) makes it worth it.
// Small work stays on one thread in one part, so its sums add up in row order.
template <class F>
void InParts(size_t n, size_t work, F&& f) {
  constexpr size_t kWorthThreads = size_t(1) << 21;
  const size_t parts =
      work < kWorthThreads ? 1 : std::min(n, std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8));
  if (parts <= 1) {
    f(size_t(0), size_t(0), n);
    return;
  }
  std::vector<std::thread> threads;
  for (size_t p = 1; p < parts; ++p) threads.emplace_back([&f, p, n, parts] { f(p, n * p / parts, n * (p + 1) / parts); });
  f(size_t(0), size_t(0), n / parts);
  for (std::thread& t : threads) t.join();
}

bool Stopped(const ReportInput& in) { return in.cancel && in.cancel->load(std::memory_order_relaxed); }

// Every so many rows a builder tells how far it is and looks whether it is to stop.
constexpr int kRowsPerCheck = 1024;

// Counts rows walked; false when the run is cancelled.
bool Walked(const ReportInput& in, int64_t rows) {
  if (in.rowsDone) in.rowsDone->fetch_add(rows, std::memory_order_relaxed);
  return !(in.cancel && in.cancel->load(std::memory_order_relaxed));
}

Json::Value Triple(double a, double b, double c) {
  Json::Value v(Json::arrayValue);
  v.append(a);
  v.append(b);
  v.append(c);
  return v;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Length of a well-formed UTF-8 sequence at p (at most n bytes there), 0 when there is none.
size_t Utf8Length(const unsigned char* p, size_t n) {
  const unsigned char c = p[0];
  size_t len;
  uint32_t min;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) len = 2, min = 0x80;
  else if ((c & 0xF0) == 0xE0) len = 3, min = 0x800;
  else if ((c & 0xF8) == 0xF0) len = 4, min = 0x10000;
  else return 0;
  if (len > n) return 0;
  uint32_t cp = c & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Windows-1252 characters of the bytes 0x80 .. 0x9F; the five unassigned ones stay their own code points.
constexpr uint16_t kCp1252High[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

}  // namespace

void ValueStats::Take(double v, int32_t moduleIndex, int64_t t) {
  min = std::min(min, v);
  max = std::max(max, v);
  sum += v;
  module = moduleIndex;
  time = t;
  ++taken;
}

void ValueStats::Merge(const ValueStats& row) {
  if (!row.taken) return;
  min = std::min(min, row.min);
  max = std::max(max, row.max);
  sum += row.sum;
  taken += row.taken;
  module = row.module;
  time = row.time;
}

ReportRange GetReportRange(const CDolvData* set, int stringIndex) {
  ReportRange r;
  if (!set) return r;
  const CDolvHeader& h = set->Header();
  r.perString = ModulesPerString(h.strings, h.modules);
  if (r.perString < 1) return r;
  if (stringIndex == -1) {
    r.first = 0;
    r.end = h.modules;
  } else if (stringIndex >= 0 && stringIndex < h.strings) {
    r.first = stringIndex * r.perString;
    r.end = r.first + r.perString;
  } else {
    return r;
  }
  r.valid = true;
  return r;
}

double Round3(double v) {
  if (!std::isfinite(v)) return v;
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
  if (res.ec != std::errc()) return v;
  double out = v;
  std::from_chars(buf, res.ptr, out);
  return out;
}

std::string FormatDuration(int64_t seconds) {
  if (seconds < 0) seconds = -seconds;
  const int64_t s = seconds % 86400;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
  return buf;
}

namespace {

std::string LocalTimeText(int64_t t, const std::string& format) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return {};
  char buf[128];
  const size_t n = std::strftime(buf, sizeof buf, format.c_str(), &tm);
  return std::string(buf, n);
}

}  // namespace

std::string ReportTimeText(int64_t t) { return LocalTimeText(t, kTimeFormat); }

std::string LegacyToUtf8(const char* text, size_t maxBytes) {
  std::string out;
  if (!text) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t n = 0;
  while (n < maxBytes && p[n]) ++n;
  for (size_t i = 0; i < n;) {
    const size_t len = Utf8Length(p + i, n - i);
    if (len) {
      out.append(text + i, len);
      i += len;
      continue;
    }
    const unsigned char c = p[i++];
    AppendUtf8(out, c >= 0x80 && c <= 0x9F ? kCp1252High[c - 0x80] : c);
  }
  return out;
}

std::string LegacyToUtf8(const std::string& text) { return LegacyToUtf8(text.data(), text.size()); }

void BuildStateTimes(Json::Value& report, int64_t now, int64_t start, int64_t end) {
  std::string format = LoadString(IDS_REPORT_TIME_FORMAT);
  if (format.empty()) format = kTimeFormat;
  report["time"] = LocalTimeText(now, format);
  report["startTime"] = LocalTimeText(start, format);
  report["endTime"] = LocalTimeText(end, format);
  report["duration"] = FormatDuration(end - start);
  report["durationhours"] = double(end - start) / 3600.0;
  report["days"] = Json::Int64((end - start) / 86400);
}

Json::Value BuildDeviceSection(const ReportInput& in) {
  if (!in.set) return Json::Value();
  Json::Value d(Json::objectValue);
  d["name"] = LegacyToUtf8(in.texts.name);
  d["fw"] = LegacyToUtf8(in.texts.fw);
  d["manu"] = LegacyToUtf8(in.texts.manu);
  d["typ"] = LegacyToUtf8(in.texts.typ);
  d["instdate"] = LegacyToUtf8(in.texts.instdate);
  d["strings"] = int(in.set->Header().strings);
  d["modules"] = int(in.set->Header().modules);
  return d;
}

// Minimum, average and maximum of each kind over all modules of the range, and how often each system state
// was entered. The average is over the values taken: a missing reading neither lowers it nor drops the kind.
Json::Value BuildBatterySummary(const ReportInput& in) {
  const ReportRange range = GetReportRange(in.set, in.sel.stringIndex);
  if (!range.valid) return Json::Value();
  bool wanted[kKinds] = {};
  for (int m = 0; m < in.set->Header().modules; ++m) {
    wanted[kVolt] = wanted[kVolt] || in.sel.IsVoltageSelected(m);
    wanted[kTemp] = wanted[kTemp] || in.sel.IsTemperatureSelected(m);
    wanted[kResist] = wanted[kResist] || in.sel.IsResistanceSelected(m);
  }
  ValueStats kinds[kKinds];
  for (ValueStats& k : kinds) k.count = range.end - range.first;
  const std::vector<const CDolvRecord*> rows = WindowRows(in);
  // Rows in parts: each part's statistics, then merged in row order (module and time stay the last value's).
  std::vector<std::array<ValueStats, kKinds>> parts(8);
  InParts(rows.size(), rows.size() * size_t(range.end - range.first), [&](size_t p, size_t begin, size_t end) {
    std::array<ValueStats, kKinds>& mine = parts[p];
    for (size_t i = begin; i < end; ++i) {
      if ((i - begin) % kRowsPerCheck == kRowsPerCheck - 1 && !Walked(in, kRowsPerCheck)) return;
      const CDolvRecord* row = rows[i];
      for (int k = 0; k < kKinds; ++k) {
        if (!wanted[k]) continue;
        ValueStats r;
        double v;
        for (int m = range.first; m < range.end; ++m)
          if (TakeValue(in, *row, m, k, v)) r.Take(v, m, row->time);
        mine[size_t(k)].Merge(r);
      }
    }
    Walked(in, int64_t((end - begin) % kRowsPerCheck));
  });
  if (Stopped(in)) return Json::Value();
  for (const auto& part : parts)
    for (int k = 0; k < kKinds; ++k) kinds[k].Merge(part[size_t(k)]);
  StateText states[kSystemStateCount];
  MakeSystemStateTable(states);
  std::map<std::string, int> counts;  // ascending byte order of the texts
  uint32_t previous = 0;
  for (const CDolvRecord* row : rows) {
    const uint32_t w = row->flags & kStateBits;
    if (w != previous) {
      for (int i = 0; i < kReportSystemStateCount; ++i) {
        StateText& e = states[i];
        if (!(w & e.mask)) continue;
        if (e.text.empty()) e.text = LoadString(e.stringId);
        ++counts[e.text];
      }
      previous = w;
    }
  }
  Json::Value out(Json::objectValue);
  for (int k = 0; k < kKinds; ++k)
    if (kinds[k].taken) out[kKindNames[k]] = Triple(kinds[k].min, Round3(kinds[k].Average()), kinds[k].max);
  if (!counts.empty()) {
    Json::Value list(Json::arrayValue);
    for (const auto& [text, n] : counts) {
      Json::Value e(Json::objectValue);
      e["name"] = text;
      e["val"] = n;
      list.append(e);
    }
    out["states"] = list;
  }
  return out.empty() ? Json::Value() : out;
}

// Per module and kind: minimum, average over the values taken, maximum, string and module number, and the time
// of the last value taken. Modules without a value of a kind are left out of its list.
Json::Value BuildData(const ReportInput& in) {
  const ReportRange range = GetReportRange(in.set, in.sel.stringIndex);
  if (!range.valid) return Json::Value();
  const size_t n = size_t(range.end - range.first);
  std::vector<ValueStats> stats(n * kKinds);
  for (ValueStats& s : stats) s.count = int32_t(n);
  const std::vector<const CDolvRecord*> rows = WindowRows(in);
  // Modules in parts: each module's statistics are its own, walked in row order whatever the part.
  InParts(n, rows.size() * n, [&](size_t p, size_t begin, size_t end) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (i % kRowsPerCheck == kRowsPerCheck - 1 && !(p == 0 ? Walked(in, kRowsPerCheck) : !Stopped(in))) return;
      const CDolvRecord* row = rows[i];
      double v;
      for (size_t j = begin; j < end; ++j) {
        const int m = range.first + int(j);
        for (int k = 0; k < kKinds; ++k)
          if (TakeValue(in, *row, m, k, v)) stats[j * kKinds + size_t(k)].Take(v, m, row->time);
      }
    }
    if (p == 0) Walked(in, int64_t(rows.size() % kRowsPerCheck));
  });
  if (Stopped(in)) return Json::Value();
  Json::Value out(Json::objectValue);
  for (int k = 0; k < kKinds; ++k) {
    Json::Value list(Json::arrayValue);
    for (int m = range.first; m < range.end; ++m) {
      const ValueStats& s = stats[size_t(m - range.first) * kKinds + size_t(k)];
      if (!s.taken) continue;
      Json::Value e = Triple(s.min, Round3(s.Average()), s.max);
      e.append(StringNumber(m, range.perString));
      e.append(ModuleNumber(in, m, range.perString));
      e.append(ReportTimeText(s.time));
      list.append(e);
    }
    out[kKindNames[k]] = list;
  }
  return out;
}

// The module alarms of the window as texts such as "Voltage low alarm: 3s1, 7s2", one entry each time an alarm's
// text differs from the one it had last.
Json::Value BuildStates(const ReportInput& in) {
  const ReportRange range = GetReportRange(in.set, in.sel.stringIndex);
  if (!range.valid) return Json::Value();
  StateText alarms[kModuleAlarmCount];
  MakeModuleAlarmTable(alarms);
  std::string remembered[kModuleAlarmCount];
  const AlarmNumbering numbering{range.perString, in.perString};
  ModuleAlarmLists lists;
  Json::Value out(Json::arrayValue);
  int64_t walked = 0;
  for (const CDolvRecord* row : WindowRows(in)) {
    if (++walked % kRowsPerCheck == 0 && !Walked(in, kRowsPerCheck)) return Json::Value();
    const size_t count = std::min(row->values.size(), size_t(range.end));
    if (!BuildModuleAlarmLists(row->values.data(), count, numbering, lists, size_t(range.first))) continue;
    std::string timeText;
    for (int i = 0; i < kModuleAlarmCount; ++i) {
      StateText& e = alarms[i];
      // Each entry names one bit of the alarm word; the lists are kept per bit.
      const int bit = std::countr_zero(e.mask);
      if (bit >= kModuleAlarmBits || lists[size_t(bit)].empty()) continue;
      if (e.text.empty()) e.text = LoadString(e.stringId);
      const std::string text = ModuleAlarmText(e.text, lists[size_t(bit)]);
      if (text.empty() || text == remembered[i]) continue;
      if (timeText.empty()) timeText = ReportTimeText(row->time);
      Json::Value entry(Json::objectValue);
      entry["time"] = timeText;
      entry["val"] = text;
      out.append(entry);
      remembered[i] = text;
    }
  }
  Walked(in, walked % kRowsPerCheck);
  return out.empty() ? Json::Value() : out;
}

// Thresholds, the per-row string figures of the window and every module's voltage curve with its level against
// the limits. Missing readings keep their place in a curve as null and count for neither sum nor level.
Json::Value BuildModules(const ReportInput& in, int* warnModules, int* alarmModules) {
  int warn = 0, alarm = 0;
  if (warnModules) *warnModules = 0;
  if (alarmModules) *alarmModules = 0;
  const ReportRange range = GetReportRange(in.set, in.sel.stringIndex);
  if (!range.valid) return Json::Value();
  const int strings = in.set->Header().strings;
  const std::vector<const CDolvRecord*> rows = WindowRows(in);

  Json::Value out(Json::objectValue);
  Json::Value& thres = out["thres"];
  thres["warnBottom"] = in.limits.warnBottom;
  thres["warnTop"] = in.limits.warnTop;
  thres["errBottom"] = in.limits.errBottom;
  thres["errTop"] = in.limits.errTop;
  out["stringsused"] = in.sel.stringIndex == -1 ? strings : 1;

  std::vector<ValueStats> footer;
  for (const CDolvRecord* row : rows) {
    for (int s = 0; s < strings; ++s) {
      if (!in.sel.IsCurrentSelected(s)) continue;
      const int lo = std::max(range.first, s * range.perString);
      const int hi = std::min(range.end, (s + 1) * range.perString);
      if (lo >= hi) continue;
      ValueStats st;
      st.count = range.end - range.first;
      double v;
      for (int m = lo; m < hi; ++m)
        if (TakeValue(in, *row, m, kVolt, v)) st.Take(v, m, row->time);
      if (st.taken) footer.push_back(st);
    }
  }
  if (!Walked(in, int64_t(rows.size()))) return Json::Value();
  if (in.sel.stringIndex == -1)
    std::stable_sort(footer.begin(), footer.end(),
                     [](const ValueStats& a, const ValueStats& b) { return a.module < b.module; });
  Json::Value& footerList = out["footer"] = Json::Value(Json::arrayValue);
  for (const ValueStats& st : footer) {
    Json::Value e = Triple(Round3(st.min), Round3(st.sum), Round3(st.max));
    e.append(ReportTimeText(st.time));
    e.append(StringNumber(st.module, range.perString));
    footerList.append(e);
  }

  Json::Value& values = out["values"] = Json::Value(Json::arrayValue);
  for (int m = range.first; m < range.end; ++m) {
    Json::Value e(Json::objectValue);
    e["string"] = StringNumber(m, range.perString);
    e["module"] = ModuleNumber(in, m, range.perString);
    Json::Value curve(Json::arrayValue);
    double sum = 0.0;
    int level = 0;
    for (const CDolvRecord* row : rows) {
      double v;
      if (!TakeValue(in, *row, m, kVolt, v)) {
        curve.append(Json::Value());
        continue;
      }
      curve.append(Round3(v));
      sum += v;
      if (v < in.limits.errBottom || v > in.limits.errTop) level = 2;
      else if ((v < in.limits.warnBottom || v > in.limits.warnTop) && level < 2) level = 1;
    }
    e["volt"] = curve;
    e["sumvolt"] = sum;
    e["errlevel"] = level;
    values.append(e);
    if (level == 2) ++alarm;
    else if (level == 1) ++warn;
  }
  if (!Walked(in, int64_t(rows.size()))) return Json::Value();
  if (warnModules) *warnModules = warn;
  if (alarmModules) *alarmModules = alarm;
  return out;
}

// Per string of the set: its (AC) currents in the window and their mean magnitude. Missing readings keep their
// place as null and do not count for the mean.
Json::Value BuildStrings(const ReportInput& in, bool ac) {
  const ReportRange range = GetReportRange(in.set, in.sel.stringIndex);
  if (!range.valid) return Json::Value();
  const int strings = in.set->Header().strings;
  const bool haveRows = !in.set->Currents().empty();
  Json::Value values(Json::arrayValue);
  for (int s = 0; s < strings; ++s) {
    Json::Value e(Json::objectValue);
    e["string"] = s + 1;
    const bool wanted = ac ? in.sel.IsACCurrentSelected(s) : in.sel.IsCurrentSelected(s);
    double average = 0.0;
    if (wanted && haveRows) {
      Json::Value curr(Json::arrayValue);
      double sum = 0.0;
      int n = 0;
      for (const CDolvCurrentRecord& row : in.set->Currents()) {
        if (!InWindow(in, row.time)) continue;
        const double a = size_t(s) < row.values.size() ? (ac ? row.values[size_t(s)].acCurrent
                                                             : row.values[size_t(s)].current)
                                                       : CDolvCurrent::Missing().current;
        if (!CDolvCurrent::IsValue(a)) {
          curr.append(Json::Value());
          continue;
        }
        curr.append(Round3(a));
        sum += std::fabs(a);
        ++n;
      }
      e["curr"] = curr;
      if (n) average = Round3(sum / n);
    }
    e["avgcurr"] = average;
    values.append(e);
  }
  Json::Value out(Json::objectValue);
  out["values"] = values;
  return out;
}

int64_t ReportRowPasses(const ReportInput& in) {
  if (!in.set) return 0;
  int64_t rows = 0;
  for (const CDolvRecord& row : in.set->Samples())
    if (InWindow(in, row.time)) ++rows;
  return rows * (in.sel.mode == 2 ? 2 : 3);
}

Json::Value BuildReport(const ReportInput& in) {
  Json::Value report(Json::objectValue);
  BuildStateTimes(report, in.now, in.sel.rangeStart, in.sel.rangeEnd);
  // The renderer writes its texts in the interface's language and the figures' units as the viewer shows them.
  report["language"] = CurrentLanguage() == Language::German ? "de" : "en";
  Json::Value& units = report["units"];
  units["volt"] = "V";
  units["temp"] = LoadString(in.fahrenheit ? IDS_UNIT_FAHRENHEIT : IDS_UNIT_CELSIUS);
  units["resist"] = "mOhm";
  Json::Value& customer = report["customer"];
  customer["name"] = LegacyToUtf8(in.texts.custname);
  customer["room"] = LegacyToUtf8(in.texts.custroom);
  customer["tech"] = LegacyToUtf8(in.texts.tech);
  report["dolv"] = BuildDeviceSection(in);
  report["charts"] = Json::Value(Json::arrayValue);
  if (in.sel.mode == 2) {
    int warn = 0, alarm = 0;
    report["modules"] = BuildModules(in, &warn, &alarm);
    report["numbattwarn"] = warn;
    report["numbattalarm"] = alarm;
    report["strings"] = BuildStrings(in, false);
    report["acstrings"] = BuildStrings(in, true);
  } else {
    // The alarm texts walk the rows in order, alone; the figures beside them spread over threads of their own.
    Json::Value states;
    std::thread alarms([&] { states = BuildStates(in); });
    report["batterysummary"] = BuildBatterySummary(in);
    report["data"] = BuildData(in);
    alarms.join();
    report["states"] = std::move(states);
  }
  return report;
}

bool WriteReportDocument(const Json::Value& report, const std::string& path) {
  Json::Value doc(Json::objectValue);
  doc["report"] = report;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  builder["emitUTF8"] = true;
  // Enough digits for every figure, without the noise of the 17th digit (12.345, not 12.345000000000001).
  builder["precision"] = 15;
  const std::string temp = path + ".part";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    writer->write(doc, &file);
    file << '\n';
    file.close();
    if (!file) {
      std::error_code ec;
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (!ec) return true;
  std::filesystem::remove(temp, ec);
  return false;
}

}  // namespace dolv
