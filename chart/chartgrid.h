// CChartGrid: dashed lines across the plot at the tick positions of one axis.
#pragma once
#include <vector>

#include "chart/chartobject.h"

class CChartGrid : public CChartObject {
 public:
  CChartGrid(CChartCtrl* owner, bool horizontal);

  void AddTick(int pixel) { m_TickPos.push_back(pixel); }
  void ClearTicks() { m_TickPos.clear(); }
  const std::vector<int>& GetTicks() const { return m_TickPos; }
  // Lines of 3-pixel strokes and 3-pixel gaps: vertical ones (from the bottom up) for a horizontal
  // axis, horizontal ones (from the left) for a vertical axis. Ticks outside the rectangle draw nothing.
  void Draw(QPainter& painter) override;

 private:
  bool m_bIsHorizontal;
  std::vector<int> m_TickPos;
};
