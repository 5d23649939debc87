// The configuration file "dolv.ini" as a whole: read into a context, written from it, and the shared key helpers.
#include "lib/dolvapi/src/dolvConfigFile.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <charconv>
#include <limits>

#include "lib/dolvapi/src/dolvConfigFileImpl.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvTrace.h"

// ---- shared helpers ----

const char* dolvIniPath(const char* path) { return path && *path ? path : "dolv.ini"; }

int64_t dolvIniParseInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (v > (std::numeric_limits<int64_t>::max() - digit) / 10) {
      v = std::numeric_limits<int64_t>::max();
      break;
    }
    v = v * 10 + digit;
  }
  return negative ? -v : v;
}

double dolvIniParseReal(const std::string& text) {
  // strtod follows LC_NUMERIC; a locale object of our own keeps "1.5" meaning 1.5 under a German desktop.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const double v = strtod_l(text.c_str(), nullptr, cLocale);
  return std::isnan(v) ? 0.0 : v;
}

std::string dolvIniInt(int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

std::string dolvIniFixed(double v, int decimals) {
  char buf[400];  // the largest double has 309 digits before the point
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) return "0";
  return std::string(buf, res.ptr);
}

DolvIniFile::DolvIniFile(PROFILE* given, const char* path, int mode) {
  if (given) {
    handle_ = given;
  } else if (_open_profile(&own_, dolvIniPath(path), mode)) {
    handle_ = &own_;
  }
}

DolvIniFile::~DolvIniFile() {
  if (own_.opened) _close_profile(&own_);
}

int DolvIniFile::close() {
  if (handle_ != &own_) return 1;
  handle_ = nullptr;
  return _close_profile(&own_);
}

bool DolvIniReader::text(const char* key, std::string* out) const {
  if (!profile_ || _get_profile_string(profile_, topic_, key, out) != 1) return false;
  // A carriage return left in a value (a file whose lines end in CR CR LF) could not be written back: the
  // configuration would read but never save.
  out->erase(std::remove(out->begin(), out->end(), '\r'), out->end());
  while (!out->empty() && (out->back() == ' ' || out->back() == '\t')) out->pop_back();
  // An empty value is written as no key at all, so it reads as one: the value keeps its default either way.
  return !out->empty();
}

bool DolvIniReader::integer(const char* key, int64_t* out) const {
  std::string value;
  if (!text(key, &value)) return false;
  *out = dolvIniParseInt(value);
  return true;
}

bool DolvIniReader::real(const char* key, double* out) const {
  std::string value;
  if (!text(key, &value)) return false;
  *out = dolvIniParseReal(value);
  return true;
}

void DolvIniWriter::text(const char* key, const std::string& value) {
  // Deleting a key that is not there answers 0 from the engine, and is no failure here.
  const int put = profile_ ? _put_profile_string(profile_, topic_, key, value.c_str()) : 0;
  if (!put && (!profile_ || !value.empty())) ok_ = false;
}

// ---- whole file ----

int DOLVReadConfigFile(DOLVContext* ctx, const char* path) {
  return DOLVReadConfigFileEx(ctx, path, DOLV_UNITS_FROM_FILE);
}

int DOLVReadConfigFileEx(DOLVContext* ctx, const char* path, int unitMode) {
  if (!ctx) return 0;
  const char* file = dolvIniPath(path);

  // The defaults go in without a unit conversion: putting Celsius defaults into a context that still runs in
  // Fahrenheit would convert them as if they were Fahrenheit values.
  dolvCONFIG cfg;
  DOLVGetDefaultConfig(ctx, &cfg);
  if (unitMode == DOLV_UNITS_IMPERIAL) cfg.locale.metricSystem = 0;
  DOLVResetConfig(ctx);
  DOLVPutConfig(ctx, &cfg);

  PROFILE profile;
  if (!_open_profile(&profile, file, PROFILE_READ)) {
    dolvTrace("ERR: DOLVConfig: Failed to read file(%s)\n", file);
    return 0;
  }

  // The file holds Celsius, so the context reads in metric units (limits, clamping) and the final put
  // converts to the unit of the locale record.
  if (unitMode == DOLV_UNITS_METRIC || unitMode == DOLV_UNITS_IMPERIAL) {
    localeCONFIG metric;
    defaultLocaleConfig(&metric);
    DOLVPutLocaleConfig(ctx, &metric);
    cfg.locale.metricSystem = unitMode == DOLV_UNITS_METRIC ? 1 : 0;
  } else {
    readLocaleConfig(ctx, &cfg.locale, &profile, file);
  }

  int ok = readUserConfig(ctx, &cfg.user, &profile, file) && readOffsetConfig(ctx, &cfg.offsets, &profile, file) &&
           readSystemConfig(ctx, &cfg.system, &profile, file) &&
           readModuleConfig(ctx, cfg.user.moduleType, cfg.user.moduleVolt, &cfg.module, &profile, file) &&
           readStringConfig(ctx, &cfg.strings, &profile, file) && readStatusConfig(ctx, &cfg.status, &profile, file) &&
           readLoggerConfig(ctx, &cfg.logger, &profile, file) && readRecordConfig(ctx, &cfg.record, &profile, file) &&
           readDebugConfig(ctx, &cfg.debug, &profile, file) && readViewConfig(ctx, &cfg.view, &profile, file) &&
           readInfoConfig(ctx, &cfg.info, &profile, file) &&
           readAUXConfig(ctx, &cfg.relayAux, &cfg.system, &profile, file) &&
           readTRSConfig(ctx, &cfg.trs, &profile, file) && readBaselineConfig(ctx, &cfg.baselines, &profile, file);

  const int put = DOLVPutConfig(ctx, &cfg);
  _close_profile(&profile);
  if (!ok || !put) {
    dolvTrace("ERR: DOLVConfig: Failed to read file(%s)\n", file);
    return 0;
  }
  return 1;
}

int DOLVWriteConfigFile(DOLVContext* ctx, const char* path) {
  const char* file = dolvIniPath(path);
  dolvCONFIG cfg;
  if (!DOLVGetConfig(ctx, &cfg)) {
    dolvTrace("ERR: DOLVConfig: Failed to write file(%s)\n", file);
    return 0;
  }
  PROFILE profile;
  if (!_open_profile(&profile, file, PROFILE_WRITE)) {
    dolvTrace("ERR: DOLVConfig: Failed to write file(%s)\n", file);
    return 0;
  }
  const int metric = cfg.locale.metricSystem ? 1 : 0;
  // Every section is written even after a failed one, so one bad value does not lose the others.
  int ok = writeUserConfig(&cfg.user, &profile, file);
  ok &= writeOffsetConfig(&cfg.offsets, &profile, file);
  ok &= writeModuleConfig(&cfg.module, metric, &profile, file);
  ok &= writeStringConfig(&cfg.strings, &profile, file);
  ok &= writeSystemConfig(&cfg.system, &profile, file);
  ok &= writeStatusConfig(&cfg.status, &profile, file);
  ok &= writeLoggerConfig(&cfg.logger, &profile, file);
  ok &= writeViewConfig(&cfg.view, &profile, file);
  ok &= writeInfoConfig(&cfg.info, &profile, file);
  ok &= writeLocaleConfig(&cfg.locale, &profile, file);
  ok &= writeDebugConfig(&cfg.debug, &profile, file);
  ok &= writeAUXConfig(&cfg.relayAux, &profile, file);
  ok &= writeTRSConfig(&cfg.trs, metric, &profile, file);
  ok &= writeBaselineConfig(&cfg.baselines, &profile, file);
  // The close writes the file back; its failure is the caller's to know.
  ok &= _close_profile(&profile);
  if (!ok) {
    dolvTrace("ERR: DOLVConfig: Failed to write file(%s)\n", file);
    return 0;
  }
  return 1;
}

int readViewConfigFile(DOLVContext* ctx, viewCONFIG* out, const char* path) {
  if (!ctx || !out) return 0;
  DolvIniFile file(nullptr, path, PROFILE_READ);
  if (!file.get()) return 0;
  return readViewConfig(ctx, out, file.get(), dolvIniPath(path));
}

int writeViewConfigFile(const viewCONFIG* rec, const char* path) {
  if (!rec) return 0;
  DolvIniFile file(nullptr, path, PROFILE_WRITE);
  if (!file.get()) return 0;
  const int ok = writeViewConfig(rec, file.get(), dolvIniPath(path));
  return file.close() && ok ? 1 : 0;
}

int compareBaselineConfig(const baselineCONFIG* a, const baselineCONFIG* b) {
  if (!a || !b || a->count != b->count) return 0;
  const int n = a->count > DOLV_MAX_MODULES ? DOLV_MAX_MODULES : a->count;
  for (int i = 0; i < n; ++i)
    if (a->baselines[i] != b->baselines[i]) return 0;
  return 1;
}

int dumpContextSysConfig(DOLVContext* ctx) {
  if (!ctx) return 0;
  const systemCONFIG copy = ctx->config.system;
  dumpSysConfig(&copy);
  return 1;
}
