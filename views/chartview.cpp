// The chart view: feeds the seven chart controls from the series model and answers the frame's chart messages.
#include "views/chartview.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QProgressBar>
#include <QResizeEvent>
#include <QShortcut>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "app/app_helpers.h"
#include "app/busy_guard.h"
#include "app/device_config.h"
#include "app/dolv_app.h"
#include "app/find_module_dialog.h"
#include "app/main_frame.h"
#include "app/string_table.h"
#include "app/user_messages.h"
#include "chart/chartaxis.h"
#include "chart/chartbarserie.h"
#include "chart/chartgrid.h"
#include "chart/chartlegend.h"
#include "chart/chartlineserie.h"
#include "chart/charttitle.h"
#include "res/resource_ids.h"
#include "support/xdbg.h"
#include "views/advancedview.h"

namespace dolv {

namespace {

// Reads the bytes as UTF-8, so text passed through here must be UTF-8 for accents and units to
// come out right.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Row times are integer seconds while the chart axes work in OLE dates, so times pass through here
// before they reach an axis or a point. The result stays 0 if RowOleDate leaves d untouched.
double Ole(int64_t t) {
  double d = 0;
  RowOleDate(t, d);
  return d;
}

// Measured on the steady clock, so a change of the system time cannot make a logged duration
// negative.
int64_t MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

// Red marks the fixed limits and the discharge end marker, orange the second, warning limits.
const QColor kRed(255, 0, 0);
const QColor kOrange(255, 150, 0);

}  // namespace

// Marks a build: the busy guard holds back closes, new selections and chart switches until it ends, so nothing
// pumped by a progress step can free the series being built.
struct CDOLVChartView::BuildScope {
  // Scopes nest: SetDolvData and UpdateChart open one around Fill methods that open their own.
  // Only the step from 0 to 1 resets the row cache, so every chart filled under one outer scope
  // shares a single reading of the rows.
  explicit BuildScope(CDOLVChartView* v) : view(v) {
    if (view->m_building++ == 0) {
      view->m_rowsMade = false;  // each outermost build reads the rows afresh
      view->m_blockModules.clear();
    }
  }
  // The body runs before the members are destroyed. The cached rows and points are therefore
  // dropped while the guard is still held, and m_building is back at zero by the time the guard
  // goes, so a request let through then finds no build in progress.
  ~BuildScope() {
    if (--view->m_building == 0) {
      view->m_rows = RowWindow();
      view->m_rowsMade = false;
      view->m_block.clear();
      view->m_blockModules.clear();
    }
  }
  // Must stay above the guard: members are destroyed in reverse order of declaration, and the
  // destructor body needs the view first.
  CDOLVChartView* view;
  CBusyGuard guard;
};

// Creates the chart controls hidden and empty. They get their series from SetDolvData or
// UpdateChart, which also decide which of them are shown.
CDOLVChartView::CDOLVChartView(QWidget* parent) : CDOLVViewBase(kWindowId, parent) {
  // The shown charts line their plot areas up, so that one time lies at one x in every chart.
  auto group = std::make_shared<CChartCtrl::AlignGroup>();
  // The loop index is the chart's number everywhere in this class: it selects the control id, the
  // serie flag in the selection and the place in m_charts.
  for (int i = 0; i < kChartCount; ++i) {
    m_charts[size_t(i)] = std::make_unique<CDOLVChartCtrl>(i, this);
    CDOLVChartCtrl& ch = *m_charts[size_t(i)];
    ch.SetDlgCtrlID(kControlIds[size_t(i)]);
    ch.SetAlignGroup(group);
    // A printed legend too long for its page ends in a line saying how many entries it leaves out.
    ch.GetLegend()->SetMoreText([](int count) { return Q(FormatString(IDS_LEGEND_MORE, std::to_string(count))); });
    ch.hide();
    ConnectChart(i);
  }
  // The cursor keys are the Pan commands while the focus is on this page (a chart or the page itself); bound
  // here rather than to the frame's menu so that lists, edits and the menu bar elsewhere keep their keys.
  for (auto [key, command] : {std::pair{Qt::Key_Up, ID_PAN_UP}, {Qt::Key_Down, ID_PAN_DOWN},
                              {Qt::Key_Left, ID_PAN_LEFT}, {Qt::Key_Right, ID_PAN_RIGHT}}) {
    // The view is the parent and so owns the shortcut. The command is captured by value because
    // the loop variable is gone when the key is pressed.
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this, command] { OnCommand(command); });
  }
  // A static call, so the text is set for the serie class and not for one chart.
  CChartSerie::SetNoCommunicationText(Q(ChartText(IDS_NO_COMMUNICATION)));
}

// Empties the charts while the other members of the view still exist, before m_charts itself is
// destroyed.
CDOLVChartView::~CDOLVChartView() {
  for (auto& ch : m_charts) ch->RemoveAllSeries();
}

// Zoom and context menu requests go to the frame when there is one, which can answer through
// OnUserMessage, and are handled directly otherwise. The remaining signals are handled here in
// both cases.
void CDOLVChartView::ConnectChart(int index) {
  CDOLVChartCtrl* ch = m_charts[size_t(index)].get();
  connect(ch, &CChartCtrl::ChartZoomRect, this, [this](const ChartZoomRequest& r) {
    QObject* frame = FrameTarget();
    // The message carries the address of the signal's argument, which is valid just for this call.
    // A receiver has to finish with it before returning and must not keep the pointer.
    if (frame) SendUserMessage(frame, WM_CHART_ZOOMRECT, 0, reinterpret_cast<intptr_t>(&r));
    else ZoomRect(&r);
  });
  connect(ch, &CChartCtrl::ChartZoomIn, this, [this](const ChartZoomRequest& r) {
    QObject* frame = FrameTarget();
    if (frame) {
      SendUserMessage(frame, WM_CHART_ZOOMIN, 0, reinterpret_cast<intptr_t>(&r));
    } else {
      // Key codes 109 and 189 zoom out, any other value zooms in; OnZoomIn applies the same test.
      // From level 2 this asks for level 1 or 3, and zooming out at level 0 stays at 0.
      const bool out = r.key == 109 || r.key == 189;
      OnZoomIn(out ? std::max(m_zoomLevel - 1, 0) : m_zoomLevel + 1, &r);
    }
  });
  connect(ch, &CChartCtrl::ChartPanStop, this, [this](int id, const QRect&) { PanStop(id); });
  connect(ch, &CChartCtrl::ChartCursorSet, this, [this](int id, const ChartRect& r) { OnCursorSet(id, &r); });
  // The highlight can change in four charts at once, so the refresh is held over the whole change.
  connect(ch, &CChartCtrl::ChartSerieClick, this, [this](int id, int index) {
    HoldRefresh();
    SelectSerie(id, index);
    ReleaseRefresh();
  });
  connect(ch, &CChartCtrl::ChartRButtonUp, this, [this](int id) {
    if (FrameTarget()) SendToFrame(WM_CHART_RBUTTONUP, uintptr_t(id), 0);
    else OnChartContextMenu(id);
  });
  connect(ch, &CChartCtrl::ChartEscapeKeyUp, this, [this](int) {
    XDbgInfo("ESCAPE\n");
    // Escape does nothing unless a zoom or a pan is in force, so it does not reset the axis mode
    // or the frame's slider needlessly.
    if (m_zoomed || m_panned) OnZoomOut();
  });
}

// From here on ReadSettingsAndConfig leaves m_settings alone, so the given values outlast a later
// SetDolvData. The device configuration has a separate flag and is still read from the
// application.
void CDOLVChartView::SetSettings(const ChartViewSettings& settings) {
  m_settings = settings;
  m_settingsOverride = true;
}

// Replaces the configuration as a whole and stops ReadSettingsAndConfig from reading the device's
// files again, whichever device is set later.
void CDOLVChartView::SetDeviceConfig(const ChartDeviceConfig& config) {
  m_config = config;
  m_configOverride = true;
}

// Either function may be empty: the range and the step are tested separately, and an empty one
// falls back to the main frame's progress bar.
void CDOLVChartView::SetProgress(std::function<void(int)> range, std::function<void()> step) {
  m_progressRange = std::move(range);
  m_progressStep = std::move(step);
}

// A count of zero or more starts a run of that many steps, a negative one ends it. BeginChart
// passes the number of items and EndChart passes -1; an installed range function receives both
// values as they are.
void CDOLVChartView::SetProgressRange(int n) {
  if (m_progressRange) {
    m_progressRange(n);
  } else if (CDOLVViewApp* app = GetDolvApp(); app && app->MainFrame()) {
    CMainFrame* frame = app->MainFrame();
    if (n >= 0) {
      frame->SetProgressRange(n);
    } else {
      // The frame has no public end of progress: an empty range stops the steps, and the bar is put away.
      frame->SetProgressRange(0);
      if (frame->ProgressBar()) frame->ProgressBar()->hide();
    }
  }
}

void CDOLVChartView::StepProgress() {
  if (m_progressStep) {
    m_progressStep();
  } else if (CDOLVViewApp* app = GetDolvApp(); app && app->MainFrame()) {
    app->MainFrame()->StepProgress();
  }
}

// The action may run long after the caller has returned, so it must own what it captures. Locals
// captured by reference would be gone.
void CDOLVChartView::DeferSafe(std::function<void()> action) {
  // The view may be gone by the time a held-back request runs.
  QPointer<CDOLVChartView> self(this);
  // QPointer turns null when the view is destroyed, and the action is then dropped without being
  // called.
  CBusyGuard::Defer([self, action = std::move(action)] {
    if (self) action();
  });
}

// Returns true if the action ran before the return and false if it was put off. The callers in
// OnUserMessage turn false into a result of 0. The guard is tested as well as m_building because
// it may be held by something other than a chart build.
bool CDOLVChartView::RunOrDefer(std::function<void()> action) {
  if (m_building > 0 || CBusyGuard::Active()) {
    DeferSafe(std::move(action));
    return false;
  }
  action();
  return true;
}

// Depends on m_device and m_sel, so SetDolvData calls it after both have been set for the new
// device. Settings and device configuration are overridden independently: with one given from
// outside, the other is still read.
void CDOLVChartView::ReadSettingsAndConfig() {
  CDOLVViewApp* app = GetDolvApp();
  if (!m_settingsOverride && app) {
    const AppSettings& s = app->Settings;
    m_settings.fastDraw = s.FastDraw != 0;
    m_settings.gapEnabled = s.GapEnabled != 0;
    m_settings.gapMinutes = s.GapMinutes;
    m_settings.temperatureUnit = s.TemperatureUnit;
    m_settings.scaleEqualising = s.ScaleEqualising != 0;
    m_settings.moduleTooltips = s.ModuleTooltips != 0;
    m_settings.colsRows = s.ColsRows != 0;
  }
  // Without an application or its context the configuration stays as it was, since there is
  // nothing to read it from.
  if (m_configOverride || !app || !app->Context) return;
  const std::string& folder = m_device.dst;
  // Collected in a fresh local and assigned as a whole at the end, so that no field of the
  // previous device's configuration survives for the new one.
  ChartDeviceConfig c;
  ReadDeviceUserConfig(app->Context, folder, &c.user);
  ModuleConfigSettings ms;
  ms.temperatureUnit = app->Settings.TemperatureUnit;
  ms.warnPercentLow = app->Settings.WarnPercentLow;
  ms.warnPercentHigh = app->Settings.WarnPercentHigh;
  const uint32_t type = m_sel.GetCurSet() ? m_sel.GetCurSet()->Header().moduleType : 0;
  ReadDeviceModuleConfig(app->Context, ms, type, folder, &c.module);
  ReadDeviceViewConfig(app->Context, folder, &c.view);
  localeCONFIG loc{};
  // The return value is kept apart from the metric flag, so that a device without a known locale
  // can be told from one that is not metric. The struct starts zeroed, which makes metric false if
  // nothing is filled in.
  c.metricKnown = ReadDeviceLocaleConfig(app->Context, folder, &loc);
  c.metric = loc.metricSystem != 0;
  m_config = c;
}

// Takes over a new selection and rebuilds its charts from nothing. A selection without a current
// set is refused before anything changes, so the charts keep showing what they had.
void CDOLVChartView::SetDolvData(const CDolvDevice* device, CDolvDataVector* sets, CDolvSelection* selection) {
  if (m_building > 0) {
    // A new selection while a chart is being built waits for the build to end (the frame owns its arguments).
    DeferSafe([this, device, sets, selection] { SetDolvData(device, sets, selection); });
    return;
  }
  if (!selection || !selection->GetCurSet()) {
    XDbgInfo("no viewDesc.GetCurSet()\n");
    return;
  }
  CDOLVViewBase::SetDolvData(device, sets, selection);
  // The selection is copied because the view changes its serie flags in UpdateChart, while the
  // caller's object stays as it is.
  m_sel = *selection;
  ReadSettingsAndConfig();
  for (int i = 0; i < kChartCount; ++i) {
    // The Fill methods return at once for a chart marked built, so the mark has to go for the new
    // rows to be read. This covers charts that are not selected too; they are filled when
    // UpdateChart switches them on.
    Chart(i).m_bBuilt = false;
    Chart(i).m_iKind = i;
  }
  m_zoomLevelCount = 1;
  m_zoomLevel = 0;
  m_allHidden = false;
  if (m_fixedScalingDefault) m_fixedScaling = true;
  if (m_resetCursor) m_cursorTime = 0;
  m_zoomed = m_panned = false;
  // Axis mode 0 zooms the time axis, 1 the value axis and 2 both.
  m_zoomAxisMode = 2;

  const auto t0 = std::chrono::steady_clock::now();
  {
    // One outer scope over all the fills lets them share the row window, and it keeps the guard
    // held between two charts as well.
    BuildScope scope(this);
    // The voltage chart has to be filled before the bar chart: FillBarChart ends by moving the
    // discharge end marker, which FillVoltChart adds.
    if (m_sel.GetSeriesFlag(kChartVoltage)) FillVoltChart();
    if (m_sel.GetSeriesFlag(kChartResistance)) FillResistChart();
    if (m_sel.GetSeriesFlag(kChartTemperature)) FillTempChart();
    if (m_sel.GetSeriesFlag(kChartBars)) FillBarChart(0);
    if (m_sel.GetSeriesFlag(kChartCurrent)) FillAmpChart();
    if (m_sel.GetSeriesFlag(kChartACCurrent)) FillACAmpChart();
    if (m_sel.GetSeriesFlag(kChartEqualising)) FillBypassChart();
  }
  XDbgInfo("SetDolvData took %d ms\n", int(MsSince(t0)));
  // With drawing off the charts are built but neither laid out nor shown; SetDrawEnabled makes up
  // for it when drawing is switched on.
  if (m_drawEnabled) {
    LayoutCharts();
    for (int i = 0; i < kChartCount; ++i) Chart(i).ShowChart(m_sel.GetSeriesFlag(i) != 0);
  }
}

// Reads the window on first use and keeps it until the outermost build ends, so the reference must
// not be held beyond that. Without a current set the result is an empty window, and the next call
// tries again.
const RowWindow& CDOLVChartView::Rows() {
  if (!m_rowsMade && m_sel.GetCurSet()) {
    m_rows = RowWindow::Make(*m_sel.GetCurSet(), m_sel);
    m_rowsMade = true;
  }
  return m_rows;
}

// The modules per string come from the whole set (-1), not from the string being shown, because
// labels number modules within the complete battery. The value is at least 1 even for a set whose
// layout gives none.
ModuleLabelContext CDOLVChartView::LabelContext() const {
  ModuleLabelContext c;
  c.moduleTooltips = m_settings.moduleTooltips;
  c.hasSet = m_sel.GetCurSet() != nullptr;
  if (c.hasSet) c.perString = std::max(1, GetModuleRange(m_sel.GetCurSet()->Header(), -1).perString);
  c.viewConfig = m_config.view;
  c.jars = m_config.user.jars;
  c.stringIndex = m_sel.stringIndex;
  return c;
}

// Two Fahrenheit flags are needed: one says how temperatures are to be shown, the other how the
// set's readings are stored. The first is set for the temperature kind alone, so other kinds are
// not converted by it.
SampleValueRules CDOLVChartView::ValueRules(int kind) const {
  SampleValueRules r;
  r.fahrenheit = kind == kKindTemperature && TemperaturesInFahrenheit(m_settings.temperatureUnit, m_config);
  r.readingsFahrenheit = m_sel.GetCurSet() && ReadingsInFahrenheit(m_sel.GetCurSet()->Header());
  r.scaleEqualising = m_settings.scaleEqualising;
  r.moduleType = m_sel.GetCurSet() ? m_sel.GetCurSet()->Header().moduleType : 0;
  r.capacity = m_config.user.battCapacity;
  return r;
}

std::string CDOLVChartView::ChartUnit(int chart) const {
  return ChartUnitText(chart, m_settings.temperatureUnit, m_config);
}

// Opens a build and must be matched by EndChart, or by the closing steps of FillBarChart: the
// widget's updates and the chart's refresh stay off until then. The number of items must equal the
// number of StepProgress calls that follow.
void CDOLVChartView::BeginChart(int c, int items, unsigned titleId, int titleKind, const std::string& unit) {
  CDOLVChartCtrl& ch = Chart(c);
  ch.setUpdatesEnabled(false);
  SetProgressRange(items);
  ch.SetRefreshEnabled(false, false);
  ch.ResetChart();
  // The bar chart has no time axis; FillBarChart makes its horizontal axis linear instead.
  if (c != kChartBars) ch.InitTimeAxis();
  ch.InitTitleFont();
  ch.SetBorderColor(QColor(128, 128, 128));
  ch.RefreshCtrl();
  // The title's text id and kind are kept in the control so that RetitleChart can write the first
  // line again when the visible period changes.
  ch.m_iTitleStringId = int(titleId);
  ch.m_iTitleKind = titleKind;
  ch.AddTitleLine(Q(FormatChartTitle(titleId, titleKind, m_sel.rangeStart, m_sel.rangeEnd, m_sel.rangeEnd)));
  ch.SetVertAxisLabel(Q(unit));
  // The table holds serie indices of the previous build, which mean nothing once the chart is
  // reset.
  if (c == kChartResistance) m_trendOfSerie.clear();
}

// Closes what BeginChart opened. The order counts: the axes take their full ranges first, then
// these are saved as the zoom limits, and the zoom levels are built last from the chart's final
// state.
void CDOLVChartView::EndChart(int c, const ChartDataRange& range, bool fixed, bool moduleChart) {
  CDOLVChartCtrl& ch = Chart(c);
  ch.m_TimeMin = range.timeMin;
  ch.m_TimeMax = range.timeMax;
  ch.m_ValueMin = range.valueMin;
  ch.m_ValueMax = range.valueMax;
  // A range without times is not a period, so the time axis is left as BeginChart set it.
  if (range.HasTime()) ch.SetTimeRange(Ole(range.timeMin), Ole(range.timeMax));
  ch.AutoValueRange(fixed);
  ch.SaveZoomLimits();
  ch.m_bBuilt = true;
  // The count is shared by the whole view, so the chart finished last decides it. ZoomToLevel
  // therefore still limits the level to each chart's own table.
  m_zoomLevelCount = ch.BuildZoomLevels();
  // Serie indices stand for modules in such a chart, so hidden and shown series can be taken over
  // by index from another built chart. Charts with one serie per string pass false because their
  // indices mean something else.
  if (moduleChart) {
    for (int i = 0; i < kChartCount; ++i) {
      if (i == c || i == kChartBars || !Chart(i).m_bBuilt) continue;
      ch.CopySerieVisibility(Chart(i), false);
      break;
    }
  }
  SetProgressRange(-1);
  ch.setUpdatesEnabled(true);
  ch.SetRefreshEnabled(true, m_drawEnabled);
}

// Draws a horizontal line from two points of equal value. The ends are in the units of the chart's
// horizontal axis: OLE dates for the time charts, bar positions for the bar chart.
void CDOLVChartView::AddLimitLine(CDOLVChartCtrl& ch, double from, double to, double value, const QColor& colour,
                                  unsigned label) {
  auto* s = static_cast<CChartLineSerie*>(ch.AddSerie(SERIE_LINE));
  if (!s) return;
  s->SetFlags(SERIE_FIXED | SERIE_FIXEDWIDTH);
  s->SetColor(colour);
  s->SetWidth(1);
  s->SetPenStyle(3);
  s->SetName(Q(ChartFormat(label, value)));
  const double x[2] = {from, to}, y[2] = {value, value};
  s->SetPoints(x, y, 2);
}

// Takes the span and the limits from the chart itself, so the caller must have set m_TimeMin,
// m_TimeMax and both value ranges before. The labels go in the order low limit, high limit, low
// warning, high warning.
void CDOLVChartView::AddLimitLines(CDOLVChartCtrl& ch, unsigned l1, unsigned l2, unsigned l3, unsigned l4) {
  if (ch.m_TimeMin > ch.m_TimeMax) return;  // no data: nothing to span
  const double from = Ole(ch.m_TimeMin), to = Ole(ch.m_TimeMax);
  AddLimitLine(ch, from, to, ch.m_FixedValueMin, kRed, l1);
  AddLimitLine(ch, from, to, ch.m_FixedValueMax, kRed, l2);
  AddLimitLine(ch, from, to, ch.m_SecondValueMin, kOrange, l3);
  AddLimitLine(ch, from, to, ch.m_SecondValueMax, kOrange, l4);
}

// A kind not listed here counts as unselected, so TakePoints would then put no module but the
// requested one in a block.
bool CDOLVChartView::IsSelected(int kind, int module) const {
  switch (kind) {
    case kKindVoltage: return m_sel.IsVoltageSelected(module);
    case kKindTemperature: return m_sel.IsTemperatureSelected(module);
    case kKindEqualising: return m_sel.IsBypassSelected(module);
    case kKindResistance: return m_sel.IsResistanceSelected(module);
    default: return false;
  }
}

// Computes the scale that decides which points fast drawing keeps: pixels per day, pixels per unit
// of value and the origin. AddModuleSerie calls it again for each serie and compares the result
// with the frame used in TakePoints, so both must see the same chart state.
FastDrawFrame CDOLVChartView::FastFrame(int c, const ChartDataRange& range) {
  const CDOLVChartCtrl& ch = Chart(c);
  // Without times a span of 0 to 1 is used, which keeps the horizontal scale finite.
  const double tmin = range.HasTime() ? Ole(range.timeMin) : 0, tmax = range.HasTime() ? Ole(range.timeMax) : 1;
  double vmin, vmax;
  // Limits that are both zero count as not set, and the data's own range is used even with fixed
  // scaling on. Limits of 10 and 15 give a frame from 8.5 to 16.5.
  if (m_fixedScaling && (ch.m_FixedValueMin != 0 || ch.m_FixedValueMax != 0)) {
    vmin = ch.m_FixedValueMin - 1.5;
    vmax = ch.m_FixedValueMax + 1.5;
  } else {
    // A fifth of the range is added at either end: values from 10 to 15 give a frame from 9 to 16.
    // An inverted, empty range stays inverted, and the vertical scale below then becomes 0.
    const double sp = (range.valueMax - range.valueMin) / 5;
    vmin = range.valueMin - sp;
    vmax = range.valueMax + sp;
  }
  // A chart laid out over the whole client area (the plot's own margins change little here).
  const int w = std::max(1, width()), h = std::max(1, height());
  FastDrawFrame f;
  f.tmin = tmin;
  f.vmax = vmax;
  // An empty span gives a scale of 0 instead of a division by zero, so all points fall on the same
  // pixel.
  f.fx = tmax > tmin ? w / (tmax - tmin) : 0;
  f.fy = vmax > vmin ? h / (vmax - vmin) : 0;
  f.h = h;
  // Zero minutes stands for gap detection being off.
  f.gapMinutes = m_settings.gapEnabled ? m_settings.gapMinutes : 0;
  return f;
}

namespace {

// Widens the first range just enough to take in the second. The order of merging does not change
// the final result, but the ranges in between, which fast drawing uses, do depend on it.
void MergeRange(ChartDataRange& range, const ChartDataRange& mine) {
  range.timeMin = std::min(range.timeMin, mine.timeMin);
  range.timeMax = std::max(range.timeMax, mine.timeMax);
  range.valueMin = std::min(range.valueMin, mine.valueMin);
  range.valueMax = std::max(range.valueMax, mine.valueMax);
}

// Runs work(t) for t in [0, n) on n - 1 new threads and this one.
template <class F>
void OnThreads(size_t n, F&& work) {
  // Every thread gets its own copy of the callable, yet the lambdas passed here capture by
  // reference, so all copies work on the same data. The calls must write to separate elements and
  // must be joined before the caller's locals go.
  std::vector<std::thread> threads;
  for (size_t t = 1; t < n; ++t) threads.emplace_back(work, t);
  // The calling thread takes part 0 itself: with n = 1 no thread is started, and with n = 0
  // nothing runs.
  if (n) work(0);
  for (std::thread& t : threads) t.join();
}

}  // namespace

// Hands out one module's points from a block computed in advance. AddModuleSerie asks for modules
// in ascending order, so one block serves many calls; a module not in the block, or another kind,
// starts a new block from that module.
CDOLVChartView::BlockEntry CDOLVChartView::TakePoints(int c, int kind, int module, int end,
                                                     const ChartDataRange& range) {
  auto it = std::find(m_blockModules.begin(), m_blockModules.end(), module);
  if (m_blockKind != kind || it == m_blockModules.end()) {
    // The next selected modules of the range, 32 to a pass over the rows, the passes spread over a few threads.
    // They only read the rows, which stay as they are meanwhile: the build holds the busy guard, and nothing
    // else runs until the threads are joined here.
    constexpr size_t kPerPass = 32;
    // hardware_concurrency may return 0 when the number is not known, which the lower bound turns
    // into one pass. Eight passes of 32 make a block of at most 256 modules.
    const size_t passes = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    m_blockModules.clear();
    // The requested module goes in without a test of its selection, so it is the block's first
    // entry and the block is never empty.
    for (int m = module; m < end && m_blockModules.size() < kPerPass * passes; ++m)
      if (m == module || IsSelected(kind, m)) m_blockModules.push_back(m);
    m_blockKind = kind;
    // Called here, before any thread starts, because the first call builds the window. The threads
    // then share a finished object.
    const RowWindow& rows = Rows();
    const int modules = m_sel.GetCurSet()->Header().modules;
    const SampleValueRules rules = ValueRules(kind);
    const size_t count = m_blockModules.size();
    // Rounded up so that a part pass counts: 70 modules give (70 + 31) / 32 = 3 passes of 32, 32
    // and 6.
    const size_t n = (count + kPerPass - 1) / kPerPass;
    m_block.clear();
    // Sized before the threads start, so no entry moves while another thread holds a pointer to
    // its points. Each pass writes just the entries of its own slice.
    m_block.resize(count);
    // Modules every row holds go straight to chart points (resistance excepted: its holding needs the whole
    // serie); the others take the general way. With fast drawing the straight ones are read twice: for their
    // ranges first, which give each serie's frame, then for the points the frame keeps, so that the points it
    // drops are never stored.
    const bool fast = m_settings.fastDraw;
    // Resistance keeps its points in the order they were made, matching the ordering
    // AddModuleSerie sets on that serie.
    const ChartOrdering order = kind == kKindResistance ? ORDER_NONE : ORDER_X;
    // A module qualifies if its number lies within the set and below the smallest module count
    // found in the rows. It can then be read from each row without a test for missing values.
    auto direct = [&](int m) {
      return kind != kKindResistance && m >= 0 && m < modules && size_t(m) < rows.minModules;
    };
    // Collects the direct modules of pass p with their places in the block; pass 1 looks at places
    // 32 to 63. The places come out in ascending order, which the second round relies on when it
    // walks them with a single counter.
    auto straightOf = [&](size_t p, std::vector<int>& straight, std::vector<size_t>& at) {
      for (size_t j = p * kPerPass; j < std::min(count, (p + 1) * kPerPass); ++j) {
        if (!direct(m_blockModules[j])) continue;
        straight.push_back(m_blockModules[j]);
        at.push_back(j);
      }
    };
    // First round: finds each module's range, and its points too unless fast drawing needs the
    // frames first.
    OnThreads(n, [&](size_t p) {
      std::vector<int> straight, general;
      std::vector<size_t> straightAt, generalAt;
      straightOf(p, straight, straightAt);
      for (size_t j = p * kPerPass; j < std::min(count, (p + 1) * kPerPass); ++j) {
        if (direct(m_blockModules[j])) continue;
        general.push_back(m_blockModules[j]);
        generalAt.push_back(j);
      }
      if (!straight.empty()) {
        std::vector<ChartPointSet*> out;
        std::vector<ChartDataRange> ranges(straight.size());
        for (size_t j : straightAt) out.push_back(&m_block[j].points);
        if (fast)
          ModuleRangesMany(rows, kind, straight, rules, ranges.data());
        else
          ModuleChartPointsMany(rows, kind, straight, rules, out.data(), ranges.data());
        for (size_t i = 0; i < straightAt.size(); ++i) {
          BlockEntry& e = m_block[straightAt[i]];
          e.mine = ranges[i];
          e.total = rows.rows.size();
          e.prepared = true;
        }
      }
      if (!general.empty()) {
        std::vector<SeriesPoints> part = ModuleSeriesPointsMany(rows, modules, kind, general, rules);
        // The results come back in the order of the modules passed in, so entry i belongs to place
        // generalAt[i].
        for (size_t i = 0; i < generalAt.size(); ++i) {
          BlockEntry& e = m_block[generalAt[i]];
          e.pts = std::move(part[i]);
          e.total = e.pts.size();
          AddToRange(e.pts, e.mine);
          // The entry stays unprepared and keeps its raw values in pts, from which AddModuleSerie
          // fills the serie.
          if (!e.pts.shared) continue;  // rare (rows without this module): added the plain way
          ChartPoints& points = e.points.points;
          points.reserve(e.pts.size());
          for (size_t k = 0; k < e.pts.size(); ++k) points.push_back({e.pts.X(k), e.pts.y[k]});
          e.prepared = true;
        }
      }
    });
    // With fast drawing the points a serie keeps depend on the chart's range with every serie before: that is
    // known here when the series are added in this order, as they are; a serie whose frame turns out otherwise
    // is made again when it is added.
    std::vector<int> xpx;
    if (fast) {
      // Starts from the chart's range so far and grows serie by serie, the way AddModuleSerie
      // merges it. If two modules span 10 to 12 and 11 to 13, the first frame is computed from 10
      // to 12 and the second from 10 to 13.
      ChartDataRange sofar = range;
      for (BlockEntry& e : m_block) {
        MergeRange(sofar, e.mine);
        e.frame = FastFrame(c, sofar);
      }
      // Every serie sharing the window's dates nearly always shares their x pixels too: mapped once.
      if (count) FastDrawXPixels(rows.x.data(), rows.x.size(), m_block.front().frame, xpx);
    }
    // Second round: with the frames known, thins the points for fast drawing. In both drawing
    // modes it also puts the points in the order the serie needs.
    OnThreads(n, [&](size_t p) {
      const FastDrawFrame& f0 = m_block.front().frame;
      std::vector<int> straight;
      std::vector<size_t> straightAt;
      if (fast) straightOf(p, straight, straightAt);
      if (!straight.empty()) {
        std::vector<ChartPointSet*> out;
        std::vector<FastDrawFrame> frames;
        for (size_t j : straightAt) {
          out.push_back(&m_block[j].points);
          frames.push_back(m_block[j].frame);
        }
        // The shared pixel columns go along with the frame they were computed for, so a serie
        // whose frame differs in time can be told apart from the others.
        ModuleFastDrawPointsMany(rows, kind, straight, rules, frames.data(), xpx.empty() ? nullptr : xpx.data(), &f0,
                                 out.data());
      }
      size_t s = 0;
      for (size_t j = p * kPerPass; j < std::min(count, (p + 1) * kPerPass); ++j) {
        BlockEntry& e = m_block[j];
        // Both sequences ascend, so one counter is enough to tell whether place j was handled
        // directly. Such entries hold thinned points already and must not be thinned a second
        // time.
        const bool wasStraight = s < straightAt.size() && straightAt[s] == j;
        s += wasStraight;
        if (!e.prepared) continue;
        if (fast && !wasStraight) {
          // The precomputed columns fit only if the time origin and scale are equal and the serie
          // has one point per row. Otherwise the columns are worked out from the points
          // themselves.
          const bool sameX = e.frame.tmin == f0.tmin && e.frame.fx == f0.fx && xpx.size() == e.total;
          KeepFastDrawPoints(e.points.points, e.frame, sameX ? xpx.data() : nullptr);
        }
        if (e.points.ordering != order) e.points.Prepare(order);
        // Records how the points were made; AddModuleSerie uses them as they are just when this
        // agrees with the current drawing mode.
        e.fast = fast;
      }
    });
    // The requested module was put in first, so its entry is at the start of the new block.
    it = m_blockModules.begin();
  }
  *it = -1;  // taken: asked again, the module is computed afresh
  // Moves the points out, since a long period can hold very many of them. The emptied entry cannot
  // be handed out again because its module number is now -1.
  return std::move(m_block[size_t(it - m_blockModules.begin())]);
}

// Adds one line serie and widens the chart's range by its values. The range is input as well as
// output: the frame for fast drawing depends on everything merged before, so modules must be added
// one after another in ascending order.
CChartSerie* CDOLVChartView::AddModuleSerie(int c, int kind, int module, int end, int colourIndex,
                                            const std::string& name,
                                            const std::string& unit, ChartDataRange& range, const char* tag) {
  CDOLVChartCtrl& ch = Chart(c);
  auto* s = static_cast<CChartLineSerie*>(ch.AddSerie(SERIE_LINE));
  if (!s) return nullptr;
  s->SetName(Q(name));
  s->SetUnit(Q(unit));
  s->SetColor(SerieColorFromIndex(colourIndex, 100));
  s->SetGapDetection(m_settings.gapEnabled, m_settings.gapMinutes);
  // Set before the points go in, so that the serie takes them in the order given.
  if (kind == kKindResistance) s->SetOrdering(ORDER_NONE);
  const auto t0 = std::chrono::steady_clock::now();
  BlockEntry e = TakePoints(c, kind, module, end, range);
  // The chart's range so far plus this serie's (the fast path maps the points with it).
  MergeRange(range, e.mine);
  if (!m_settings.fastDraw) {
    if (e.prepared && !e.fast) {
      // Moving avoids a second copy of the points. A module without points keeps its empty serie,
      // so the indices of the series after it stay the same as in a chart where it has values.
      if (!e.points.points.empty()) s->SetPoints(std::move(e.points));
    } else {
      // A module not every row holds, or points made for fast drawing.
      const SeriesPoints pts =
          e.prepared ? ModuleSeriesPoints(Rows(), ModuleCount(), kind, module, ValueRules(kind), nullptr)
                     : std::move(e.pts);
      if (pts.size()) s->SetPoints(pts.XData(), pts.y.data(), int(pts.size()));
    }
    XDbgInfo("%s: AddChartValues took %d ms, %d points found\n", tag, int(MsSince(t0)), int(e.total));
    return s;
  }
  // Fast path: only the points that a chart laid out over the whole client area shows on a pixel of their own
  // (plus those the gap test needs) are stored.
  const FastDrawFrame frame = FastFrame(c, range);
  // Equal frames mean the prepared points are exactly those this scale would keep. They can differ
  // when an earlier serie could not be added: AddModuleSerie returned before merging its range,
  // while TakePoints had counted it in.
  if (!(e.prepared && e.fast && e.frame == frame)) {
    // Made with another frame, or not made: from the module's values afresh.
    const SeriesPoints pts =
        e.prepared ? ModuleSeriesPoints(Rows(), ModuleCount(), kind, module, ValueRules(kind), nullptr)
                   : std::move(e.pts);
    // Thinned points cannot be brought back from what was kept, so the set is emptied and filled
    // again from the full values.
    e.points = ChartPointSet();
    e.points.points.reserve(pts.size());
    AppendFastDrawPoints(pts.XData(), pts.y.data(), pts.size(), frame, nullptr, e.points.points);
  }
  // Read before the points are moved away. With 10000 points found and 1200 kept, the log shows
  // 8800 as equal.
  const size_t kept = e.points.points.size();
  if (kept) s->SetPoints(std::move(e.points));
  XDbgInfo("--> AddChartValues: total: %d, added: %d, equal: %d \n", int(e.total), int(kept), int(e.total - kept));
  XDbgInfo("%s: AddChartValuesEx took %d ms, %d points found\n", tag, int(MsSince(t0)), int(kept));
  return s;
}

// Builds the voltage chart with one serie per selected module, or one per string in sum mode. It
// returns false just when there is no current set; a set whose modules and strings do not fit
// still ends as a built, empty chart.
bool CDOLVChartView::FillVoltChart() {
  CDOLVChartCtrl& ch = Chart(kChartVoltage);
  if (ch.m_bBuilt) return true;
  CDolvData* set = m_sel.GetCurSet();
  if (!set) return false;
  BuildScope scope(this);
  const CDolvHeader& hd = set->Header();
  const ModuleRange r = GetModuleRange(hd, m_sel.stringIndex);
  const bool sum = m_sel.valueType == kValueTypeVoltageSum;
  const int strings = hd.strings;
  const std::string unit = ChartUnit(kChartVoltage);
  // One progress step per string in sum mode and per module otherwise, matching the loops below.
  BeginChart(kChartVoltage, sum ? (m_sel.stringIndex < 0 ? strings : 1) : r.size(),
             sum ? IDS_VOLTAGE_SUM : IDS_VOLTAGE, 0, unit);
  ChartDataRange range;
  ch.m_bSumMode = sum;
  // The discharge end is found before the series are added; its marker becomes the chart's last serie.
  const int64_t endTime =
      r.valid && m_sel.GetSeriesFlag(kChartBars) ? FindDischargeEnd(*set, m_sel, r.first, r.end) : 0;
  if (!r.valid) XDbgInfo("cannot chart a set of %d modules in %d strings\n", int(hd.modules), int(hd.strings));
  if (r.valid && !sum) {
    // Both limit ranges must be in the chart before the first serie is added, because FastFrame
    // reads them when fixed scaling is on.
    ch.SetFixedValueRange(m_config.module.voltThresholds[0], m_config.module.voltThresholds[1]);
    ch.SetSecondValueRange(m_config.module.voltWarnThresholds[0], m_config.module.voltWarnThresholds[1]);
    int selected = 0;
    const ModuleLabelContext lc = LabelContext();
    for (int m = r.first; m < r.end; ++m) {
      // Steps for modules that are not selected too, since the progress range was set to the size
      // of the whole module range.
      StepProgress();
      if (!m_sel.IsVoltageSelected(m)) continue;
      // Colours go by the count of selected modules, not by module number: in a range starting at
      // 24, the third selected module gets colour index 26.
      AddModuleSerie(kChartVoltage, kKindVoltage, m, r.end, r.first + selected++,
                     FormatModuleLabel(lc, m, IDS_SERIE_VOLT_MODULE, IDS_SERIE_VOLT_STRING_MODULE), unit, range,
                     "VOLT");
    }
    // AddLimitLines takes its span from the chart, which EndChart sets too late for it.
    ch.m_TimeMin = range.timeMin;
    ch.m_TimeMax = range.timeMax;
    AddLimitLines(ch, IDS_LIMIT_MIN_VOLT, IDS_LIMIT_MAX_VOLT, IDS_LIMIT_WARN_MIN_VOLT, IDS_LIMIT_WARN_MAX_VOLT);
    EndChart(kChartVoltage, range, m_fixedScaling, true);
    // Added after EndChart because the marker spans the finished value axis, and because it has to
    // be the chart's last serie.
    if (endTime) AddMarkerSerie(endTime);
    return true;
  }
  if (r.valid && sum) {
    // A string number beyond the set falls back to the last string: index 7 with 4 strings gives
    // 3. A negative one stands for all strings.
    const int first = m_sel.stringIndex < 0 ? 0 : std::min(m_sel.stringIndex, strings - 1);
    const int last = m_sel.stringIndex < 0 ? strings : first + 1;
    int n = 0;
    for (int s = first; s < last; ++s) {
      StepProgress();
      auto* serie = static_cast<CChartLineSerie*>(ch.AddSerie(SERIE_LINE));
      // Counted even if the serie could not be added, so the other strings keep their colours.
      // Steps of 10 keep them apart: the indices are first + 10, first + 20 and so on.
      ++n;
      if (!serie) continue;
      char name[256];
      const std::string fmt = ChartText(IDS_SERIE_VOLT_SUM_STRING);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      std::snprintf(name, sizeof name, fmt.c_str(), s + 1);
#pragma GCC diagnostic pop
      const std::string text = name;
      serie->SetName(Q(text));
      serie->SetUnit(QStringLiteral("V"));
      serie->SetColor(SerieColorFromIndex(first + 10 * n, 100));
      serie->SetGapDetection(m_settings.gapEnabled, m_settings.gapMinutes);
      serie->SetOrdering(ORDER_NONE);
      // Passes the string's modules as a start and an end: string 2 with 24 modules per string
      // gives 48 and 72. The call also widens range, which the limit lines below need.
      SeriesPoints pts = SumSeriesPoints(*set, m_sel, s * r.perString, s * r.perString + r.perString, &range);
      if (!pts.x.empty()) serie->SetPoints(pts.x.data(), pts.y.data(), int(pts.size()));
      serie->SetOrdering(ORDER_X);
      XDbgInfo("AddChartSumValues: %d points added\n", int(pts.size()));
    }
    const double cells = GetCellsPerModule(hd.moduleType, m_config.user.moduleVolt);
    // The limits are 1.5 and 2.5 volts per cell, times the cells of a string. With 6 cells per
    // module and 24 modules that is 216 to 360 V, and the warning limits below become 237.6 and
    // 324 V.
    const double fmin = cells * 1.5 * r.perString, fmax = cells * 2.5 * r.perString;
    ch.SetFixedValueRange(fmin, fmax);
    ch.SetSecondValueRange(1.1 * fmin, 0.9 * fmax);
    ch.m_TimeMin = range.timeMin;
    ch.m_TimeMax = range.timeMax;
    AddLimitLines(ch, IDS_LIMIT_MIN_VOLT, IDS_LIMIT_MAX_VOLT, IDS_LIMIT_WARN_MIN_VOLT, IDS_LIMIT_WARN_MAX_VOLT);
  }
  EndChart(kChartVoltage, range, m_fixedScaling, !sum);
  if (endTime) AddMarkerSerie(endTime);
  return true;
}

// Draws the discharge end as a vertical line of two points with the same x. It must be the last
// serie added: MoveMarker, GetCursorTime and OnFixedScaling look for the marker at the end of the
// list and nowhere else.
void CDOLVChartView::AddMarkerSerie(int64_t endTime) {
  CDOLVChartCtrl& ch = Chart(kChartVoltage);
  ch.SetRefreshEnabled(false, false);
  auto* s = static_cast<CChartLineSerie*>(ch.AddSerie(SERIE_LINE));
  if (s) {
    s->SetFlags(SERIE_FIXEDWIDTH);
    s->SetColor(kRed);
    s->SetWidth(2);
    s->SetPenStyle(1);
    s->SetName(Q(ChartText(IDS_DISCHARGE_END_VOLTAGE)));
    s->SetUnit(Q(ChartText(IDS_DISCHARGE_END_VOLTAGE)));
    s->SetMarker(true);
    s->SetFixed(true);
    s->SetOrdering(ORDER_NONE);
    double vmin, vmax;
    ch.GetAxisRange(vmin, vmax, false);
    const double x = Ole(endTime);
    const double xs[2] = {x, x}, ys[2] = {vmin, vmax};
    s->SetPoints(xs, ys, 2);
  }
  ch.SetRefreshEnabled(true, m_drawEnabled);
}

// Shifts the marker's two points to another time; their heights stay. Without a marker as last
// serie it does nothing and leaves m_cursorTime as it was.
void CDOLVChartView::MoveMarker(int64_t endTime) {
  CDOLVChartCtrl& ch = Chart(kChartVoltage);
  const int n = ch.GetSerieCount();
  CChartSerie* s = n ? ch.GetSerie(n - 1) : nullptr;
  if (!s || !s->IsMarker() || s->GetPointsCount() < 2) return;
  m_cursorTime = endTime;
  ch.SetRefreshEnabled(false, false);
  const double x = Ole(endTime);
  s->SetXPointValue(0, x);
  s->SetXPointValue(1, x);
  ch.SetRefreshEnabled(true, m_drawEnabled);
}

// Builds the temperature chart the way FillVoltChart does for single modules. An invalid module
// range adds no series, but the chart is still closed and marked built.
bool CDOLVChartView::FillTempChart() {
  CDOLVChartCtrl& ch = Chart(kChartTemperature);
  if (ch.m_bBuilt) return true;
  CDolvData* set = m_sel.GetCurSet();
  if (!set) return false;
  BuildScope scope(this);
  const ModuleRange r = GetModuleRange(set->Header(), m_sel.stringIndex);
  const std::string unit = ChartUnit(kChartTemperature);
  BeginChart(kChartTemperature, r.size(), IDS_TEMPERATURE, 0, unit);
  // Set ahead of the series because FastFrame reads the limits while they are added.
  ch.SetFixedValueRange(m_config.module.tempThresholds[0], m_config.module.tempThresholds[1]);
  ch.SetSecondValueRange(m_config.module.tempWarnThresholds[0], m_config.module.tempWarnThresholds[1]);
  ChartDataRange range;
  int selected = 0;
  const ModuleLabelContext lc = LabelContext();
  for (int m = r.first; r.valid && m < r.end; ++m) {
    StepProgress();
    if (!m_sel.IsTemperatureSelected(m)) continue;
    AddModuleSerie(kChartTemperature, kKindTemperature, m, r.end, r.first + selected++,
                   FormatModuleLabel(lc, m, IDS_SERIE_TEMP_MODULE, IDS_SERIE_TEMP_STRING_MODULE), unit, range, "TEMP");
  }
  ch.m_TimeMin = range.timeMin;
  ch.m_TimeMax = range.timeMax;
  AddLimitLines(ch, IDS_LIMIT_MIN_TEMP, IDS_LIMIT_MAX_TEMP, IDS_LIMIT_WARN_MIN_TEMP, IDS_LIMIT_WARN_MAX_TEMP);
  EndChart(kChartTemperature, range, m_fixedScaling, true);
  return true;
}

// Builds the resistance chart: first one serie per selected module, then a hidden trend line for
// each module with data, then the limit lines. SelectSerie relies on the module series coming
// first, since it uses the same index in four charts.
bool CDOLVChartView::FillResistChart() {
  CDOLVChartCtrl& ch = Chart(kChartResistance);
  if (ch.m_bBuilt) return true;
  CDolvData* set = m_sel.GetCurSet();
  if (!set) return false;
  BuildScope scope(this);
  const ModuleRange r = GetModuleRange(set->Header(), m_sel.stringIndex);
  const std::string unit = ChartUnit(kChartResistance);
  BeginChart(kChartResistance, r.size(), IDS_RESISTOR, 0, unit);
  ch.SetFixedValueRange(m_config.module.impcThresholds[0], m_config.module.impcThresholds[1]);
  ch.SetSecondValueRange(m_config.module.impcWarnThresholds[0], m_config.module.impcWarnThresholds[1]);
  ChartDataRange range;
  std::vector<std::pair<int, int>> modules;  // (module, serie index)
  int selected = 0;
  const ModuleLabelContext lc = LabelContext();
  for (int m = r.first; r.valid && m < r.end; ++m) {
    StepProgress();
    if (!m_sel.IsResistanceSelected(m)) continue;
    CChartSerie* s = AddModuleSerie(kChartResistance, kKindResistance, m, r.end, r.first + selected++,
                                    FormatModuleLabel(lc, m, IDS_SERIE_IMP_MODULE, IDS_SERIE_IMP_STRING_MODULE),
                                    unit, range, "RESIST");
    // Noted together with the module because the label of the trend line needs the module number
    // while its values come from the serie.
    if (s) modules.emplace_back(m, ch.GetSerieCount() - 1);
  }
  ch.m_TimeMin = range.timeMin;
  ch.m_TimeMax = range.timeMax;
  // Trend lines: first to last value of each module serie, hidden until the module is highlighted.
  m_trendOfSerie.assign(size_t(ch.GetSerieCount()), -1);
  int k = 0;
  for (const auto& [module, index] : modules) {
    CChartSerie* ms = ch.GetSerie(index);
    // k moves on before the test for empty series, so a module without values does not shift the
    // colours of the trend lines after it.
    const int colourIndex = r.first + k++;
    if (!ms || ms->GetPointsCount() == 0 || !range.HasTime()) continue;
    auto* t = static_cast<CChartLineSerie*>(ch.AddSerie(SERIE_LINE));
    if (!t) continue;
    t->SetFlags(SERIE_TIPCOLOR | SERIE_FIXED | SERIE_FIXEDWIDTH);
    t->SetColor(SerieColorFromIndex(colourIndex, 100));
    t->SetWidth(2);
    t->SetPenStyle(1);
    t->SetVisible(false);
    // The line joins the module's first and last value but spans the whole period of the chart,
    // even if that module's own values begin later or end earlier.
    const double first = ms->GetYPointValue(0), last = ms->GetYPointValue(ms->GetPointsCount() - 1);
    char vals[64];
    std::string name = FormatModuleLabel(lc, module, IDS_SERIE_BASELINE_MODULE, IDS_SERIE_BASELINE_STRING_MODULE);
    // The serie's name carries the details on lines of their own: start time and value, end time
    // and value, and the change between the two.
    name += "\n" + LoadString(IDS_FROM_LABEL) + " " + FormatTime(range.timeMin);
    std::snprintf(vals, sizeof vals, " (%5.2lf)\n", first);
    name += vals + LoadString(IDS_UNTIL_LABEL) + " " + FormatTime(range.timeMax);
    std::snprintf(vals, sizeof vals, " (%5.2lf)\n", last);
    name += vals + LoadString(IDS_DIFFERENCE_LABEL) + " " + FormatPercentChange(first, last);
    t->SetName(Q(name));
    const double xs[2] = {Ole(range.timeMin), Ole(range.timeMax)}, ys[2] = {first, last};
    t->SetPoints(xs, ys, 2);
    m_trendOfSerie[size_t(index)] = ch.GetSerieCount() - 1;
  }
  AddLimitLines(ch, IDS_LIMIT_MIN_MOHM, IDS_LIMIT_MAX_MOHM, IDS_LIMIT_WARN_MIN_MOHM, IDS_LIMIT_WARN_MAX_MOHM);
  EndChart(kChartResistance, range, m_fixedScaling, true);
  return true;
}

// Returns -1 for an index outside the table as well as for a serie without a trend line, so
// callers need a single test.
int CDOLVChartView::TrendSerieOf(int moduleSerie) const {
  return moduleSerie >= 0 && size_t(moduleSerie) < m_trendOfSerie.size() ? m_trendOfSerie[size_t(moduleSerie)] : -1;
}

// Builds the equalising chart. Its fixed range is simply 0 to 100, and it has no limit lines.
bool CDOLVChartView::FillBypassChart() {
  CDOLVChartCtrl& ch = Chart(kChartEqualising);
  if (ch.m_bBuilt) return true;
  CDolvData* set = m_sel.GetCurSet();
  if (!set) return false;
  BuildScope scope(this);
  const ModuleRange r = GetModuleRange(set->Header(), m_sel.stringIndex);
  const std::string unit = ChartUnit(kChartEqualising);
  BeginChart(kChartEqualising, r.size(), IDS_EQUALISING, 0, unit);
  ch.SetFixedValueRange(0, 100);
  ChartDataRange range;
  int selected = 0;
  const ModuleLabelContext lc = LabelContext();
  for (int m = r.first; r.valid && m < r.end; ++m) {
    StepProgress();
    if (!m_sel.IsBypassSelected(m)) continue;
    AddModuleSerie(kChartEqualising, kKindEqualising, m, r.end, r.first + selected++,
                   FormatModuleLabel(lc, m, IDS_SERIE_EQ_MODULE, IDS_SERIE_EQ_STRING_MODULE), unit, range, "BYPASS");
  }
  EndChart(kChartEqualising, range, m_fixedScaling, true);
  return true;
}

bool CDOLVChartView::FillAmpChart() { return FillCurrentChart(false); }

bool CDOLVChartView::FillACAmpChart() { return FillCurrentChart(true); }

// The string currents (DC or AC) of the current set, one serie per selected string.
bool CDOLVChartView::FillCurrentChart(bool ac) {
  const int chart = ac ? kChartACCurrent : kChartCurrent;
  CDOLVChartCtrl& ch = Chart(chart);
  if (ch.m_bBuilt) return true;
  CDolvData* set = m_sel.GetCurSet();
  if (!set) return false;
  BuildScope scope(this);
  const int strings = set->Header().strings;
  BeginChart(chart, strings, ac ? IDS_ALTERNATING_CURRENT : IDS_CURRENT, 0, ChartUnit(chart));
  ChartDataRange range;
  for (int s = 0; s < strings; ++s) {
    StepProgress();
    // Tested after the progress step so that the steps add up to the number of strings.
    if (!(ac ? m_sel.IsACCurrentSelected(s) : m_sel.IsCurrentSelected(s))) continue;
    auto* serie = static_cast<CChartLineSerie*>(ch.AddSerie(SERIE_LINE));
    if (!serie) continue;
    char name[256];
    const std::string fmt = ChartText(IDS_SERIE_AMPERE_STRING);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(name, sizeof name, fmt.c_str(), s + 1);
#pragma GCC diagnostic pop
    serie->SetName(QString::fromUtf8(name));
    serie->SetUnit(Q(ChartUnit(chart)));
    serie->SetColor(SerieColorFromIndex(s, 100));
    serie->SetGapDetection(m_settings.gapEnabled, m_settings.gapMinutes);
    serie->SetOrdering(ORDER_NONE);
    SeriesPoints pts = CurrentSeriesPoints(*set, m_sel, s, ac, &range, nullptr);
    if (!pts.x.empty()) serie->SetPoints(pts.x.data(), pts.y.data(), int(pts.size()));
    serie->SetOrdering(ORDER_X);
    XDbgInfo(ac ? "AddACAmpValues: %d points added\n" : "AddAmpValues: %d points added\n", int(pts.size()));
  }
  EndChart(chart, range, false, false);
  return true;
}

// Draws the values at one moment, a bar serie per selected module or string. An endTime of 0 means
// that the discharge end is searched for in the rows. The chart must not be marked built, or the
// call returns without looking at the new time.
bool CDOLVChartView::FillBarChart(int64_t endTime) {
  CDOLVChartCtrl& ch = Chart(kChartBars);
  if (ch.m_bBuilt) return true;
  CDolvData* set = m_sel.GetCurSet();
  if (!set) return false;
  BuildScope scope(this);
  const int W = std::max(1, width());
  const CDolvHeader& hd = set->Header();
  const ModuleRange r = GetModuleRange(hd, m_sel.stringIndex);
  const bool sum = m_sel.valueType == kValueTypeVoltageSum;
  BeginChart(kChartBars, r.size(), IDS_DISCHARGE_END_VOLTAGE, 2, ChartUnit(kChartBars));
  ch.GetHorzAxis()->SetAxisType(AXIS_LINEAR);
  ch.GetHorzAxis()->SetTickIncrement(false, 1);
  ch.GetHorzAxis()->GetGrid()->SetVisible(false);
  // Positions along this axis are modules or strings, not times, so the chart takes no part in
  // zooming and panning.
  ch.SetPanEnabled(false);
  ch.SetZoomEnabled(false);
  double err[2] = {m_config.module.voltThresholds[0], m_config.module.voltThresholds[1]};
  const double warn[2] = {m_config.module.voltWarnThresholds[0], m_config.module.voltWarnThresholds[1]};
  ch.SetFixedValueRange(err[0], err[1]);
  ch.SetSecondValueRange(warn[0], warn[1]);
  if (endTime == 0 && r.valid) endTime = FindDischargeEnd(*set, m_sel, r.first, r.end);
  // Half the width is left for the space between bars: 1200 pixels and 24 modules give 1200 / 48 =
  // 25 pixels. The width never drops below 3, even if the bars then crowd together.
  const int barWidth = std::max(3, W / (std::max(1, r.size()) * 2));
  // The inverted start values mean that no value has been seen; dmin stays above dmax then, which
  // the scaling code tests.
  double dmin = 1e9, dmax = -1e9;
  double firstX = 0, lastX = 0;
  bool anyX = false;
  auto styleBar = [&](CChartBarSerie* b, BarColour colour) {
    b->SetBarWidth(barWidth);
    QColor c(0, 240, 0), g(0, 128, 0);
    if (colour == kBarRed) c = QColor(240, 0, 0), g = QColor(128, 0, 0);
    if (colour == kBarYellow) c = QColor(240, 240, 0), g = QColor(128, 128, 0);
    b->SetColor(c);
    b->SetGradient(g, 1);
    b->ShowGradient(true);
  };
  // Remembers the first and last bar position, from which the length of the limit lines and the
  // axis range follow.
  auto noteX = [&](double x) {
    if (!anyX) firstX = x;
    lastX = x;
    anyX = true;
  };
  if (r.valid && !sum) {
    const ModuleLabelContext lc = LabelContext();
    for (int m = r.first; m < r.end; ++m) {
      StepProgress();
      // With module tooltips on, bars are counted from the start of the shown range, otherwise by
      // their number in the set. In a range starting at module 24, module 26 stands at 3 or at 27.
      const double x = m_settings.moduleTooltips ? double(m - r.first + 1) : double(m + 1);
      if (!m_sel.IsVoltageSelected(m)) continue;
      auto* b = static_cast<CChartBarSerie*>(ch.AddSerie(SERIE_BAR));
      if (!b) continue;
      noteX(x);
      b->SetName(Q(FormatModuleLabel(lc, m, IDS_SERIE_BAR_MODULE, IDS_SERIE_BAR_STRING_MODULE)));
      b->SetUnit(QStringLiteral("V"));
      const std::vector<double> v = endTime ? BarModuleValues(*set, m_sel, m, endTime) : std::vector<double>{};
      double vmin = 1e9, vmax = -1e9;
      for (double y : v) {
        b->AddPoint(x, y);
        vmin = std::min(vmin, y);
        vmax = std::max(vmax, y);
      }
      XDbgInfo("AddChartBarValues: %d points added\n", int(v.size()));
      dmin = std::min(dmin, vmin);
      dmax = std::max(dmax, vmax);
      // Without values the minimum and maximum are still the inverted start values, so the limits
      // are not consulted and the bar is green.
      styleBar(b, v.empty() ? kBarGreen : BarColourFor(vmin, vmax, err, warn));
    }
  } else if (r.valid && sum) {
    const int strings = hd.strings;
    const int first = m_sel.stringIndex < 0 ? 0 : std::min(m_sel.stringIndex, strings - 1);
    const int last = m_sel.stringIndex < 0 ? strings : first + 1;
    const double cells = GetCellsPerModule(hd.moduleType, m_config.user.moduleVolt);
    // In sum mode a bar stands for a whole string, so the limits are scaled up from volts per cell
    // as in FillVoltChart.
    err[0] = cells * 1.5 * r.perString;
    err[1] = cells * 2.5 * r.perString;
    ch.SetFixedValueRange(err[0], err[1]);
    for (int s = first; s < last; ++s) {
      StepProgress();
      auto* b = static_cast<CChartBarSerie*>(ch.AddSerie(SERIE_BAR));
      if (!b) continue;
      const double x = s + 1;
      noteX(x);
      char name[256];
      const std::string fmt = ChartText(IDS_SERIE_BAR_SUM_STRING);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      std::snprintf(name, sizeof name, fmt.c_str(), s + 1);
#pragma GCC diagnostic pop
      b->SetName(QString::fromUtf8(name));
      b->SetUnit(QStringLiteral("V"));
      const std::vector<double> v =
          endTime ? BarSumValues(*set, m_sel, s * r.perString, (s + 1) * r.perString, endTime) : std::vector<double>{};
      double vmin = 1e9, vmax = -1e9;
      for (double y : v) {
        b->AddPoint(x, y);
        vmin = std::min(vmin, y);
        vmax = std::max(vmax, y);
      }
      dmin = std::min(dmin, vmin);
      dmax = std::max(dmax, vmax);
      styleBar(b, v.empty() ? kBarGreen : BarColourFor(vmin, vmax, err, warn));
    }
  }
  ch.m_ValueMin = dmin;
  ch.m_ValueMax = dmax;
  if (anyX) {
    const double from = firstX == 0 ? firstX : firstX - 1, to = lastX + 1;
    AddLimitLine(ch, from, to, ch.m_FixedValueMin, kRed, IDS_LIMIT_MIN_VOLT);
    AddLimitLine(ch, from, to, ch.m_FixedValueMax, kRed, IDS_LIMIT_MAX_VOLT);
    AddLimitLine(ch, from, to, ch.m_SecondValueMin, kOrange, IDS_LIMIT_WARN_MIN_VOLT);
    AddLimitLine(ch, from, to, ch.m_SecondValueMax, kOrange, IDS_LIMIT_WARN_MAX_VOLT);
    // The axis is linear here, so these are bar positions and not dates: bars at 1 to 12 give an
    // axis from 0 to 13, with room at both ends.
    ch.SetTimeRange(firstX - 1, lastX + 1);
  }
  // BeginChart wrote a title for the selected period; it is replaced now that the moment shown is
  // known.
  ch.GetTitle()->RemoveAll();
  ch.AddTitleLine(Q(FormatChartTitle(IDS_DISCHARGE_END_VOLTAGE, 2, endTime, 0, m_sel.rangeEnd)));
  if (m_fixedScaling) ch.SetValueRange(ch.m_FixedValueMin - 1.5, ch.m_FixedValueMax + 1.5);
  else if (dmin <= dmax) ch.SetValueRange(dmin - 1, dmax + 1);
  ch.m_bBuilt = true;

  // Keeps the marker in the voltage chart, if there is one, at the time whose values the bars
  // show.
  if (endTime) MoveMarker(endTime);

  const DischargeResult fig = ComputeDischargeFigures(*set, m_sel);
  // The header keeps the discharge time in hours, as its file does; the rated load is the user's figure and the
  // capacity (current times hours) is no load, so it is left alone.
  m_header.dischcurr = fig.meanCurrent;
  // The duration is in seconds: 5400 becomes 1.5 hours.
  m_header.dischtime = double(fig.duration) / 3600.0;
  DischargeFigures figures;
  figures.meanCurrent = fig.meanCurrent;
  figures.duration = fig.duration;
  SendFigures(figures);
  // EndChart is not used for this chart, as it has no time range, zoom limits or zoom levels. The
  // progress, the widget's updates and the refresh must therefore be ended here.
  SetProgressRange(-1);
  ch.setUpdatesEnabled(true);
  ch.SetRefreshEnabled(true, m_drawEnabled);
  return true;
}

// The frame gets the address of the member and not of the caller's local, so the figures stay
// readable after this call until the next ones replace them.
void CDOLVChartView::SendFigures(const DischargeFigures& figures) {
  m_figures = figures;
  SendToFrame(WM_DISCHARGE_FIGURES, reinterpret_cast<uintptr_t>(&m_figures), 0);
}

void CDOLVChartView::ResizeBars(int width) {
  if (!m_sel.GetSeriesFlag(kChartBars)) return;
  CDOLVChartCtrl& ch = Chart(kChartBars);
  const int per = std::max(3, width / (std::max(1, ch.GetSerieCount() - 2) * 2));
  for (int i = 0; i < ch.GetSerieCount(); ++i) {
    CChartSerie* s = ch.GetSerie(i);
    // Limit lines live in the same list as the bars and have no bar width, so the type must be
    // checked before the cast.
    if (s->IsFixed() || s->GetType() != SERIE_BAR) continue;
    static_cast<CChartBarSerie*>(s)->SetBarWidth(per);
  }
  // Narrow bars leave no room for a label each: up to 4 pixels wide every tenth position gets a
  // tick, from 5 to 7 every fifth, and above that each one.
  ch.GetHorzAxis()->SetTickIncrement(false, per <= 4 ? 10 : (per > 7 ? 1 : 5));
}

// Takes the largest minimum size among the selected charts for every cell. If the grid is 2 by 2
// and the largest hints are 200 wide and 150 high, the page needs at least 400 by 300.
QSize CDOLVChartView::minimumSizeHint() const {
  int n = 0;
  QSize cell(0, 0);
  for (int i = 0; i < kChartCount; ++i) {
    if (!m_sel.GetSeriesFlag(i)) continue;
    ++n;
    cell = cell.expandedTo(m_charts[size_t(i)]->minimumSizeHint());
  }
  if (n == 0 || !m_drawEnabled) return CDOLVViewBase::minimumSizeHint();
  const QSize grid = LayoutGrid(n, m_settings.colsRows);
  return {grid.width() * cell.width(), grid.height() * cell.height()};
}

bool CDOLVChartView::event(QEvent* event) {
  // A chart shown, hidden or retitled: the page's least size may have changed with it.
  if (event->type() == QEvent::LayoutRequest) updateGeometry();
  return CDOLVViewBase::event(event);
}

// Places the selected charts in the cells in index order. It does nothing while drawing is off, so
// callers need not test for that.
void CDOLVChartView::LayoutCharts() {
  int n = 0;
  for (int i = 0; i < kChartCount; ++i) n += m_sel.GetSeriesFlag(i) ? 1 : 0;
  if (n == 0 || !m_drawEnabled) return;
  updateGeometry();
  HoldRefresh();
  const std::vector<QRect> cells = LayoutCells(n, width(), height(), m_settings.colsRows);
  // Counts the cells filled, apart from the chart index: with charts 0, 2 and 3 selected these get
  // cells 0, 1 and 2.
  int k = 0;
  for (int i = 0; i < kChartCount; ++i) {
    if (!m_sel.GetSeriesFlag(i)) continue;
    Chart(i).MoveToRect(cells[size_t(k++)]);
    Chart(i).RefreshCtrl();
    // Bar widths are in pixels, so they have to follow the chart's new width.
    if (i == kChartBars) ResizeBars(Chart(i).width());
  }
  ReleaseRefresh();
}

void CDOLVChartView::resizeEvent(QResizeEvent* event) {
  CDOLVViewBase::resizeEvent(event);
  LayoutCharts();
}

void CDOLVChartView::SetDrawEnabled(bool on) {
  m_drawEnabled = on;
  for (int i = 0; i < kChartCount; ++i) {
    if (!m_sel.GetSeriesFlag(i)) continue;
    Chart(i).setUpdatesEnabled(on);
    if (on) Chart(i).SetRefreshEnabled(true, false);
  }
  // Charts built while drawing was off have never been laid out or drawn.
  if (on) {
    LayoutCharts();
    for (int i = 0; i < kChartCount; ++i) Chart(i).ShowChart(m_sel.GetSeriesFlag(i) != 0);
  }
}

// Finds the chart whose axes stand for the whole page when commands or keys name no particular
// chart. The bar chart is left out because its horizontal axis holds no times.
int CDOLVChartView::FirstBuiltChart() const {
  for (int i = 0; i < kChartCount; ++i)
    if (i != kChartBars && m_charts[size_t(i)]->m_bBuilt) return i;
  return -1;
}

// Shows or hides one chart. Hiding leaves its series in place and marked built, so showing it
// again costs no new reading of the rows.
void CDOLVChartView::UpdateChart(int kind, bool on) {
  if (kind < 0 || kind >= kChartCount) return;
  if (m_building > 0) {
    DeferSafe([this, kind, on] { UpdateChart(kind, on); });
    return;
  }
  // Set before the fill, because FillVoltChart looks at the bar chart's flag to decide whether to
  // add the marker.
  m_sel.SetSeriesFlag(kind, on ? 1 : 0);
  if (on) {
    BuildScope scope(this);
    switch (kind) {
      case kChartVoltage: FillVoltChart(); break;
      case kChartTemperature: FillTempChart(); break;
      case kChartCurrent: FillAmpChart(); break;
      case kChartResistance: FillResistChart(); break;
      case kChartEqualising: FillBypassChart(); break;
      // Passes the last cursor time so that the bars come back for the same moment; 0 makes the
      // fill search for the discharge end.
      case kChartBars: FillBarChart(m_cursorTime); break;
      case kChartACCurrent: FillACAmpChart(); break;
      default: break;
    }
  }
  if (!m_drawEnabled) return;
  const int first = FirstBuiltChart();
  if (first >= 0) {
    HoldRefresh();
    for (int i = 0; i < kChartCount; ++i) {
      if (i == first || i == kChartBars || !Chart(i).m_bBuilt) continue;
      // The charts share one view of time, so the built ones take their axis ranges from the
      // first, and the title is rewritten for the period that results.
      Chart(i).CopyAxisRanges(Chart(first), true);
      RetitleChart(Chart(i));
    }
    ReleaseRefresh();
  }
  LayoutCharts();
  for (int i = 0; i < kChartCount; ++i) Chart(i).ShowChart(m_sel.GetSeriesFlag(i) != 0);
}

// Stops redrawing in all the charts while several of them change. Each call needs a matching
// ReleaseRefresh, so the callers check their arguments and return early before holding.
void CDOLVChartView::HoldRefresh() {
  for (auto& ch : m_charts) ch->SuspendRefresh();
}

void CDOLVChartView::ReleaseRefresh() {
  for (auto& ch : m_charts) ch->ResumeRefresh(false);
}

// Rewrites the first title line for the period now visible on the time axis. The lines after it
// are saved and put back, as the title can be cleared only as a whole here.
void CDOLVChartView::RetitleChart(CDOLVChartCtrl& ch) {
  double a, b;
  ch.GetAxisRange(a, b, true);
  CChartTitle* title = ch.GetTitle();
  const QString text = Q(FormatChartTitle(unsigned(ch.m_iTitleStringId), ch.m_iTitleKind, OleDateToRowTime(a),
                                          OleDateToRowTime(b), m_sel.rangeEnd));
  const int lines = title->GetStringCount();
  std::vector<QString> rest;
  for (int i = 1; i < lines; ++i) rest.push_back(title->GetString(i));
  title->RemoveAll();
  title->AddString(text);
  for (const QString& s : rest) title->AddString(s);
}

void CDOLVChartView::RetitleAllCharts() {
  for (int i = 0; i < kChartCount; ++i)
    if (i != kChartBars && m_sel.GetSeriesFlag(i) && Chart(i).m_bBuilt) RetitleChart(Chart(i));
}

// Turns the control id carried by messages and signals into a chart index. Any id not listed gives
// -1, which the callers take as a request to be ignored.
int CDOLVChartView::IndexFromId(int id) const {
  switch (id) {
    case 1078: return 0;
    case 1081: return 1;
    case 1083: return 2;
    case 1084: return 3;
    case 1085: return 4;
    case 11630: return 6;
    default: return -1;
  }
}

// Just the chart under the point computes the zoom; the others copy its ranges, which keeps their
// time axes equal. Computing it separately in each could let them drift apart.
void CDOLVChartView::ZoomAtPointAll(const QPoint& point, bool in, int index) {
  if (index < 0) return;
  CDOLVChartCtrl& z = Chart(index);
  z.ZoomAtPoint(point, m_zoomAxisMode, in);
  for (int i = 0; i < kChartCount; ++i) {
    if (i == index || i == kChartBars || !m_sel.GetSeriesFlag(i) || !Chart(i).m_bBuilt) continue;
    Chart(i).CopyAxisRanges(z, true);
  }
}

// A request from the mouse with a positive level zooms around the pointer. Others, and any that
// reach level 0, go through ZoomToLevel, which centres the zoom in the period and restores the
// full period at 0.
int CDOLVChartView::OnZoomIn(int level, const ChartZoomRequest* request) {
  if (!request) return 0;
  const bool in = !(request->key == 109 || request->key == 189);
  // Kept between 0 and the last level: with 5 levels, a request for 9 gives 4. With a single level
  // the upper bound is still 1, so that a zoom can be told from none.
  m_zoomLevel = std::min(std::max(level, 0), std::max(m_zoomLevelCount - 1, 1));
  if (!request->fromMouse || level <= 0) {
    ZoomToLevel(level);
    return 1;
  }
  const int index = IndexFromId(request->controlId);
  if (index < 0) return 1;
  const auto t0 = std::chrono::steady_clock::now();
  HoldRefresh();
  ZoomAtPointAll(QPoint(request->rect.left, request->rect.top), in, index);
  RetitleAllCharts();
  m_zoomed = true;
  ReleaseRefresh();
  XDbgInfo("ZoomIn took %d ms\n", int(MsSince(t0)));
  return 1;
}

// Sets the time axis from each chart's own table and full period, not from what is visible now, so
// jumping to a level gives the same period whatever was shown before.
void CDOLVChartView::ZoomToLevel(int k) {
  HoldRefresh();
  m_zoomed = k > 0;
  m_zoomLevel = std::min(std::max(k, 0), std::max(m_zoomLevelCount - 1, 1));
  for (int i = 0; i < kChartCount; ++i) {
    CDOLVChartCtrl& ch = Chart(i);
    if (i == kChartBars || !m_sel.GetSeriesFlag(i) || !ch.m_bBuilt) continue;
    const auto& levels = ch.GetZoomLevels();
    if (levels.empty() || ch.m_TimeMin > ch.m_TimeMax) continue;
    // Each chart's table has its own length: a level beyond it takes the chart's last entry.
    const ChartZoomLevel& e = levels[size_t(std::min<int>(m_zoomLevel, int(levels.size()) - 1))];
    const int64_t t0 = ch.m_TimeMin, t1 = ch.m_TimeMax;
    // Cuts equal parts off both ends so that the level's length remains in the middle: a period
    // from 0 to 100 with a level end of 60 gives h = 20 and shows 20 to 80.
    const int64_t h = (t1 - int64_t(e.timeEnd)) / 2;
    double vmin, vmax;
    ch.GetAxisRange(vmin, vmax, false);
    // In mode 1 just the values are zoomed, so the time axis goes back to the full period.
    if (m_zoomAxisMode != 1) ch.SetTimeRange(Ole(t0 + h), Ole(t1 - h));
    else ch.SetTimeRange(Ole(t0), Ole(t1));
    if (m_zoomAxisMode != 0) {
      const double d = (vmax - e.valueEnd) / 2;
      ch.SetAxisRange(vmin + d, vmax - d, false);
    }
  }
  RetitleAllCharts();
  ReleaseRefresh();
}

// Answers the zoom slider. Level 0 restores the whole period; other levels are reached in single
// steps around the middle of the first built chart, so a place zoomed or panned to earlier stays
// in view.
int CDOLVChartView::OnSetZoomLevel(int level) {
  if (level == m_zoomLevel) return 1;
  if (level == 0) {
    ZoomToLevel(0);
    m_zoomed = false;
    return 1;
  }
  const bool in = level > m_zoomLevel;
  // Kept before m_zoomLevel changes, because the number of steps is the distance from the old
  // level.
  const int old = m_zoomLevel;
  m_zoomLevel = std::min(std::max(level, 0), std::max(m_zoomLevelCount - 1, 1));
  const int first = FirstBuiltChart();
  if (first < 0) return 1;
  HoldRefresh();
  const ChartRect& pr = Chart(first).GetPlotRect();
  const QPoint centre((pr.left + pr.right) / 2, (pr.top + pr.bottom) / 2);
  for (int n = std::abs(level - old); n > 0; --n) ZoomAtPointAll(centre, in, first);
  RetitleAllCharts();
  m_zoomed = true;
  ReleaseRefresh();
  return 1;
}

// Zooms to a drawn rectangle and finds the level that comes closest, so that the frame's slider
// can follow.
void CDOLVChartView::ZoomRectToPos(const ChartRect& rect, int index) {
  CDOLVChartCtrl& ch = Chart(index);
  const int64_t left = OleDateToRowTime(ch.GetHorzAxis()->ScreenToValue(rect.left));
  const int64_t right = OleDateToRowTime(ch.GetHorzAxis()->ScreenToValue(rect.right));
  const uint32_t span = static_cast<uint32_t>(right - left);
  const auto& levels = ch.GetZoomLevels();
  int level = levels.empty() ? 0 : int(levels.size()) - 1;
  for (size_t k = 0; k < levels.size(); ++k) {
    // Takes the first level whose length fits in the rectangle. With lengths of 86400, 43200 and
    // 21600 seconds, a rectangle of 30000 gives index 2; if none fits, the last level stays.
    if (uint32_t(levels[k].timeEnd - ch.m_TimeMin) <= span) {
      level = int(k);
      XDbgInfo("zoomrect to pos %d\n", level);
      break;
    }
  }
  SendToFrame(WM_CHART_ZOOMSLIDER, uintptr_t(level), 0);
  m_zoomLevel = std::min(std::max(level, 0), std::max(m_zoomLevelCount - 1, 1));
  // Must come after the span was read: the zoom changes the axis that ScreenToValue uses.
  ch.ZoomToRect(&rect);
  for (int i = 0; i < kChartCount; ++i) {
    if (i == index || i == kChartBars || !m_sel.GetSeriesFlag(i) || !Chart(i).m_bBuilt) continue;
    Chart(i).CopyAxisRanges(ch, true);
  }
}

int CDOLVChartView::ZoomRect(const ChartZoomRequest* request) {
  if (!request) return 0;
  const int index = IndexFromId(request->controlId);
  if (index < 0) return 0;
  const auto t0 = std::chrono::steady_clock::now();
  HoldRefresh();
  ZoomRectToPos(request->rect, index);
  RetitleAllCharts();
  m_zoomed = true;
  ReleaseRefresh();
  XDbgInfo("ZoomRect took %d ms\n", int(MsSince(t0)));
  return 1;
}

// Undoes zooming and panning alike, back to the limits saved when the charts were built. The axis
// mode returns to both axes and the frame's slider to 0.
int CDOLVChartView::OnZoomOut() {
  m_zoomed = m_panned = false;
  const auto t0 = std::chrono::steady_clock::now();
  HoldRefresh();
  for (int i = 0; i < kChartCount; ++i)
    if (i != kChartBars && m_sel.GetSeriesFlag(i) && Chart(i).m_bBuilt) Chart(i).UndoZoom();
  RetitleAllCharts();
  ReleaseRefresh();
  XDbgInfo("ZoomOut took %d ms\n", int(MsSince(t0)));
  m_zoomAxisMode = 2;
  m_zoomLevel = 0;
  SendToFrame(WM_CHART_ZOOMSLIDER, 0, 0);
  return 1;
}

// Pans the charts by 30 pixels. MoveCursor sends 37 for left and 39 for right; the content moves
// the opposite way, so that left brings earlier times into view.
int CDOLVChartView::PanKey(int id, int key) {
  const int index = IndexFromId(id);
  if (index < 0) return 0;
  QPoint move;
  switch (key) {
    case 37: move = QPoint(30, 0); break;
    case 38: move = QPoint(0, 30); break;
    case 39: move = QPoint(-30, 0); break;
    case 40: move = QPoint(0, -30); break;
    default: return 0;
  }
  const auto t0 = std::chrono::steady_clock::now();
  HoldRefresh();
  for (int i = 0; i < kChartCount; ++i) {
    if (i == kChartBars || !Chart(i).m_bBuilt || (i != index && !m_sel.GetSeriesFlag(i))) continue;
    const QPoint c = Chart(i).rect().center();
    // The drag starts at each chart's own centre, as charts may differ in size while the distance
    // is the same for all.
    Chart(i).PanAxes(c, c + move);
  }
  RetitleAllCharts();
  ReleaseRefresh();
  XDbgInfo("PanKey took %d ms\n", int(MsSince(t0)));
  return 1;
}

void CDOLVChartView::MoveCursor(int key) {
  const int first = FirstBuiltChart();
  if (first < 0) return;
  if (!Chart(first).hasFocus()) {
    XDbgInfo("# setting focus to ctrl\n");
    Chart(first).setFocus();
  }
  PanKey(kControlIds[size_t(first)], key);
  // Lets Escape undo a pan even though no zoom is in force.
  m_panned = true;
}

// The dragged chart has moved its own axes already; the others take them over from it.
int CDOLVChartView::PanStop(int id) {
  const int index = IndexFromId(id);
  if (index < 0) return 0;
  const auto t0 = std::chrono::steady_clock::now();
  HoldRefresh();
  for (int i = 0; i < kChartCount; ++i) {
    if (i == index || i == kChartBars || !m_sel.GetSeriesFlag(i) || !Chart(i).m_bBuilt) continue;
    Chart(i).CopyAxisRanges(Chart(index), true);
  }
  RetitleAllCharts();
  ReleaseRefresh();
  XDbgInfo("PanStop took %d ms\n", int(MsSince(t0)));
  return 1;
}

// A click in the voltage chart picks the moment the bar chart shows; other charts are refused.
int CDOLVChartView::OnCursorSet(int id, const ChartRect* rect) {
  if (id != kControlIds[kChartVoltage] || !rect || !m_sel.GetCurSet()) return 0;
  const int64_t t = OleDateToRowTime(Chart(kChartVoltage).GetHorzAxis()->ScreenToValue(rect->left));
  int64_t rowTime = 0;
  bool found = false;
  for (const CDolvRecord& row : m_sel.GetCurSet()->Samples()) {
    // Takes the first row at or after the clicked time, which relies on rows in ascending order of
    // time. With rows at 100, 160 and 220, a click at 130 picks 160; a click after the last row
    // changes nothing.
    if (row.time >= t) {
      rowTime = row.time;
      found = true;
      break;
    }
  }
  if (!found) return 0;
  // FillBarChart returns at once for a chart still marked built, so the mark has to go first.
  Chart(kChartBars).m_bBuilt = false;
  m_cursorTime = rowTime;
  FillBarChart(rowTime);
  LayoutCharts();
  return 1;
}

void CDOLVChartView::OnResetDischargeEndVoltage() {
  if (m_sel.mode != 2) return;
  Chart(kChartBars).m_bBuilt = false;
  // The 0 makes the fill search for the discharge end again, and the marker follows it back.
  FillBarChart(0);
  LayoutCharts();
}

// Toggles the highlight of a clicked serie and returns whether the click met a serie that can be
// selected. In the module charts the same index is toggled in all four, so one module stands out
// everywhere.
bool CDOLVChartView::SelectSerie(int id, int index) {
  const int c = IndexFromId(id);
  if (c < 0) return false;
  CChartSerie* s = Chart(c).GetSerie(index);
  if (!s || s->IsFixed()) return false;
  // The new state is taken from the clicked serie and applied to the others, so the charts agree
  // afterwards even if they differed before.
  const bool on = !s->IsHighlighted();
  // The series of a sum chart are strings, so their indices must not be carried over to the module
  // charts.
  if (Chart(c).m_bSumMode) {
    s->SetHighlighted(on);
    if (!on && m_allHidden) s->SetVisible(false);
    return true;
  }
  // The click is accepted, but the current charts have no highlight to pass on.
  if (c == kChartCurrent || c == kChartACCurrent) return true;
  for (int k : {kChartVoltage, kChartTemperature, kChartResistance, kChartEqualising}) {
    CDOLVChartCtrl& ch = Chart(k);
    if (ch.m_bSumMode) continue;
    CChartSerie* o = ch.GetSerie(index);
    if (!o || o->IsFixed()) continue;
    o->SetHighlighted(on);
    // While the other series are hidden, one that loses its highlight has to disappear with them.
    if (!on && m_allHidden) o->SetVisible(false);
    if (k == kChartResistance) {
      // The flag check makes sure that the serie found is a trend line before its visibility is
      // changed. GetSerie is also called with -1 here, for a module without one.
      CChartSerie* t = ch.GetSerie(TrendSerieOf(index));
      if (t && (t->GetFlags() & SERIE_TIPCOLOR)) t->SetVisible(on && !m_allHidden);
    }
  }
  return true;
}

// Switches between the configured limits and the range of the data. The value axes, their zoom
// limits and the marker's height all depend on this and are brought along; a bar chart without
// data keeps its axis.
int CDOLVChartView::OnFixedScaling() {
  m_fixedScaling = !m_fixedScaling;
  for (int i : {kChartVoltage, kChartTemperature, kChartEqualising, kChartResistance}) {
    CDOLVChartCtrl& ch = Chart(i);
    if (!ch.m_bBuilt) continue;
    ch.AutoValueRange(m_fixedScaling);
    m_zoomLevelCount = ch.BuildZoomLevels();
    // Only the value axes have new limits: the time axes may be zoomed, and a zoom out must still go back to
    // the whole period.
    ch.GetVertAxis()->SaveZoomLimits();
    ch.GetVertAxis2()->SaveZoomLimits();
  }
  CDOLVChartCtrl& bars = Chart(kChartBars);
  if (bars.m_bBuilt) {
    if (m_fixedScaling) bars.SetValueRange(bars.m_FixedValueMin - 2, bars.m_FixedValueMax + 2);
    else if (bars.m_ValueMin <= bars.m_ValueMax) bars.SetValueRange(bars.m_ValueMin - 1, bars.m_ValueMax + 1);
  }
  CDOLVChartCtrl& v = Chart(kChartVoltage);
  const int n = v.GetSerieCount();
  if (CChartSerie* m = n ? v.GetSerie(n - 1) : nullptr; m && m->IsMarker() && m->GetPointsCount() >= 2) {
    v.SetRefreshEnabled(false, false);
    double a, b;
    v.GetAxisRange(a, b, false);
    // The marker has to span the new value axis from bottom to top, while its time stays.
    m->SetYPointValue(0, a);
    m->SetYPointValue(1, b);
    v.SetRefreshEnabled(true, m_drawEnabled);
  }
  return 1;
}

int CDOLVChartView::OnShowAllSeries(bool hide) {
  HoldRefresh();
  // Remembered so that SelectSerie hides a serie again when its highlight is taken away.
  m_allHidden = hide;
  for (int i = 0; i < kChartCount; ++i) {
    if (i == kChartBars) continue;
    if (hide) Chart(i).HideAllSeries();
    else Chart(i).ShowAllSeries();
  }
  ReleaseRefresh();
  return 1;
}

int CDOLVChartView::OnSetGapDetection(bool on) {
  HoldRefresh();
  // Stored first so that charts built later start with the same choice; the loop below brings the
  // existing series in line.
  m_settings.gapEnabled = on;
  for (int i = 0; i < kChartCount; ++i) {
    if (i == kChartBars || !Chart(i).m_bBuilt) continue;
    for (int k = 0; k < Chart(i).GetSerieCount(); ++k) {
      CChartSerie* s = Chart(i).GetSerie(k);
      if (!s->IsFixed()) s->SetGapDetection(on, m_settings.gapMinutes);
    }
  }
  ReleaseRefresh();
  return 1;
}

// Builds the equalising chart again because the scaling is applied to the values while its points
// are made. A chart that is not built has nothing to refresh and gives 0.
int CDOLVChartView::OnRefreshBypassChart() {
  CDOLVChartCtrl& ch = Chart(kChartEqualising);
  if (!ch.m_bBuilt) return 0;
  if (CDOLVViewApp* app = GetDolvApp(); app && !m_settingsOverride)
    m_settings.scaleEqualising = app->Settings.ScaleEqualising != 0;
  ch.m_bBuilt = false;
  FillBypassChart();
  ch.SetRefreshEnabled(true, true);
  return 1;
}

// Asks every chart to stop, even those that seem idle. The answer is 1 if nothing was being built
// or drawn and 0 if something still has to wind down, so the caller may have to ask again.
int CDOLVChartView::OnAbortDraw() {
  bool drawing = m_building > 0;
  for (auto& ch : m_charts) {
    ch->SetAbortDraw(true);
    drawing = drawing || ch->IsBusy();
  }
  return drawing ? 0 : 1;
}

// The time counts only while the marker is there: without a marker as last serie the caller gets
// false and its variable is left alone.
bool CDOLVChartView::GetCursorTime(int64_t& time) const {
  const CDOLVChartCtrl& v = *m_charts[kChartVoltage];
  const int n = v.GetSerieCount();
  CChartSerie* m = n ? v.GetSerie(n - 1) : nullptr;
  if (!m || !m->IsMarker()) return false;
  time = m_cursorTime;
  return true;
}

bool CDOLVChartView::OnUserMessage(CUserMessageEvent& msg) {
  const uintptr_t w = msg.wParam;
  const intptr_t l = msg.lParam;
  // Requests that change what the charts hold wait while a chart is being built.
  auto later = [&](std::function<void()> action) {
    msg.result = RunOrDefer(std::move(action)) ? msg.result : 0;
  };
  switch (msg.message) {
    case WM_KEYUP:
      if (int(w) == kVkEscape) {
        XDbgInfo("ESCAPE\n");
        if ((m_zoomed || m_panned) && m_building == 0) OnZoomOut();
      }
      msg.result = 0;
      return true;
    case WM_CHART_ZOOMRECT:
      // The pointer belongs to the sender and need not outlive the message, so during a build the
      // request is answered with 0 instead of being kept for later.
      msg.result = m_building ? 0 : ZoomRect(reinterpret_cast<const ChartZoomRequest*>(l));
      return true;
    case WM_CHART_ZOOMIN:
      msg.result = m_building ? 0 : OnZoomIn(int(w), reinterpret_cast<const ChartZoomRequest*>(l));
      return true;
    case WM_CHART_RESETZOOM:
      msg.result = 1;
      later([this] { OnZoomOut(); });
      return true;
    case WM_CHART_SETZOOMLEVEL:
      msg.result = 1;
      later([this, w] { OnSetZoomLevel(int(w)); });
      return true;
    case WM_CHART_ZOOMAXES:
      // Takes effect with the next zoom; the axes shown now are not touched.
      m_zoomAxisMode = int(w);
      msg.result = 1;
      return true;
    case WM_CHART_PANKEY:
      msg.result = m_building ? 0 : PanKey(int(w), int(l));
      return true;
    case WM_CHART_PANSTOP:
      msg.result = m_building ? 0 : PanStop(int(w));
      return true;
    case WM_CHART_CURSORSET:
      msg.result = m_building ? 0 : OnCursorSet(int(w), reinterpret_cast<const ChartRect*>(l));
      return true;
    case WM_CHART_ABORTDRAW:
      msg.result = OnAbortDraw();
      return true;
    case WM_CHART_SERIECLICK:
      // Highlights change neither rows nor series lists, so this is answered at once, unlike the
      // requests below.
      HoldRefresh();
      msg.result = SelectSerie(int(w), int(l)) ? 1 : 0;
      ReleaseRefresh();
      return true;
    case WM_CHART_SHOWKIND:
      msg.result = 1;
      later([this, w, l] { UpdateChart(int(w), l != 0); });
      return true;
    case WM_CHART_SCALEEQ:
      msg.result = 1;
      later([this] { OnRefreshBypassChart(); });
      return true;
    case WM_CHART_FIXEDSCALE:
      msg.result = 1;
      later([this] { OnFixedScaling(); });
      return true;
    case WM_CHART_HIGHLIGHTONLY:
      msg.result = 1;
      later([this, w] { OnShowAllSeries(w != 0); });
      return true;
    case WM_CHART_CLEARHIGHLIGHTS:
      msg.result = 1;
      later([this] {
        for (int i = 0; i < kChartCount; ++i)
          if (i != kChartBars) Chart(i).ClearHighlights();
      });
      return true;
    case WM_CHART_SUPPRESSGAPS:
      msg.result = 1;
      later([this, w] { OnSetGapDetection(w != 0); });
      return true;
    case WM_CHART_RBUTTONUP:
      msg.result = 1;
      if (m_building == 0) OnChartContextMenu(int(w));
      return true;
    default:
      return CDOLVViewBase::OnUserMessage(msg);
  }
}

bool CDOLVChartView::OnCommand(int id) {
  switch (id) {
    // The numbers are the key codes PanKey expects: 37 left, 38 up, 39 right and 40 down.
    case ID_PAN_UP: MoveCursor(38); return true;
    case ID_PAN_DOWN: MoveCursor(40); return true;
    case ID_PAN_LEFT: MoveCursor(37); return true;
    case ID_PAN_RIGHT: MoveCursor(39); return true;
    case ID_RESET_DISCHARGE_END:
      RunOrDefer([this] { OnResetDischargeEndVoltage(); });
      return true;
    case ID_SEARCH_MODULE: {
      CDolvData* set = m_sel.GetCurSet();
      if (!set || m_building) return true;
      // A local is enough although its address is passed, as the dialog lives no longer than this
      // block.
      const bool numbering = m_config.view != 0;
      CFindModDlg dlg(set, &numbering, m_sel.stringIndex, this);
      if (dlg.exec() != QDialog::Accepted) return true;
      const int first = FirstBuiltChart();
      if (first < 0) return true;
      const int p = std::max(1, GetModuleRange(set->Header(), -1).perString);
      HoldRefresh();
      // The serie index is built from the string and the module within it: with 24 modules per
      // string, string 1 and module 3 give 27.
      SelectSerie(kControlIds[size_t(first)], p * dlg.chosenString + dlg.chosenModule);
      ReleaseRefresh();
      return true;
    }
    case ID_FIXED_SCALING:
      RunOrDefer([this] { OnFixedScaling(); });
      return true;
    default:
      return OnOutputCommand(id) || CDOLVViewBase::OnCommand(id);
  }
}

int CDOLVChartView::CommandCheck(int id) const {
  // The tools pane's box and the menu item show the scaling in force: ticked for the configured limits.
  if (id == ID_FIXED_SCALING) return m_fixedScaling ? 1 : 0;
  return CDOLVViewBase::CommandCheck(id);
}

bool CDOLVChartView::IsCommandEnabled(int id) const {
  // Changing the scaling resets the value axes, so the command is off while a zoom is in force.
  if (id == ID_FIXED_SCALING) return !m_zoomed;
  // A negative state means that the command is not one of the output commands, and the base class
  // decides.
  if (const int state = OutputCommandState(id); state >= 0) return state != 0;
  return CDOLVViewBase::IsCommandEnabled(id);
}

// Picks the hint for the keys and buttons held down while the pointer is over the page. Outside it
// returns false and leaves the text alone.
bool CDOLVChartView::GetStatusHint(std::string& text) {
  const QPoint p = mapFromGlobal(QCursor::pos());
  if (!rect().contains(p)) return false;
  const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
  const Qt::MouseButtons buttons = QGuiApplication::mouseButtons();
  unsigned id = IDS_HINT_DEFAULT;
  // The combination is tested before the single keys, otherwise Alt alone would win. Keys go
  // before buttons, so Shift with the left button gives the Shift hint.
  if ((mods & Qt::AltModifier) && (mods & Qt::ControlModifier)) id = IDS_HINT_ALT_CTRL;
  else if (mods & Qt::AltModifier) id = IDS_HINT_ALT;
  else if (mods & Qt::ShiftModifier) id = IDS_HINT_SHIFT;
  else if (mods & Qt::ControlModifier) id = IDS_HINT_CTRL;
  else if (buttons & Qt::LeftButton) id = IDS_HINT_LBUTTON;
  else if (buttons & Qt::RightButton) id = IDS_HINT_RBUTTON;
  text = ChartText(id);
  return true;
}

// Makes both views known by their window ids. Each factory passes the parent on to the new widget,
// which Qt then deletes together with that parent.
void RegisterChartViews() {
  RegisterViewFactory(CDOLVChartView::kWindowId, [](QWidget* parent) { return new CDOLVChartView(parent); });
  RegisterViewFactory(CAdvanced::kWindowId, [](QWidget* parent) { return new CAdvanced(parent); });
}

}  // namespace dolv
