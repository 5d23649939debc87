// The report's chart images: a chart view of the report's own (the user's charts are not touched) builds each
// chart the report form shows, and the chart control draws it into a 1200 x 800 picture in the run folder with
// texts sized for the picture's print size.
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cmath>
#include <future>

#include "app/dolv_app.h"
#include "logdata/temperatureUnit.h"
#include "chart/chartaxis.h"
#include "chart/chartaxislabel.h"
#include "chart/chartlegend.h"
#include "chart/charttitle.h"
#include "support/path.h"
#include "support/xdbg.h"
#include "views/chartenvelope.h"
#include "views/chartseries.h"
#include "views/chartview.h"
#include "views/renderer/report_layout.h"
#include "views/reportview.h"

namespace dolv {

namespace {

// Tenths of a point at the chart's 96 logical pixels per inch that print as pt points at the picture's print width.
int PrintedTenths(double pt) {
  const double pixelsPerPoint = kReportChartWidthPx / (kReportChartWidthMm / 25.4 * 72.0);
  return int(std::lround(pt * pixelsPerPoint * 72.0 / kChartLogicalDpi * 10.0));
}

// Axis labels at 8.5 pt on paper, the title at 10 pt.
const int kAxisTenths = PrintedTenths(8.5);
const int kTitleTenths = PrintedTenths(10.0);

// The settings the report's charts are built with: the user's, but recording gaps are not suppressed and every
// point is kept (a long period comes reduced already).
ChartViewSettings ReportChartSettings() {
  ChartViewSettings s;
  if (const CDOLVViewApp* app = GetDolvApp()) {
    s.temperatureUnit = app->Settings.TemperatureUnit;
    s.scaleEqualising = app->Settings.ScaleEqualising != 0;
    s.moduleTooltips = app->Settings.ModuleTooltips != 0;
  }
  s.fastDraw = false;
  s.gapEnabled = false;
  return s;
}

// A chart as the report prints it: white, without legend, texts for the print size, lines as on screen (at the
// picture's 190 pixels per inch a one-pixel line is a clear 0.13 mm on paper).
void PrepareForPicture(CDOLVChartCtrl& ch) {
  ch.SetPrintMode(false);
  ch.SetBackColor(Qt::white);
  ch.GetLegend()->SetVisible(false);
  for (int a = 0; a < 4; ++a) {
    CChartAxis* axis = ch.GetAxis(a);
    axis->SetFont(kAxisTenths, QStringLiteral("Arial"));
    axis->GetLabel()->SetFont(kAxisTenths, QStringLiteral("Arial"));
  }
  ch.GetTitle()->SetFont(kTitleTenths, QStringLiteral("Arial"));
}

}  // namespace

std::vector<ReportChartImage> ReportChartPlan(bool discharge, int stringIndex, int strings) {
  std::vector<ReportChartImage> plan;
  if (!discharge) {
    plan.push_back({"volt.png", "volt", kChartVoltage, stringIndex});
    plan.push_back({"temp.png", "temp", kChartTemperature, stringIndex});
    plan.push_back({"ri.png", "resist", kChartResistance, stringIndex});
    return plan;
  }
  const auto perString = [&plan](int s) {
    const std::string n = std::to_string(s + 1);
    plan.push_back({"volt" + n + ".png", "volt" + n, kChartVoltage, s});
    plan.push_back({"disch" + n + ".png", "disch" + n, kChartBars, s});
  };
  if (stringIndex < 0) {
    plan.push_back({"voltall.png", "voltall", kChartVoltage, -1});
    plan.push_back({"dischall.png", "dischall", kChartBars, -1});
    for (int s = 0; s < strings; ++s) perString(s);
    plan.push_back({"temp.png", "temp", kChartTemperature, -1});
  } else {
    perString(stringIndex);
    plan.push_back({"temp.png", "temp", kChartTemperature, stringIndex});
  }
  return plan;
}

bool CStatistik::NeedsChartEnvelope() const {
  const CDolvData* set = m_report.GetCurSet();
  // Only long periods: the discharge form's bars are read from the rows of the discharge's end.
  return set && m_report.mode != 2 &&
         CountRowsInPeriod(*set, m_report.rangeStart, m_report.rangeEnd, m_report.showOldData != 0) >
             size_t(4 * kReportChartWidthPx);
}

std::unique_ptr<CDolvData> CStatistik::MakeReportChartEnvelope() const {
  const CDolvData* set = m_report.GetCurSet();
  if (!set) return nullptr;
  EnvelopeRequest request;
  request.start = m_report.rangeStart;
  request.end = m_report.rangeEnd;
  request.showOldData = m_report.showOldData != 0;
  request.columns = kReportChartWidthPx;
  request.fahrenheit = ReadingsInFahrenheit(set->Header());
  request.cancel = &m_cancel;
  return MakeChartEnvelope(*set, request);
}

bool CStatistik::BuildCharts(Json::Value& charts, const std::string& folder, const CDolvData* envelope) {
  charts = Json::Value(Json::arrayValue);
  const CDolvData* set = m_report.GetCurSet();
  if (!set) return true;
  const bool discharge = m_report.mode == 2;
  const std::vector<ReportChartImage> plan = ReportChartPlan(discharge, m_report.stringIndex, set->Header().strings);
  ReportStep(0, int(plan.size()) + 1);

  // A long period is charted from the rows its pictures can show: a year of a large installation would
  // otherwise take minutes to draw and hundreds of megabytes of points.
  CDolvSelection sel = m_report;
  std::unique_ptr<CDolvData> own;
  if (!envelope && NeedsChartEnvelope()) {
    if (!RunBeside([&] { own = MakeReportChartEnvelope(); })) return false;
    envelope = own.get();
  }
  if (envelope) sel.curSet = const_cast<CDolvData*>(envelope);
  ReportStep(1, int(plan.size()) + 1);

  CDOLVChartView view;
  QObject quiet;  // the report's charts tell the main window nothing (discharge figures, zoom levels)
  view.SetFrameTarget(&quiet);
  view.SetSettings(ReportChartSettings());
  view.SetProgress([](int) {}, [this] { ReportPump(); });
  view.SetDrawEnabled(false);
  view.resize(kReportChartWidthPx, kReportChartHeightPx);
  // The discharge form's charts go together (the voltages mark where the bars are read); the normal form's are
  // built one at a time, so that only one chart's points are held at once.
  const auto flags = [&sel, discharge](int chart) {
    for (int i = 0; i < kChartCount; ++i) sel.SetSeriesFlag(i, 0);
    if (!discharge) {
      sel.SetSeriesFlag(chart, 1);
      return;
    }
    sel.SetSeriesFlag(kChartVoltage, 1);
    sel.SetSeriesFlag(kChartTemperature, 1);
    sel.SetSeriesFlag(kChartBars, 1);
  };

  QImage image(kReportChartWidthPx, kReportChartHeightPx, QImage::Format_RGB32);
  if (image.isNull()) return true;
  // Each picture is written to its file beside the drawing of the next; all are waited for, also when the run
  // is cancelled meanwhile, before the run folder may go.
  std::vector<std::future<bool>> saved;
  const auto wait = [&saved] {
    std::vector<bool> ok;
    for (auto& f : saved) ok.push_back(f.get());
    saved.clear();
    return ok;
  };
  bool first = true;
  int done = 1;
  for (const ReportChartImage& im : plan) {
    if (first || im.stringIndex != sel.stringIndex || !discharge) {
      sel.stringIndex = im.stringIndex;
      flags(im.chart);
      view.SetDolvData(&m_device, nullptr, &sel);
      first = false;
    }
    if (m_cancel) break;
    CDOLVChartCtrl& ch = view.Chart(im.chart);
    PrepareForPicture(ch);
    if (im.chart == kChartBars) view.ResizeBars(kReportChartWidthPx);
    image.fill(Qt::white);
    {
      QPainter painter(&image);
      ch.DrawOnDC(painter, image.rect(), false, kChartLogicalDpi);
    }
    // Drawn in 32 bits (Qt fills those fast), saved in 24. Fast compression: the pictures live only until the
    // renderer has read them.
    saved.push_back(std::async(std::launch::async, [picture = image.convertToFormat(QImage::Format_RGB888),
                                                    path = QString::fromStdString(qstd::PathJoin(folder, im.file))] {
      return picture.save(path, "PNG", 80);
    }));
    if (!discharge) ch.RemoveAllSeries();
    ReportStep(++done, int(plan.size()) + 1);
    if (!ReportPump()) break;
  }
  const std::vector<bool> ok = wait();
  if (m_cancel) return false;
  for (size_t i = 0; i < ok.size(); ++i) {
    const std::string path = qstd::PathJoin(folder, plan[i].file);
    if (!ok[i]) {
      XDbgInfo("chart %d not saved to %s\n", plan[i].chart, path.c_str());
      continue;
    }
    Json::Value entry(Json::objectValue);
    entry["name"] = plan[i].name;
    entry["val"] = path;
    charts.append(entry);
  }
  return true;
}

}  // namespace dolv
