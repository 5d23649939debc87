// Reader and writer of the report header file "dolvdev.ini".
#include "app/report_header.h"

#include <charconv>
#include <cmath>

#include "support/clock.h"
#include "support/path.h"
#include "support/profile.h"
#include "support/strutil.h"

namespace dolv {
namespace {

constexpr const char* kTopic = "settings";

// Every line break form becomes the stored bar; a bar typed by the user is read back as a line break, too.
std::string NotesToStored(const std::string& notes) {
  std::string s = qstd::StrReplaceAll(notes, "\r\n", "|");
  for (char& c : s)
    if (c == '\r' || c == '\n') c = '|';
  return s;
}

std::string NotesFromStored(const std::string& stored) { return qstd::StrReplaceAll(stored, "|", "\n"); }

// The single-line texts cannot keep a line break in an INI line; it becomes a blank.
std::string OneLine(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

// "%lf" in the C numeric locale, whatever the process locale is.
std::string FixedSix(double v) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0.000000");
}

}  // namespace

bool ReadReportSettings(const std::string& folder, ReportHeader* header) {
  if (!header) return false;
  PROFILE h;
  const std::string path = qstd::PathJoin(folder, "dolvdev.ini");
  ReportHeader& r = *header;
  if (!_open_profile(&h, path.c_str(), PROFILE_READ)) {
    const int32_t legend = r.showlegend, portrait = r.titleportrait;
    r = ReportHeader();
    r.custdate = qstd::ClockNow();
    r.showlegend = legend;
    r.titleportrait = portrait;
    return true;
  }
  auto get = [&](const char* key) {
    std::string v;
    _get_profile_string(&h, kTopic, key, &v);
    return v;
  };
  auto has = [&](const char* key, std::string* v) { return _get_profile_string(&h, kTopic, key, v) != 0; };
  r.custname = get("custname");
  r.custroom = get("custroom");
  r.technician = get("technician");
  r.upsname = get("upsname");
  r.upstype = get("upstype");
  std::string v;
  // The stored date is 32 bits wide; its sign extends.
  r.custdate = has("custdate", &v) ? static_cast<int64_t>(qstd::StrToLong32(v)) : qstd::ClockNow();
  // A figure that is no finite number ("nan", "inf") reads as none: it could only print as garbage in a report.
  auto figure = [&](const char* key) {
    if (!has(key, &v)) return 0.0;
    const double d = qstd::StrToDouble(v);
    return std::isfinite(d) ? d : 0.0;
  };
  r.dischcurr = figure("dischcurr");
  r.ratedload = figure("ratedload");
  r.dischtime = figure("dischtime");
  r.notes = has("notes", &v) ? NotesFromStored(v) : std::string();
  auto flag = [&](const char* key) -> int32_t {
    std::string f;
    if (!has(key, &f)) return 0;
    const double d = qstd::StrToDouble(f);
    return std::isfinite(d) && std::fabs(d) < 2147483648.0 ? static_cast<int32_t>(d) : 0;
  };
  r.showlegend = flag("showlegend");
  r.titleportrait = flag("titleportrait");
  _close_profile(&h);
  return true;
}

bool SaveReportSettings(const std::string& folder, const ReportHeader& header) {
  PROFILE h;
  const std::string path = qstd::PathJoin(folder, "dolvdev.ini");
  if (!_open_profile(&h, path.c_str(), PROFILE_WRITE)) return false;
  bool ok = true;
  // An empty text deletes its key (absent reads as empty), so only a refused non-empty put is a failure.
  auto put = [&](const char* key, const std::string& value) {
    if (!_put_profile_string(&h, kTopic, key, value.c_str()) && !value.empty()) ok = false;
  };
  put("custname", OneLine(header.custname));
  put("custroom", OneLine(header.custroom));
  put("technician", OneLine(header.technician));
  put("upsname", OneLine(header.upsname));
  put("upstype", OneLine(header.upstype));
  put("custdate", std::to_string(static_cast<int32_t>(static_cast<uint32_t>(header.custdate & 0xFFFFFFFF))));
  put("dischcurr", FixedSix(header.dischcurr));
  put("ratedload", FixedSix(header.ratedload));
  put("dischtime", FixedSix(header.dischtime));
  put("notes", NotesToStored(header.notes));
  put("showlegend", std::to_string(header.showlegend));
  put("titleportrait", std::to_string(header.titleportrait));
  if (!ok) {
    // Nothing half-written replaces the old file.
    return false;
  }
  return _close_profile(&h) != 0;
}

}  // namespace dolv
