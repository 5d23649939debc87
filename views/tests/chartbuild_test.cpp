// The points the chart view's builders hand to the series, pinned by checksums taken before the builders were
// made faster: a generated device over the autumn clock change, with values missing, short rows and a
// discharge, built with fast drawing off and on and with gap detection. A failing case prints the checksum it
// found; replace a constant only for a change meant to alter the points.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "chart/chartserie.h"
#include "views/chartview.h"
#include "views/tests/chartview_test_util.h"

using namespace dolv;

namespace {

struct Fnv {
  uint64_t h = 1469598103934665603ull;
  void Add(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  template <class T>
  void Add(const T& v) {
    Add(&v, sizeof v);
  }
};

// Every serie of a chart: its point count and each point's bits, in serie order.
uint64_t ChartChecksum(CDOLVChartCtrl& ch) {
  Fnv f;
  f.Add(ch.GetSerieCount());
  for (int i = 0; i < ch.GetSerieCount(); ++i) {
    const CChartSerie* s = ch.GetSerie(i);
    f.Add(s->GetType());
    f.Add(s->GetPointsCount());
    f.Add(s->GetOrdering());
    for (const ChartPoint& p : s->GetPoints()) {
      f.Add(p.x);
      f.Add(p.y);
    }
    double lo = 0, hi = 0;
    s->GetYMinMax(lo, hi);
    f.Add(lo);
    f.Add(hi);
  }
  return f.h;
}

ChartDeviceConfig BlockLimits() {
  ChartDeviceConfig c;
  c.module.voltThresholds[0] = 10.5;  // 12 V blocks
  c.module.voltThresholds[1] = 14.4;
  c.module.voltWarnThresholds[0] = 11.0;
  c.module.voltWarnThresholds[1] = 14.0;
  c.module.tempThresholds[1] = 45;
  c.module.tempWarnThresholds[1] = 40;
  c.module.impcThresholds[1] = 20;
  c.module.impcWarnThresholds[1] = 15;
  return c;
}

}  // namespace

TEST(ChartBuildTest, SeriesHoldTheSamePointsAsBefore) {
  ViewsTestApp();
  ViewsTempDir dir;
  devgen::DeviceSpec spec;
  spec.strings = 2;
  spec.modules = 80;  // more modules than one pass over the rows gathers
  spec.firstDay = 1729900800;  // 2024-10-26: the clocks go back an hour the next night
  spec.days = 3;
  spec.interval = 180;  // several rows to a pixel column: fast drawing keeps fewer points
  spec.dischargeDay = 1;
  const devgen::Device dev = devgen::WriteDevice(dir.file("dev"), spec);
  CDolvData set;
  ASSERT_FALSE(dev.format2Files.empty());
  ASSERT_TRUE(set.Open(dev.format2Files.front()));
  for (const std::string& f : dev.format2Files) set.AddFile(0, f);
  ASSERT_GT(set.Samples().size(), 200u);
  // Readings without a value here and there, and rows that lack the last module.
  size_t r = 0;
  for (CDolvRecord& row : set.Samples()) {
    ++r;
    for (size_t m = 0; m < row.values.size(); ++m) {
      if ((r * 7 + m * 3) % 53 == 0) row.values[m].voltage = 70;
      if ((r + m) % 41 == 0) row.values[m].temperature = 90;
      if ((r * 5 + m) % 37 == 0) row.values[m].impedance = -1;
      if ((r + 2 * m) % 43 == 0) row.values[m].bypass = 255;
    }
    if (r % 50 == 0) row.values.pop_back();
  }
  const int charts[] = {kChartVoltage, kChartTemperature, kChartCurrent, kChartResistance, kChartEqualising,
                        kChartACCurrent};
  struct Case {
    bool fast, gap;
    uint64_t sums[6];
  } cases[] = {
      {false, false,
       {0x55dd057cd106c2b4, 0x2f4e8b8ce0aa3c71, 0x2867b053fb97b3e5, 0xd53f31503325259a, 0x7b0e807c6e56c04d,
        0x6b51db0d0ff42217}},
      {true, false,
       {0x2926e70696ce6bc0, 0xf925ce4ac1d5cd7f, 0x2867b053fb97b3e5, 0x1b3998d535e8b24, 0x95d9d46cfa0b599d,
        0x6b51db0d0ff42217}},
      {true, true,
       {0x149859b6fa6e3f31, 0x9e153ce97b3cca88, 0x2867b053fb97b3e5, 0x18ee5ed0bd855a1a, 0x4a7b4c62d5335235,
        0x6b51db0d0ff42217}},
  };
  for (const Case& c : cases) {
    CDolvSelection sel = SelectEverything(set, set.Samples().front().time, set.Samples().back().time);
    sel.mode = 2;
    sel.valueType = 1;
    for (int k = 0; k < CDolvSelection::kSeries; ++k) sel.SetSeriesFlag(k, 1);
    ChartViewSettings s;
    s.fastDraw = c.fast;
    s.gapEnabled = c.gap;
    s.gapMinutes = 8;  // rows are 3 minutes apart: a run on one pixel keeps every other row
    CDOLVChartView v;
    v.SetSettings(s);
    v.SetDeviceConfig(BlockLimits());
    v.resize(400, 1400);
    v.SetDolvData(nullptr, nullptr, &sel);
    for (size_t i = 0; i < std::size(charts); ++i) {
      const uint64_t sum = ChartChecksum(v.Chart(charts[i]));
      EXPECT_EQ(sum, c.sums[i]) << "chart " << charts[i] << (c.fast ? " fast" : "") << (c.gap ? " gap" : "")
                                << ": 0x" << std::hex << sum;
    }
  }
}
