// CChartLegend: the box listing the named, visible series with their symbols.
#pragma once
#include <QSize>
#include <QString>

#include <functional>
#include <vector>

#include "chart/chartobject.h"

enum LegendDock { DOCK_RIGHT = 0, DOCK_LEFT = 1, DOCK_TOP = 2, DOCK_BOTTOM = 3 };

class CChartSerie;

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

  // Size of the legend for the current series in one column or row; (0, 0) when hidden or no serie counts.
  QSize GetSize() const;
  // Computes the legend rectangle and, when docked and not empty, shrinks the inner rectangle. A legend docked
  // left or right that is taller than the chart takes more columns, up to half the chart's width; entries that
  // still find no room are counted in a last line (see SetMoreText).
  void ClipArea(ChartRect& inner);
  void Draw(QPainter& painter) override;

  // The text of the last line of a legend that cannot show every entry, given how many are left out.
  void SetMoreText(std::function<QString(int count)> text) { m_MoreText = std::move(text); }
  // What the last layout shows: entries listed, entries left out, columns.
  int GetShownCount() const { return m_iShown; }
  int GetMoreCount() const { return m_iMore; }
  int GetColumnCount() const { return m_iColumns; }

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

  std::vector<CChartSerie*> Entries() const;
  QString MoreText(int count) const;
  void FitColumns(const ChartRect& inner, int count, int& width, int& height);

  std::function<QString(int)> m_MoreText;
  // Layout of the last ClipArea for a legend in columns.
  int m_iColumns = 1;
  int m_iPerColumn = 0;  // entries per column; 0: one column holding all
  int m_iShown = 0;
  int m_iMore = 0;
  int m_iColumnWidth = 0;
};
