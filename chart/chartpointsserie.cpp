// CChartPointsSerie: marker drawing.
#include "chart/chartpointsserie.h"

#include <QPainter>
#include <QPolygon>

// Paints one marker per point in the object colour, over an offset shadow when shadows are on.
// DrawAll paints the visible range and leaves its last index in m_uLastDrawnPoint; Draw picks up
// at that index and runs to the end of the points. Both clip to m_ObjectRect and bracket the work
// with save and restore, because DrawPoint changes pen and brush without putting them back.
CChartPointsSerie::CChartPointsSerie(CChartCtrl* owner) : CChartSerie(owner, SERIE_POINTS) {}

void CChartPointsSerie::SetPointSize(int width, int height) {
  m_iXPointSize = width;
  m_iYPointSize = height;
  RefreshOwner();
}

void CChartPointsSerie::SetPointType(int type) {
  m_iPointType = type;
  RefreshOwner();
}

void CChartPointsSerie::DrawMarker(QPainter& painter, const ChartRect& r) const {
  switch (m_iPointType) {
    case mtRectangle:
      // A one-pixel pen makes drawRect cover one pixel more than the width and height given, so 1
      // is taken off: a 5 by 5 marker stays inside r.
      painter.drawRect(r.left, r.top, r.Width() - 1, r.Height() - 1);
      break;
    case mtTriangle: {
      QPolygon tri;
      tri << QPoint(r.left, r.bottom - 1) << QPoint(r.right - 1, r.bottom - 1) << QPoint(r.left + r.Width() / 2, r.top);
      painter.drawPolygon(tri);
      break;
    }
    default:
      painter.drawEllipse(r.left, r.top, r.Width() - 1, r.Height() - 1);
      break;
  }
}

void CChartPointsSerie::DrawPoint(QPainter& painter, const QPoint& p) const {
  // The far edge is derived from the near one, so odd sizes lose nothing to halving: size 5 at x
  // 100 gives 98 to 103, five pixels centred on 100.
  const ChartRect r{p.x() - m_iXPointSize / 2, p.y() - m_iYPointSize / 2, p.x() - m_iXPointSize / 2 + m_iXPointSize,
                    p.y() - m_iYPointSize / 2 + m_iYPointSize};
  // Shadow first, so that the marker covers the part they share.
  if (m_bShadow) {
    painter.setPen(QPen(m_ShadowColor, 1));
    painter.setBrush(m_ShadowColor);
    DrawMarker(painter, r.Offset(m_iShadowDepth, m_iShadowDepth));
  }
  painter.setPen(QPen(m_ObjectColor, 1));
  painter.setBrush(m_ObjectColor);
  DrawMarker(painter, r);
}

void CChartPointsSerie::DrawAll(QPainter& painter) {
  if (!m_bIsVisible) return;
  int first, last;
  // Not widened: markers are not joined, so a neighbour outside the range adds nothing.
  if (!GetVisibleRange(first, last, false)) return;
  painter.save();
  painter.setClipRect(m_ObjectRect.ToQRect());
  for (int i = first; i <= last; ++i) DrawPoint(painter, ValueToScreen(m_vPoints[i].x, m_vPoints[i].y));
  m_uLastDrawnPoint = last;
  painter.restore();
}

void CChartPointsSerie::Draw(QPainter& painter) {
  if (!m_bIsVisible || m_vPoints.empty()) return;
  painter.save();
  painter.setClipRect(m_ObjectRect.ToQRect());
  for (int i = m_uLastDrawnPoint; i < GetPointsCount(); ++i)
    DrawPoint(painter, ValueToScreen(m_vPoints[i].x, m_vPoints[i].y));
  m_uLastDrawnPoint = GetPointsCount() - 1;
  painter.restore();
}

void CChartPointsSerie::DrawLegend(QPainter& painter, const ChartRect& rect) {
  if (m_strSerieName.isEmpty()) return;
  painter.save();
  painter.setPen(QPen(m_ObjectColor, 1));
  painter.setBrush(m_ObjectColor);
  ChartRect r = rect;
  // Shown at its real size in the middle when it fits; otherwise the marker is stretched to the
  // whole legend rectangle.
  if (m_iXPointSize <= rect.Width() && m_iYPointSize <= rect.Height()) {
    const int cx = rect.left + rect.Width() / 2, cy = rect.top + rect.Height() / 2;
    r = {cx - m_iXPointSize / 2, cy - m_iYPointSize / 2, cx - m_iXPointSize / 2 + m_iXPointSize,
         cy - m_iYPointSize / 2 + m_iYPointSize};
  }
  DrawMarker(painter, r);
  painter.restore();
}
