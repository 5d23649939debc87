// The report's chart images: the chart view draws each chart the report form shows into a 1200 x 800 picture
// in the run folder, and is given back its own state afterwards.
#include <QImage>
#include <QPainter>

#include "app/dolv_app.h"
#include "app/main_frame.h"
#include "support/path.h"
#include "support/xdbg.h"
#include "views/chartseries.h"
#include "views/chartview.h"
#include "views/reportview.h"

namespace dolv {

namespace {

constexpr int kImageWidth = 1200;
constexpr int kImageHeight = 800;
// The series the report draws and gives back: voltage, temperature, resistance, end values.
constexpr int kReportSeries[] = {kChartVoltage, kChartTemperature, kChartResistance, kChartBars};

// While the images are drawn: the chart view draws nothing on screen, keeps its cursor and scaling, and the
// charts show recording gaps. Everything is given back however the drawing ends.
class ChartViewForReport {
 public:
  explicit ChartViewForReport(CDOLVChartView& chart) : m_chart(chart), m_device(chart.Device()) {
    m_saved = chart.Selection();
    m_app = GetDolvApp();
    if (m_app) {
      m_gap = m_app->Settings.GapEnabled;
      m_app->Settings.GapEnabled = 0;
    }
    m_fixedScalingDefault = m_chart.m_fixedScalingDefault;
    m_resetCursor = m_chart.m_resetCursor;
    m_chart.SetDrawEnabled(false);
    m_chart.m_fixedScalingDefault = false;
    m_chart.m_resetCursor = false;
  }
  ~ChartViewForReport() {
    if (m_app) m_app->Settings.GapEnabled = m_gap;
    // The charts the user looked at come back as they were, with the user's period, strings and series.
    if (m_saved.GetCurSet()) m_chart.SetDolvData(&m_device, nullptr, &m_saved);
    m_chart.m_fixedScalingDefault = m_fixedScalingDefault;
    m_chart.m_resetCursor = m_resetCursor;
    m_chart.SetDrawEnabled(true);
  }
  ChartViewForReport(const ChartViewForReport&) = delete;
  ChartViewForReport& operator=(const ChartViewForReport&) = delete;

 private:
  CDOLVChartView& m_chart;
  const CDolvDevice m_device;
  CDolvSelection m_saved;
  CDOLVViewApp* m_app = nullptr;
  int32_t m_gap = 0;
  bool m_fixedScalingDefault = true, m_resetCursor = true;
};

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

CDOLVChartView* CStatistik::ReportChartView() const {
  CDOLVViewApp* app = GetDolvApp();
  CMainFrame* frame = app ? app->MainFrame() : nullptr;
  return frame ? qobject_cast<CDOLVChartView*>(frame->FindView(CDOLVChartView::kWindowId)) : nullptr;
}

void CStatistik::BuildCharts(Json::Value& charts, const std::string& folder) {
  charts = Json::Value(Json::arrayValue);
  CDOLVChartView* chart = ReportChartView();
  const CDolvData* set = m_report.GetCurSet();
  if (!chart || !set) return;

  const bool discharge = m_report.mode == 2;
  int32_t flags[kChartCount] = {};
  for (int i : kReportSeries) flags[i] = m_report.GetSeriesFlag(i);
  const int32_t stringIndex = m_report.stringIndex;
  {
    ChartViewForReport scope(*chart);
    m_report.SetSeriesFlag(kChartVoltage, 1);
    m_report.SetSeriesFlag(kChartTemperature, 1);
    m_report.SetSeriesFlag(discharge ? kChartBars : kChartResistance, 1);

    QImage image(kImageWidth, kImageHeight, QImage::Format_RGB888);
    if (!image.isNull()) {
      bool first = true;
      for (const ReportChartImage& im : ReportChartPlan(discharge, stringIndex, set->Header().strings)) {
        if (first || im.stringIndex != m_report.stringIndex) {
          m_report.stringIndex = im.stringIndex;
          chart->SetDolvData(&m_device, nullptr, &m_report);
          first = false;
        }
        const std::string path = qstd::PathJoin(folder, im.file);
        if (!SaveChartPNG(*chart, image, im.chart, path)) {
          XDbgInfo("chart %d not saved to %s\n", im.chart, path.c_str());
          continue;
        }
        Json::Value entry(Json::objectValue);
        entry["name"] = im.name;
        entry["val"] = path;
        charts.append(entry);
      }
    }
  }
  m_report.stringIndex = stringIndex;
  for (int i : kReportSeries) m_report.SetSeriesFlag(i, flags[i]);
}

bool CStatistik::SaveChartPNG(CDOLVChartView& chart, QImage& image, int index, const std::string& path) {
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    if (!chart.DrawChartToDC(index, painter, image.rect())) return false;
  }
  return image.save(QString::fromStdString(path), "PNG");
}

}  // namespace dolv
