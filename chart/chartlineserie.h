// CChartLineSerie: a serie drawn as lines between its points, reduced to what each pixel column shows.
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
  // Pairs of consecutive points the last DrawAll skipped because they fell on one pixel (counted when asked).
  int GetLastEqualPoints() const;
  // Lines the last DrawAll drew.
  int GetLastLineCount() const { return m_iLastLines; }

  void Draw(QPainter& painter) override;
  void DrawAll(QPainter& painter) override;
  void DrawLegend(QPainter& painter, const ChartRect& rect) override;
  void PrepareDraw(const ChartRect& rect) override;  // maps the lines
  bool NeedsPrepare(const ChartRect& rect) const override;

  // For measurements only: draw every point of the visible range as a polyline instead of skipping
  // points on the same pixel (process-wide).
  static void SetDrawEveryPoint(bool on);
  // For tests only (process-wide): reduce the lines from the pixel of every point even where the columns could
  // be found by halving, and draw one-pixel lines through the painter even where they could be set directly.
  static void SetReferenceDrawing(bool everyPointPixel, bool painterLines);

  // The series of a chart mostly hold the same x values (the times of the same log rows). Before a draw the
  // chart links each line serie to the first one of the list whose x values are the same, so that the pixel
  // columns they fall in are found once; the links hold until UnlinkSameX, at the end of that draw. The linked
  // series come back in "followers", in list order: their lines are made after those of the others, whose
  // columns they read (on other threads too).
  static void LinkSameX(const std::vector<CChartSerie*>& series, std::vector<CChartSerie*>* followers);
  static void UnlinkSameX(const std::vector<CChartSerie*>& series);

 private:
  QPen MakePen(int width) const;
  void BuildLines(int first, int last, const PixelMapper& pix);
  // Builds the line cache again unless it holds the lines of these points through pix and the axes as they are.
  void UpdateLines(const PixelMapper& pix);
  bool LinesValid(const PixelMapper& pix) const;
  // The pairs of points no line joins (a point without a value, or a gap), listed once per change of the
  // points or of the gap setting.
  void UpdateBreaks();
  // The pixel rows of the points [first, last] (and some around them) through pix's value mapping, kept while
  // that mapping stays (as it does while the time axis is panned); false when the rows do not fit the store.
  bool UpdateRows(const PixelMapper& pix, int first, int last);
  // Where the points [first, last] fall in pixel columns through pix: this serie's own, or those of the serie
  // linked as holding the same x values.
  struct Columns;
  const Columns& ColumnsFor(int first, int last, const PixelMapper& pix);
  void FindColumns(int first, int last, const PixelMapper& pix, Columns& out) const;
  // Draws the cached lines one pixel wide straight into an image; false when the painter's target or state
  // does not allow it.
  bool DrawLinesDirect(QPainter& painter) const;

  // The lines of the last DrawAll, kept while the points, the axes and the rectangle stay as they were,
  // so that a redraw for a highlight, a colour or the legend does not map every point again. Consecutive
  // points on one pixel column are reduced to what that column shows: the first and last pixel and the span
  // between the lowest and highest, which covers every pixel the lines between those points cover.
  struct LineCache {
    PixelMapper pix;
    double hMin = 0, hMax = 0, vMin = 0, vMax = 0;
    uint64_t version = ~uint64_t{0};
    bool gapDetection = false;
    int gapMinutes = 0;
    int first = 0, last = 0;
    int equal = -1;  // pairs on one pixel; -1 until counted
    // The kept vertices as connected runs: a line is drawn between consecutive kept points of a run.
    std::vector<QPoint> vertices;
    std::vector<int> runEnds;  // end index (exclusive) of each run in vertices
  };
  mutable LineCache m_Cache;

  // Indexes i of the pairs (i, i + 1) that no line joins, ascending.
  struct Breaks {
    uint64_t version = ~uint64_t{0};
    bool gapDetection = false;
    int gapMinutes = 0;
    std::vector<int> pairs;
  } m_Breaks;

  struct Rows {
    uint64_t version = ~uint64_t{0};
    CChartAxis::Mapper mapper;
    int top = 0, bottom = 0;
    int from = 0, to = 0;  // the points whose rows y holds
    std::vector<int16_t> y;  // by point index
  } m_Rows;

  struct Columns {
    uint64_t version = ~uint64_t{0};  // of the points whose x values they were found from
    CChartAxis::Mapper mapper;
    int left = 0, right = 0, first = 0, last = 0;
    std::vector<int> ends;    // end (exclusive) of each column's points; the first column starts at first
    std::vector<int> pixels;  // the x pixel of each column
  } m_Columns;
  CChartLineSerie* m_pSameX = nullptr;  // linked for the draw under way
  // The last comparison of x values: these points' version, the other serie's, and whether they were the same.
  uint64_t m_uSameXMine = ~uint64_t{0}, m_uSameXTheirs = ~uint64_t{0};
  bool m_bSameX = false;

  int m_iLineWidth = 1;
  int m_iPenStyle = 0;
  int m_iLastLines = 0;
  bool m_bLastDrawn = false;  // the last DrawAll drew the cached lines
};
