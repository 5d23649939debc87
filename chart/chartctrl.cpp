// CChartCtrl: layout and drawing of the whole chart, the back buffer, and the mouse and keyboard gestures.
#include "chart/chartctrl.h"

#include <QApplication>
#include <QBitmap>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cmath>
#include <thread>

#include "chart/chartaxis.h"
#include "chart/chartbarserie.h"
#include "chart/chartlegend.h"
#include "chart/chartlineserie.h"
#include "chart/chartpointsserie.h"
#include "chart/chartprogress.h"
#include "chart/chartsurfaceserie.h"
#include "chart/charttitle.h"
#include "chart/charttooltipctrl.h"
#include "support/xdbg.h"

namespace {

// Below this size nothing but the background fits; the layout arithmetic is not even started.
constexpr int kMinChartSize = 8;

// Whole milliseconds since start, rounded down; the steady clock keeps changes of the system time
// out of the result.
int ElapsedMs(std::chrono::steady_clock::time_point start) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// The zoom cursors: a magnifier with a plus (zoom in) or a minus (zoom out).
QCursor ZoomCursor(bool zoomOut) {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 2));
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(12, 12), 8, 8);
  p.setPen(QPen(Qt::black, 3));
  p.drawLine(18, 18, 27, 27);
  p.setPen(QPen(Qt::black, 2));
  p.drawLine(8, 12, 16, 12);
  if (!zoomOut) p.drawLine(12, 8, 12, 16);
  // The painter ends before the pixmap is handed on, as a pixmap should not be copied while a
  // painter is active on it.
  p.end();
  // The hot spot is the centre of the lens, so the click goes to the pixel in its middle.
  return QCursor(pm, 12, 12);
}

// Shows the wait cursor for as long as the object lives. Qt stacks override cursors, so nested
// ones pair up, and the destructor restores the former cursor on every way out of the scope.
class WaitCursor {
 public:
  WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

}  // namespace

// What a draw changes in the layout of the chart's parts. SaveLayout and RestoreLayout use it
// around a draw into another target or a mere measurement, so that hit tests and gestures go on
// working with the screen's layout.
struct CChartCtrl::LayoutState {
  ChartRect plot, legend, title;
  std::vector<CChartAxis::Layout> axes;
  std::vector<ChartRect> series;
};

QColor CChartCtrl::DefaultSerieColor(int count) {
  static const QColor colors[10] = {{255, 0, 0},   {0, 150, 0},   {0, 0, 255},   {255, 255, 0}, {0, 255, 255},
                                    {255, 128, 0}, {128, 0, 128}, {128, 128, 0}, {255, 0, 255}, {64, 128, 128}};
  // The second modulo brings negative counts into range: 12 gives colour 2, and -1 gives -1 + 10 =
  // 9.
  return colors[((count % 10) + 10) % 10];
}

CChartCtrl::CChartCtrl(QWidget* parent) : QWidget(parent) {
  m_BackColor = QColor(240, 240, 240);  // the system's button face
  m_BackGradientCol1 = m_BackGradientCol2 = m_BackColor;
  // The order is fixed: ReserveAxes takes index 0 as bottom, 1 as left, 2 as top and 3 as right,
  // and layouts are saved and restored by the same index.
  m_pAxes.push_back(std::make_unique<CChartAxis>(this, true));
  m_pAxes.push_back(std::make_unique<CChartAxis>(this, false));
  m_pAxes.push_back(std::make_unique<CChartAxis>(this, true));
  m_pAxes.push_back(std::make_unique<CChartAxis>(this, false));
  for (int i = 2; i < 4; ++i) {
    m_pAxes[i]->SetSecondary(true);
    // Constructed hidden without a redraw: nothing exists to draw yet.
    const bool was = SetRefreshEnabled(false, false);
    m_pAxes[i]->SetVisible(false);
    SetRefreshEnabled(was, false);
  }
  m_bPendingRefresh = false;
  m_pLegend = std::make_unique<CChartLegend>(this);
  m_pTitle = std::make_unique<CChartTitle>(this);
  m_pToolTip = std::make_unique<CChartToolTipCtrl>(this);
  m_pToolTip->hide();
  // paintEvent covers the whole widget itself, so Qt need not erase the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  // Move events arrive only while a button is held, which is why mouseMoveEvent does not test the
  // buttons.
  setMouseTracking(false);
}

CChartCtrl::~CChartCtrl() {
  m_bRefreshEnabled = false;  // elements being destroyed must not redraw
  // The other members reach this chart through the raw pointer in the group, so it has to leave
  // before it is gone.
  if (m_pAlignGroup) std::erase(*m_pAlignGroup, this);
  // The axes are members and outlive this body, so a serie still finds its axes while it is being
  // deleted.
  for (CChartSerie* s : m_pSeriesList) delete s;
  m_pSeriesList.clear();
  for (CChartSerie* s : m_pDeferredDelete) delete s;
  m_pDeferredDelete.clear();
}

bool CChartCtrl::Create(QWidget* parent, const QRect& rect, int id) {
  setParent(parent);
  setGeometry(rect);
  SetDlgCtrlID(id);
  RefreshCtrl();
  return true;
}

void CChartCtrl::SetDlgCtrlID(int id) {
  m_iCtrlId = id;
  setObjectName(QString::number(id));
}

CChartSerie* CChartCtrl::AddSerie(int type) {
  CChartSerie* serie = nullptr;
  switch (type) {
    case SERIE_LINE: serie = new CChartLineSerie(this); break;
    case SERIE_POINTS: serie = new CChartPointsSerie(this); break;
    case SERIE_SURFACE: serie = new CChartSurfaceSerie(this); break;
    case SERIE_BAR: serie = new CChartBarSerie(this); break;
    default: return nullptr;
  }
  serie->SetRect(m_PlotRect);
  // Counted before the serie is added: the first one gets colour 0, and so does the eleventh.
  serie->SetColor(DefaultSerieColor(GetSerieCount()));
  m_pSeriesList.push_back(serie);
  return serie;
}

CChartSerie* CChartCtrl::GetSerie(int index) const {
  if (index < 0 || index >= GetSerieCount()) return nullptr;
  return m_pSeriesList[index];
}

// Takes the serie out of the list and off its axes and frees it, at once or, while a draw runs,
// after that draw. Redrawing is held back until then, so that rescaling the axes cannot start a
// draw halfway through.
void CChartCtrl::RemoveSerie(CChartSerie* serie) {
  auto it = std::find(m_pSeriesList.begin(), m_pSeriesList.end(), serie);
  if (it != m_pSeriesList.end()) m_pSeriesList.erase(it);
  if (!serie) return;
  const bool was = SetRefreshEnabled(false, false);
  CChartAxis* h = serie->GetHorizontalAxis();
  CChartAxis* v = serie->GetVerticalAxis();
  if (h) h->UnregisterSerie(serie);
  if (v) v->UnregisterSerie(serie);
  // Rescaled only after the axes have forgotten the serie; otherwise its points would still count
  // in the automatic range.
  if (h) h->RefreshAutoScale();
  if (v) v->RefreshAutoScale();
  if (m_iDrawDepth > 0)
    m_pDeferredDelete.push_back(serie);  // the running draw may still hold it
  else
    delete serie;
  RefreshCtrl();  // only noted as pending
  // One redraw covers both the rescaling and the removal. If the caller had redrawing off already,
  // the request stays pending until the caller switches it on.
  m_bRefreshEnabled = was;
  if (was && m_bPendingRefresh) {
    m_bPendingRefresh = false;
    RefreshCtrl();
  }
}

void CChartCtrl::RemoveSerieAt(int index) {
  if (index < 0 || index >= GetSerieCount()) return;
  RemoveSerie(m_pSeriesList[index]);
}

void CChartCtrl::RemoveAllSeries() {
  std::vector<CChartSerie*> series;
  // The list is emptied first, so that whatever the deletions set off no longer finds these series
  // in it.
  series.swap(m_pSeriesList);
  for (CChartSerie* s : series) {
    if (m_iDrawDepth > 0) {
      // A serie whose deletion waits must leave its axes now, or it would stay registered with
      // them until the draw ends.
      if (s->GetHorizontalAxis()) s->GetHorizontalAxis()->UnregisterSerie(s);
      if (s->GetVerticalAxis()) s->GetVerticalAxis()->UnregisterSerie(s);
      m_pDeferredDelete.push_back(s);
    } else {
      delete s;
    }
  }
  RefreshCtrl();
}

void CChartCtrl::FreeDeferredSeries() {
  // Only the end of the outermost draw frees the series; an inner call leaves them to the outer
  // one.
  if (m_iDrawDepth > 0) return;
  for (CChartSerie* s : m_pDeferredDelete) delete s;
  m_pDeferredDelete.clear();
}

void CChartCtrl::ReleaseBackBuffer() {
  if (m_iDrawDepth > 0) {
    m_bReleaseRequested = true;  // the running draw paints into it
    return;
  }
  m_BackBuffer = QImage();
}

// Switches redrawing on or off and returns the former state, so that callers can nest by passing
// that state back at the end. Requests made while it is off collapse into one; switching on
// carries it out, or drops it when redraw is false.
bool CChartCtrl::SetRefreshEnabled(bool enable, bool redraw) {
  const bool previous = m_bRefreshEnabled;
  m_bRefreshEnabled = enable;
  if (enable && m_bPendingRefresh) {
    m_bPendingRefresh = false;
    if (redraw) RefreshCtrl();
  }
  return previous;
}

void CChartCtrl::SetBackGradient(const QColor& c1, const QColor& c2, int mode) {
  m_bBackGradient = true;
  m_BackGradientCol1 = c1;
  m_BackGradientCol2 = c2;
  m_BackGradientType = mode;
  RefreshCtrl();
}

void CChartCtrl::SetBackColor(const QColor& color) {
  m_BackColor = color;
  RefreshCtrl();
}

void CChartCtrl::SetBorderColor(const QColor& color) {
  m_BorderColor = color;
  RefreshCtrl();
}

void CChartCtrl::SetEdgeType(int edge) {
  m_EdgeType = edge;
  RefreshCtrl();
}

// Redraws the back buffer and asks Qt for a paint. With redrawing off the request is only noted
// for SetRefreshEnabled, and inside a running draw it makes that draw start over.
void CChartCtrl::RefreshCtrl() {
  if (!m_bRefreshEnabled) {
    m_bPendingRefresh = true;
    return;
  }
  if (m_iDrawDepth > 0) {
    // Called by a handler that the draw's progress pump let run: the running draw stops at the next
    // serie and draws again, so no serie is freed or changed under it.
    m_bRedrawRequested = true;
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  XDbgInfo("CChartCtrl::RefreshCtrl: ENTER\n");
  const bool wasBusy = m_bIsBusy;
  m_bIsBusy = true;
  ApplyCursor();  // the wait cursor, unless a gesture shows its own
  int rounds = 0;
  // Repeats while a pumped handler has asked for another draw, but stops after 16 draws, so that
  // handlers that ask every time cannot keep the chart here for good.
  do {
    m_bRedrawRequested = false;
    DrawToBackBuffer();
  } while (m_bRedrawRequested && !m_bAbort && ++rounds < 16);
  update();
  // Back to the former value, not to false: paintEvent sets the flag around its own call of this
  // method and needs it still set afterwards.
  m_bIsBusy = wasBusy;
  ApplyCursor();
  XDbgInfo("CChartCtrl::RefreshCtrl: LEAVE\n");
}

void CChartCtrl::DrawToBackBuffer() {
  // A release asked for during an earlier draw, such as one into another target, is carried out
  // here, where nothing paints into the buffer.
  if (m_bReleaseRequested) {
    m_bReleaseRequested = false;
    m_BackBuffer = QImage();
  }
  const int w = width(), h = height();
  if (w <= 0 || h <= 0) {
    m_BackBuffer = QImage();
    return;
  }
  // The buffer is kept while the size stays the same. It needs no clearing, because DrawChart
  // begins by painting the whole background.
  if (m_BackBuffer.size() != QSize(w, h)) m_BackBuffer = QImage(w, h, QImage::Format_RGB32);
  {
    // The inner scope ends the painter before the code below may replace the image; an image must
    // not be replaced under an active painter.
    QPainter painter(&m_BackBuffer);
    m_bAligning = m_pAlignGroup != nullptr;
    DrawChart(painter, ChartRect{0, 0, w, h});
    m_bAligning = false;
  }
  // RealignGroup passes over members whose count is still 0, since they have no picture to
  // correct.
  ++m_iDrawCount;
  RealignGroup();
  FreeDeferredSeries();
  if (m_bReleaseRequested) {
    // A resize during the draw: the next round draws at the new size.
    m_bReleaseRequested = false;
    m_BackBuffer = QImage();
    m_bRedrawRequested = true;
  }
}

// Draws the chart into another target, laid out anew for that size and without regard to the align
// group. With dpi above 0 it draws in logical pixels and scales them: at twice kChartLogicalDpi a
// rectangle 800 wide gives scale 2 and a logical width of 400, so the text keeps its proportion to
// the resolution. The screen's layout is put back afterwards.
void CChartCtrl::DrawOnDC(QPainter& painter, const QRect& rect, bool releaseBuffer, double dpi) {
  if (releaseBuffer) ReleaseBackBuffer();
  const LayoutState saved = SaveLayout();
  painter.save();
  const double scale = dpi > 0 ? dpi / kChartLogicalDpi : 1.0;
  painter.translate(rect.topLeft());
  painter.scale(scale, scale);
  const ChartRect logical{0, 0, static_cast<int>(rect.width() / scale), static_cast<int>(rect.height() / scale)};
  painter.setClipRect(logical.ToQRect());
  DrawChart(painter, logical);
  painter.restore();
  RestoreLayout(saved);
  FreeDeferredSeries();
}

// Unlike DrawOnDC this keeps the widget's own size and its alignment with the group, so that the
// copy has the layout of the screen. A widget without an area draws nothing.
void CChartCtrl::DrawAsShown(QPainter& painter, const QPoint& at) {
  const ChartRect own{0, 0, width(), height()};
  if (own.Width() <= 0 || own.Height() <= 0) return;
  const LayoutState saved = SaveLayout();
  const int alignLeft = m_iAlignLeft, alignRight = m_iAlignRight;
  painter.save();
  painter.translate(at);
  painter.setClipRect(own.ToQRect());
  m_bAligning = m_pAlignGroup != nullptr;
  DrawChart(painter, own);
  m_bAligning = false;
  painter.restore();
  // A copy asks no member to draw again: the spaces it found are the screen's own.
  m_iAlignLeft = alignLeft;
  m_iAlignRight = alignRight;
  RestoreLayout(saved);
  FreeDeferredSeries();
}

CChartCtrl::LayoutState CChartCtrl::SaveLayout() const {
  LayoutState s;
  s.plot = m_PlotRect;
  s.legend = m_pLegend->GetRect();
  s.title = m_pTitle->GetRect();
  for (const auto& a : m_pAxes) s.axes.push_back(a->SaveLayout());
  for (const CChartSerie* serie : m_pSeriesList) s.series.push_back(serie->GetRect());
  return s;
}

void CChartCtrl::RestoreLayout(const LayoutState& s) {
  m_PlotRect = s.plot;
  m_pLegend->SetRect(s.legend);
  m_pTitle->SetRect(s.title);
  for (size_t i = 0; i < m_pAxes.size() && i < s.axes.size(); ++i) m_pAxes[i]->RestoreLayout(s.axes[i]);
  const ChartRect drawRect{m_PlotRect.left, m_PlotRect.top, m_PlotRect.right + 1, m_PlotRect.bottom + 1};
  for (CChartSerie* serie : m_pSeriesList) serie->SetRect(drawRect);
}

namespace {
// Shared by all charts; 0 leaves the number to PrepareSeries.
std::atomic<int> g_drawThreads{0};

// Threads kept for the draws: starting threads anew for every draw would cost about as much as a draw that
// only looks at pixel columns saves by them.
class DrawWorkers {
 public:
  static DrawWorkers& Get() {
    static DrawWorkers workers;
    return workers;
  }
  // work(i) for every i in [0, n) on this thread and up to helpers kept threads; returns when all are done.
  // A helper that wakes late finds the work taken and leaves it: the caller never waits for one to wake.
  void Run(size_t n, size_t helpers, const std::function<void(size_t)>& work) {
    const std::lock_guard<std::mutex> one(m_runMutex);  // charts drawn on two threads take turns
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_threads.size() < helpers) m_threads.emplace_back([this] { Serve(); });
    // Published under the lock together with a new round number, by which a helper recognises a
    // round it has already served and does not join it twice.
    m_work = &work;
    m_count = n;
    m_next = 0;
    m_helpers = helpers;
    ++m_round;
    lock.unlock();
    // Woken after the unlock, so that the helpers do not wake up only to wait for the mutex.
    m_wake.notify_all();
    // The caller works too, so every item gets done even if no helper wakes in time.
    Take(work, n);
    lock.lock();
    // All indices are taken by now, but a helper may still be inside its last call. work and what
    // it refers to belong to the caller, so returning earlier would leave that helper with
    // dangling references.
    m_done.wait(lock, [&] { return m_busy == 0; });
    // A thread that wakes from here on finds no work and goes back to sleep.
    m_work = nullptr;
  }

 private:
  DrawWorkers() = default;
  ~DrawWorkers() {
    {
      // Set under the lock, so that a thread between testing its condition and falling asleep
      // cannot miss the notification and block the join.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads) t.join();
  }
  void Take(const std::function<void(size_t)>& work, size_t n) {
    // fetch_add hands each index to exactly one thread, and an index of n or more ends the loop.
    // With n = 3 and two threads, one may take 0 and 2 and the other 1; they then stop on 3 and 4.
    for (size_t i; (i = m_next.fetch_add(1)) < n;) work(i);
  }
  void Serve() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      // The limit on m_busy matters when an earlier draw started more threads than this round
      // wants; with 0 helpers none of them joins.
      m_wake.wait(lock, [&] { return m_stop || (m_work && m_round != seen && m_busy < m_helpers); });
      if (m_stop) return;
      seen = m_round;
      ++m_busy;  // under the lock: the caller waits for this one from here on
      // Read while the lock is held, since Run clears m_work later. The pointer stays valid for as
      // long as m_busy counts this thread.
      const std::function<void(size_t)>* work = m_work;
      const size_t n = m_count;
      lock.unlock();
      Take(*work, n);
      lock.lock();
      --m_busy;
      m_done.notify_all();
    }
  }

  std::mutex m_runMutex, m_mutex;
  std::condition_variable m_wake, m_done;
  std::vector<std::thread> m_threads;
  const std::function<void(size_t)>* m_work = nullptr;
  size_t m_count = 0, m_helpers = 0, m_busy = 0;
  std::atomic<size_t> m_next{0};
  uint64_t m_round = 0;
  bool m_stop = false;
};

}  // namespace

// 0 or a negative number returns to the automatic choice.
void CChartCtrl::SetDrawThreads(int threads) { g_drawThreads = std::max(0, threads); }

// Does the preparation of the series ahead of the drawing, spread over threads when there are
// enough points. No painter is involved; the drawing itself stays on the calling thread and in
// list order.
void CChartCtrl::PrepareSeries(const ChartRect& rect, const std::vector<CChartSerie*>& followers) {
  // Below this many points the threads cost more than they save.
  constexpr size_t kMinPoints = 200000;
  size_t points = 0;
  // Series that use what others work out (the columns of the same x values) go after those.
  std::vector<CChartSerie*> leaders, rest;
  size_t f = 0;  // followers come in list order
  for (CChartSerie* serie : m_pSeriesList) {
    const bool follows = f < followers.size() && followers[f] == serie;
    // Moves on at every match, even if that serie turns out to need no preparation; otherwise the
    // followers after it would no longer be recognised.
    f += follows;
    if (!serie->NeedsPrepare(rect)) continue;
    (follows ? rest : leaders).push_back(serie);
    points += size_t(serie->GetPointsCount());
  }
  const int set = g_drawThreads;
  // hardware_concurrency may return 0 when the number is unknown. The clamp makes that 1, and the
  // test below then does without threads.
  const size_t most = set > 0 ? size_t(set) : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  const size_t threads = std::min(leaders.size() + rest.size(), most);
  if (points < kMinPoints || threads < 2) return;
  // Nothing else runs meanwhile: the draw does not pump messages until the threads are joined.
  for (const std::vector<CChartSerie*>* due : {&leaders, &rest}) {
    if (due->empty()) continue;
    const std::function<void(size_t)> work = [&](size_t i) { (*due)[i]->PrepareDraw(rect); };
    // The calling thread takes part, hence the minus 1. With 5 leaders, 1 follower and 4 threads,
    // the leaders get 3 helpers and the follower runs here with none. Run returns only when its
    // list is done, so the leaders are ready before a follower starts.
    DrawWorkers::Get().Run(due->size(), std::min(threads, due->size()) - 1, work);
  }
}

// Draws everything into rect from back to front: background, edge, title, axes, plot border,
// series, legend. The layout found on the way stays in the members, where hit tests and gestures
// read it, so a caller with another target must save and restore it. Messages pumped between the
// series can run other handlers, which is why the series loop may end early.
void CChartCtrl::DrawChart(QPainter& painter, const ChartRect& rect) {
  const auto start = std::chrono::steady_clock::now();
  // Counts the draws under way and lets go on the early return too. While the count is above 0,
  // removed series are kept, the back buffer is not released, and RefreshCtrl only notes its
  // request.
  struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
  } depthGuard(m_iDrawDepth);

  // This remains the plot when the chart is too small and the draw ends early below.
  m_PlotRect = rect;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  if (m_bBackGradient)
    ChartFillGradient(painter, rect, m_BackGradientCol1, m_BackGradientCol2, m_BackGradientType);
  else
    painter.fillRect(rect.ToQRect(), m_BackColor);
  if (rect.Width() < kMinChartSize || rect.Height() < kMinChartSize) {
    painter.restore();
    return;
  }

  ChartDrawEdge(painter, rect, m_EdgeType);
  const ChartRect inner = LayoutFrame(rect);
  m_pTitle->Draw(painter);

  ChartRect plot = ReserveAxes(inner, rect);
  if (m_bAligning) plot = AlignedPlot(rect, plot);
  m_PlotRect = plot;
  const bool plotUsable = plot.Width() >= 1 && plot.Height() >= 1;
  for (auto& axis : m_pAxes) {
    // The ticks are worked out again: ReserveAxes did so while the plot was still shrinking, and
    // later axes or the alignment may have narrowed it since.
    axis->SetAxisRect(inner, plot);
    if (!plotUsable) continue;  // too narrow for ticks: no axis is drawn
    axis->RecalcTicks();
    axis->Draw(painter);
  }

  // Done once per chart, in the first draw that gets as far as a layout.
  if (!m_bScrollBarsCreated) {
    for (auto& axis : m_pAxes) axis->CreateScrollBar();
    m_bScrollBarsCreated = true;
  }
  if (plotUsable) {
    painter.setPen(QPen(m_BorderColor, 0));
    painter.drawLine(plot.left, plot.top, plot.right, plot.top);
    painter.drawLine(plot.right, plot.top, plot.right, plot.bottom);
    painter.drawLine(plot.right, plot.bottom, plot.left, plot.bottom);
    painter.drawLine(plot.left, plot.bottom, plot.left, plot.top);
  }

  if (plotUsable && !m_pSeriesList.empty()) {
    // Without progress no messages are pumped either, so while panning and in the first paint the
    // series are drawn in one go.
    const bool progress = m_pProgress && !m_bPanning && !m_bSuppressProgress;
    if (progress) m_pProgress->SetProgressRange(GetSerieCount() / 10);
    // The border lines run through plot.right and plot.bottom, so the rectangle is one pixel
    // larger to take them in. Bar series clip one pixel inside it and so leave the border alone.
    const ChartRect drawRect{plot.left, plot.top, plot.right + 1, plot.bottom + 1};
    std::vector<CChartSerie*> followers;
    CChartLineSerie::LinkSameX(m_pSeriesList, &followers);
    PrepareSeries(drawRect, followers);
    // By index, and re-read after every pump: a pumped handler may add or remove series.
    for (size_t i = 0; i < m_pSeriesList.size() && !m_bAbort && !m_bRedrawRequested; ++i) {
      // Every tenth serie, beginning with the first: 25 series pump before numbers 0, 10 and 20.
      if (progress && i % 10 == 0) {
        m_pProgress->StepProgress();
        m_pProgress->PumpOneMessage();
        if (m_pProgress->IsAbortRequested()) break;
        // The pumped handler may have shortened the list or asked for a new draw, so the loop's
        // conditions are tested again before the list is read.
        if (i >= m_pSeriesList.size() || m_bAbort || m_bRedrawRequested) break;
      }
      CChartSerie* serie = m_pSeriesList[i];
      serie->SetRect(drawRect);
      serie->DrawAll(painter);
    }
    // Reached also when the loop stopped early, so that the links do not outlast the draw that
    // made them.
    CChartLineSerie::UnlinkSameX(m_pSeriesList);
    if (progress) m_pProgress->SetProgressRange(-1);
  }
  m_pLegend->Draw(painter);
  painter.restore();
  XDbgInfo("DrawOnDC took %d ms\n", ElapsedMs(start));
}

// Places the title and the legend 3 pixels in from the edges of rect and returns the area for the
// axes. It draws nothing, so the measuring methods can share it with the draw.
ChartRect CChartCtrl::LayoutFrame(const ChartRect& rect) {
  ChartRect inner = rect.Deflated(3);
  // The title gets its full width with no height before it is measured, and its height once that
  // is known. The legend comes after it and is given the area below the title.
  m_pTitle->SetRect({inner.left, inner.top, inner.right, inner.top});
  const QSize titleSize = m_pTitle->GetSize();
  m_pTitle->SetRect({inner.left, inner.top, inner.right, inner.top + titleSize.height()});
  inner.top += titleSize.height();
  m_pLegend->ClipArea(inner);
  return inner;
}

// Lets the axes take their strips from the plot and returns what is left. An axis lays out its
// ticks against the plot as the axes before it have left it, so the order affects the result: the
// vertical ones come last, after the horizontal ones have taken their height.
ChartRect CChartCtrl::ReserveAxes(const ChartRect& inner, const ChartRect& rect) {
  ChartRect plot = rect;
  static const int reserveOrder[4] = {0, 2, 1, 3};  // bottom, top, left, right
  for (int i : reserveOrder) {
    m_pAxes[i]->SetAxisRect(inner, plot);
    m_pAxes[i]->RecalcTicks();
    m_pAxes[i]->ReserveSpace(inner, plot);
  }
  return plot;
}

QSize CChartCtrl::minimumSizeHint() const {
  // Measured on a chart of a usual size: the spaces the title and the axes take hardly change with it. A draw
  // under way (a pumped layout asking) keeps its layout to itself.
  if (m_bIsBusy && m_LeastSize.isValid()) return m_LeastSize;
  auto* self = const_cast<CChartCtrl*>(this);
  // The layout methods below write into the title, the legend and the axes, so this method is
  // const only because the saved layout is put back as soon as the sizes are read.
  const LayoutState saved = SaveLayout();
  const ChartRect probe{0, 0, 600, 400};
  const ChartRect inner = self->LayoutFrame(probe);
  const int title = m_pTitle->GetSize().width();
  const ChartRect plot = self->ReserveAxes(inner, probe);
  self->RestoreLayout(saved);
  // The title is centred in the frame's inner part (3 pixels in from each edge).
  const int width = std::max(title + 2 * 3, plot.left + (probe.right - plot.right) + kLeastPlot.width());
  const int height = plot.top + (probe.bottom - plot.bottom) + kLeastPlot.height();
  m_LeastSize = QSize(width, height);
  return m_LeastSize;
}

// The plot this chart would get in rect on its own. GroupSpaces builds on it, so the common spaces
// do not depend on how the members happen to be aligned at the moment.
ChartRect CChartCtrl::NaturalPlot(const ChartRect& rect) {
  const LayoutState saved = SaveLayout();
  const ChartRect plot = ReserveAxes(LayoutFrame(rect), rect);
  RestoreLayout(saved);
  return plot;
}

// Moves the chart from its former group into the given one; null only takes it out. The list holds
// raw pointers, so a chart is entered once at most and removed again here or in the destructor.
// Spaces of -1 mean that no aligned draw has taken place yet.
void CChartCtrl::SetAlignGroup(std::shared_ptr<AlignGroup> group) {
  if (m_pAlignGroup) std::erase(*m_pAlignGroup, this);
  m_pAlignGroup = std::move(group);
  if (m_pAlignGroup && std::find(m_pAlignGroup->begin(), m_pAlignGroup->end(), this) == m_pAlignGroup->end())
    m_pAlignGroup->push_back(this);
  m_iAlignLeft = m_iAlignRight = -1;
}

// The widest space left and right of the plot over all members that count; hidden, tiny and
// plotless ones do not. A chart in the middle of its draw passes the plot it has just found, and
// is then counted even when hidden. Left spaces of 40 and 55 with right spaces of 12 and 8 give
// {55, 12}.
std::pair<int, int> CChartCtrl::GroupSpaces(const ChartRect* ownPlot) {
  int left = 0, right = 0;
  for (CChartCtrl* member : *m_pAlignGroup) {
    if ((member != this || !ownPlot) &&
        (member->isHidden() || member->width() < kMinChartSize || member->height() < kMinChartSize))
      continue;
    const ChartRect r{0, 0, member->width(), member->height()};
    const ChartRect p = member == this && ownPlot ? *ownPlot : member->NaturalPlot(r);
    if (p.Width() < 1 || p.Height() < 1) continue;
    left = std::max(left, p.left - r.left);
    right = std::max(right, r.right - p.right);
  }
  return {left, right};
}

// Narrows the plot to the group's common spaces, so that the plots of equally wide charts stacked
// above each other begin and end at the same columns. Top and bottom stay as they are.
ChartRect CChartCtrl::AlignedPlot(const ChartRect& rect, const ChartRect& plot) {
  // The same plot measured from a left edge of 0, as GroupSpaces expects it.
  const ChartRect own{plot.left - rect.left, plot.top, rect.Width() - (rect.right - plot.right), plot.bottom};
  const auto [left, right] = GroupSpaces(&own);
  ChartRect aligned = plot;
  aligned.left = rect.left + std::max(left, plot.left - rect.left);
  aligned.right = rect.right - std::max(right, rect.right - plot.right);
  // Both stay at -1 when the plain plot is returned, and RealignGroup then leaves the group alone.
  m_iAlignLeft = m_iAlignRight = -1;
  if (aligned.Width() < 1) return plot;  // too narrow to follow the others
  m_iAlignLeft = aligned.left - rect.left;
  m_iAlignRight = rect.right - aligned.right;
  return aligned;
}

// After a draw, has the members that stand at other spaces draw again. They work from natural
// plots and not from each other's aligned ones, so the charts settle on the same spaces instead of
// pushing each other wider in turn.
void CChartCtrl::RealignGroup() {
  if (!m_pAlignGroup || m_iAlignLeft < 0) return;
  for (CChartCtrl* member : *m_pAlignGroup) {
    if (member == this || member->isHidden() || member->m_iDrawCount == 0 || member->m_bRealignPending) continue;
    if (member->m_iAlignLeft == m_iAlignLeft && member->m_iAlignRight == m_iAlignRight) continue;
    // Later, not inside this draw, and only when the member still stands apart by then (a layout that redraws
    // every chart anyway leaves nothing to do); the member may be gone by then.
    member->m_bRealignPending = true;
    // The member is the timer's context object, so Qt drops the call if the member is destroyed
    // before it runs.
    QTimer::singleShot(0, member, [member] {
      member->m_bRealignPending = false;
      if (member->isHidden() || !member->m_pAlignGroup) return;
      const auto [left, right] = member->GroupSpaces(nullptr);
      if (left != member->m_iAlignLeft || right != member->m_iAlignRight) member->RefreshCtrl();
    });
  }
}

// ---- interaction ------------------------------------------------------------------------------------------

QString CChartCtrl::GetToolTipText(const QPoint& point) {
  // The first serie in list order that has a text wins, and its flags decide the colouring of the
  // tooltip.
  for (CChartSerie* serie : m_pSeriesList) {
    QString text;
    if (serie->GetTooltipText(point, text)) {
      m_pToolTip->SetValueColouring((serie->GetFlags() & SERIE_TIPCOLOR) != 0);
      return text;
    }
  }
  return QString();
}

int CChartCtrl::HitTestSerie(const QPoint& point) {
  for (int i = 0; i < GetSerieCount(); ++i)
    if (m_pSeriesList[i]->HitTest(point) >= 0) return i;
  return -1;
}

int CChartCtrl::HitTestMarkerSerie(const QPoint& point) {
  for (int i = 0; i < GetSerieCount(); ++i)
    if (m_pSeriesList[i]->IsMarker() && m_pSeriesList[i]->HitTest(point) >= 0) return i;
  return -1;
}

// Scrolls all four axes, hidden ones included, so that series on the secondary axes move along
// with the rest. The caller redraws.
void CChartCtrl::PanAxes(const QPoint& from, const QPoint& to) {
  GetVertAxis()->ScrollByPixels(from.y(), to.y());
  GetVertAxis2()->ScrollByPixels(from.y(), to.y());
  GetHorzAxis()->ScrollByPixels(from.x(), to.x());
  GetHorzAxis2()->ScrollByPixels(from.x(), to.x());
}

// Zooms all four axes to a pixel rectangle, or to the one of the last gesture when rect is null,
// and redraws once at the end.
void CChartCtrl::ZoomToRect(const ChartRect* rect) {
  WaitCursor wait;
  if (rect) m_ZoomRect = *rect;
  const ChartRect r = m_ZoomRect.Normalized();
  // A request narrower than the axis can show is widened about its middle: widened from its left end, every
  // further zoom step at the same point would move the view on by a quarter of the smallest span.
  const auto zoom = [](CChartAxis* axis, int from, int to) {
    double a = axis->ScreenToValue(from), b = axis->ScreenToValue(to);
    // On an inverted axis the values fall in the direction in which they otherwise rise, so they
    // are exchanged to pass the smaller one first.
    if (axis->IsInverted()) std::swap(a, b);
    const double span = axis->GetMinZoomSpan();
    // Left out on logarithmic axes, where taking off half a span could bring the lower end to 0 or
    // below. With a span of 0.001, a request from 5 to 5.0002 has its middle at 5.0001 and becomes
    // 4.9996 to 5.0006.
    if (axis->GetAxisType() != AXIS_LOGARITHMIC && a <= b && b - a < span) {
      const double middle = a + (b - a) / 2;
      a = middle - span / 2;
      b = middle + span / 2;
    }
    axis->SetZoomMinMax(a, b, true);
  };
  for (CChartAxis* axis : {GetHorzAxis(), GetHorzAxis2()}) zoom(axis, r.left, r.right);
  // Bottom comes before top, because pixel rows count downwards while the values of a vertical
  // axis grow upwards.
  for (CChartAxis* axis : {GetVertAxis(), GetVertAxis2()}) zoom(axis, r.bottom, r.top);
  RefreshCtrl();
}

// Zooms by a factor of 2 about a point in the plot; points outside are ignored. Direction 0
// changes x, 1 changes y and 2 both, and the direction left out keeps the full extent of the plot.
// For a plot 400 wide, half is 100 when zooming in and 400 when zooming out, which makes
// rectangles 200 and 800 wide.
void CChartCtrl::ZoomAtPoint(const QPoint& point, int direction, bool zoomIn) {
  if (!m_PlotRect.PtInRect(point.x(), point.y())) return;
  const double factor = zoomIn ? 0.5 : 2.0;
  ChartRect r = m_PlotRect;
  if (direction == 0 || direction == 2) {
    const int half = ChartRound(m_PlotRect.Width() * factor) / 2;
    r.left = point.x() - half;
    r.right = point.x() + half;
  }
  if (direction == 1 || direction == 2) {
    const int half = ChartRound(m_PlotRect.Height() * factor) / 2;
    r.top = point.y() - half;
    r.bottom = point.y() + half;
  }
  ZoomToRect(&r);
}

// Zooms one axis to the stretch between two pixels without redrawing. The pixels go from left to
// right or from bottom to top; the inverted case is turned round here.
void CChartCtrl::ZoomAxisToPixels(CChartAxis* axis, int pixel1, int pixel2) {
  if (!axis) return;
  double a = axis->ScreenToValue(pixel1), b = axis->ScreenToValue(pixel2);
  if (axis->IsInverted()) std::swap(a, b);
  axis->SetZoomMinMax(a, b, true);
}

void CChartCtrl::UndoZoom() {
  WaitCursor wait;
  const bool was = SetRefreshEnabled(false, false);
  for (CChartAxis* axis : {GetHorzAxis(), GetHorzAxis2(), GetVertAxis(), GetVertAxis2()}) axis->UndoZoom();
  SetRefreshEnabled(was, true);
}

void CChartCtrl::UndoZoomNoWait() {
  for (CChartAxis* axis : {GetHorzAxis(), GetHorzAxis2(), GetVertAxis(), GetVertAxis2()}) axis->UndoZoom();
}

void CChartCtrl::UpdateZoomCursor() {
  if (!m_bZooming) return;
  // Asks for the keys as they are now, since this also runs outside key and mouse events. Without
  // Alt the cursor stays as it is.
  const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
  if (!(mods & Qt::AltModifier)) return;
  // Drawn at the first use and then shared by all charts.
  static const QCursor zoomIn = ZoomCursor(false), zoomOut = ZoomCursor(true);
  setCursor((mods & Qt::ControlModifier) ? zoomOut : zoomIn);
}

// Picks the cursor by state, and the first match wins. Gestures come before the busy state, so a
// redraw in the middle of a pan keeps the pan's cursor.
void CChartCtrl::ApplyCursor() {
  if (m_bToolTipTracking) {
    setCursor(Qt::WhatsThisCursor);
  } else if (m_bZooming) {
    const ChartRect r = m_ZoomRect.Normalized();
    // A rectangle under 3 pixels in either direction still looks like a click, so the magnifier
    // stays until the drag has grown.
    if (!m_bButtonDown || r.Width() < 3 || r.Height() < 3)
      UpdateZoomCursor();
    else
      setCursor(Qt::CrossCursor);
  } else if (m_bPanning) {
    setCursor(Qt::SizeAllCursor);
  } else if (m_bCursorDrag) {
    setCursor(Qt::PointingHandCursor);
  } else if (m_bIsBusy) {
    setCursor(Qt::WaitCursor);
  } else {
    setCursor(Qt::ArrowCursor);
  }
}

// ---- Qt events ----------------------------------------------------------------------------------------------

bool CChartCtrl::event(QEvent* e) {
  // The chart wants every key, Tab included (the focus stays on it).
  if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Tab) {
    // Passed on directly, because QWidget::event would use Tab to move the focus.
    keyPressEvent(static_cast<QKeyEvent*>(e));
    return true;
  }
  if (e->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Tab) {
    keyReleaseEvent(static_cast<QKeyEvent*>(e));
    return true;
  }
  return QWidget::event(e);
}

// Copies the back buffer to the screen and draws the chart itself only if there is no buffer at
// the first paint. The overlay of a drag is added anew in each paint, so mouse moves need no more
// than update().
void CChartCtrl::paintEvent(QPaintEvent*) {
  const auto start = std::chrono::steady_clock::now();
  const bool wasBusy = m_bIsBusy;
  // While this is set, minimumSizeHint answers with the size it found before instead of laying out
  // the chart again.
  m_bIsBusy = true;
  if (!m_bFirstPaintDone) {
    m_bFirstPaintDone = true;
    if (m_BackBuffer.isNull()) {
      // No pumping inside a paint event: the first draw runs without progress.
      m_bSuppressProgress = true;
      RefreshCtrl();
      m_bSuppressProgress = false;
    }
  }
  QPainter p(this);
  if (m_BackBuffer.isNull()) {
    p.fillRect(rect(), m_BackColor);
  } else if (m_bPanning || !m_bButtonDown || (!m_bZooming && !m_bCursorDrag)) {
    p.drawImage(0, 0, m_BackBuffer);
  } else {
    // The overlay goes onto a copy; the back buffer keeps the chart as drawn.
    const ChartRect r = (m_bCursorDrag ? m_CursorRect : m_ZoomRect).Normalized();
    QImage copy = m_BackBuffer.copy();
    QPainter o(&copy);
    // An alpha of 96 out of 255 lets the chart show through.
    o.fillRect(r.ToQRect(), QColor(60, 168, 230, 96));
    o.setPen(QPen(m_ZoomRectColor, 3));
    o.drawLine(r.left, r.top, r.right, r.top);
    o.drawLine(r.right, r.top, r.right, r.bottom);
    o.drawLine(r.right, r.bottom, r.left, r.bottom);
    o.drawLine(r.left, r.bottom, r.left, r.top);
    o.end();
    p.drawImage(0, 0, copy);
  }
  m_bIsBusy = wasBusy;
  XDbgInfo("OnPaint took %d ms\n", ElapsedMs(start));
}

void CChartCtrl::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // While a draw is running, this call and the next only leave a note, and the draw repeats itself
  // at the new size.
  ReleaseBackBuffer();
  RefreshCtrl();
}

// Starts a gesture according to the modifier keys: Alt zooms, Shift reports the serie under the
// pointer, Ctrl pans, and with none of them a marker is dragged or the tooltip follows the
// pointer. Alt is tested first, so Alt with Ctrl is a zoom and not a pan. The flags set here steer
// the move, release and paint handlers.
void CChartCtrl::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(e);
    return;
  }
  const QPoint pt = e->position().toPoint();
  const Qt::KeyboardModifiers mods = e->modifiers();
  m_iMarkerSerie = -1;
  setFocus(Qt::MouseFocusReason);
  if (mods & Qt::AltModifier) {
    if (m_bZoomEnabled) {
      m_bButtonDown = true;
      // Starts as a single point; the moves shift only right and bottom, so left and top keep the
      // origin.
      m_ZoomRect = {pt.x(), pt.y(), pt.x(), pt.y()};
      m_ZoomClickOrigin = pt;
      m_bZooming = true;
      UpdateZoomCursor();
    }
  } else if (mods & Qt::ShiftModifier) {
    emit ChartSerieClick(m_iCtrlId, HitTestSerie(pt));
  } else if (mods & Qt::ControlModifier) {
    if (m_bPanEnabled) {
      m_bButtonDown = true;
      m_bPanning = true;
      m_PanAnchor = pt;
      setCursor(Qt::SizeAllCursor);
    }
  } else {
    const int marker = HitTestMarkerSerie(pt);
    if (marker >= 0) {
      m_iMarkerSerie = marker;
      // A column one pixel wide over the height of the plot; the moves change only its x.
      m_CursorRect = {pt.x(), m_PlotRect.top, pt.x() + 1, m_PlotRect.bottom};
      m_LastCursorPoint = pt;
      m_bCursorDrag = true;
      m_bButtonDown = true;
      setCursor(Qt::PointingHandCursor);
    } else if (m_PlotRect.PtInRect(pt.x(), pt.y())) {
      const QString text = GetToolTipText(pt);
      m_pToolTip->SetText(text);
      if (!text.isEmpty()) m_pToolTip->PopUp(mapToGlobal(pt) + QPoint(16, 16));
      m_LastToolTipPoint = pt;
      m_bToolTipTracking = true;
      setCursor(Qt::WhatsThisCursor);
    }
  }
  e->accept();
}

void CChartCtrl::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint();
  if (m_bToolTipTracking) {
    if (m_PlotRect.PtInRect(pt.x(), pt.y()) && pt != m_LastToolTipPoint) {
      const QString text = GetToolTipText(pt);
      m_pToolTip->SetText(text);
      if (text.isEmpty())
        m_pToolTip->hide();
      else
        m_pToolTip->PopUp(mapToGlobal(pt) + QPoint(16, 16));
      m_LastToolTipPoint = pt;
    }
  } else if (m_bZooming) {
    m_ZoomRect.right = pt.x();
    m_ZoomRect.bottom = pt.y();
    ApplyCursor();
    // Only the overlay has changed, so the chart is not drawn again.
    update();
  } else if (m_bPanning) {
    if (pt != m_PanAnchor) {
      PanAxes(m_PanAnchor, pt);
      RefreshCtrl();
      // The anchor follows the pointer, so that each move scrolls by the latest step alone: going
      // from 100 to 110 to 125 scrolls by 10 and then by 15.
      m_PanAnchor = pt;
    }
  } else if (m_bCursorDrag) {
    if (pt != m_LastCursorPoint) {
      m_CursorRect.left = pt.x();
      m_CursorRect.right = pt.x() + 1;
      update();
      m_LastCursorPoint = pt;
    }
  }
  e->accept();
}

// Ends the running gesture and reports it by a signal. A zoom is only requested here; changing the
// axes is left to the receiver.
void CChartCtrl::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint();
  if (e->button() == Qt::RightButton) {
    emit ChartRButtonUp(m_iCtrlId);
    e->accept();
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  // Cleared first, so that the paint asked for below shows the back buffer without the overlay.
  m_bButtonDown = false;
  if (m_bToolTipTracking) {
    m_bToolTipTracking = false;
    m_pToolTip->hide();
  } else if (m_bZooming) {
    m_bZooming = false;
    m_ZoomRect.right = pt.x();
    m_ZoomRect.bottom = pt.y();
    update();
    ChartZoomRequest request;
    request.controlId = m_iCtrlId;
    request.fromMouse = 1;
    // Up to 5 pixels in either direction count as a click: a drag of 200 by 4 asks for a zoom at
    // the release point, one of 200 by 6 for a zoom to the rectangle.
    if (std::abs(pt.x() - m_ZoomClickOrigin.x()) <= 5 || std::abs(pt.y() - m_ZoomClickOrigin.y()) <= 5) {
      request.key = (e->modifiers() & Qt::ControlModifier) ? CHART_KEY_ZOOMOUT : CHART_KEY_ZOOMIN;
      request.rect = {pt.x(), pt.y(), 0, 0};
      emit ChartZoomIn(request);
    } else {
      request.key = 0;
      request.rect = m_ZoomRect.Normalized();
      emit ChartZoomRect(request);
    }
  } else if (m_bPanning) {
    m_bPanning = false;
    emit ChartPanStop(m_iCtrlId, rect());
  } else if (m_bCursorDrag) {
    m_bCursorDrag = false;
    m_iMarkerSerie = -1;
    update();
    emit ChartCursorSet(m_iCtrlId, m_CursorRect);
  }
  setCursor(Qt::ArrowCursor);
  e->accept();
}

void CChartCtrl::wheelEvent(QWheelEvent* e) {
  if (!m_bZoomEnabled) {
    QWidget::wheelEvent(e);
    return;
  }
  ChartZoomRequest request;
  request.key = e->angleDelta().y() < 0 ? CHART_KEY_ZOOMIN : CHART_KEY_ZOOMOUT;
  // The request names the middle of the plot, wherever the pointer is: from 50 to 450 that is 50 +
  // 200 = 250. Width and height of 0 mark it as a point.
  request.rect = {m_PlotRect.left + (m_PlotRect.right - m_PlotRect.left) / 2,
                  m_PlotRect.top + (m_PlotRect.bottom - m_PlotRect.top) / 2, 0, 0};
  request.controlId = m_iCtrlId;
  request.fromMouse = 1;
  emit ChartZoomIn(request);
  e->accept();
}

void CChartCtrl::keyPressEvent(QKeyEvent* e) {
  // Pressing Ctrl during the gesture changes the magnifier without waiting for a mouse move.
  if (m_bZooming) UpdateZoomCursor();
  e->accept();
}

void CChartCtrl::keyReleaseEvent(QKeyEvent* e) {
  setCursor(Qt::ArrowCursor);
  if (e->key() == Qt::Key_Tab) setFocus(Qt::TabFocusReason);
  // Auto-repeat sends release events while the key is still held; leaving them out gives one
  // signal for each keystroke.
  if (e->key() == Qt::Key_Escape && !e->isAutoRepeat()) emit ChartEscapeKeyUp(m_iCtrlId);
  e->accept();
}
