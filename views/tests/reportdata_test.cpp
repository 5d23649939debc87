// The statistics report's document: builders over a hand-made log set of 2 strings x 4 modules, read back by
// Python's json module as the renderer reads it; durations, texts and sets that cannot be reported on.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "app/app_helpers.h"
#include "views/reportdata.h"
#include "views/tests/chartview_test_util.h"

using namespace dolv;

namespace {

constexpr int64_t kStep = 600;
int64_t T(int row) { return kT0 + kStep * row; }
std::string Time(int row) { return "\"" + ReportTimeText(T(row)) + "\""; }

// The document as Python sees it: "KEYS <path>" -> member names in file order, "<path>" -> value as JSON.
std::map<std::string, std::string> ReadBack(const std::string& path, int* status = nullptr) {
  const std::string cmd = "/usr/bin/python3 " VIEWS_TEST_SCRIPTS "/report_json_dump.py '" + path + "' 2>&1";
  std::map<std::string, std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::string text;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = rc;
  EXPECT_EQ(rc, 0) << text;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("KEYS ", 0) == 0) {
      const size_t sp = line.find(' ', 5);
      out["KEYS " + line.substr(5, sp - 5)] = line.substr(sp + 1);
    } else if (const size_t eq = line.find('='); eq != std::string::npos) {
      out[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return out;
}

// Rows 0..9, 10 minutes apart. Module m reads 2.0 + 0.1 m V, 20 + m degrees and 3 mOhm, except:
//   voltage: module 0 missing in row 3, module 3 in row 6, module 7 in row 9 (the last module of the last row);
//            module 2 reads 1.7 in row 4, 1.75 in row 7 and 2.62 in row 8;
//   temperature: module 5 missing in row 2; module 1 reads 100 in row 6 (a reading only in Fahrenheit);
//   resistance: module 3 missing in row 0;
//   alarms: low voltage (8) on modules 2 and 6 in rows 4, 5 and 8, on module 2 alone in row 7; high temperature
//           (16) on module 1 in row 4;
//   states: Charging in rows 0-1, Charging + System failure in rows 2-3, none in row 4, Discharging in rows 5-9;
//   currents: 10 A per string while charging, -40 A and -20 A while discharging; string 2 has no value in row 7.
struct ReportSet {
  HandSet hand{2, 8};
  ReportSet() {
    for (int r = 0; r < 10; ++r) {
      CDolvRecord row;
      row.time = T(r);
      row.flags = r < 2 ? 16u : r < 4 ? 16u | 256u : r == 4 ? 0u : 8u;
      for (int m = 0; m < 8; ++m) row.values.push_back(HandSet::Sample(2.0 + 0.1 * m, 20.0 + m, 3.0, 0));
      auto& v = row.values;
      if (r == 3) v[0].voltage = DOLV_MISSING;
      if (r == 6) v[3].voltage = DOLV_MISSING;
      if (r == 9) v[7].voltage = DOLV_MISSING;
      if (r == 4) v[2].voltage = 1.7;
      if (r == 7) v[2].voltage = 1.75;
      if (r == 8) v[2].voltage = 2.62;
      if (r == 2) v[5].temperature = DOLV_MISSING;
      if (r == 6) v[1].temperature = 100.0;
      if (r == 0) v[3].impedance = DOLV_MISSING;
      if (r == 4 || r == 5 || r == 8) v[2].alarm = v[6].alarm = 8;
      if (r == 7) v[2].alarm = 8;
      if (r == 4) v[1].alarm = 16;
      hand.set.Samples().InsertByTime(std::move(row));
      const bool discharge = r >= 5;
      hand.AddCurrent(T(r), {{discharge ? -40.0 : 10.0, 0.5}, {r == 7 ? -1.0 : discharge ? -20.0 : 10.0, 0.5}});
    }
    hand.set.CacheTimes();
  }
};

struct ReportFixture : ::testing::Test {
  bool app = (ViewsTestApp(), true);
  ReportSet data;
  ReportInput in;
  ViewsTempDir dir;

  void SetUp() override {
    ASSERT_TRUE(data.hand.ok());
    in.set = &data.hand.set;
    Select(-1);
    in.sel.mode = 0;
    in.sel.showOldData = 0;
    in.sel.SetRange(T(0), T(9));
    in.now = kT0 + 86400;
    in.limits = ReportThresholds{2.05, 2.55, 1.8, 2.65};
    in.texts = ReportTexts{"plant", "1.2.3", "Gr\xf6\xdf" "e AG", "OPzV", "01.02.2020", "M\xc3\xbcller", "R1", "Tom"};
  }
  // What the frame marks for a string (or all): its modules and its currents.
  void Select(int stringIndex) {
    in.sel.voltage.fill(0);
    in.sel.temperature.fill(0);
    in.sel.resistance.fill(0);
    in.sel.bypass.fill(0);
    in.sel.current.fill(0);
    in.sel.acCurrent.fill(0);
    in.sel.stringIndex = stringIndex;
    for (int s = 0; s < 2; ++s) {
      if (stringIndex != -1 && s != stringIndex) continue;
      for (int m = 4 * s; m < 4 * s + 4; ++m) in.sel.SelectModule(m);
      in.sel.SelectString(s);
    }
  }
  void Discharge() {
    in.sel.mode = 2;
    in.sel.showOldData = 1;
    in.sel.SetRange(T(5), T(9));
  }
  std::map<std::string, std::string> Document() {
    const std::string path = dir.file("report.json");
    EXPECT_TRUE(WriteReportDocument(BuildReport(in), path));
    return ReadBack(path);
  }
};

}  // namespace

TEST_F(ReportFixture, NormalReportOfAllStrings) {
  auto doc = Document();
  EXPECT_EQ(doc["KEYS /"], "report");
  EXPECT_EQ(doc["KEYS report"],
            "batterysummary,charts,customer,data,days,dolv,duration,durationhours,endTime,language,startTime,states,time,"
            "units");
  EXPECT_EQ(doc["report.time"], "\"05.03.2024 13:00:00\"");
  EXPECT_EQ(doc["report.startTime"], "\"04.03.2024 13:00:00\"");
  EXPECT_EQ(doc["report.endTime"], Time(9));
  EXPECT_EQ(doc["report.duration"], "\"01:30:00\"");
  EXPECT_EQ(doc["report.durationhours"], "1.5");
  EXPECT_EQ(doc["report.days"], "0");
  EXPECT_EQ(doc["report.charts"], "[]");
  // The renderer's language and the figures' units.
  EXPECT_EQ(doc["report.language"], "\"en\"");
  EXPECT_EQ(doc["KEYS report.units"], "resist,temp,volt");
  EXPECT_EQ(doc["report.units.temp"], "\"°C\"");
  EXPECT_EQ(doc["report.units.resist"], "\"mOhm\"");
  EXPECT_EQ(doc["KEYS report.customer"], "name,room,tech");
  EXPECT_EQ(doc["report.customer.name"], "\"Müller\"");
  EXPECT_EQ(doc["KEYS report.dolv"], "fw,instdate,manu,modules,name,strings,typ");
  // Legacy bytes of the device's texts become UTF-8.
  EXPECT_EQ(doc["report.dolv.manu"], "\"Größe AG\"");
  EXPECT_EQ(doc["report.dolv.strings"], "2");
  EXPECT_EQ(doc["report.dolv.modules"], "8");

  // Averages over the values taken: 180.47 V over 77 readings, not over 80 (which a missing reading would lower),
  // and the missing last reading of the last module does not drop the voltage summary.
  EXPECT_EQ(doc["KEYS report.batterysummary"], "resist,states,temp,volt");
  EXPECT_EQ(doc["report.batterysummary.volt"], "[1.7, 2.344, 2.7]");
  EXPECT_EQ(doc["report.batterysummary.temp"], "[20.0, 23.513, 27.0]");
  EXPECT_EQ(doc["report.batterysummary.resist"], "[3.0, 3.0, 3.0]");
  // Charging is entered again when System failure joins it; the texts in byte order.
  EXPECT_EQ(doc["report.batterysummary.states#"], "3");
  EXPECT_EQ(doc["report.batterysummary.states[0].name"], "\"Charging\"");
  EXPECT_EQ(doc["report.batterysummary.states[0].val"], "2");
  EXPECT_EQ(doc["report.batterysummary.states[1].name"], "\"Discharging\"");
  EXPECT_EQ(doc["report.batterysummary.states[1].val"], "1");
  EXPECT_EQ(doc["report.batterysummary.states[2].name"], "\"System failure\"");
  EXPECT_EQ(doc["report.batterysummary.states[2].val"], "1");

  EXPECT_EQ(doc["KEYS report.data"], "resist,temp,volt");
  EXPECT_EQ(doc["report.data.volt#"], "8");
  // Module numbers count from 0 in the document, string numbers from 1; the alarm texts below count from 1.
  EXPECT_EQ(doc["report.data.volt[0]"], "[2.0, 2.0, 2.0, 1, 0, " + Time(9) + "]");
  EXPECT_EQ(doc["report.data.volt[2]"], "[1.7, 2.147, 2.62, 1, 2, " + Time(9) + "]");
  EXPECT_EQ(doc["report.data.volt[3]"], "[2.3, 2.3, 2.3, 1, 3, " + Time(9) + "]");
  // The time is that of the module's last reading.
  EXPECT_EQ(doc["report.data.volt[7]"], "[2.7, 2.7, 2.7, 2, 7, " + Time(8) + "]");
  EXPECT_EQ(doc["report.data.temp[1]"], "[21.0, 21.0, 21.0, 1, 1, " + Time(9) + "]");
  EXPECT_EQ(doc["report.data.resist[3]"], "[3.0, 3.0, 3.0, 1, 3, " + Time(9) + "]");

  // An alarm is listed when its text changes; the same text right again is not.
  EXPECT_EQ(doc["report.states#"], "4");
  EXPECT_EQ(doc["KEYS report.states[0]"], "time,val");
  EXPECT_EQ(doc["report.states[0].time"], Time(4));
  EXPECT_EQ(doc["report.states[0].val"], "\"Voltage low alarm: 3s1, 7s2\"");
  EXPECT_EQ(doc["report.states[1].time"], Time(4));
  EXPECT_EQ(doc["report.states[1].val"], "\"Temperature high alarm: 2s1\"");
  EXPECT_EQ(doc["report.states[2].time"], Time(7));
  EXPECT_EQ(doc["report.states[2].val"], "\"Voltage low alarm: 3s1\"");
  EXPECT_EQ(doc["report.states[3].time"], Time(8));
  EXPECT_EQ(doc["report.states[3].val"], "\"Voltage low alarm: 3s1, 7s2\"");
}

TEST_F(ReportFixture, OneStringNumbersModulesAsTheDeviceSays) {
  Select(1);
  for (const bool perString : {false, true}) {
    SCOPED_TRACE(perString);
    in.perString = perString;
    auto doc = Document();
    ASSERT_EQ(doc["report.data.volt#"], "4");
    // Within the string 0..3, else the absolute indices 4..7; the alarm texts count from 1 either way.
    EXPECT_EQ(doc["report.data.volt[0]"], "[2.4, 2.4, 2.4, 2, " + std::string(perString ? "0" : "4") + ", " + Time(9) + "]");
    EXPECT_EQ(doc["report.data.volt[3]"], "[2.7, 2.7, 2.7, 2, " + std::string(perString ? "3" : "7") + ", " + Time(8) + "]");
    // Only string 2's module 7 (3 within the string) is in range, and its text repeats unchanged in row 8.
    EXPECT_EQ(doc["report.states#"], "1");
    EXPECT_EQ(doc["report.states[0].val"], perString ? "\"Voltage low alarm: 3s2\"" : "\"Voltage low alarm: 7s2\"");
    EXPECT_EQ(doc["report.batterysummary.volt"], "[2.4, 2.546, 2.7]");  // 99.3 V over 39 readings
  }
  in.perString = true;
  Select(-1);
  EXPECT_EQ(Document()["report.states[0].val"], "\"Voltage low alarm: 3s1, 3s2\"");
}

TEST_F(ReportFixture, TemperaturesCountByTheUnitTheyWereReadIn) {
  // 100 degrees is no Celsius reading of the logger but a real Fahrenheit one; the no-value mark is never one.
  in.fahrenheit = in.readingsFahrenheit = true;
  auto doc = Document();
  EXPECT_EQ(doc["report.units.temp"], "\"°F\"");
  EXPECT_EQ(doc["report.batterysummary.temp"], "[20.0, 24.481, 100.0]");  // 1934 over 79 readings
  EXPECT_EQ(doc["report.data.temp[1]"], "[21.0, 28.9, 100.0, 1, 1, " + Time(9) + "]");
  EXPECT_EQ(doc["report.data.temp#"], "8");
  EXPECT_EQ(doc["report.data.temp[5]"], "[25.0, 25.0, 25.0, 2, 5, " + Time(9) + "]");
  EXPECT_TRUE(IsValidTemperature(191.0, true));
  EXPECT_FALSE(IsValidTemperature(DOLV_MISSING, true));
  EXPECT_FALSE(IsValidTemperature(88.5, false));
}

TEST_F(ReportFixture, CelsiusReadingsReportedInFahrenheit) {
  // Readings in Celsius, Fahrenheit chosen: every figure in Fahrenheit; 100 stays no Celsius reading.
  in.fahrenheit = true;
  auto doc = Document();
  EXPECT_EQ(doc["report.units.temp"], "\"°F\"");
  EXPECT_EQ(doc["report.batterysummary.temp"], "[68.0, 74.323, 80.6]");
  EXPECT_EQ(doc["report.data.temp[1]"], "[69.8, 69.8, 69.8, 1, 1, " + Time(9) + "]");
  EXPECT_EQ(doc["report.data.temp[5]"], "[77.0, 77.0, 77.0, 2, 5, " + Time(9) + "]");
}

TEST_F(ReportFixture, DischargeReportOfAllStrings) {
  Discharge();
  auto doc = Document();
  EXPECT_EQ(doc["KEYS report"],
            "acstrings,charts,customer,days,dolv,duration,durationhours,endTime,language,modules,numbattalarm,"
            "numbattwarn,startTime,strings,time,units");
  EXPECT_EQ(doc["report.startTime"], Time(5));
  EXPECT_EQ(doc["report.duration"], "\"00:40:00\"");
  EXPECT_EQ(doc["KEYS report.modules"], "footer,stringsused,thres,values");
  EXPECT_EQ(doc["KEYS report.modules.thres"], "errBottom,errTop,warnBottom,warnTop");
  EXPECT_EQ(doc["report.modules.thres.errBottom"], "1.8");
  EXPECT_EQ(doc["report.modules.thres.warnTop"], "2.55");
  EXPECT_EQ(doc["report.modules.stringsused"], "2");

  // Per row and string: min, sum, max, time and string, grouped by the last module read, each group in time order.
  const std::vector<std::string> footer = {
      "[2.0, 6.3, 2.2, " + Time(6) + ", 1]",  "[2.0, 8.6, 2.3, " + Time(5) + ", 1]",
      "[1.75, 8.15, 2.3, " + Time(7) + ", 1]", "[2.0, 9.02, 2.62, " + Time(8) + ", 1]",
      "[2.0, 8.6, 2.3, " + Time(9) + ", 1]",  "[2.4, 7.5, 2.6, " + Time(9) + ", 2]",
      "[2.4, 10.2, 2.7, " + Time(5) + ", 2]", "[2.4, 10.2, 2.7, " + Time(6) + ", 2]",
      "[2.4, 10.2, 2.7, " + Time(7) + ", 2]", "[2.4, 10.2, 2.7, " + Time(8) + ", 2]"};
  ASSERT_EQ(doc["report.modules.footer#"], std::to_string(footer.size()));
  for (size_t i = 0; i < footer.size(); ++i)
    EXPECT_EQ(doc["report.modules.footer[" + std::to_string(i) + "]"], footer[i]) << i;

  // Levels: module 0 under the lower warning limit, module 2 under the lower alarm limit and once over the upper
  // warning limit, module 6 over the upper warning limit, module 7 over the upper alarm limit. Module 3's missing
  // reading keeps its place as null and is no alarm.
  ASSERT_EQ(doc["report.modules.values#"], "8");
  EXPECT_EQ(doc["KEYS report.modules.values[0]"], "errlevel,module,string,sumvolt,volt");
  const int levels[8] = {1, 0, 2, 0, 0, 0, 1, 2};
  for (int m = 0; m < 8; ++m) {
    const std::string at = "report.modules.values[" + std::to_string(m) + "].";
    EXPECT_EQ(doc[at + "errlevel"], std::to_string(levels[m])) << m;
    EXPECT_EQ(doc[at + "string"], m < 4 ? "1" : "2");
    EXPECT_EQ(doc[at + "module"], std::to_string(m));
  }
  EXPECT_EQ(doc["report.modules.values[2].volt"], "[2.2, 2.2, 1.75, 2.62, 2.2]");
  EXPECT_EQ(doc["report.modules.values[3].volt"], "[2.3, null, 2.3, 2.3, 2.3]");
  EXPECT_EQ(doc["report.modules.values[3].sumvolt"], "9.2");
  EXPECT_EQ(doc["report.modules.values[7].volt"], "[2.7, 2.7, 2.7, 2.7, null]");
  EXPECT_EQ(doc["report.numbattalarm"], "2");
  EXPECT_EQ(doc["report.numbattwarn"], "2");

  // String 2's missing current keeps its place and does not count for the mean.
  EXPECT_EQ(doc["KEYS report.strings"], "values");
  EXPECT_EQ(doc["report.strings.values#"], "2");
  EXPECT_EQ(doc["KEYS report.strings.values[0]"], "avgcurr,curr,string");
  EXPECT_EQ(doc["report.strings.values[0].curr"], "[-40.0, -40.0, -40.0, -40.0, -40.0]");
  EXPECT_EQ(doc["report.strings.values[0].avgcurr"], "40.0");
  EXPECT_EQ(doc["report.strings.values[1].string"], "2");
  EXPECT_EQ(doc["report.strings.values[1].curr"], "[-20.0, -20.0, null, -20.0, -20.0]");
  EXPECT_EQ(doc["report.strings.values[1].avgcurr"], "20.0");
  EXPECT_EQ(doc["report.acstrings.values[1].avgcurr"], "0.5");
}

TEST_F(ReportFixture, DischargeReportOfOneString) {
  Select(1);
  in.perString = true;
  Discharge();
  auto doc = Document();
  EXPECT_EQ(doc["report.modules.stringsused"], "1");
  ASSERT_EQ(doc["report.modules.values#"], "4");
  EXPECT_EQ(doc["report.modules.values[0].module"], "0");
  EXPECT_EQ(doc["report.modules.values[3].module"], "3");
  EXPECT_EQ(doc["report.modules.values[3].string"], "2");
  // One string: the rows stay in time order.
  ASSERT_EQ(doc["report.modules.footer#"], "5");
  EXPECT_EQ(doc["report.modules.footer[0]"], "[2.4, 10.2, 2.7, " + Time(5) + ", 2]");
  EXPECT_EQ(doc["report.modules.footer[4]"], "[2.4, 7.5, 2.6, " + Time(9) + ", 2]");
  EXPECT_EQ(doc["report.numbattalarm"], "1");
  EXPECT_EQ(doc["report.numbattwarn"], "1");
  // Every string is listed; only the chosen one has currents.
  EXPECT_EQ(doc["KEYS report.strings.values[0]"], "avgcurr,string");
  EXPECT_EQ(doc["report.strings.values[0].avgcurr"], "0.0");
  EXPECT_EQ(doc["report.strings.values[1].avgcurr"], "20.0");

  // Without the device's per-string numbering the modules keep their indices in the whole set.
  in.perString = false;
  doc = Document();
  EXPECT_EQ(doc["report.modules.values[0].module"], "4");
  EXPECT_EQ(doc["report.modules.values[3].module"], "7");
}

TEST_F(ReportFixture, CurrentsOutsideTheWindowAverageToZero) {
  Discharge();
  in.sel.SetRange(T(0) - 1000, T(0) - 1);
  const Json::Value strings = BuildStrings(in, false);
  ASSERT_EQ(strings["values"].size(), 2u);
  for (const Json::Value& s : strings["values"]) {
    EXPECT_TRUE(s["curr"].isArray());
    EXPECT_EQ(s["curr"].size(), 0u);
    EXPECT_EQ(s["avgcurr"].asDouble(), 0.0);
  }
  int warn = -1, alarm = -1;
  const Json::Value modules = BuildModules(in, &warn, &alarm);
  EXPECT_EQ(warn, 0);
  EXPECT_EQ(alarm, 0);
  EXPECT_EQ(modules["footer"].size(), 0u);
  EXPECT_EQ(modules["values"][0]["errlevel"].asInt(), 0);
}

TEST_F(ReportFixture, DataBefore2004OnlyInTheDischargeReport) {
  CDolvRecord old;
  old.time = kLastSecondOf2003;
  old.values.assign(8, HandSet::Sample(1.0, 20.0, 3.0, 0));
  data.hand.set.Samples().InsertByTime(std::move(old));
  in.sel.SetRange(kLastSecondOf2003, T(9));
  EXPECT_EQ(BuildBatterySummary(in)["volt"][0].asDouble(), 1.7);
  Discharge();
  in.sel.SetRange(kLastSecondOf2003, T(9));
  int warn = 0, alarm = 0;
  EXPECT_EQ(BuildModules(in, &warn, &alarm)["values"][0]["volt"][0].asDouble(), 1.0);
}

TEST(ReportDurations, WithinTheDayWholeDaysAndHoursInAnyZone) {
  ViewsTestApp();
  struct Case {
    int64_t seconds;
    const char* duration;
    int64_t days;
  };
  const Case cases[] = {{0, "00:00:00", 0},         {59, "00:00:59", 0},        {3600, "01:00:00", 0},
                        {86399, "23:59:59", 0},     {86400, "00:00:00", 1},     {93784, "02:03:04", 1},
                        {10 * 86400 + 61, "00:01:01", 10}};
  for (const char* zone : {"Europe/Berlin", "Asia/Kolkata"}) {
    setenv("TZ", zone, 1);
    tzset();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(zone) + " " + std::to_string(c.seconds));
      Json::Value report;
      BuildStateTimes(report, kT0, kT0, kT0 + c.seconds);
      EXPECT_EQ(report["duration"].asString(), c.duration);
      EXPECT_EQ(report["days"].asInt64(), c.days);
      EXPECT_DOUBLE_EQ(report["durationhours"].asDouble(), double(c.seconds) / 3600.0);
    }
    Json::Value report;
    BuildStateTimes(report, kT0, kT0, kT0 + 93784);
    EXPECT_EQ(report["startTime"].asString(),
              std::string(zone) == "Asia/Kolkata" ? "04.03.2024 17:30:00" : "04.03.2024 13:00:00");
  }
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
}

TEST(ReportTexts, LegacyBytesBecomeUtf8) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"M\xfcller", "Müller"},                // Windows-1252
      {"M\xc3\xbcller", "Müller"},            // already UTF-8
      {"\x80 5 \x9f", "€ 5 Ÿ"},               // the 0x80..0x9F block
      {"ab\xc3", "abÃ"},                      // a sequence cut short
      {"\xed\xa0\x80", "í\xc2\xa0€"},         // a surrogate is no UTF-8
      {"\xe2\x82\xac", "€"},
  };
  for (const Case& c : cases) EXPECT_EQ(LegacyToUtf8(c.in), c.out) << c.in;
  // A full fixed-size field has no NUL: only its own bytes are read.
  const char field[2][4] = {{'a', 'b', 'c', 'd'}, {'x', 'y', 'z', '\0'}};
  EXPECT_EQ(LegacyToUtf8(field[0], sizeof field[0]), "abcd");
  EXPECT_EQ(LegacyToUtf8(field[1], 64), "xyz");
}

TEST(ReportNumbers, RoundedAndWrittenWithoutTheDesktopLocale) {
  ViewsTestApp();
  EXPECT_EQ(Round3(2.34350649), 2.344);
  EXPECT_EQ(Round3(-0.0004), -0.0);
  EXPECT_EQ(Round3(4294967295.0), 4294967295.0);
  const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  ViewsTempDir dir;
  Json::Value report;
  report["avg"] = Round3(2.34350649);
  report["big"] = 4294967295.0;
  ASSERT_TRUE(WriteReportDocument(report, dir.file("r.json")));
  std::setlocale(LC_NUMERIC, "C");
  std::ifstream f(dir.file("r.json"));
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("2.344"), std::string::npos) << text << (german ? "" : " (no German locale here)");
  auto doc = ReadBack(dir.file("r.json"));
  EXPECT_EQ(doc["report.avg"], "2.344");
  EXPECT_EQ(doc["report.big"], "4294967295.0");
  // No file: no document.
  EXPECT_FALSE(WriteReportDocument(report, dir.file("missing/r.json")));
}

TEST(ReportGuards, SetsWithoutUsableStringsGiveNullMembers) {
  ViewsTestApp();
  struct Case {
    int strings, modules, stringIndex;
  };
  // No strings and strings that do not divide the modules (the reader refuses both headers and leaves the set
  // without strings; the builders must not divide by that), and strings the set does not have.
  const Case cases[] = {{0, 8, -1}, {3, 8, -1}, {2, 8, 5}, {2, 8, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.strings) + " " + std::to_string(c.modules) + " " + std::to_string(c.stringIndex));
    HandSet h(c.strings, c.modules);
    CDolvRecord row;
    row.time = T(0);
    row.values.assign(8, HandSet::Sample(2.0, 20.0, 3.0, 0));
    row.values[0].alarm = 8;
    h.set.Samples().InsertByTime(std::move(row));
    h.AddCurrent(T(0), {{1.0, 1.0}});
    ReportInput in;
    in.set = &h.set;
    in.sel.stringIndex = c.stringIndex;
    for (int m = 0; m < 8; ++m) in.sel.SelectModule(m);
    in.sel.SelectString(0);
    in.sel.SetRange(T(0), T(0));
    for (const int mode : {0, 2}) {
      in.sel.mode = mode;
      const Json::Value report = BuildReport(in);
      for (const char* member : {"batterysummary", "data", "states", "modules", "strings", "acstrings"}) {
        if (report.isMember(member)) {
          EXPECT_TRUE(report[member].isNull()) << member;
        }
      }
      if (mode == 2) {
        EXPECT_EQ(report["numbattalarm"].asInt(), 0);
      }
    }
  }
  // Without a log set only the period, customer and the empty chart list are filled.
  ReportInput none;
  none.sel.SetRange(T(0), T(1));
  const Json::Value report = BuildReport(none);
  EXPECT_TRUE(report["dolv"].isNull());
  EXPECT_TRUE(report["batterysummary"].isNull());
  EXPECT_EQ(report["duration"].asString(), "00:10:00");
}
