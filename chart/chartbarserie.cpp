// CChartBarSerie: bar drawing, bar hit test and bar tooltips.
#include "chart/chartbarserie.h"

#include <QPainter>
#include <algorithm>
#include <cstdio>

#include "chart/chartaxis.h"

// Turns the points of a serie into filled rectangles that reach from the edge of the plot to the
// point. GetBarRect is the one place where such a rectangle is worked out; drawing and hit testing
// both go through it, so what is clicked matches what is shown. DrawAll paints the visible range
// and notes how far it came, and Draw goes on from there. The serie starts as the one member of
// its own group.
CChartBarSerie::CChartBarSerie(CChartCtrl* owner) : CChartSerie(owner, SERIE_BAR) {
  m_pGroup.push_back(this);
  m_bShadow = true;
  m_iShadowDepth = 3;
}

void CChartBarSerie::SetBarWidth(int width) {
  m_iBarWidth = width;
  RefreshOwner();
}

void CChartBarSerie::SetBorderWidth(int width) {
  m_iBorderWidth = width;
  RefreshOwner();
}

void CChartBarSerie::SetBorderColor(const QColor& color) {
  m_BorderColor = color;
  RefreshOwner();
}

void CChartBarSerie::SetGroupId(int id) {
  m_uGroupId = id;
  RefreshOwner();
}

void CChartBarSerie::SetGradient(const QColor& color, int mode) {
  m_GradientColor = color;
  m_GradientType = mode;
  RefreshOwner();
}

void CChartBarSerie::ShowGradient(bool on) {
  m_bGradient = on;
  RefreshOwner();
}

void CChartBarSerie::SetVertical(bool on) {
  m_bVertical = on;
  SetOrdering(on ? ORDER_X : ORDER_Y);
  RefreshOwner();
}

ChartRect CChartBarSerie::GetBarRect(int index) const {
  // Offset of this bar within its group; with one serie per group it is minus half the bar width.
  int before = 0, total = 0;
  bool found = false;
  for (const CChartBarSerie* s : m_pGroup) {
    if (s == this) found = true;
    if (!found) before += m_iInterSpace + s->m_iBarWidth;
    total += m_iInterSpace + s->m_iBarWidth;
  }
  // Left or top edge of this bar relative to the point, with the whole group centred on it. One
  // serie of width 20 gives 0 - 20 / 2 = -10, so a point at x = 100 has its bar from 90 to 110.
  const int offset = before - (total - m_iInterSpace) / 2;
  const QPoint p = ValueToScreen(m_vPoints[index].x, m_vPoints[index].y);
  const ChartRect& r = m_ObjectRect;
  ChartRect bar;
  if (m_bVertical) {
    // The bar grows from the edge where its axis lies; min and max below keep the rectangle
    // upright whichever side of the base the point is on.
    const int base = m_pHorizontalAxis->IsSecondary() ? r.top : r.bottom;
    bar = {p.x() + offset, std::min(p.y(), base), p.x() + offset + m_iBarWidth, std::max(p.y(), base)};
  } else {
    const int base = m_pVerticalAxis->IsSecondary() ? r.right : r.left;
    bar = {std::min(p.x(), base), p.y() + offset, std::max(p.x(), base), p.y() + offset + m_iBarWidth};
  }
  return bar;
}

void CChartBarSerie::DrawBar(QPainter& painter, const ChartRect& bar) const {
  if (m_bShadow) painter.fillRect(bar.Offset(m_iShadowDepth, m_iShadowDepth).ToQRect(), m_ShadowColor);
  // The whole bar is filled in the border colour and the inside painted over it; a bar no wider
  // than its two borders stays in the border colour.
  painter.fillRect(bar.ToQRect(), m_BorderColor);
  const ChartRect inside = bar.Deflated(m_iBorderWidth);
  if (inside.IsEmpty()) return;
  if (m_bGradient)
    ChartFillGradient(painter, inside, m_ObjectColor, m_GradientColor, m_GradientType);
  else
    painter.fillRect(inside.ToQRect(), m_ObjectColor);
}

void CChartBarSerie::DrawAll(QPainter& painter) {
  if (!m_bIsVisible) return;
  int first, last;
  if (!GetVisibleRange(first, last, true)) return;
  painter.save();
  painter.setClipRect(m_ObjectRect.Deflated(1).ToQRect());
  for (int i = first; i <= last; ++i) DrawBar(painter, GetBarRect(i));
  m_uLastDrawnPoint = last;
  painter.restore();
}

void CChartBarSerie::Draw(QPainter& painter) {
  if (!m_bIsVisible || m_vPoints.empty()) return;
  painter.save();
  painter.setClipRect(m_ObjectRect.Deflated(1).ToQRect());
  // Starts with the last bar drawn, not the one after it: if DrawAll stopped at 9 and 3 points
  // were added to the 10, bars 9 to 12 are painted.
  for (int i = m_uLastDrawnPoint; i < GetPointsCount(); ++i) DrawBar(painter, GetBarRect(i));
  m_uLastDrawnPoint = GetPointsCount() - 1;
  painter.restore();
}

void CChartBarSerie::DrawLegend(QPainter& painter, const ChartRect& rect) {
  if (m_strSerieName.isEmpty()) return;
  painter.save();
  painter.fillRect(rect.ToQRect(), m_BorderColor);
  const ChartRect inside = rect.Deflated(m_iBorderWidth);
  if (!inside.IsEmpty()) {
    if (m_bGradient)
      ChartFillGradient(painter, inside, m_ObjectColor, m_GradientColor, m_GradientType);
    else
      painter.fillRect(inside.ToQRect(), m_ObjectColor);
  }
  painter.restore();
}

int CChartBarSerie::HitTest(const QPoint& point) {
  for (int i = 0; i < GetPointsCount(); ++i)
    if (GetBarRect(i).PtInRect(point.x(), point.y())) return i;
  return -1;
}

bool CChartBarSerie::GetTooltipText(const QPoint& point, QString& text) {
  if (!m_bIsVisible) return false;
  const int index = HitTest(point);
  if (index < 0) return false;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.3f ", m_vPoints[index].y);
  text = QString::fromLatin1(buf) + m_strUnit + QStringLiteral("\r\n") + m_strSerieName;
  return true;
}
