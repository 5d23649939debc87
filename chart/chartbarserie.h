// CChartBarSerie: a serie drawn as bars from the plot edge to each point, with border, gradient and shadow.
#pragma once
#include <vector>

#include "chart/chartserie.h"

class CChartBarSerie : public CChartSerie {
 public:
  explicit CChartBarSerie(CChartCtrl* owner);

  void SetBarWidth(int width);
  int GetBarWidth() const { return m_iBarWidth; }
  void SetBorderWidth(int width);
  void SetBorderColor(const QColor& color);
  void SetGroupId(int id);
  void SetGradient(const QColor& color, int mode);
  void ShowGradient(bool on);
  void SetVertical(bool on);  // on: bars stand up, ordering by x; off: bars lie, ordering by y

  // Rectangle of the bar of point i.
  ChartRect GetBarRect(int index) const;

  void Draw(QPainter& painter) override;
  void DrawAll(QPainter& painter) override;
  void DrawLegend(QPainter& painter, const ChartRect& rect) override;
  bool GetTooltipText(const QPoint& point, QString& text) override;
  int HitTest(const QPoint& point) override;  // index of the first bar that holds the point

 private:
  void DrawBar(QPainter& painter, const ChartRect& bar) const;

  int m_iInterSpace = 0;  // spacing between the bars of one group; groups hold one serie here
  std::vector<CChartBarSerie*> m_pGroup;
  bool m_bVertical = true;
  int m_uGroupId = 0;
  int m_iBarWidth = 20;
  int m_iBorderWidth = 1;
  QColor m_BorderColor = Qt::black;
  bool m_bGradient = true;
  QColor m_GradientColor = Qt::white;
  int m_GradientType = 2;
};
