// CChartCtrl: the chart widget: owns axes, series, legend and title, draws them into a back buffer or any painter.
#pragma once
#include <QImage>
#include <QPoint>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "chart/chartdraw.h"

class CChartAxis;
class CChartLegend;
class CChartProgress;
class CChartSerie;
class CChartTitle;
class CChartToolTipCtrl;

// What the control asks its owner for when the user zooms (the owner chooses the new ranges).
struct ChartZoomRequest {
  int key = 0;        // zoom in/out: 107 in, 109 out; zoom rectangle: 0
  ChartRect rect;     // zoom rectangle: normalised client pixels; zoom in/out: left, top = centre
  int controlId = 0;  // id of the sending chart
  uint8_t fromMouse = 1;
};
Q_DECLARE_METATYPE(ChartZoomRequest)

enum : int { CHART_KEY_ZOOMIN = 107, CHART_KEY_ZOOMOUT = 109 };

class CChartCtrl : public QWidget {
  Q_OBJECT
 public:
  explicit CChartCtrl(QWidget* parent = nullptr);
  ~CChartCtrl() override;

  // Places the control in the parent with the id (also its objectName) and draws it.
  bool Create(QWidget* parent, const QRect& rect, int id);
  int GetDlgCtrlID() const { return m_iCtrlId; }
  void SetDlgCtrlID(int id);

  // Series. AddSerie takes a ChartSerieType code; any other code gives null.
  CChartSerie* AddSerie(int type);
  CChartSerie* GetSerie(int index) const;
  int GetSerieCount() const { return static_cast<int>(m_pSeriesList.size()); }
  // While a draw runs (a pumped handler removing series), removed series are freed when the draw ends.
  void RemoveSerie(CChartSerie* serie);
  void RemoveSerieAt(int index);
  void RemoveAllSeries();

  CChartAxis* GetHorzAxis() const { return m_pAxes[0].get(); }
  CChartAxis* GetVertAxis() const { return m_pAxes[1].get(); }
  CChartAxis* GetHorzAxis2() const { return m_pAxes[2].get(); }
  CChartAxis* GetVertAxis2() const { return m_pAxes[3].get(); }
  CChartAxis* GetAxis(int index) const { return m_pAxes[index].get(); }
  CChartLegend* GetLegend() const { return m_pLegend.get(); }
  CChartTitle* GetTitle() const { return m_pTitle.get(); }

  // The last finished picture, the size of the widget (null before the first draw).
  const QImage& GetMemoryDC() const { return m_BackBuffer; }
  void ReleaseBackBuffer();

  // Returns the previous state. Switching on with a refresh pending clears it and, with redraw, redraws.
  bool SetRefreshEnabled(bool enable, bool redraw);
  bool IsRefreshEnabled() const { return m_bRefreshEnabled; }
  bool IsRefreshPending() const { return m_bPendingRefresh; }
  // Full redraw into the back buffer. While refresh is off only a pending refresh is noted; a call made
  // by a handler that runs inside a draw makes the running draw end early and draw once more.
  void RefreshCtrl();
  // The one renderer: draws the whole chart into the painter within rect. dpi is the target's resolution;
  // the chart is laid out in 96-dpi logical pixels and scaled to it. With release, the back buffer is
  // dropped first. The on-screen layout is kept.
  void DrawOnDC(QPainter& painter, const QRect& rect, bool releaseBuffer = false, double dpi = kChartLogicalDpi);
  // Draws the chart at its own size with its top left corner at `at`, laid out as on screen: its plot area
  // lined up with the other members of its align group. The on-screen layout is kept.
  void DrawAsShown(QPainter& painter, const QPoint& at);
  // Number of completed draws into the back buffer.
  int GetDrawCount() const { return m_iDrawCount; }

  // Charts shown one above another line their plot areas up so that their times meet: each draw on screen takes
  // the widest left and right axis space that any shown member of the group needs for itself, and asks the
  // other members to draw again when that changed. Printouts and images are laid out alone. Members share the
  // group; a member leaves it when destroyed.
  using AlignGroup = std::vector<CChartCtrl*>;
  void SetAlignGroup(std::shared_ptr<AlignGroup> group);

  void SetBackGradient(const QColor& c1, const QColor& c2, int mode);
  void SetBackColor(const QColor& color);
  QColor GetBackColor() const { return m_BackColor; }
  void SetBorderColor(const QColor& color);
  void SetEdgeType(int edge);
  void SetProgress(CChartProgress* progress) { m_pProgress = progress; }
  void SetAbortDraw(bool abort) { m_bAbort = abort; }  // never cleared by the control
  bool IsAbortDraw() const { return m_bAbort; }
  bool IsBusy() const { return m_bIsBusy; }
  void SetPrintMode(bool on) { m_bPrintMode = on; }
  bool IsPrintMode() const { return m_bPrintMode; }
  const ChartRect& GetPlotRect() const { return m_PlotRect; }
  // The least size at which the chart shows its title whole, its axes and a plot of at least kLeastPlot; a page
  // that cannot give it scrolls. Asked again (updateGeometry) whenever the title changes.
  static constexpr QSize kLeastPlot{120, 100};
  QSize minimumSizeHint() const override;

  // Interaction (owner side).
  QString GetToolTipText(const QPoint& point);
  int HitTestSerie(const QPoint& point);
  int HitTestMarkerSerie(const QPoint& point);
  void PanAxes(const QPoint& from, const QPoint& to);
  void ZoomToRect(const ChartRect* rect);
  void ZoomAtPoint(const QPoint& point, int direction, bool zoomIn);  // direction 0 horizontal, 1 vertical, 2 both
  void ZoomAxisToPixels(CChartAxis* axis, int pixel1, int pixel2);
  void UndoZoom();
  void UndoZoomNoWait();
  void UpdateZoomCursor();
  void SetZoomEnabled(bool on) { m_bZoomEnabled = on; }
  void SetPanEnabled(bool on) { m_bPanEnabled = on; }
  bool IsPanning() const { return m_bPanning; }
  bool IsZooming() const { return m_bZooming; }
  bool IsCursorDragging() const { return m_bCursorDrag; }
  bool IsToolTipTracking() const { return m_bToolTipTracking; }
  const ChartRect& GetCursorLineRect() const { return m_CursorRect; }
  CChartToolTipCtrl* GetToolTip() const { return m_pToolTip.get(); }

  // Colour of the n-th serie added (by the count of series before it).
  static QColor DefaultSerieColor(int count);
  // Most threads that map the series' lines ahead of a draw (process-wide); 0 (the default) for one a core up to
  // 8, 1 for mapping each serie as it is drawn.
  static void SetDrawThreads(int threads);

 signals:
  void ChartZoomRect(const ChartZoomRequest& request);
  void ChartZoomIn(const ChartZoomRequest& request);
  void ChartRButtonUp(int controlId);
  void ChartPanStop(int controlId, const QRect& clientRect);
  void ChartCursorSet(int controlId, const ChartRect& cursorRect);
  void ChartSerieClick(int controlId, int serieIndex);
  void ChartEscapeKeyUp(int controlId);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  struct LayoutState;
  void DrawToBackBuffer();
  void DrawChart(QPainter& painter, const ChartRect& rect);
  // Title and legend placed in rect; the area left for the axes and the plot.
  ChartRect LayoutFrame(const ChartRect& rect);
  // The axes' spaces reserved within inner; the plot that is left (rect is the whole chart).
  ChartRect ReserveAxes(const ChartRect& inner, const ChartRect& rect);
  // The plot the chart's own axes need within rect; its layout is left as it was.
  ChartRect NaturalPlot(const ChartRect& rect);
  // The widest left and right axis spaces of the group's shown members, each measured on its own size; ownPlot,
  // when given, is this chart's own need in a rectangle at the origin.
  std::pair<int, int> GroupSpaces(const ChartRect* ownPlot);
  // The plot widened on either side to the group's widest axis spaces; remembers them.
  ChartRect AlignedPlot(const ChartRect& rect, const ChartRect& plot);
  // Asks the group's other shown members to draw again when they were drawn with other spaces.
  void RealignGroup();
  // Runs every serie's PrepareDraw for rect on a few threads when there are enough points to pay for them;
  // followers (in list order) after the others.
  void PrepareSeries(const ChartRect& rect, const std::vector<CChartSerie*>& followers);
  LayoutState SaveLayout() const;
  void RestoreLayout(const LayoutState& state);
  void FreeDeferredSeries();
  void ApplyCursor();

  bool m_bAbort = false;
  bool m_bIsBusy = false;
  bool m_bPrintMode = false;
  bool m_bRefreshEnabled = true;
  bool m_bPendingRefresh = false;
  QImage m_BackBuffer;
  bool m_bFirstPaintDone = false;
  bool m_bBackGradient = false;
  QColor m_BackGradientCol1, m_BackGradientCol2;
  int m_BackGradientType = 1;
  QColor m_BackColor;
  QColor m_BorderColor = Qt::black;
  int m_EdgeType = EDGE_RAISED;
  ChartRect m_PlotRect;
  std::vector<CChartSerie*> m_pSeriesList;  // owned
  std::vector<std::unique_ptr<CChartAxis>> m_pAxes;
  std::unique_ptr<CChartLegend> m_pLegend;
  std::unique_ptr<CChartTitle> m_pTitle;

  bool m_bPanning = false, m_bPanEnabled = true;
  QPoint m_PanAnchor;
  bool m_bCursorDrag = false;
  int m_iMarkerSerie = -1;
  ChartRect m_CursorRect;
  QPoint m_LastCursorPoint;
  bool m_bZooming = false, m_bZoomEnabled = true, m_bButtonDown = false, m_bToolTipTracking = false;
  ChartRect m_ZoomRect;  // start corner in left/top, current corner in right/bottom
  QPoint m_ZoomClickOrigin;
  QColor m_ZoomRectColor = Qt::white;
  bool m_bScrollBarsCreated = false;
  std::unique_ptr<CChartToolTipCtrl> m_pToolTip;
  QPoint m_LastToolTipPoint;
  std::recursive_mutex m_Lock;  // guards a refresh; re-entrant for handlers pumped inside a draw

  int m_iCtrlId = 0;
  CChartProgress* m_pProgress = nullptr;  // not owned
  int m_iDrawDepth = 0;                   // draws running (a pumped handler may start a nested one)
  bool m_bRedrawRequested = false;        // a refresh was asked for while a draw ran
  bool m_bReleaseRequested = false;       // the back buffer must go once the running draw is done
  bool m_bSuppressProgress = false;
  std::vector<CChartSerie*> m_pDeferredDelete;  // removed while a draw ran; freed when it ends
  int m_iDrawCount = 0;
  std::shared_ptr<AlignGroup> m_pAlignGroup;
  mutable QSize m_LeastSize;                  // the last least size measured (kept while a draw runs)
  bool m_bAligning = false;                   // the draw under way is the screen's
  int m_iAlignLeft = -1, m_iAlignRight = -1;  // axis spaces of the last aligned draw
  bool m_bRealignPending = false;             // a check against the group is queued
};
