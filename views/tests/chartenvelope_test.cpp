// The rows a long period's charts are drawn from: per column the first, lowest, highest and last readings, so the
// pictures stay those of every row.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <atomic>
#include <limits>

#include "logdata/dolvDeviceLoader.h"
#include "logdata/temperatureUnit.h"
#include "views/chartenvelope.h"
#include "views/chartview.h"
#include "views/reportdata.h"
#include "views/tests/chartview_test_util.h"

using namespace dolv;

namespace {

struct EnvelopeFixture : ::testing::Test {
  bool app = (ViewsTestApp(), true);
  ViewsTempDir dir;
  std::vector<std::unique_ptr<CDolvData>> sets;
  CDolvData* set = nullptr;

  void SetUp() override {
    // Two strings of four modules, twenty days at 2 minutes (14400 rows, a dozen to a column of the pictures),
    // a discharge on day 10.
    devgen::DeviceSpec spec;
    spec.days = 20;
    spec.interval = 120;
    spec.dischargeDay = 10;
    devgen::WriteDevice(dir.file("dev"), spec);
    CDolvDeviceLoader loader;
    loader.LoadFiles(dir.file("dev"), "*.*", 0, sets);
    ASSERT_EQ(sets.size(), 1u);
    set = sets.front().get();
    ASSERT_GT(set->Samples().size(), 1000u);
    // Missing readings here and there, module 5 without any voltage on day 3.
    int i = 0;
    for (CDolvRecord& row : set->Samples()) {
      if (i % 97 == 3) row.values[2].voltage = row.values[2].temperature = row.values[2].impedance = DOLV_MISSING;
      if (i >= 1440 && i < 2160) row.values[5].voltage = DOLV_MISSING;
      ++i;
    }
  }
  EnvelopeRequest WholePeriod(int columns) const {
    EnvelopeRequest r;
    r.start = set->GetFirstTime(0);
    r.end = set->GetLastTime(0);
    r.columns = columns;
    return r;
  }
};

// Lowest and highest real reading of one kind of a module over a set's rows.
std::pair<double, double> Extremes(const CDolvData& s, size_t module, int kind) {
  double lo = std::numeric_limits<double>::max(), hi = -lo;
  for (const CDolvRecord& row : s.Samples()) {
    const CDolvSample& v = row.values[module];
    const double x = kind == 0 ? v.voltage : kind == 1 ? v.temperature : v.impedance;
    const bool ok = kind == 0 ? IsValidVoltage(x) : kind == 1 ? IsValidTemperature(x, false) : IsValidResistance(x);
    if (!ok) continue;
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  return {lo, hi};
}

}  // namespace

TEST_F(EnvelopeFixture, FourRowsPerColumnKeepEveryModulesExtremes) {
  const auto env = MakeChartEnvelope(*set, WholePeriod(100));
  ASSERT_NE(env, nullptr);
  EXPECT_TRUE(env->Header().SameKey(set->Header()));
  EXPECT_LE(env->Samples().size(), 400u);
  EXPECT_GE(env->Samples().size(), 390u);
  // The period keeps its ends, the rows their order.
  EXPECT_EQ(env->Samples().front().time, set->Samples().front().time);
  EXPECT_EQ(env->Samples().back().time, set->Samples().back().time);
  int64_t last = 0;
  for (const CDolvRecord& row : env->Samples()) {
    EXPECT_GE(row.time, last);
    last = row.time;
    // A module without a voltage in a whole column still has none there; one missing reading leaves the
    // column's extremes real.
    for (const CDolvSample& v : row.values) EXPECT_TRUE(IsValidTemperature(v.temperature, false) || v.temperature == DOLV_MISSING);
  }
  for (size_t m = 0; m < 8; ++m)
    for (int kind = 0; kind < 3; ++kind) EXPECT_EQ(Extremes(*env, m, kind), Extremes(*set, m, kind)) << m << " " << kind;

  // Columns enough for every row: the rows as they are.
  const auto all = MakeChartEnvelope(*set, WholePeriod(100000));
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(all->Samples().size(), set->Samples().size());
  auto a = all->Samples().begin();
  for (const CDolvRecord& row : set->Samples()) {
    EXPECT_EQ(a->time, row.time);
    EXPECT_EQ(a->values[3].voltage, row.values[3].voltage);
    ++a;
  }

  // A period without rows gives an empty set; a cancelled run none.
  EnvelopeRequest none = WholePeriod(100);
  none.end = none.start - 1;
  none.start -= 86400;
  const auto empty = MakeChartEnvelope(*set, none);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->Samples().empty());
  std::atomic<bool> cancel{true};
  EnvelopeRequest cancelled = WholePeriod(100);
  cancelled.cancel = &cancel;
  EXPECT_EQ(MakeChartEnvelope(*set, cancelled), nullptr);
}

TEST_F(EnvelopeFixture, ChartsFromTheEnvelopeLookLikeChartsOfEveryRow) {
  // The same charts drawn from every row and from the rows of 1200 columns (more than the plot is wide).
  const auto env = MakeChartEnvelope(*set, WholePeriod(1200));
  ASSERT_NE(env, nullptr);
  const auto draw = [](CDolvData& data, int chart) {
    CDolvSelection sel;
    sel.curSet = &data;
    sel.SetRange(data.GetFirstTime(0), data.GetLastTime(0));
    sel.mode = 0;
    for (int m = 0; m < 8; ++m) sel.SelectModule(m);
    sel.SetSeriesFlag(chart, 1);
    // Limits around the generated readings: the charts' fixed scales show every line.
    ChartDeviceConfig config;
    config.module.voltThresholds[0] = 11.0;
    config.module.voltThresholds[1] = 14.5;
    config.module.tempThresholds[1] = 40.0;
    config.module.impcThresholds[0] = 2.0;
    config.module.impcThresholds[1] = 8.0;
    CDOLVChartView view;
    view.SetSettings({});
    view.SetDeviceConfig(config);
    view.resize(1200, 800);
    view.SetDrawEnabled(false);
    view.SetDolvData(nullptr, nullptr, &sel);
    QImage image(1200, 800, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    view.Chart(chart).SetBackColor(Qt::white);
    view.Chart(chart).DrawOnDC(painter, image.rect());
    return image;
  };
  for (int chart : {kChartVoltage, kChartTemperature, kChartResistance}) {
    SCOPED_TRACE(chart);
    const QImage full = draw(*set, chart), reduced = draw(*env, chart);
    // The lines lie where they lay: every coloured pixel of one picture has a coloured pixel at most one pixel
    // away in the other (which module's colour ends up on top of a crowded pixel may differ).
    const auto far = [](const QImage& a, const QImage& b) {
      const QRgb white = qRgb(255, 255, 255);
      long n = 0;
      for (int y = 1; y + 1 < a.height(); ++y)
        for (int x = 1; x + 1 < a.width(); ++x) {
          if (a.pixel(x, y) == white || b.pixel(x, y) != white) continue;
          bool near = false;
          for (int dy = -1; dy <= 1 && !near; ++dy)
            for (int dx = -1; dx <= 1 && !near; ++dx) near = b.pixel(x + dx, y + dy) != white;
          n += !near;
        }
      return n;
    };
    long ink = 0;
    for (int y = 0; y < full.height(); ++y)
      for (int x = 0; x < full.width(); ++x) ink += full.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_GT(ink, 30000);
    EXPECT_EQ(far(full, reduced), 0);
    EXPECT_EQ(far(reduced, full), 0);
  }
}

namespace {

// A device whose temperature unit is its own ("temp" 0): what its configuration says can change, and every time
// it is asked is counted (the application answers through its one library context, on the window's thread only).
struct DeviceUnitServices : CDolvLogServices {
  int TempUnit() const override { return 0; }
  bool DeviceIsMetric(const std::string&) const override {
    ++asked;
    return metric;
  }
  std::atomic<bool> metric{false};
  mutable std::atomic<int> asked{0};
};

}  // namespace

TEST(ChartEnvelopeUnit, TheEnvelopeKeepsItsSetsReadingUnitWithoutAskingTheDeviceAgain) {
  ViewsTestApp();
  ViewsTempDir dir;
  devgen::DeviceSpec spec;
  spec.days = 2;
  spec.interval = 600;
  const devgen::Device files = devgen::WriteDevice(dir.file("dev"), spec);
  DeviceUnitServices services;  // an imperial device: its readings are read in Fahrenheit
  std::vector<std::unique_ptr<CDolvData>> sets;
  CDolvDeviceLoader loader(services);
  loader.LoadFiles(dir.file("dev"), "*.*", 0, sets);
  ASSERT_EQ(sets.size(), 1u);
  const CDolvData& set = *sets.front();
  ASSERT_TRUE(ReadingsInFahrenheit(set.Header()));

  // Since the load the device's configuration says metric, and its oldest file has left the ring.
  services.metric = true;
  services.asked = 0;
  std::filesystem::remove(files.format2Files.front());
  EnvelopeRequest request;
  request.start = set.GetFirstTime(0);
  request.end = set.GetLastTime(0);
  request.columns = 20;
  const auto env = MakeChartEnvelope(set, request);
  ASSERT_NE(env, nullptr);
  EXPECT_TRUE(env->Header().SameKey(set.Header()));
  // Its rows are the set's Fahrenheit readings, and its header says so: the charts convert them once, not again.
  EXPECT_TRUE(ReadingsInFahrenheit(env->Header()));
  EXPECT_EQ(env->Samples().front().values[0].temperature, set.Samples().front().values[0].temperature);
  EXPECT_EQ(services.asked, 0);
}
