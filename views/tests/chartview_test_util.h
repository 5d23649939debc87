// Test support of the chart view: offscreen application, own temporary folder and hand-made log sets.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/string_table.h"
#include "app/tests/test_screen.h"
#include "logdata/dolvData.h"
#include "logdata/dolvSelection.h"
#include "logdata/tests/devgen.h"

// Fontconfig keeps a few allocations for the life of the process (its caches); they are not ours.
extern "C" inline __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n";
}

// One offscreen application per test process, made before the first widget; local time pinned to Berlin.
inline QApplication* ViewsTestApp() {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  dolv::SetLanguage(dolv::Language::English);  // the tests compare English texts whatever the desktop's language
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
  static QApplication* app = [] {
    UseOffscreenTestScreen();
    static int argc = 1;
    static char name[] = "views_tests";
    static char* argv[] = {name, nullptr};
    auto* a = new QApplication(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    return a;
  }();
  return app;
}

class ViewsTempDir {
 public:
  ViewsTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/dolv-views-test-XXXXXX";
    if (char* made = mkdtemp(templ.data())) path_ = made;
  }
  ~ViewsTempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ViewsTempDir(const ViewsTempDir&) = delete;
  ViewsTempDir& operator=(const ViewsTempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Services whose format-2 reader converts temperatures to Fahrenheit ("temp" 2).
struct FahrenheitLogServices : CDolvLogServices {
  int TempUnit() const override { return 2; }
};

// A log set whose header comes from a format-1 file (readings in Celsius) or, with fahrenheitReadings, from a
// format-2 file read in Fahrenheit; the test writes the rows itself.
class HandSet {
 public:
  HandSet(int strings, int modules, bool fahrenheitReadings = false)
      : set(fahrenheitReadings ? static_cast<const CDolvLogServices&>(s_fahrenheit) : DolvDefaultLogServices()) {
    if (fahrenheitReadings) {
      devgen::DeviceSpec spec;
      spec.strings = uint16_t(strings);
      spec.modules = uint16_t(modules);
      spec.days = 1;
      spec.interval = 43200;
      spec.ringFile = false;
      const devgen::Device d = devgen::WriteDevice(dir_.path(), spec);
      ok_ = !d.format2Files.empty() && set.Open(d.format2Files.front());
      return;
    }
    const auto bytes = devgen::Format1Bytes(1, uint8_t(modules), uint8_t(strings), 3, 100, {});
    std::ofstream out(dir_.file("head.dat"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    ok_ = set.Open(dir_.file("head.dat"));
  }
  bool ok() const { return ok_; }
  int modules() const { return set.Header().modules; }

  static CDolvSample Sample(double volt, double temp, double impc, uint8_t byps) {
    CDolvSample s = CDolvSample::Missing();
    s.voltage = volt;
    s.temperature = temp;
    s.impedance = impc;
    s.bypass = byps;
    return s;
  }
  void AddRow(int64_t t, const std::vector<CDolvSample>& values) {
    CDolvRecord row;
    row.time = t;
    row.values.assign(values.begin(), values.end());
    set.Samples().InsertByTime(std::move(row));
  }
  // Every module gets the same values.
  void AddUniformRow(int64_t t, const CDolvSample& s) { AddRow(t, std::vector<CDolvSample>(size_t(modules()), s)); }
  void AddCurrent(int64_t t, const std::vector<CDolvCurrent>& values) {
    CDolvCurrentRecord row;
    row.time = t;
    row.values.assign(values.begin(), values.end());
    set.Currents().InsertByTime(std::move(row));
  }


 private:
  ViewsTempDir dir_;  // before the set, whose header file lies in it

 public:
  CDolvData set;

 private:
  static inline const FahrenheitLogServices s_fahrenheit{};
  bool ok_ = false;
};

// A selection of every module and string of set over from..to; mode, value type and series as the caller sets.
inline CDolvSelection SelectEverything(CDolvData& set, int64_t from, int64_t to) {
  CDolvSelection sel;
  sel.curSet = &set;
  sel.SetRange(from, to);
  for (int m = 0; m < set.Header().modules; ++m) sel.SelectModule(m);
  for (int s = 0; s < set.Header().strings; ++s) sel.SelectString(s);
  return sel;
}

// 2024-03-04 12:00:00 UTC: a plain winter day in Berlin.
inline constexpr int64_t kT0 = 1709553600;
// 2024-05-01 12:00:00 UTC: the 30 days from here hold no change of summer time (whose one-hour jump of local
// time is a gap of its own on a time axis of local dates).
inline constexpr int64_t kMayT0 = 1714564800;
