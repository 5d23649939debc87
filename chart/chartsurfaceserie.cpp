// CChartSurfaceSerie: filled area drawing.
#include "chart/chartsurfaceserie.h"

#include <QPainter>
#include <QPolygon>

#include "chart/chartaxis.h"

// Fills the area between the visible points and one side of the drawing rectangle. DrawAll turns
// the points into a polygon, closes it with two corners on the base line and paints it with the
// brush that MakeBrush builds from colour and fill style. The legend uses the same pen and brush,
// so its box matches the area.
CChartSurfaceSerie::CChartSurfaceSerie(CChartCtrl* owner) : CChartSerie(owner, SERIE_SURFACE) {}

void CChartSurfaceSerie::SetFillStyle(int style) {
  m_FillStyle = style;
  RefreshOwner();
}

void CChartSurfaceSerie::SetHorizontal(bool on) {
  m_bHorizontal = on;
  RefreshOwner();
}

// Requests are ignored, so the serie keeps the ordering it has; an outline joined in another order
// could cross itself.
void CChartSurfaceSerie::SetOrdering(int) {}

QBrush CChartSurfaceSerie::MakeBrush() const {
  Qt::BrushStyle style;
  switch (m_FillStyle) {
    case 0: style = Qt::SolidPattern; break;
    case 1: style = Qt::FDiagPattern; break;
    case 2: style = Qt::BDiagPattern; break;
    case 3: style = Qt::CrossPattern; break;
    case 4: style = Qt::DiagCrossPattern; break;
    case 6: style = Qt::VerPattern; break;
    // Style 5 and any unlisted number give horizontal lines.
    default: style = Qt::HorPattern; break;
  }
  return QBrush(m_ObjectColor, style);
}

void CChartSurfaceSerie::DrawAll(QPainter& painter) {
  if (!m_bIsVisible) return;
  int first, last;
  // Widened by one point at each end, so the fill runs on to the edges of the plot.
  if (!GetVisibleRange(first, last, true)) return;
  QPolygon poly;
  for (int i = first; i <= last; ++i) poly << ValueToScreen(m_vPoints[i].x, m_vPoints[i].y);
  const ChartRect& r = m_ObjectRect;
  if (m_bHorizontal) {
    const int base = m_pHorizontalAxis->IsSecondary() ? r.top : r.bottom;
    // Last point first, so the outline returns without crossing: points (10,50) and (20,40) with
    // base 100 add (20,100), then (10,100).
    poly << QPoint(poly.last().x(), base) << QPoint(poly.first().x(), base);
  } else {
    const int base = m_pVerticalAxis->IsSecondary() ? r.right : r.left;
    poly << QPoint(base, poly.last().y()) << QPoint(base, poly.first().y());
  }
  painter.save();
  painter.setClipRect(r.Deflated(1).ToQRect());
  painter.setPen(QPen(m_ObjectColor, 1));
  painter.setBrush(MakeBrush());
  painter.drawPolygon(poly);
  m_uLastDrawnPoint = last;
  painter.restore();
}

void CChartSurfaceSerie::DrawLegend(QPainter& painter, const ChartRect& rect) {
  if (m_strSerieName.isEmpty()) return;
  painter.save();
  painter.setPen(QPen(m_ObjectColor, 1));
  painter.setBrush(MakeBrush());
  painter.drawRect(rect.left, rect.top, rect.Width() - 1, rect.Height() - 1);
  painter.restore();
}
