// Tests of the chart view's output: the six CSV files read back by Python's csv module (also with a German
// numeric locale), PNG pictures, the printout as a PDF (pages, cover texts) and failed writes.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPrinter>

#include <sys/resource.h>

#include <cctype>
#include <csignal>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/app_messages.h"
#include "app/print_dialog.h"
#include "app/report_header.h"
#include "app/string_table.h"
#include "app/tests/next_modal.h"
#include "chart/chartaxis.h"
#include "chart/chartaxislabel.h"
#include "chart/chartbarserie.h"
#include "chart/chartlegend.h"
#include "res/resource_ids.h"
#include "views/chartview.h"
#include "views/tests/chartview_test_util.h"
#include "views/tests/pdf_words.h"

using namespace dolv;
namespace fs = std::filesystem;

namespace {

std::string Run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (status) *status = st;
  return out;
}

using Rows = std::vector<std::vector<std::string>>;

// The file as Python's csv module reads it with the delimiter; fails the test when it does not parse.
Rows PythonCsv(const std::string& path, const std::string& delimiter) {
  int status = -1;
  const std::string out = Run(std::string("/usr/bin/python3 '") + DOLV_SOURCE_DIR + "/views/tests/csv_read.py' '" +
                                  path + "' '" + delimiter + "'",
                              &status);
  EXPECT_EQ(status, 0) << out;
  Rows rows;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    size_t start = 0;
    for (;;) {
      const size_t tab = line.find('\t', start);
      cells.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(cells);
  }
  return rows;
}

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Files larger than the limit cannot be written while it holds, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    m_handler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_old);
    rlimit lim = m_old;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_handler);
  }

 private:
  rlimit m_old{};
  void (*m_handler)(int) = nullptr;
};

// 2 strings of 3 modules, 8 rows a minute apart from 13:00 local time, with one missing voltage (row 0, module 1),
// a raw-255 temperature (row 3, module 0), a missing bypass (row 4, module 2) and resistances missing in rows
// 0..2; two strings of currents per row, one DC and one AC reading missing.
const double kVolts[8] = {2.35, 2.20, 2.10, 2.00, 1.95, 1.85, 2.05, 2.15};

// Alarm limits that frame the fixture's values.
ChartDeviceConfig Limits() {
  ChartDeviceConfig c;
  c.module.voltThresholds[0] = 1.8;
  c.module.voltThresholds[1] = 2.4;
  c.module.tempThresholds[1] = 45;
  c.module.impcThresholds[1] = 10;
  return c;
}

struct Options {
  ChartViewSettings settings{};
  ChartDeviceConfig config = Limits();
  int rows = 8;
  double temperature = 20;  // of module 0 in row 1
  int seriesMask = 0x7F;    // charts shown
  bool voltageOnly = false;  // select modules for the voltage only, and no strings
  int validCurrents = 16;
  ReportHeader header{};
  bool fahrenheitReadings = false;  // a format-2 set read in Fahrenheit (else format 1: Celsius)
};

struct ExportView {
  explicit ExportView(const Options& o = {}) : hand(2, 6, o.fahrenheitReadings) {
    EXPECT_TRUE(hand.ok());
    for (int r = 0; r < o.rows; ++r) {
      std::vector<CDolvSample> row;
      for (int m = 0; m < 6; ++m) {
        CDolvSample s = HandSet::Sample(kVolts[r % 8] + 0.01 * m, 20 + m, r < 3 ? DOLV_MISSING : 2.5 + 0.25 * m,
                                        uint8_t(10 * m));
        if (r == 0 && m == 1) s.voltage = DOLV_MISSING;
        if (r == 1 && m == 0) s.temperature = o.temperature;
        if (r == 3 && m == 0) s.temperature = 88.5;
        if (r == 4 && m == 2) s.bypass = DOLV_MISSING_BYPASS;
        row.push_back(s);
      }
      hand.AddRow(kT0 + 60 * r, row);
      // The sensor gave no DC current of string 2 in row 5 and no AC current of string 1 in row 6.
      hand.AddCurrent(kT0 + 60 * r, {{-50.0 - r, r == 6 ? -1.0 : 0.5}, {r == 5 ? -1.0 : -30.0, 0.25}});
    }
    hand.set.validCurrents = o.validCurrents;
    hand.set.validACCurrents = o.validCurrents;
    sel.curSet = &hand.set;
    sel.SetRange(kT0, kT0 + 60 * (o.rows - 1));
    sel.mode = 2;
    sel.valueType = 1;
    for (int m = 0; m < 6; ++m) {
      if (o.voltageOnly) CDolvSelection::Set(sel.voltage, m, true);
      else sel.SelectModule(m);
    }
    if (!o.voltageOnly)
      for (int s = 0; s < 2; ++s) sel.SelectString(s);
    for (int i = 0; i < CDolvSelection::kSeries; ++i) sel.SetSeriesFlag(i, (o.seriesMask >> i) & 1);
    device.dst = dir.path();
    EXPECT_TRUE(SaveReportSettings(dir.path(), o.header));
    view.SetSettings(o.settings);
    view.SetDeviceConfig(o.config);
    view.resize(800, 1400);
    view.SetDolvData(&device, nullptr, &sel);
    SetMessageSink([this](MessageIcon, const std::string& text) { messages.push_back(text); });
  }
  ~ExportView() { SetMessageSink(nullptr); }
  std::string Out(const std::string& name) const { return out.file(name); }

  bool app = (ViewsTestApp(), true);  // before the first widget
  ViewsTempDir dir;  // the device's folder
  ViewsTempDir out;  // where the files go
  HandSet hand;
  CDolvSelection sel;
  CDolvDevice device;
  CDOLVChartView view;
  std::vector<std::string> messages;
};

const char* kRowTime[8] = {"04.03.2024 13:00:00", "04.03.2024 13:01:00", "04.03.2024 13:02:00",
                           "04.03.2024 13:03:00", "04.03.2024 13:04:00", "04.03.2024 13:05:00",
                           "04.03.2024 13:06:00", "04.03.2024 13:07:00"};

// A decimal number written with '.' (never ',' whatever the locale).
bool IsPlainNumber(const std::string& cell) {
  const std::string t = Trim(cell);
  if (t.empty() || t.find(',') != std::string::npos) return false;
  size_t i = t[0] == '-' ? 1 : 0, digits = 0, dots = 0;
  for (; i < t.size(); ++i) {
    if (t[i] == '.') ++dots;
    else if (std::isdigit(static_cast<unsigned char>(t[i]))) ++digits;
    else return false;
  }
  return digits > 0 && dots <= 1;
}

// ---- CSV -----------------------------------------------------------------------------------------------------

// The six files of an export, read back for both delimiters while the numeric locale is German: labels, values in
// their widths, "n/a" where the logger has no reading, numbers with '.'.
TEST(ChartExportCsv, SixFilesReadBackByPythonUnderGermanNumbers) {
  for (const std::string delimiter : {",", ";"}) {
    SCOPED_TRACE("delimiter " + delimiter);
    ExportView v;
    v.view.SetCsvDelimiter(delimiter);
    const std::string path = v.Out("export.csv");
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // may be missing; the C++ side must not depend on it anyway
    const bool ok = v.view.ExportCSV(path);
    std::setlocale(LC_NUMERIC, previous.c_str());
    ASSERT_TRUE(ok);
    // One name became six files: the user is told which, and where.
    EXPECT_EQ(v.messages, std::vector<std::string>{"The data were written to these files in " + v.out.path() +
                                                   ":\nexport_volt.csv\nexport_temp.csv\nexport_bypass.csv\n"
                                                   "export_resist.csv\nexport_ampere.csv\nexport_acampere.csv\n"});
    EXPECT_EQ(Listing(v.out.path()),
              (std::vector<std::string>{"export_acampere.csv", "export_ampere.csv", "export_bypass.csv",
                                        "export_resist.csv", "export_temp.csv", "export_volt.csv"}));

    struct Expect {
      const char* file;
      std::vector<std::string> header;
      int row, column;  // a cell to check (column 0 is the time)
      const char* value;
      int missingRow, missingColumn;  // a cell that must read "n/a" (-1: none)
    };
    // Each column with the unit its chart names.
    auto modules = [](const std::string& kind, const std::string& unit) {
      std::vector<std::string> header = {"Date/Time"};
      for (int m = 1; m <= 6; ++m) header.push_back("S" + std::to_string((m - 1) / 3 + 1) + ".M" + std::to_string(m) +
                                                    "." + kind + " [" + unit + "]");
      return header;
    };
    const Expect cases[] = {
        {"export_volt.csv", modules("Volt", "V"), 1, 1, "  2.350", 1, 2},
        {"export_temp.csv", modules("Temp", "°C"), 8, 6, " 25.00", 4, 1},
        {"export_bypass.csv", modules("Byp", "%"), 5, 2, "10", 5, 3},
        {"export_resist.csv", modules("Imp", "mOhm"), 4, 2, "  2.75", 3, 1},
        {"export_ampere.csv", {"Date/Time", "S1.Curr [A]", "S2.Curr [A]"}, 8, 1, "-57.00", 6, 2},
        {"export_acampere.csv", {"Date/Time", "S1.ACCurr [A]", "S2.ACCurr [A]"}, 2, 2, "  0.25", 7, 1},
    };
    for (const Expect& c : cases) {
      SCOPED_TRACE(c.file);
      const Rows rows = PythonCsv(v.Out(c.file), delimiter);
      ASSERT_EQ(rows.size(), 9u);
      EXPECT_EQ(rows[0], c.header);
      for (size_t r = 1; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r].size(), c.header.size());
        EXPECT_EQ(rows[r][0], kRowTime[r - 1]);
        for (size_t k = 1; k < rows[r].size(); ++k)
          EXPECT_TRUE(rows[r][k] == "n/a" || IsPlainNumber(rows[r][k])) << rows[r][k];
      }
      EXPECT_EQ(rows[size_t(c.row)][size_t(c.column)], c.value);
      if (c.missingRow >= 0) {
        EXPECT_EQ(rows[size_t(c.missingRow)][size_t(c.missingColumn)], "n/a");
      }
    }
  }
}

// One voltage row of two selected modules, the second without a value, byte for byte: values right-aligned
// in their width, the last delimiter replaced by the newline.
TEST(ChartExportCsv, VoltageFileIsByteExact) {
  ExportView v;
  v.sel.voltage.fill(0);
  CDolvSelection::Set(v.sel.voltage, 0, true);
  CDolvSelection::Set(v.sel.voltage, 1, true);
  v.view.SetDolvData(&v.device, nullptr, &v.sel);
  v.view.SetCsvDelimiter(",");
  const std::string path = v.Out("e.csv");
  ASSERT_TRUE(v.view.WriteCSVFiles(path, 1, kT0, kT0 + 60));
  EXPECT_EQ(ReadFile(v.Out("e_volt.csv")),
            "Date/Time,S1.M1.Volt [V],S1.M2.Volt [V]\n"
            "04.03.2024 13:00:00,  2.350,n/a\n"
            "04.03.2024 13:01:00,  2.200,  2.210\n");
  // An empty delimiter setting stands for ";".
  v.view.SetCsvDelimiter("");
  ASSERT_TRUE(v.view.WriteCSVFiles(path, 1, kT0, kT0));
  EXPECT_EQ(ReadFile(v.Out("e_volt.csv")),
            "Date/Time;S1.M1.Volt [V];S1.M2.Volt [V]\n04.03.2024 13:00:00;  2.350;n/a\n");
}

TEST(ChartExportCsv, FileNamesFromTheChosenPath) {
  struct Case {
    const char* path;
    int kind;
    const char* file;
  } cases[] = {
      {"/d/export.csv", 1, "/d/export_volt.csv"},     {"/d/export", 2, "/d/export_temp."},
      {"/d/a.b/export", 3, "/d/a.b/export_bypass."}, {"/d/x.tar.csv", 4, "/d/x.tar_resist.csv"},
      {"export.csv", 5, "export_ampere.csv"},         {"/d/e.txt", 6, "/d/e_acampere.txt"},
      {"/d/e.csv", 7, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CDOLVChartView::CsvFilePath(c.path, c.kind), c.file) << c.path;

  ExportView v;
  ASSERT_TRUE(v.view.ExportCSV(v.Out("plain")));
  EXPECT_TRUE(fs::exists(v.Out("plain_volt.")));
  EXPECT_TRUE(fs::exists(v.Out("plain_acampere.")));
}

// Only the voltage chart shown and only voltage modules selected: still six files; the others hold the time
// column alone. Without valid currents the current files take their times from the sample rows.
TEST(ChartExportCsv, KindsWithoutColumnsHoldTheTimesOnly) {
  for (const int validCurrents : {16, 0}) {
    SCOPED_TRACE(validCurrents);
    Options o;
    o.seriesMask = 1;
    o.voltageOnly = true;
    o.validCurrents = validCurrents;
    o.rows = 5;
    ExportView v(o);
    v.view.SetCsvDelimiter(";");
    ASSERT_TRUE(v.view.ExportCSV(v.Out("x.csv")));
    EXPECT_EQ(PythonCsv(v.Out("x_volt.csv"), ";")[0].size(), 7u);
    for (const char* name : {"x_temp.csv", "x_bypass.csv", "x_resist.csv", "x_ampere.csv", "x_acampere.csv"}) {
      const Rows rows = PythonCsv(v.Out(name), ";");
      ASSERT_EQ(rows.size(), 6u) << name;
      EXPECT_EQ(rows[0], std::vector<std::string>{"Date/Time"}) << name;
      EXPECT_EQ(rows[5], std::vector<std::string>{kRowTime[4]}) << name;
    }
  }
}

// A zoomed view writes only what its charts show.
TEST(ChartExportCsv, ZoomedViewExportsTheVisiblePeriod) {
  ExportView v;
  double a = 0, b = 0;
  RowOleDate(kT0 + 120, a);
  RowOleDate(kT0 + 240, b);
  for (int i = 0; i < kChartCount; ++i)
    if (i != kChartBars) v.view.Chart(i).SetAxisRange(a, b, true);
  int64_t from = 0, to = 0;
  ASSERT_TRUE(v.view.GetExportPeriod(from, to));
  EXPECT_EQ(from, kT0 + 120);
  EXPECT_EQ(to, kT0 + 240);
  ASSERT_TRUE(v.view.ExportCSV(v.Out("z.csv")));
  for (const char* name : {"z_volt.csv", "z_ampere.csv"}) {
    const Rows rows = PythonCsv(v.Out(name), ";");
    ASSERT_EQ(rows.size(), 4u) << name;
    EXPECT_EQ(rows[1][0], kRowTime[2]);
    EXPECT_EQ(rows[3][0], kRowTime[4]);
  }
}

// The night the clocks go back (27.10.2024 in Berlin) runs 02:00..03:00 twice: a period that starts or ends in
// that hour exports every row of it, whichever of the two passes its ends lie in.
TEST(ChartExportCsv, PeriodsAroundTheAutumnClockChangeExportEveryRow) {
  ViewsTestApp();
  constexpr int64_t kMidnight = 1729980000;  // 27.10.2024 00:00 CEST
  constexpr int64_t kStep = 1200;
  struct Case {
    const char* what;
    int first, last;  // rows of the period, kStep apart from midnight
  } cases[] = {
      {"ends in the first pass", 0, 7},    // 02:20 CEST
      {"ends as the second begins", 0, 9},  // 02:00 CET
      {"ends in the second pass", 0, 11},   // 02:40 CET
      {"ends after the change", 0, 12},     // 03:00 CET
      {"starts in the second pass", 10, 15},  // 02:20 CET .. 04:00 CET
      {"starts in the first pass", 7, 13},    // 02:20 CEST .. 03:20 CET
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HandSet h(1, 2);
    ASSERT_TRUE(h.ok());
    for (int r = 0; r <= 16; ++r) {
      h.AddUniformRow(kMidnight + kStep * r, HandSet::Sample(2.2, 20, 3, 0));
      h.AddCurrent(kMidnight + kStep * r, {{-5, 1}});
    }
    h.set.validCurrents = h.set.validACCurrents = 17;
    h.set.CacheTimes();
    CDolvSelection sel;
    sel.curSet = &h.set;
    sel.SetRange(kMidnight + kStep * c.first, kMidnight + kStep * c.last);
    sel.mode = 1;
    sel.valueType = 1;
    for (int m = 0; m < 2; ++m) sel.SelectModule(m);
    sel.SelectString(0);
    sel.SetSeriesFlag(kChartVoltage, 1);
    CDOLVChartView view;
    view.resize(800, 600);
    view.SetDolvData(nullptr, nullptr, &sel);
    int64_t from = 0, to = 0;
    ASSERT_TRUE(view.GetExportPeriod(from, to));
    EXPECT_EQ(from, sel.rangeStart);
    EXPECT_EQ(to, sel.rangeEnd);
    ViewsTempDir out;
    SetMessageSink([](MessageIcon, const std::string&) {});
    const bool ok = view.ExportCSV(out.file("dst.csv"));
    SetMessageSink(nullptr);
    ASSERT_TRUE(ok);
    const Rows rows = PythonCsv(out.file("dst_volt.csv"), ";");
    ASSERT_EQ(rows.size(), size_t(c.last - c.first + 2));
    EXPECT_EQ(rows[1][0], FormatLocalTime(kMidnight + kStep * c.first, "%d.%m.%Y %H:%M:%S"));
    EXPECT_EQ(rows.back()[0], FormatLocalTime(kMidnight + kStep * c.last, "%d.%m.%Y %H:%M:%S"));
  }
}

// The reading limit follows the unit the temperatures were read in, the values the unit the charts show;
// 4294967295 is never a value.
TEST(ChartExportCsv, TemperatureLimitByUnit) {
  struct Case {
    int unit;
    bool metricDevice;
    bool readF;  // the readings' unit
    double value;
    const char* cell;
  } cases[] = {
      {1, true, false, 88.4, " 88.40"},      {1, true, false, 88.5, "n/a"},   {0, true, false, 88.5, "n/a"},
      {0, false, true, 100.0, "100.00"},     {0, false, true, 191.3, "n/a"},  {2, true, true, 150.25, "150.25"},
      {2, true, true, DOLV_MISSING, "n/a"},  {1, true, false, -10.0, "-10.00"},
      // Format-1 readings (Celsius) in a Fahrenheit export are converted; raw 255 stays no reading.
      {2, true, false, 25.0, " 77.00"},      {2, true, false, 88.5, "n/a"},   {0, false, false, -10.0, " 14.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.unit) + " " + std::to_string(c.value));
    Options o;
    o.settings.temperatureUnit = c.unit;
    o.config.metric = c.metricDevice;
    o.temperature = c.value;
    o.fahrenheitReadings = c.readF;
    ExportView v(o);
    ASSERT_TRUE(v.view.WriteCSVFiles(v.Out("t.csv"), 2, kT0, kT0 + 420));
    EXPECT_EQ(PythonCsv(v.Out("t_temp.csv"), ";")[2][1], c.cell);
  }
}

// A spreadsheet tells a Fahrenheit export from a Celsius one by the header alone: each column names the unit its
// chart shows, by the temperature setting and the device's locale, in either language. The charts' axes say the
// same.
TEST(ChartExportCsv, EachColumnNamesItsUnitAsTheChartDoes) {
  struct Case {
    int unit;
    bool metricDevice;
    const char* delimiter;
    const char* temp;  // the temperature column's head
    const char* volt;  // the voltage column's
  } cases[] = {
      {2, true, ";", "S1.M1.Temp [°F]", "S1.M1.Volt [V]"},  {0, false, ",", "S1.M1.Temp [°F]", "S1.M1.Volt [V]"},
      {1, false, ";", "S1.M1.Temp [°C]", "S1.M1.Volt [V]"}, {0, true, "\t", "S1.M1.Temp [°C]", "S1.M1.Volt [V]"},
  };
  for (const Language language : {Language::English, Language::German}) {
    SetLanguage(language);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(int(language)) + " unit " + std::to_string(c.unit) + " metric " +
                   std::to_string(c.metricDevice));
      Options o;
      o.settings.temperatureUnit = c.unit;
      o.config.metric = c.metricDevice;
      ExportView v(o);
      v.view.SetCsvDelimiter(c.delimiter);
      ASSERT_TRUE(v.view.ExportCSV(v.Out("u.csv")));
      const Rows temp = PythonCsv(v.Out("u_temp.csv"), c.delimiter);
      ASSERT_EQ(temp.size(), 9u);
      ASSERT_EQ(temp[0].size(), 7u);
      EXPECT_EQ(temp[0][1], c.temp);
      // Row 2 holds module 0's 20 degrees Celsius, in the unit the head names.
      EXPECT_EQ(Trim(temp[2][1]), std::string(c.temp).find("°F") != std::string::npos ? "68.00" : "20.00");
      EXPECT_EQ(PythonCsv(v.Out("u_volt.csv"), c.delimiter)[0][1], c.volt);
      const std::string unit = std::string(c.temp).substr(std::string(c.temp).find("°"), 3);
      EXPECT_EQ(v.view.Chart(kChartTemperature).GetVertAxis()->GetLabel()->GetText().toStdString(), unit);
    }
  }
  SetLanguage(Language::English);
}

// Failed writes: a missing folder fails all six (one message); a file that cannot take its name fails alone and
// is named; a full disk leaves neither the file nor a temporary one behind.
TEST(ChartExportCsv, FailedWritesAreReportedAndLeaveNoFiles) {
  {
    ExportView v;
    EXPECT_FALSE(v.view.ExportCSV(v.Out("missing/e.csv")));
    EXPECT_EQ(v.messages, std::vector<std::string>{"Unable to open file."});
    EXPECT_TRUE(Listing(v.out.path()).empty());
  }
  {
    ExportView v;
    fs::create_directory(v.Out("e_temp.csv"));  // a folder in the way of one file
    EXPECT_FALSE(v.view.ExportCSV(v.Out("e.csv")));
    ASSERT_EQ(v.messages.size(), 1u);
    // The file that failed, then the five that were written.
    const std::string& m = v.messages[0];
    const size_t written = m.find("The data were written");
    ASSERT_NE(written, std::string::npos) << m;
    EXPECT_LT(m.find("e_temp.csv"), written) << m;
    EXPECT_GT(m.find("e_volt.csv"), written) << m;
    EXPECT_EQ(m.find("e_temp.csv", written), std::string::npos) << m;
    EXPECT_EQ(Listing(v.out.path()).size(), 6u);
    EXPECT_EQ(PythonCsv(v.Out("e_volt.csv"), ";").size(), 9u);
  }
  {
    Options o;
    o.rows = 3000;  // some 200 kB of voltages
    ExportView v(o);
    bool ok = true;
    {
      FileSizeLimit limit(16 * 1024);
      ok = v.view.WriteCSVFiles(v.Out("full.csv"), 1, kT0, kT0 + 60 * 3000);
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Listing(v.out.path()).empty());
    // The same file fits once the disk has room.
    EXPECT_TRUE(v.view.WriteCSVFiles(v.Out("full.csv"), 1, kT0, kT0 + 60 * 3000));
    EXPECT_EQ(PythonCsv(v.Out("full_volt.csv"), ";").size(), 3001u);
  }
}

TEST(ChartExportCsv, CommandsEnabledWhenAChartIsShown) {
  ExportView v;
  for (int id : {int(ID_EXPORT), int(ID_FILE_PRINT), int(ID_FILE_PRINT_PREVIEW)})
    EXPECT_TRUE(v.view.IsCommandEnabled(id));
  Options o;
  o.seriesMask = 0;
  ExportView none(o);
  for (int id : {int(ID_EXPORT), int(ID_FILE_PRINT), int(ID_FILE_PRINT_PREVIEW)})
    EXPECT_FALSE(none.view.IsCommandEnabled(id));
  int64_t from, to;
  EXPECT_FALSE(none.view.GetExportPeriod(from, to));

  // The export command asks for the file; Cancel writes nothing.
  std::string answer;
  std::vector<std::string> asked;
  v.view.SetSavePathChooser([&](const std::string& suffix, const std::string&) {
    asked.push_back(suffix);
    return answer;
  });
  EXPECT_TRUE(v.view.OnCommand(ID_EXPORT));
  EXPECT_TRUE(Listing(v.out.path()).empty());
  answer = v.Out("cmd.csv");
  EXPECT_TRUE(v.view.OnCommand(ID_EXPORT));
  EXPECT_EQ(asked, (std::vector<std::string>{"csv", "csv"}));
  EXPECT_EQ(Listing(v.out.path()).size(), 6u);
}

// The export's save dialog names the file type in the user's language.
TEST(ChartExportCsv, TheSaveDialogNamesTheFileTypeInTheUsersLanguage) {
  ExportView v;
  const std::pair<Language, QString> cases[] = {{Language::English, "CSV files (*.csv)"},
                                                {Language::German, "CSV-Dateien (*.csv)"}};
  for (const auto& [language, filter] : cases) {
    SCOPED_TRACE(filter.toStdString());
    SetLanguage(language);
    QStringList shown;
    OnNextModal<QFileDialog>([&shown](QFileDialog* dlg) {
      shown = dlg->nameFilters();
      dlg->reject();
    });
    EXPECT_TRUE(v.view.OnCommand(ID_EXPORT));
    EXPECT_EQ(shown.join(" | ").toStdString(), filter.toStdString());
    EXPECT_TRUE(Listing(v.out.path()).empty());
  }
  SetLanguage(Language::English);
}

// ---- PNG -----------------------------------------------------------------------------------------------------

std::vector<int> BarWidths(const CDOLVChartCtrl& chart) {
  std::vector<int> widths;
  for (int i = 0; i < chart.GetSerieCount(); ++i)
    if (auto* bar = dynamic_cast<CChartBarSerie*>(chart.GetSerie(i))) widths.push_back(bar->GetBarWidth());
  return widths;
}

int DistinctColours(const QImage& img, const QRect& area) {
  std::set<QRgb> colours;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) colours.insert(img.pixel(x, y));
  return int(colours.size());
}

TEST(ChartExportPng, OneChartOrTheWholeView) {
  ExportView v;
  struct Case {
    int controlId;
    bool whole;
    QSize size;
  } cases[] = {
      {1081, false, v.view.Chart(kChartTemperature).size()},
      {1080, false, v.view.Chart(kChartBars).size()},
      {11630, false, v.view.Chart(kChartACCurrent).size()},
      {0, true, v.view.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.controlId);
    ASSERT_FALSE(c.size.isEmpty());
    const std::string path = v.Out("p" + std::to_string(c.controlId) + ".png");
    ASSERT_TRUE(v.view.SaveChartAsPNG(path, c.controlId, c.whole));
    QImage img;
    ASSERT_TRUE(img.load(QString::fromStdString(path), "PNG"));
    EXPECT_EQ(img.size(), c.size);
    EXPECT_FALSE(img.hasAlphaChannel());
    EXPECT_GT(DistinctColours(img, img.rect()), 4);
  }
  EXPECT_FALSE(v.view.SaveChartAsPNG(v.Out("bad.png"), 1079, false));
  EXPECT_TRUE(v.messages.empty());
  // A file that cannot be written is reported, not claimed.
  EXPECT_FALSE(v.view.SaveChartAsPNG(v.Out("missing/c.png"), 1078, false));
  EXPECT_EQ(v.messages, std::vector<std::string>{"Failed to save the picture!"});
  EXPECT_FALSE(fs::exists(v.Out("missing")));
}

// The popup: "all charts" is greyed with a single chart; the chosen command saves what it names.
TEST(ChartExportPng, ContextMenu) {
  for (const int mask : {0x01, 0x7F}) {
    SCOPED_TRACE(mask);
    Options o;
    o.seriesMask = mask;
    ExportView v(o);
    int chosen = 0;
    bool allEnabled = true;
    v.view.SetMenuChooser([&](QMenu& menu) {
      for (QAction* a : menu.actions())
        if (a->data().toInt() == 32864) allEnabled = a->isEnabled();
      return chosen;
    });
    v.view.SetSavePathChooser([&](const std::string& suffix, const std::string&) {
      EXPECT_EQ(suffix, "png");
      return v.Out(std::to_string(chosen) + ".png");
    });
    chosen = 32864;
    v.view.OnChartContextMenu(1078);
    EXPECT_EQ(allEnabled, mask != 0x01);
    EXPECT_EQ(fs::exists(v.Out("32864.png")), mask != 0x01);
    chosen = 32863;
    v.view.OnChartContextMenu(1078);
    QImage img(QString::fromStdString(v.Out("32863.png")));
    EXPECT_EQ(img.size(), v.view.Chart(kChartVoltage).size());
    chosen = 0;  // menu closed
    v.view.OnChartContextMenu(1078);
    EXPECT_EQ(Listing(v.out.path()).size(), mask == 0x01 ? 1u : 2u);
  }
}

// A report picture larger than the chart on screen is drawn whole, and the screen's chart keeps its state.
TEST(ChartExportPng, DrawChartToDCFillsTheRectangle) {
  ExportView v;
  CDOLVChartCtrl& ch = v.view.Chart(kChartVoltage);
  ch.setGeometry(0, 0, 400, 200);
  const QColor back = ch.GetBackColor();
  const bool legend = ch.GetLegend()->IsVisible();
  QImage img(1200, 800, QImage::Format_RGB32);
  img.fill(Qt::black);
  {
    QPainter p(&img);
    ASSERT_TRUE(v.view.DrawChartToDC(kChartVoltage, p, img.rect()));
    EXPECT_FALSE(v.view.DrawChartToDC(7, p, img.rect()));
  }
  const QRect rightBottom(600, 400, 600, 400);
  int black = 0, white = 0;
  for (int y = rightBottom.top(); y <= rightBottom.bottom(); ++y)
    for (int x = rightBottom.left(); x <= rightBottom.right(); ++x) {
      const QRgb c = img.pixel(x, y) & 0xFFFFFF;
      black += c == 0;
      white += c == 0xFFFFFF;
    }
  EXPECT_GT(white, rightBottom.width() * rightBottom.height() / 2);  // the white page background
  EXPECT_GT(DistinctColours(img, rightBottom), 3);                  // and chart content, not a copied blank
  EXPECT_EQ(ch.GetBackColor(), back);
  EXPECT_EQ(ch.GetLegend()->IsVisible(), legend);
  EXPECT_FALSE(ch.IsPrintMode());
  EXPECT_EQ(ch.size(), QSize(400, 200));
  // The bars are sized for the picture, then for the screen again.
  const std::vector<int> widths = BarWidths(v.view.Chart(kChartBars));
  ASSERT_FALSE(widths.empty());
  QPainter p(&img);
  ASSERT_TRUE(v.view.DrawChartToDC(kChartBars, p, QRect(0, 0, 300, 200)));
  EXPECT_EQ(BarWidths(v.view.Chart(kChartBars)), widths);
}

// ---- printing ------------------------------------------------------------------------------------------------

int PdfPages(const std::string& path) {
  const std::string info = Run("pdfinfo '" + path + "' 2>&1");
  const size_t at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

std::string PdfText(const std::string& path, int page) {
  const std::string p = std::to_string(page);
  return Run("pdftotext -f " + p + " -l " + p + " '" + path + "' - 2>&1");
}

ReportHeader CoverHeader() {
  ReportHeader h;
  h.custdate = kT0;
  h.custname = "Stadtwerke Nord";
  h.custroom = "B 12";
  h.technician = "A. Meyer";
  h.notes = "Cells 4 and 5 replaced after the test.";
  h.upsname = "UPS-7";
  h.upstype = "Online 60";
  h.dischcurr = 2.5;
  h.ratedload = 60;
  h.dischtime = 0.75;
  return h;
}

TEST(ChartExportPrint, CoverAndOnePagePerShownChart) {
  struct Case {
    int mask;
    bool landscape, titlePortrait, legend;
    std::vector<const char*> titles;  // a word of each chart page's title, in order
  } cases[] = {
      {0x0B, false, false, false, {"Voltage", "Temperature", "Resistor"}},
      {0x0B, true, true, true, {"Voltage", "Temperature", "Resistor"}},
      {0x44, true, false, false, {"Current", "Alternating Current"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    Options o;
    o.seriesMask = c.mask;
    o.header = CoverHeader();
    o.header.titleportrait = c.titlePortrait;
    o.header.showlegend = c.legend;
    ExportView v(o);
    const QRect voltageGeometry = v.view.Chart(kChartVoltage).geometry();
    const std::string pdf = v.Out("print.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    printer.setPageOrientation(c.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    ASSERT_TRUE(v.view.PrintDocument(printer));
    EXPECT_EQ(v.view.PrintOrientation(), c.landscape ? 2 : 1);
    EXPECT_TRUE(v.view.PrintList().empty());
    EXPECT_EQ(Listing(v.out.path()), std::vector<std::string>{"print.pdf"});
    ASSERT_EQ(PdfPages(pdf), int(c.titles.size()) + 1);
    const std::string cover = PdfText(pdf, 1);
    for (const char* text : {"Battery test", "Customer:", "Stadtwerke Nord", "04.03.2024", "B 12", "UPS-7",
                             "Online 60", "2.50 A", "60.00 kVA", "45.00 Min.", "A. Meyer", "replaced"})
      EXPECT_NE(cover.find(text), std::string::npos) << text << " in\n" << cover;
    for (size_t k = 0; k < c.titles.size(); ++k)
      EXPECT_NE(PdfText(pdf, int(k) + 2).find(c.titles[k]), std::string::npos) << c.titles[k];
    // The legend only when the print settings ask for it.
    EXPECT_EQ(PdfText(pdf, 2).find("Voltage string 1, module 1") != std::string::npos, c.legend && c.mask == 0x0B);
    // The screen's layout is back.
    EXPECT_EQ(v.view.Chart(kChartVoltage).geometry(), voltageGeometry);
  }
}

std::string TwoDecimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// The cover prints every figure in its own unit: the discharge time in minutes, never the capacity that the
// discharge end voltage chart works out as the rated load, the user's rated load as it was; a figure that nobody
// entered or worked out stays blank. The print settings dialog shows the same figures.
TEST(ChartExportPrint, CoverFiguresInTheirUnitsAndUnknownOnesBlank) {
  struct Case {
    const char* what;
    int mask;                             // 0x20: the bar chart works the figures out
    double current, hours, ratedLoad;     // in the header before the view reads it
    std::vector<std::string> shown, absent;
  } cases[] = {
      {"figures of 2 h 50 min entered before", 0x01, 60.17, 17.0 / 6, 0,
       {"60.17 A", "170.00 Min."}, {"kVA", "2.83 Min.", "170.48"}},
      {"nothing entered or worked out", 0x01, 0, 0, 0, {"Rated load:", "Discharge time:"},
       {"0.00", " A\n", "kVA", "Min."}},
      {"worked out by the bar chart", 0x21, 0, 0, 0, {"7.00 Min."}, {"kVA"}},
      {"worked out by the bar chart, the user's rated load kept", 0x21, 0, 0, 60, {"60.00 kVA", "7.00 Min."}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Options o;
    o.seriesMask = c.mask;
    o.header = CoverHeader();
    o.header.dischcurr = c.current;
    o.header.dischtime = c.hours;
    o.header.ratedload = c.ratedLoad;
    ExportView v(o);
    const ReportHeader& h = v.view.Header();
    std::vector<std::string> shown = c.shown;
    if (c.mask & 0x20) {
      // The period of the fixture is 7 minutes; the mean current is the chart's.
      EXPECT_NEAR(h.dischtime, 7.0 / 60, 1e-9);
      ASSERT_GT(h.dischcurr, 0);
      EXPECT_EQ(h.ratedload, c.ratedLoad);
      shown.push_back(TwoDecimals(h.dischcurr) + " A");
    }
    const std::string pdf = v.Out("cover.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    printer.setFromTo(1, 1);
    ASSERT_TRUE(v.view.PrintDocument(printer));
    const std::string cover = PdfText(pdf, 1);
    for (const std::string& text : shown) EXPECT_NE(cover.find(text), std::string::npos) << text << " in\n" << cover;
    for (const std::string& text : c.absent) EXPECT_EQ(cover.find(text), std::string::npos) << text << " in\n" << cover;

    // The dialog: minutes, and empty edits for figures nobody has.
    CDOLVPrintDlg dlg(h, true, true);
    auto edit = [&](int id) { return dlg.findChild<QLineEdit*>(ResName(id))->text().toStdString(); };
    EXPECT_EQ(edit(IDC_DISCHTIME).empty(), h.dischtime == 0);
    if (h.dischtime != 0) {
      EXPECT_NEAR(std::stod(edit(IDC_DISCHTIME)), h.dischtime * 60, 0.0001);
    }
    EXPECT_EQ(edit(IDC_RATEDLOAD), c.ratedLoad ? "60.0000" : "");
    EXPECT_EQ(edit(IDC_DISCHCURR).empty(), h.dischcurr == 0);
  }
}

// Long header texts are printed whole on the cover, inside the page: a customer name wider than its column
// goes on over more lines (a word longer than the column is broken), and notes longer than the room left are
// set smaller, never cut at the margin.
TEST(ChartExportPrint, LongCoverTextsStayWholeOnThePage) {
  struct Case {
    bool landscape, titlePortrait;
  } cases[] = {{false, false}, {true, false}, {true, true}};
  const std::string name = "Stadtwerke Nord Versorgungsgesellschaftsniederlassungsverwaltung mbH Rechenzentrum Zwei";
  std::string notes;
  for (int i = 1; i <= 15; ++i) notes += "Note" + std::to_string(i) + " cell checked and cleaned.\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.landscape) + std::to_string(c.titlePortrait));
    Options o;
    o.seriesMask = 0x01;
    o.header = CoverHeader();
    o.header.custname = name;
    o.header.notes = notes;
    o.header.titleportrait = c.titlePortrait;
    ExportView v(o);
    const std::string pdf = v.Out("cover.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    printer.setPageOrientation(c.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    ASSERT_TRUE(v.view.PrintDocument(printer));
    ASSERT_EQ(PdfPages(pdf), 2);
    const std::string cover = WithoutBlanks(PdfText(pdf, 1));
    EXPECT_NE(cover.find(WithoutBlanks(name)), std::string::npos) << cover;
    for (int i = 1; i <= 15; ++i) {
      const std::string line = "Note" + std::to_string(i) + "cellcheckedandcleaned.";
      EXPECT_NE(cover.find(line), std::string::npos) << line;
    }
    // The rows below the name moved down with it, so nothing overlaps.
    EXPECT_NE(cover.find("UPS-7"), std::string::npos);
    EXPECT_NE(cover.find("A.Meyer"), std::string::npos);
    const double pageW = c.landscape ? 842 : 595, pageH = c.landscape ? 595 : 842;
    const std::vector<PdfPage> pages = PdfWordBoxes(pdf);
    ASSERT_FALSE(pages.empty());
    const std::vector<PdfWord>& words = pages.front().words;
    ASSERT_GT(words.size(), 100u);
    for (const PdfWord& w : words) {
      EXPECT_GE(w.x0, 0) << w.text;
      EXPECT_GE(w.y0, 0) << w.text;
      EXPECT_LE(w.x1, pageW) << w.text;
      EXPECT_LE(w.y1, pageH) << w.text;
    }
  }
}

// The print command runs the printer set-up, then prints; a printout that cannot be written completely is
// reported and leaves no PDF behind.
TEST(ChartExportPrint, PrintCommandAndFailedOutput) {
  Options o;
  o.seriesMask = 0x23;  // voltage, temperature and the bars
  ExportView v(o);
  std::string target;
  std::vector<bool> previews;
  v.view.SetPrinterSetup([&](QPrinter& printer, bool preview) {
    previews.push_back(preview);
    if (target.empty()) return false;  // Cancel
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(target));
    return true;
  });
  EXPECT_TRUE(v.view.OnCommand(ID_FILE_PRINT));
  EXPECT_TRUE(Listing(v.out.path()).empty());
  target = v.Out("cmd.pdf");
  EXPECT_TRUE(v.view.OnCommand(ID_FILE_PRINT_PREVIEW));
  EXPECT_EQ(previews, (std::vector<bool>{false, true}));
  EXPECT_EQ(PdfPages(target), 4);
  EXPECT_TRUE(v.messages.empty());

  // Bar widths follow the screen again after the page.
  CDOLVChartCtrl& bars = v.view.Chart(kChartBars);
  const auto barWidths = [&bars] { return BarWidths(bars); };
  const std::vector<int> before = barWidths();
  ASSERT_FALSE(before.empty());
  target = v.Out("again.pdf");
  ASSERT_TRUE(v.view.OnCommand(ID_FILE_PRINT));
  EXPECT_EQ(barWidths(), before);

  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(v.Out("missing/x.pdf")));
  EXPECT_FALSE(v.view.PrintDocument(printer));
  ASSERT_EQ(v.messages.size(), 1u);
  EXPECT_EQ(v.messages[0], "The printout could not be written.");

  fs::remove(v.Out("cmd.pdf"));
  fs::remove(v.Out("again.pdf"));
  printer.setOutputFileName(QString::fromStdString(v.Out("full.pdf")));
  bool ok = true;
  {
    FileSizeLimit limit(8 * 1024);
    ok = v.view.PrintDocument(printer);
  }
  EXPECT_FALSE(ok);
  EXPECT_TRUE(Listing(v.out.path()).empty());
  EXPECT_EQ(v.messages.size(), 2u);
}

}  // namespace
