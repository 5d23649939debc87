// CChartGrid: the dashed grid lines of one axis.
#include "chart/chartgrid.h"

#include <QPainter>

// Draws one axis's grid from pixel positions that stay listed until cleared, skipping those
// outside the object rectangle.
CChartGrid::CChartGrid(CChartCtrl* owner, bool horizontal) : CChartObject(owner), m_bIsHorizontal(horizontal) {
  m_ObjectColor = QColor(128, 128, 128);
}

void CChartGrid::Draw(QPainter& painter) {
  if (!m_bIsVisible) return;
  const ChartRect& r = m_ObjectRect;
  painter.save();
  painter.setPen(QPen(m_ObjectColor, 0));
  for (int tick : m_TickPos) {
    if (m_bIsHorizontal) {
      if (tick < r.left || tick >= r.right) continue;
      // With bottom at 100 the strokes cover rows 99 to 97, then 93 to 91; the last is cut at
      // r.top.
      for (int y = r.bottom - 1; y >= r.top; y -= 6) painter.drawLine(tick, y, tick, std::max(r.top, y - 2));
    } else {
      if (tick < r.top || tick >= r.bottom) continue;
      for (int x = r.left; x < r.right; x += 6) painter.drawLine(x, tick, std::min(r.right - 1, x + 2), tick);
    }
  }
  painter.restore();
}
