// CChartSerie: points, extent, axes, flags, hit test and tooltip shared by every kind of serie.
#include "chart/chartserie.h"

#include <QPolygonF>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "chart/chartaxis.h"
#include "chart/chartctrl.h"
#include "chart/oledate.h"

namespace {
// Keeps the points of a serie together with their order, extent and data version, and answers
// which points are visible and what lies under the mouse. Changes to the points take a new data
// version, which makes the cached order check stale; most then bring order and extent up to date
// before the axes rescale, because autoscaling relies on the extent. Refreshes are held meanwhile,
// so that a batch of changes redraws once. On the reading side, GetTooltipText goes through
// HitTest, which narrows its work with GetVisibleRange.
QString g_noCommunication = QStringLiteral("No communication");
std::atomic<uint64_t> g_dataVersion{0};
}  // namespace

// The atomic increment gives each caller a different number, even when series are changed on
// several threads.
uint64_t CChartSerie::NewDataVersion() { return ++g_dataVersion; }

CHugePagePool& ChartPointPool() {
  static CHugePagePool* pool = new CHugePagePool;  // never destroyed: series of static objects may be freed at exit
  return *pool;
}

// Remembers the state SetRefreshEnabled reports, and the destructor puts that back, so holds can
// nest: AddPoints keeps one around the hold of each AddPoint. Without a control both ends do
// nothing.
CChartRefreshHold::CChartRefreshHold(CChartCtrl* ctrl) : m_pCtrl(ctrl) {
  if (m_pCtrl) m_bWasEnabled = m_pCtrl->SetRefreshEnabled(false, false);
}

CChartRefreshHold::~CChartRefreshHold() {
  if (m_pCtrl) m_pCtrl->SetRefreshEnabled(m_bWasEnabled, true);
}

void CChartSerie::SetNoCommunicationText(const QString& text) { g_noCommunication = text; }
QString CChartSerie::GetNoCommunicationText() { return g_noCommunication; }

// A serie with an owner starts on the first horizontal and vertical axis. Without one both axis
// pointers stay null, which is why the methods that rescale test them.
CChartSerie::CChartSerie(CChartCtrl* owner, int type) : CChartObject(owner), m_iSerieType(type) {
  if (owner) {
    m_pHorizontalAxis = owner->GetHorzAxis();
    m_pVerticalAxis = owner->GetVertAxis();
    m_pHorizontalAxis->RegisterSerie(this);
    m_pVerticalAxis->RegisterSerie(this);
  }
}

// An axis holds a pointer to each registered serie, so the serie has to leave both before it goes.
CChartSerie::~CChartSerie() {
  if (m_pHorizontalAxis) m_pHorizontalAxis->UnregisterSerie(this);
  if (m_pVerticalAxis) m_pVerticalAxis->UnregisterSerie(this);
}

void CChartSerie::RescaleAxes() {
  if (m_pHorizontalAxis) m_pHorizontalAxis->RefreshAutoScale();
  if (m_pVerticalAxis) m_pVerticalAxis->RefreshAutoScale();
}

namespace {

// Starts from the first point rather than from zero, so that a serie lying wholly above or below
// zero gets its true extent. No points give an extent of all zeros.
void MeasurePoints(const ChartPoints& points, double& xMin, double& xMax, double& yMin, double& yMax) {
  if (points.empty()) {
    xMin = xMax = yMin = yMax = 0;
    return;
  }
  xMin = xMax = points[0].x;
  yMin = yMax = points[0].y;
  for (const ChartPoint& p : points) {
    xMin = std::min(xMin, p.x);
    xMax = std::max(xMax, p.x);
    yMin = std::min(yMin, p.y);
    yMax = std::max(yMax, p.y);
  }
}

// Any ordering other than ORDER_X and ORDER_Y leaves the points as they stand.
void SortByOrdering(ChartPoints& points, int ordering) {
  // Stable, so that points of equal x (repeated rows) keep the order they were added in. Log rows arrive
  // in time order, so the already-sorted check usually ends it in one pass.
  auto byX = [](const ChartPoint& a, const ChartPoint& b) { return a.x < b.x; };
  auto byY = [](const ChartPoint& a, const ChartPoint& b) { return a.y < b.y; };
  if (ordering == ORDER_X) {
    if (!std::is_sorted(points.begin(), points.end(), byX)) std::stable_sort(points.begin(), points.end(), byX);
  } else if (ordering == ORDER_Y) {
    if (!std::is_sorted(points.begin(), points.end(), byY)) std::stable_sort(points.begin(), points.end(), byY);
  }
}

}  // namespace

void ChartPointSet::Prepare(int order) {
  SortByOrdering(points, order);
  MeasurePoints(points, xMin, xMax, yMin, yMax);
  // SetPoints compares this with the serie's own ordering to decide whether the sort and the
  // extent can be taken over.
  ordering = order;
}

void CChartSerie::RecalcMinMax() { MeasurePoints(m_vPoints, m_dXMinVal, m_dXMaxVal, m_dYMinVal, m_dYMaxVal); }

void CChartSerie::SortPoints() { SortByOrdering(m_vPoints, m_Ordering); }

void CChartSerie::AddPoint(double x, double y) {
  PointsChanged();
  const ChartPoint pt{x, y};
  // The first point sets the extent instead of widening it, so nothing remains of the values from
  // before ResetPoints.
  if (m_vPoints.empty()) {
    m_vPoints.push_back(pt);
    m_dXMinVal = m_dXMaxVal = x;
    m_dYMinVal = m_dYMaxVal = y;
  } else {
    m_dXMinVal = std::min(m_dXMinVal, x);
    m_dXMaxVal = std::max(m_dXMaxVal, x);
    m_dYMinVal = std::min(m_dYMinVal, y);
    m_dYMaxVal = std::max(m_dYMaxVal, y);
    // Only a point that does not lie beyond the last one needs a search and an insert, which
    // shifts the points after it; rows arriving in ascending order are simply appended.
    if (m_Ordering == ORDER_X && x <= m_vPoints.back().x) {
      auto it = std::lower_bound(m_vPoints.begin(), m_vPoints.end(), x,
                                 [](const ChartPoint& p, double v) { return p.x < v; });
      m_vPoints.insert(it, pt);
    } else if (m_Ordering == ORDER_Y && y <= m_vPoints.back().y) {
      auto it = std::lower_bound(m_vPoints.begin(), m_vPoints.end(), y,
                                 [](const ChartPoint& p, double v) { return p.y < v; });
      m_vPoints.insert(it, pt);
    } else {
      m_vPoints.push_back(pt);
    }
  }
  CChartRefreshHold hold(m_pParent);
  RescaleAxes();
}

void CChartSerie::AddPoints(const double* x, const double* y, int count) {
  if (count <= 0) return;
  // Held around the whole loop, so the holds inside AddPoint do not let a refresh through for each
  // point.
  CChartRefreshHold hold(m_pParent);
  m_vPoints.reserve(m_vPoints.size() + count);
  for (int i = 0; i < count; ++i) AddPoint(x[i], y[i]);
}

void CChartSerie::SetPoints(const double* x, const double* y, int count) {
  PointsChanged();
  CChartRefreshHold hold(m_pParent);
  m_vPoints.clear();
  if (count > 0) {
    m_vPoints.reserve(count);
    for (int i = 0; i < count; ++i) m_vPoints.push_back({x[i], y[i]});
  }
  // Sorted and measured once after the copy, which is cheaper than placing each point by itself.
  // The order of the next steps matters: RescaleAxes needs the new extent.
  SortPoints();
  RecalcMinMax();
  RescaleAxes();
  RefreshOwner();
}

void CChartSerie::SetPoints(ChartPointSet&& set) {
  PointsChanged();
  CChartRefreshHold hold(m_pParent);
  // Takes over the buffer itself, whatever the number of points.
  m_vPoints = std::move(set.points);
  // A set that was never prepared carries -1 and is sorted and measured here. One prepared with
  // ORDER_NONE is accepted as it is by a serie of that ordering.
  if (set.ordering >= 0 && set.ordering == m_Ordering) {
    m_dXMinVal = set.xMin, m_dXMaxVal = set.xMax, m_dYMinVal = set.yMin, m_dYMaxVal = set.yMax;
  } else {
    SortPoints();
    RecalcMinMax();
  }
  RescaleAxes();
  RefreshOwner();
}

// Empties the serie for refilling and reserves room, without rescaling or redrawing; the calls
// that add the new points do that.
void CChartSerie::ResetPoints(int count) {
  PointsChanged();
  m_vPoints.clear();
  if (count > 0) m_vPoints.reserve(count);
  m_uLastDrawnPoint = 0;
}

void CChartSerie::RemoveAllPoints() {
  PointsChanged();
  CChartRefreshHold hold(m_pParent);
  m_vPoints.clear();
  m_uLastDrawnPoint = 0;
  RecalcMinMax();
  RescaleAxes();
  RefreshOwner();
}

void CChartSerie::RemovePointsFromBegin(int count) {
  PointsChanged();
  count = std::clamp(count, 0, GetPointsCount());
  CChartRefreshHold hold(m_pParent);
  m_vPoints.erase(m_vPoints.begin(), m_vPoints.begin() + count);
  // Removal at the front shifts the indexes, so the remembered one no longer names the same point
  // and incremental drawing starts over.
  m_uLastDrawnPoint = 0;
  // A removed point may have held the minimum or maximum, so the extent is measured anew over what
  // is left.
  RecalcMinMax();
  RescaleAxes();
  RefreshOwner();
}

void CChartSerie::RemovePointsFromEnd(int count) {
  PointsChanged();
  count = std::clamp(count, 0, GetPointsCount());
  CChartRefreshHold hold(m_pParent);
  m_vPoints.resize(m_vPoints.size() - count);
  // Kept within the remaining points: with 10 points drawn up to index 9, removing 4 brings it to
  // 5. An empty serie gets 0.
  m_uLastDrawnPoint = std::min(m_uLastDrawnPoint, std::max(0, GetPointsCount() - 1));
  RecalcMinMax();
  RescaleAxes();
  RefreshOwner();
}

void CChartSerie::CompactPoints() {
  PointsChanged();
  CChartRefreshHold hold(m_pParent);
  m_vPoints.shrink_to_fit();
  SortPoints();
  RecalcMinMax();
  RescaleAxes();
  RefreshOwner();
}

double CChartSerie::GetYPointValue(int index) const {
  return index >= 0 && index < GetPointsCount() ? m_vPoints[index].y : 0;
}

double CChartSerie::GetXPointValue(int index) const {
  return index >= 0 && index < GetPointsCount() ? m_vPoints[index].x : 0;
}

// The point keeps its index even if its new x breaks the order. PointsInOrder notices that through
// the new data version, and GetVisibleRange then walks the points instead of halving.
void CChartSerie::SetXPointValue(int index, double x) {
  if (index < 0 || index >= GetPointsCount()) return;
  m_vPoints[index].x = x;
  PointsChanged();
  RecalcMinMax();
  if (m_pHorizontalAxis) m_pHorizontalAxis->RefreshAutoScale();
  RefreshOwner();
}

void CChartSerie::SetYPointValue(int index, double y) {
  if (index < 0 || index >= GetPointsCount()) return;
  m_vPoints[index].y = y;
  PointsChanged();
  RecalcMinMax();
  // Under ORDER_Y the changed point may move, so an index held by the caller can name another
  // point afterwards.
  if (m_Ordering == ORDER_Y) SortPoints();
  if (m_pVerticalAxis) m_pVerticalAxis->RefreshAutoScale();
  RefreshOwner();
}

bool CChartSerie::GetXMinMax(double& minimum, double& maximum) const {
  if (m_vPoints.empty() || !m_bIsVisible) return false;
  minimum = m_dXMinVal;
  maximum = m_dXMaxVal;
  return true;
}

bool CChartSerie::GetYMinMax(double& minimum, double& maximum) const {
  if (m_vPoints.empty()) return false;
  minimum = m_dYMinVal;
  maximum = m_dYMaxVal;
  return true;
}

// The extent does not depend on the order, so it is not measured again.
void CChartSerie::SetOrdering(int ordering) {
  PointsChanged();
  m_Ordering = ordering;
  SortPoints();
}

void CChartSerie::SetHorizontalAxis(bool top) {
  if (!m_pParent) return;
  CChartRefreshHold hold(m_pParent);
  if (m_pHorizontalAxis) {
    // The old axis rescales after the serie has left it and the new one after it has joined, so
    // each works from its final set of series.
    m_pHorizontalAxis->UnregisterSerie(this);
    m_pHorizontalAxis->RefreshAutoScale();
  }
  m_pHorizontalAxis = top ? m_pParent->GetHorzAxis2() : m_pParent->GetHorzAxis();
  m_pHorizontalAxis->RegisterSerie(this);
  m_pHorizontalAxis->RefreshAutoScale();
  RefreshOwner();
}

void CChartSerie::SetVerticalAxis(bool right) {
  if (!m_pParent) return;
  CChartRefreshHold hold(m_pParent);
  if (m_pVerticalAxis) {
    m_pVerticalAxis->UnregisterSerie(this);
    m_pVerticalAxis->RefreshAutoScale();
  }
  m_pVerticalAxis = right ? m_pParent->GetVertAxis2() : m_pParent->GetVertAxis();
  m_pVerticalAxis->RegisterSerie(this);
  m_pVerticalAxis->RefreshAutoScale();
  RefreshOwner();
}

void CChartSerie::SetHighlighted(bool on) {
  m_nFlags = on ? (m_nFlags | SERIE_HIGHLIGHTED) : (m_nFlags & ~SERIE_HIGHLIGHTED);
  RefreshOwner();
}

void CChartSerie::SetMarker(bool on) { m_nFlags = on ? (m_nFlags | SERIE_MARKER) : (m_nFlags & ~SERIE_MARKER); }

void CChartSerie::SetFixed(bool on) { m_nFlags = on ? (m_nFlags | SERIE_FIXED) : (m_nFlags & ~SERIE_FIXED); }

void CChartSerie::SetGapDetection(bool on, int minutes) {
  const bool changed = on != m_bGapDetection || minutes != m_iGapMinutes;
  m_bGapDetection = on;
  m_iGapMinutes = minutes;
  // Setting the same values again costs no redraw.
  if (changed) RefreshOwner();
}

QPoint CChartSerie::ValueToScreen(double x, double y) const { return GetPixelMapper()(x, y); }

bool CChartSerie::PointsInOrder() const {
  if (m_uOrderVersion != m_uDataVersion) {
    m_uOrderVersion = m_uDataVersion;
    m_bInOrder = false;
    if (m_Ordering == ORDER_X || m_Ordering == ORDER_Y) {
      const bool byX = m_Ordering == ORDER_X;
      const size_t n = m_vPoints.size();
      size_t i = 1;  // a <= b fails for a NaN on either side
      if (byX) {
        while (i < n && m_vPoints[i - 1].x <= m_vPoints[i].x) ++i;
      } else {
        while (i < n && m_vPoints[i - 1].y <= m_vPoints[i].y) ++i;
      }
      // i reaches n only if each neighbouring pair passed; no points or a single one pass without
      // a comparison.
      m_bInOrder = i >= n;
    }
  }
  return m_bInOrder;
}

// With x at 0, 10, 20, 30, 40 and an axis from 12 to 25, first is 2, the first point not below the
// minimum, and last is 3, the first point beyond the maximum. Widening makes that 1 to 4, so a
// line also enters from the left edge. Without an ordering by x or y the range is all points.
bool CChartSerie::GetVisibleRange(int& first, int& last, bool widen) const {
  const int n = GetPointsCount();
  if (n == 0) return false;
  first = 0;
  last = n - 1;
  if (m_Ordering == ORDER_X || m_Ordering == ORDER_Y) {
    const bool byX = m_Ordering == ORDER_X;
    const CChartAxis* axis = byX ? m_pHorizontalAxis : m_pVerticalAxis;
    double mn, mx;
    axis->GetMinMax(mn, mx);
    auto coord = [&](int i) { return byX ? m_vPoints[i].x : m_vPoints[i].y; };
    int f = 0;
    if (PointsInOrder()) {
      // The same indexes as the walk below, found by halving.
      auto below = [&](const ChartPoint& p, double v) { return (byX ? p.x : p.y) < v; };
      auto above = [&](double v, const ChartPoint& p) { return v < (byX ? p.x : p.y); };
      f = int(std::lower_bound(m_vPoints.begin(), m_vPoints.end(), mn, below) - m_vPoints.begin());
      // If no point reaches the axis minimum, the range stays at all points.
      if (f < n) {
        first = f;
        const int l = int(std::upper_bound(m_vPoints.begin() + f + 1, m_vPoints.end(), mx, above) - m_vPoints.begin());
        last = l < n ? l : n - 1;
      }
    } else {
      while (f < n && coord(f) < mn) ++f;
      if (f < n) {
        first = f;
        int l = f + 1;
        while (l < n && coord(l) <= mx) ++l;
        last = l < n ? l : n - 1;
      }
    }
  }
  if (widen) {
    first = std::max(0, first - 1);
    last = std::min(n - 1, last + 1);
  }
  return true;
}

// Lines get thicker as the axis zooms in. For a serie spanning a day or more, an axis span of 1
// gives the root of 3, cut to 1, and a span of 0.02 gives the root of 52, cut to 7. The minimum
// then applies, and spans of zero count as 1 to keep the division valid.
int CChartSerie::AutoWidth(int minimum) const {
  double xSpan = m_dXMaxVal - m_dXMinVal;
  if (xSpan <= 0) xSpan = 1;
  double mn = 0, mx = 0;
  if (m_pHorizontalAxis) m_pHorizontalAxis->GetMinMax(mn, mx);
  double axisSpan = mx - mn;
  if (axisSpan <= 0) axisSpan = 1;
  const double w = std::sqrt(std::min(xSpan, 1.0) / axisSpan + 2);
  return std::max(minimum, static_cast<int>(std::min(w, 1000.0)));
}

bool CChartSerie::IsGap(double x1, double x2) const {
  if (!m_bGapDetection) return false;
  double dx = x2 - x1;
  // Half a second away from zero, so that rounding in the day fractions cannot turn a full minute
  // into one less. With a limit of 60, a distance of 60 minutes 59 seconds counts as 60 and is no
  // gap; 61 minutes is one.
  dx += dx < 0 ? -0.5 / 86400 : 0.5 / 86400;
  const double minutes = std::trunc(dx * 1440);
  return minutes > m_iGapMinutes;
}

// Lays a thin rectangle around each drawn segment and reports the first that contains the point.
int CChartSerie::HitTest(const QPoint& point) {
  int first, last;
  // Widened for ordered series, so that segments crossing the edge of the axis range can be hit
  // too; an unordered serie already gets all its points.
  if (!GetVisibleRange(first, last, m_Ordering != ORDER_NONE)) return -1;
  int d = AutoWidth(2);
  // The marker flag wins when both flags are set.
  if (m_nFlags & SERIE_MARKER)
    d *= 2;
  else if (m_nFlags & SERIE_HIGHLIGHTED)
    d *= 3;
  const double half = d / 2;
  const PixelMapper pix = GetPixelMapper();
  QPoint P = pix(m_vPoints[first].x, m_vPoints[first].y);
  int prev = first;
  for (int i = first + 1; i <= last; ++i) {
    QPoint Q = pix(m_vPoints[i].x, m_vPoints[i].y);
    // Points on the same pixel form no segment, and a rectangle of no length could not be hit.
    if (Q == P) continue;
    bool gap = IsGap(m_vPoints[prev].x, m_vPoints[i].x);
    // Runs on to the next point with a value and treats the whole stretch as a gap: for y values
    // 5, -9999, -9999, 7 the line from 5 to 7 is tested, and a hit on it gives -2.
    if (m_vPoints[i].y <= kChartNoValue) {
      gap = true;
      while (i <= last && m_vPoints[i].y <= kChartNoValue) ++i;
      if (i > last) return -1;  // the serie ends without a value: no segment to hit
      Q = pix(m_vPoints[i].x, m_vPoints[i].y);
      if (Q == P) {
        prev = i;
        continue;
      }
    }
    double nx, ny;
    if (P.y() == Q.y()) {
      nx = 0, ny = half;
    } else if (P.x() == Q.x()) {
      nx = half, ny = 0;
    } else {
      // The normal of the segment, scaled to half the width; shifting both ends by it to either
      // side gives the four corners.
      const double a = std::atan2(Q.y() - P.y(), Q.x() - P.x());
      nx = -std::sin(a) * half, ny = std::cos(a) * half;
    }
    QPolygonF quad;
    quad << QPointF(P.x() + nx, P.y() + ny) << QPointF(Q.x() + nx, Q.y() + ny) << QPointF(Q.x() - nx, Q.y() - ny)
         << QPointF(P.x() - nx, P.y() - ny);
    // The index is that of the segment's end, so the tooltip shows the later of the two points.
    if (quad.containsPoint(QPointF(point), Qt::OddEvenFill)) return gap ? -2 : i;
    P = Q;
    prev = i;
  }
  return -1;
}

bool CChartSerie::GetTooltipText(const QPoint& point, QString& text) {
  if (!m_bIsVisible) return false;
  const int index = HitTest(point);
  if (index == -1) return false;
  if (index == -2) {
    text = g_noCommunication;
    return true;
  }
  OleDateFields f;
  // Left empty when x does not convert to a date, and the tooltip then goes on without date and
  // time.
  char date[64] = "", time[64] = "";
  if (OleDateToFields(m_vPoints[index].x, f)) {
    std::snprintf(date, sizeof date, "%02d.%02d.%02d", f.day, f.month, f.year);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", f.hour, f.minute, f.second);
  }
  char buf[256];
  if (m_nFlags & SERIE_MARKER) {
    std::snprintf(buf, sizeof buf, "%s %s\r\n", date, time);
    text = QString::fromLatin1(buf);
  } else if (m_nFlags & SERIE_FIXED) {
    // A fixed serie shows its name alone, a marker date, time and name.
    text.clear();
  } else {
    std::snprintf(buf, sizeof buf, "%s %s\r\n%.3f ", date, time, m_vPoints[index].y);
    // The unit is joined as a QString, since it may hold characters that Latin-1 cannot carry.
    text = QString::fromLatin1(buf) + m_strUnit + QStringLiteral("\r\n");
  }
  text += m_strSerieName;
  return true;
}
