// End to end: the log files that the device library's polling cycle writes during a scripted day of the simulated
// battery are loaded by the viewer's device loader, and the rows hold the simulator's values at their times.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

#include "lib/dolvapi/tests/ctlDay.h"
#include "logdata/dolvDeviceLoader.h"

namespace {

constexpr int64_t H = 3600;

class ControllerLogs : public CtlDay {};

TEST_F(ControllerLogs, ViewerLoadsWhatThePollingCycleWrote) {
  runDay();
  // The times at which records were written, with the number of records (two per poll while logging fast: one
  // after each string).
  std::map<int64_t, int> logged;
  for (const auto& p : day)
    for (const auto& m : p.messages)
      if (m == "DOLV logging data (fast) now\n" || m == "DOLV logging data (normal) now\n") ++logged[kCtlStart + p.t];
  ASSERT_GT(logged.size(), 100u);
  // Destroying the context closes the day's file into the archive folder, as a shutdown does.
  DOLVDestroyContext(ctx);
  ctx = nullptr;

  CDolvDeviceLoader loader;
  std::vector<std::unique_ptr<CDolvData>> sets;
  EXPECT_EQ(loader.LoadFiles(dir.file("archive"), "*.*", 0, sets), 1u);
  ASSERT_EQ(sets.size(), 1u);
  const CDolvData& data = *sets[0];

  // Every record is there at its time (the reader adds hold rows just before a discharge, dated apart).
  std::map<int64_t, std::vector<const CDolvRecord*>> rows;
  for (const auto& r : data.Samples()) rows[r.time].push_back(&r);
  for (const auto& [t, n] : logged) {
    ASSERT_TRUE(rows.count(t)) << t - kCtlStart;
    EXPECT_GE(rows[t].size(), static_cast<size_t>(n)) << t - kCtlStart;
  }
  std::map<int64_t, const CDolvCurrentRecord*> currents;
  for (const auto& r : data.Currents()) currents[r.time] = &r;

  auto at = [&](int64_t from, int64_t to) {
    std::vector<const CDolvRecord*> out;
    for (const auto& [t, list] : rows)
      if (t >= kCtlStart + from && t < kCtlStart + to && logged.count(t))
        for (const CDolvRecord* r : list) out.push_back(r);
    return out;
  };
  auto near = [](double a, double b) { return std::fabs(a - b) < 0.0005; };

  // Charging in the morning, logged every 600 s, after the impedance boost pass: the simulator's voltages
  // (string 1 at 13.65 V from 00:10), temperatures and impedances; currents of 5 A DC and 2.5 A AC.
  const auto morning = at(5 * 60, 1800);
  ASSERT_EQ(morning.size(), 2u);
  for (const CDolvRecord* r : morning) {
    ASSERT_EQ(r->values.size(), 8u);
    EXPECT_FALSE(r->IsDischarge());
    for (int i = 0; i < 8; ++i) {
      const CDolvSample& s = r->values[i];
      EXPECT_TRUE(near(s.voltage, i < 4 ? 13.5 : 13.65)) << i << " " << s.voltage;
      EXPECT_TRUE(near(s.temperature, 24.0 + i * 0.5)) << i << " " << s.temperature;
      EXPECT_TRUE(near(s.impedance, (400 + 10 * i) / 100.0)) << i << " " << s.impedance;
    }
    ASSERT_TRUE(currents.count(r->time));
    for (const auto& c : currents[r->time]->values) {
      EXPECT_TRUE(near(c.current, 5.0)) << c.current;
      EXPECT_TRUE(near(c.acCurrent, 2.5)) << c.acCurrent;
    }
  }

  // The discharge: every row flagged, 12.4 V, module 3 at 9.8 V from 12:40, currents of -30 A.
  const auto discharge = at(12 * H + 61, 13 * H);
  ASSERT_GT(discharge.size(), 100u);  // two records a minute
  for (const CDolvRecord* r : discharge) {
    EXPECT_TRUE(r->IsDischarge()) << r->time - kCtlStart;
    const bool low = r->time - kCtlStart > 12 * H + 40 * 60;
    EXPECT_TRUE(near(r->values[2].voltage, low ? 9.8 : 12.4)) << r->time - kCtlStart;
    EXPECT_TRUE(near(r->values[6].voltage, 12.4));
    ASSERT_TRUE(currents.count(r->time));
    EXPECT_TRUE(near(currents[r->time]->values[1].current, -30.0));
  }
  // Before and after, nothing is flagged; in the afternoon the modules read 13.6 V at 20 A.
  for (const CDolvRecord* r : at(0, 12 * H)) EXPECT_FALSE(r->IsDischarge()) << r->time - kCtlStart;
  for (const CDolvRecord* r : at(13 * H + 61, 24 * H)) {
    EXPECT_FALSE(r->IsDischarge()) << r->time - kCtlStart;
    EXPECT_TRUE(near(r->values[0].voltage, 13.6)) << r->time - kCtlStart;
  }
  for (const CDolvRecord* r : at(13 * H + 61, 16 * H)) EXPECT_TRUE(near(currents[r->time]->values[0].current, 20.0));
  // Module 6 ran hot from 14:00 to 14:30 (37 degrees).
  for (const CDolvRecord* r : at(14 * H + 61, 14 * H + 1800)) EXPECT_TRUE(near(r->values[5].temperature, 37.0));
}

}  // namespace
