// CChartLineSerie: a serie drawn as lines between its points, skipping runs that stay on one pixel.
#pragma once
#include <QPoint>
#include <vector>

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
  // Lines the last DrawAll drew.
  int GetLastLineCount() const { return m_iLastLines; }

  void Draw(QPainter& painter) override;
  void DrawAll(QPainter& painter) override;
  void DrawLegend(QPainter& painter, const ChartRect& rect) override;
  void PrepareDraw(const ChartRect& rect) override;  // maps the lines

  // For measurements only: draw every point of the visible range as a polyline instead of skipping
  // points on the same pixel (process-wide).
  static void SetDrawEveryPoint(bool on);

 private:
  QPen MakePen(int width) const;
  void BuildLines(int first, int last, const PixelMapper& pix);
  // Builds the line cache again unless it holds the lines of these points through pix and the axes as they are.
  void UpdateLines(const PixelMapper& pix);

  // The lines of the last DrawAll, kept while the points, the axes and the rectangle stay as they were,
  // so that a redraw for a highlight, a colour or the legend does not map every point again.
  struct LineCache {
    PixelMapper pix;
    double hMin = 0, hMax = 0, vMin = 0, vMax = 0;
    uint64_t version = ~uint64_t{0};
    bool gapDetection = false;
    int gapMinutes = 0;
    int first = 0, last = 0, equal = 0;
    // The kept vertices as connected runs: a line is drawn between consecutive kept points of a run.
    std::vector<QPoint> vertices;
    std::vector<int> runEnds;  // end index (exclusive) of each run in vertices
  } m_Cache;

  int m_iLineWidth = 1;
  int m_iPenStyle = 0;
  int m_iLastEqualPoints = 0;
  int m_iLastLines = 0;
};
