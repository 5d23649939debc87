// CChartLegend: the box listing the named, visible series with their symbols.
#pragma once
#include <QSize>
#include <QString>

#include "chart/chartobject.h"

enum LegendDock { DOCK_RIGHT = 0, DOCK_LEFT = 1, DOCK_TOP = 2, DOCK_BOTTOM = 3 };

class CChartLegend : public CChartObject {
 public:
  explicit CChartLegend(CChartCtrl* owner);

  void SetDocking(int side);
  void SetUserPosition(int x, int y);
  void SetFont(int tenthsOfPoint, const QString& face);
  void SetTransparent(bool on);
  void SetHorizontalMode(bool on);
  QFont GetFont() const;
  bool IsDocked() const { return m_bDocked; }
  int GetDocking() const { return m_DockSide; }

  // Size of the legend for the current series; (0, 0) when hidden or no serie counts.
  QSize GetSize() const;
  // Computes the legend rectangle and, when docked and not empty, shrinks the inner rectangle.
  void ClipArea(ChartRect& inner);
  void Draw(QPainter& painter) override;

 private:
  QString m_FontFace = "Times New Roman";
  int m_iFontSize = 100;
  bool m_bDocked = true;
  int m_DockSide = DOCK_RIGHT;
  int m_iLeftPos = 0;
  int m_iTopPos = 0;
  bool m_bIsTransparent = false;
  bool m_bIsHorizontal = false;
  int m_SymbolWidth = 16;
  int m_SymbolHeight = 16;
};
