// CChartLineSerie: line drawing with equal-pixel skipping, no-value breaks and gap detection.
#include "chart/chartlineserie.h"

#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <vector>

#include "chart/chartctrl.h"
#include "support/xdbg.h"

namespace {
bool g_drawEveryPoint = false;

Qt::PenStyle QtPenStyle(int style) {
  switch (style) {
    case 1: return Qt::DashLine;
    case 2: return Qt::DotLine;
    case 3: return Qt::DashDotLine;
    case 4: return Qt::DashDotDotLine;
    case 5: return Qt::NoPen;
    default: return Qt::SolidLine;
  }
}
}  // namespace

void CChartLineSerie::SetDrawEveryPoint(bool on) { g_drawEveryPoint = on; }

CChartLineSerie::CChartLineSerie(CChartCtrl* owner) : CChartSerie(owner, SERIE_LINE) {}

void CChartLineSerie::SetWidth(int width) {
  m_iLineWidth = std::max(1, width);
  RefreshOwner();
}

void CChartLineSerie::SetPenStyle(int style) {
  m_iPenStyle = style;
  RefreshOwner();
}

int CChartLineSerie::GetDrawWidth() const {
  int w = (m_iLineWidth <= 1 && !(m_nFlags & SERIE_FIXEDWIDTH)) ? AutoWidth(1) : m_iLineWidth;
  if (m_nFlags & SERIE_HIGHLIGHTED) w *= 3;
  if (m_pParent && m_pParent->IsPrintMode()) w *= 2;
  return w;
}

QPen CChartLineSerie::MakePen(int width) const {
  return QPen(m_ObjectColor, width, QtPenStyle(m_iPenStyle), Qt::RoundCap, Qt::RoundJoin);
}

void CChartLineSerie::DrawAll(QPainter& painter) {
  m_iLastEqualPoints = 0;
  if (!m_bIsVisible) return;
  int first, last;
  if (!GetVisibleRange(first, last, true)) return;
  painter.save();
  painter.setClipRect(m_ObjectRect.ToQRect());
  painter.setPen(MakePen(GetDrawWidth()));
  painter.setBackgroundMode(Qt::TransparentMode);
  const ChartPoint* pts = m_vPoints.data();

  if (g_drawEveryPoint) {
    QPolygon run;
    auto flush = [&] {
      if (run.size() > 1) painter.drawPolyline(run);
      run.clear();
    };
    for (int i = first; i <= last; ++i) {
      if (pts[i].y <= kChartNoValue || (i > first && IsGap(pts[i - 1].x, pts[i].x))) flush();
      if (pts[i].y > kChartNoValue) run << ValueToScreen(pts[i].x, pts[i].y);
    }
    flush();
    m_uLastDrawnPoint = last;
    painter.restore();
    return;
  }

  std::vector<QLine> lines;
  int equal = 0;
  QPoint P = ValueToScreen(pts[first].x, pts[first].y);
  for (int i = first; i < last; ++i) {
    const QPoint Q = ValueToScreen(pts[i + 1].x, pts[i + 1].y);
    if (Q == P) {
      ++equal;
      continue;
    }
    if (!IsGap(pts[i].x, pts[i + 1].x) && pts[i].y > kChartNoValue && pts[i + 1].y > kChartNoValue)
      lines.emplace_back(P, Q);
    P = Q;
  }
  if (!lines.empty()) painter.drawLines(lines.data(), static_cast<int>(lines.size()));
  m_uLastDrawnPoint = last;
  m_iLastEqualPoints = equal;
  if (equal) XDbgInfo("DrawAll: %d Equal points ignored\n", equal);
  painter.restore();
}

void CChartLineSerie::Draw(QPainter& painter) {
  if (m_bShadow) {
    DrawAll(painter);
    return;
  }
  if (!m_bIsVisible || m_vPoints.empty()) return;
  const int n = GetPointsCount();
  int i = std::clamp(m_uLastDrawnPoint, 0, n - 1);
  painter.save();
  painter.setClipRect(m_ObjectRect.ToQRect());
  painter.setPen(MakePen(GetDrawWidth()));
  QPoint P = ValueToScreen(m_vPoints[i].x, m_vPoints[i].y);
  for (; i < n - 1; ++i) {
    const QPoint Q = ValueToScreen(m_vPoints[i + 1].x, m_vPoints[i + 1].y);
    if (Q == P) continue;
    if (!IsGap(m_vPoints[i].x, m_vPoints[i + 1].x) && m_vPoints[i].y > kChartNoValue &&
        m_vPoints[i + 1].y > kChartNoValue)
      painter.drawLine(P, Q);
    P = Q;
  }
  m_uLastDrawnPoint = n - 1;
  painter.restore();
}

void CChartLineSerie::DrawLegend(QPainter& painter, const ChartRect& rect) {
  if (m_strSerieName.isEmpty()) return;
  painter.save();
  painter.setPen(MakePen(10));
  const int y = rect.top + rect.Height() / 2;
  painter.drawLine(rect.left, y, rect.right, y);
  painter.restore();
}
