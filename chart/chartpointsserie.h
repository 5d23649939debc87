// CChartPointsSerie: a serie drawn as a marker (ellipse, rectangle or triangle) at each point.
#pragma once
#include "chart/chartserie.h"

enum MarkerType { mtEllipse = 0, mtRectangle = 1, mtTriangle = 2 };

class CChartPointsSerie : public CChartSerie {
 public:
  explicit CChartPointsSerie(CChartCtrl* owner);

  void SetPointSize(int width, int height);
  void SetPointType(int type);

  void Draw(QPainter& painter) override;
  void DrawAll(QPainter& painter) override;
  void DrawLegend(QPainter& painter, const ChartRect& rect) override;

 private:
  void DrawMarker(QPainter& painter, const ChartRect& r) const;
  void DrawPoint(QPainter& painter, const QPoint& p) const;

  int m_iXPointSize = 5;
  int m_iYPointSize = 5;
  int m_iPointType = mtEllipse;
};
