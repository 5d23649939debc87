// CChartLineSerie: a serie drawn as lines between its points, skipping runs that stay on one pixel.
#pragma once
#include "chart/chartserie.h"

class CChartLineSerie : public CChartSerie {
 public:
  explicit CChartLineSerie(CChartCtrl* owner);

  void SetWidth(int width);  // values below 1 become 1
  int GetWidth() const { return m_iLineWidth; }
  void SetPenStyle(int style);  // 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot, 5 none
  int GetPenStyle() const { return m_iPenStyle; }
  // The pen width a draw uses now: automatic or set width, x3 highlighted, x2 again in print mode.
  int GetDrawWidth() const;
  // Pairs of consecutive points skipped by the last DrawAll because they fell on one pixel.
  int GetLastEqualPoints() const { return m_iLastEqualPoints; }

  void Draw(QPainter& painter) override;
  void DrawAll(QPainter& painter) override;
  void DrawLegend(QPainter& painter, const ChartRect& rect) override;

  // For measurements only: draw every point of the visible range as a polyline instead of skipping
  // points on the same pixel (process-wide).
  static void SetDrawEveryPoint(bool on);

 private:
  QPen MakePen(int width) const;

  int m_iLineWidth = 1;
  int m_iPenStyle = 0;
  int m_iLastEqualPoints = 0;
};
