// The chart view: up to seven charts of the chosen log data (voltage, temperature, currents, resistance,
// equalising, discharge end bars) with zoom, pan, highlight and the discharge-end cursor.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QRect>

#include "app/navi_pane.h"
#include "app/view_base.h"
#include "chart/dolvchartctrl.h"
#include "views/chartseries.h"

class CChartSerie;
class QMenu;
class QPainter;
class QPrinter;

namespace dolv {

class CDOLVChartView : public CDOLVViewBase {
  Q_OBJECT
 public:
  static constexpr int kWindowId = 159;
  // Control ids of the charts by index (the bar chart has none of its own for notifications).
  static constexpr std::array<int, kChartCount> kControlIds = {1078, 1081, 1083, 1084, 1085, 1080, 11630};

  explicit CDOLVChartView(QWidget* parent = nullptr);
  ~CDOLVChartView() override;

  void SetDolvData(const CDolvDevice* device, CDolvDataVector* sets, CDolvSelection* selection) override;
  bool OnUserMessage(CUserMessageEvent& msg) override;
  bool OnCommand(int id) override;
  bool IsCommandEnabled(int id) const override;
  int CommandCheck(int id) const override;
  bool GetStatusHint(std::string& text) override;
  int ZoomLevelCount() const override { return m_zoomLevelCount; }

  // Sets series flag kind of the description and builds that chart when switched on, then aligns and lays out.
  void UpdateChart(int kind, bool on);
  bool FillVoltChart();
  bool FillTempChart();
  bool FillAmpChart();
  bool FillResistChart();
  bool FillBypassChart();
  bool FillACAmpChart();
  bool FillCurrentChart(bool ac);
  bool FillBarChart(int64_t endTime);
  void LayoutCharts();
  void ResizeBars(int width);
  void SetDrawEnabled(bool on);

  // Interaction.
  int ZoomRect(const ChartZoomRequest* request);
  int OnZoomIn(int level, const ChartZoomRequest* request);
  int OnZoomOut();
  int OnSetZoomLevel(int level);
  void ZoomToLevel(int k);
  int PanKey(int id, int key);
  int PanStop(int id);
  int OnCursorSet(int id, const ChartRect* rect);
  bool SelectSerie(int id, int index);
  int OnFixedScaling();
  int OnShowAllSeries(bool hide);
  int OnSetGapDetection(bool on);
  int OnRefreshBypassChart();
  // Nonzero when nothing is drawing or being built (the frame's close waits and retries meanwhile).
  int OnAbortDraw();
  void OnResetDischargeEndVoltage();
  void MoveCursor(int key);
  bool GetCursorTime(int64_t& time) const;

  CDOLVChartCtrl& Chart(int index) { return *m_charts[size_t(index)]; }
  const CDolvSelection& Selection() const { return m_sel; }
  bool IsBuilding() const { return m_building > 0; }
  bool IsZoomed() const { return m_zoomed; }
  bool IsFixedScaling() const { return m_fixedScaling; }
  int CurrentZoomLevel() const { return m_zoomLevel; }
  const DischargeFigures& LastDischargeFigures() const { return m_figures; }
  // Resistance trend serie of the k-th module serie (-1: none).
  int TrendSerieOf(int moduleSerie) const;

  // Settings and device configuration: from the application unless set here (tests, the report).
  void SetSettings(const ChartViewSettings& settings);
  void SetDeviceConfig(const ChartDeviceConfig& config);
  const ChartViewSettings& Settings() const { return m_settings; }
  // Status-bar progress; defaults to the main frame's, whose step pumps waiting events.
  void SetProgress(std::function<void(int)> range, std::function<void()> step);

  bool m_fixedScalingDefault = true;
  bool m_resetCursor = true;

  // Export and printing (views/chartexport.cpp).
  // The file dialog (default suffix without dot, filter) gives a path, empty on Cancel; the popup menu gives
  // the chosen command, 0 for none; the printer set-up (print dialog, or the preview when preview is set)
  // gives false on Cancel. Each defaults to its dialog; tests answer them without a window.
  using SavePathChooser = std::function<std::string(const std::string& suffix, const std::string& filter)>;
  using MenuChooser = std::function<int(QMenu& menu)>;
  using PrinterSetup = std::function<bool(QPrinter& printer, bool preview)>;
  void SetSavePathChooser(SavePathChooser chooser) { m_savePathChooser = std::move(chooser); }
  void SetMenuChooser(MenuChooser chooser) { m_menuChooser = std::move(chooser); }
  void SetPrinterSetup(PrinterSetup setup) { m_printerSetup = std::move(setup); }
  // CSV field separator: setting "delimiter" unless set here; never empty (";" stands in).
  void SetCsvDelimiter(const std::string& delimiter);
  std::string CsvDelimiter() const;

  // Writes the six CSV files of the shown period next to the chosen file (the dialog asks for it when no path is
  // given); true when all six were written. Failures are shown to the user.
  bool ExportCSV();
  bool ExportCSV(const std::string& path);
  // The period the charts show (a zoomed view exports only what is visible); false without a shown chart.
  bool GetExportPeriod(int64_t& from, int64_t& to) const;
  // One file: kind 1 voltage, 2 temperature, 3 equalising, 4 resistance, 5 DC current, 6 AC current. Each
  // value column is named with its unit as the chart's axis names it ("S1.M1.Temp [°F]"). False when it could
  // not be written completely; no partial file is left under the name.
  bool WriteCSVFiles(const std::string& path, int kind, int64_t from, int64_t to);
  // The file of a kind: folder and title of path, the kind's suffix ("_volt." ...), then path's extension.
  static std::string CsvFilePath(const std::string& path, int kind);

  // The PNG popup of a chart (right button).
  void OnChartContextMenu(int controlId);
  // One chart by control id, or the whole view as laid out. False when there is nothing to save or the file
  // could not be written (the user is told).
  bool SaveChartAsPNG(const std::string& path, int controlId, bool wholeView);
  // Pictures as the PNG export saves them (null when empty).
  QImage RenderChartImage(int index);
  QImage RenderViewImage();
  // Draws chart index into rect of the painter for a report or a page, on white, without legend unless the
  // printout asks for one; the screen's state is kept. dpi is the target's resolution.
  bool DrawChartToDC(int index, QPainter& painter, const QRect& rect, double dpi = 96.0);

  // Printing: the cover page, then one page per shown chart in index order.
  int OnPreparePrinting();  // fills the print list; returns the page count
  void OnBeginPrinting(const QPrinter& printer);
  void OnPrint(QPainter& painter, int page, const QRect& rect, double dpi);
  void OnEndPrinting();
  void PrintCoverPage(QPainter& painter, const QRect& rect, double dpi);
  // Prints every page to the printer; false (the user told) when the printer could not be written.
  bool PrintDocument(QPrinter& printer);
  // Commands print (57607) and print preview (57609).
  bool OnFilePrint(bool preview);
  int PrintOrientation() const { return m_printOrientation; }
  const std::vector<CDOLVChartCtrl*>& PrintList() const { return m_printList; }

  // The shown charts' least sizes in the layout's cells: where the window gives less, the page scrolls.
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct BuildScope;
  void ReadSettingsAndConfig();
  void BeginChart(int c, int items, unsigned titleId, int titleKind, const std::string& unit);
  // The unit of a chart's values in the chosen units (ChartUnitText).
  std::string ChartUnit(int chart) const;
  void EndChart(int c, const ChartDataRange& range, bool fixed, bool moduleChart);
  bool IsSelected(int kind, int module) const;
  // One module's points as gathered for a block: the points its serie takes, made on the gathering threads.
  struct BlockEntry {
    ChartDataRange mine;    // the range of the module's points
    size_t total = 0;       // the module's points before fast drawing's choice
    bool prepared = false;  // points made, for the fast drawing setting fast and (when on) for frame
    bool fast = false;
    FastDrawFrame frame;
    ChartPointSet points;
    SeriesPoints pts;  // a module not every row holds: its points, added the plain way
  };
  BlockEntry TakePoints(int c, int kind, int module, int end, const ChartDataRange& range);
  // Fast drawing's frame for chart c with the range of the series added so far.
  FastDrawFrame FastFrame(int c, const ChartDataRange& range);
  CChartSerie* AddModuleSerie(int c, int kind, int module, int end, int colourIndex, const std::string& name,
                              const std::string& unit, ChartDataRange& range, const char* tag);
  void AddLimitLine(CDOLVChartCtrl& ch, double from, double to, double value, const QColor& colour, unsigned label);
  void AddLimitLines(CDOLVChartCtrl& ch, unsigned l1, unsigned l2, unsigned l3, unsigned l4);
  void AddMarkerSerie(int64_t endTime);
  void MoveMarker(int64_t endTime);
  void SendFigures(const DischargeFigures& figures);
  void StepProgress();
  void SetProgressRange(int n);
  int IndexFromId(int id) const;
  int FirstBuiltChart() const;
  void HoldRefresh();
  void ReleaseRefresh();
  void RetitleAllCharts();
  void RetitleChart(CDOLVChartCtrl& ch);
  void ZoomAtPointAll(const QPoint& point, bool in, int index);
  void ZoomRectToPos(const ChartRect& rect, int index);
  ModuleLabelContext LabelContext() const;
  SampleValueRules ValueRules(int kind) const;
  int ModuleCount() const { return m_sel.GetCurSet() ? m_sel.GetCurSet()->Header().modules : 0; }
  bool RunOrDefer(std::function<void()> action);
  void DeferSafe(std::function<void()> action);
  void ConnectChart(int index);

  std::array<std::unique_ptr<CDOLVChartCtrl>, kChartCount> m_charts;
  CDolvSelection m_sel;
  ChartViewSettings m_settings;
  ChartDeviceConfig m_config;
  bool m_settingsOverride = false;
  bool m_configOverride = false;
  bool m_drawEnabled = true;
  bool m_zoomed = false;
  bool m_panned = false;
  bool m_fixedScaling = true;
  bool m_allHidden = false;
  int m_zoomAxisMode = 2;
  int m_zoomLevelCount = 1;
  int m_zoomLevel = 0;
  int64_t m_cursorTime = 0;
  int m_building = 0;
  RowWindow m_rows;          // rows of the window, made once per build
  bool m_rowsMade = false;
  const RowWindow& Rows();
  std::vector<BlockEntry> m_block;  // points of the next selected modules, computed together
  std::vector<int> m_blockModules;
  int m_blockKind = 0;
  std::vector<int> m_trendOfSerie;  // resistance chart: module serie index -> trend serie index
  DischargeFigures m_figures;
  std::function<void(int)> m_progressRange;
  std::function<void()> m_progressStep;

  // Export and printing.
  // -1 for a command that is not export or print, else whether it is enabled.
  int OutputCommandState(int id) const;
  bool OnOutputCommand(int id);
  std::string ChooseSavePath(const std::string& suffix, const std::string& filter);
  std::vector<CDOLVChartCtrl*> m_printList;
  int16_t m_printOrientation = 1;  // 1 portrait, 2 landscape
  std::string m_delimiter;
  bool m_delimiterOverride = false;
  SavePathChooser m_savePathChooser;
  MenuChooser m_menuChooser;
  PrinterSetup m_printerSetup;
};

// Registers the chart view (159) and the advanced page (162) with the frame's view factory; the application
// calls it once before the frame makes its pages.
void RegisterChartViews();

}  // namespace dolv
