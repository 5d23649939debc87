// CChartSurfaceSerie: a serie drawn as a filled (or hatched) area between its points and an axis base line.
#pragma once
#include "chart/chartserie.h"

class CChartSurfaceSerie : public CChartSerie {
 public:
  explicit CChartSurfaceSerie(CChartCtrl* owner);

  // 0 solid, 1 forward diagonal, 2 backward diagonal, 3 cross, 4 diagonal cross, 6 vertical, else horizontal.
  void SetFillStyle(int style);
  void SetHorizontal(bool on);
  void SetOrdering(int ordering) override;  // a surface keeps its points as they are

  void Draw(QPainter& painter) override { DrawAll(painter); }
  void DrawAll(QPainter& painter) override;
  void DrawLegend(QPainter& painter, const ChartRect& rect) override;

 private:
  QBrush MakeBrush() const;

  int m_FillStyle = 1;
  bool m_bHorizontal = true;
};
