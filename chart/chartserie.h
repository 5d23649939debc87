// CChartSerie: the base of a chart's data series: ordered points, extent, axes, flags, hit test and tooltip.
#pragma once
#include <QPoint>
#include <QString>
#include <cstdint>
#include <vector>

#include "chart/chartaxis.h"
#include "chart/chartobject.h"
#include "support/hugepages.h"

struct ChartPoint {
  double x = 0;
  double y = 0;
};
static_assert(sizeof(ChartPoint) == 16);

// The points of a serie: for a year of log rows hundreds of kilobytes each, written whole when a chart is built,
// so they come from a pool of huge-page blocks (support/hugepages.h).
CHugePagePool& ChartPointPool();
template <class T>
struct ChartPointAllocator {
  using value_type = T;
  ChartPointAllocator() = default;
  template <class U>
  ChartPointAllocator(const ChartPointAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(ChartPointPool().Alloc(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { ChartPointPool().Free(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const ChartPointAllocator<U>&) const noexcept {
    return true;
  }
};
using ChartPoints = std::vector<ChartPoint, ChartPointAllocator<ChartPoint>>;

enum ChartSerieType { SERIE_LINE = 0, SERIE_POINTS = 1, SERIE_SURFACE = 2, SERIE_BAR = 3 };
enum ChartOrdering { ORDER_NONE = 0, ORDER_X = 1, ORDER_Y = 2 };
enum ChartSerieFlags {
  SERIE_HIGHLIGHTED = 0x2,
  SERIE_MARKER = 0x4,
  SERIE_FIXED = 0x8,
  SERIE_FIXEDWIDTH = 0x10,
  SERIE_TIPCOLOR = 0x20,
};

// Points made ready for a serie away from the chart, e.g. on another thread: sorted and measured there, so that
// handing them to a serie of the same ordering costs nothing per point.
struct ChartPointSet {
  ChartPoints points;
  int ordering = -1;  // the ordering they are sorted by; -1: not prepared
  double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
  // Sorts (stable, as a serie does) and measures.
  void Prepare(int ordering);
};

// y at or below this marks a time without a value: no line goes to or from such a point.
constexpr double kChartNoValue = -9999.0;

class CChartSerie : public CChartObject {
 public:
  CChartSerie(CChartCtrl* owner, int type);
  ~CChartSerie() override;  // detaches from both axes

  // Incremental draw of the points added since the last one.
  void Draw(QPainter& painter) override = 0;
  virtual void DrawAll(QPainter& painter) = 0;
  virtual void DrawLegend(QPainter& painter, const ChartRect& rect) = 0;
  // Work of the next DrawAll into rect that needs no painter, done ahead. Reads only the serie and its axes, so
  // the chart runs it for several series at once on threads of its own.
  virtual void PrepareDraw(const ChartRect& rect) {}
  // Whether PrepareDraw(rect) has work to do: the chart starts threads only for series that need them.
  virtual bool NeedsPrepare(const ChartRect& rect) const { return false; }
  // Tooltip for the point, or false when the serie has nothing there.
  virtual bool GetTooltipText(const QPoint& point, QString& text);
  // Index of the point whose segment is hit, -1 for none, -2 for a hit on a gap.
  virtual int HitTest(const QPoint& point);
  virtual void SetOrdering(int ordering);

  void AddPoint(double x, double y);
  void AddPoints(const double* x, const double* y, int count);
  void SetPoints(const double* x, const double* y, int count);
  // The same with the points handed over whole: no copy of a large serie. Points prepared for another
  // ordering are sorted again.
  void SetPoints(ChartPointSet&& set);
  void ResetPoints(int count);
  void RemoveAllPoints();
  void RemovePointsFromBegin(int count);  // a count above the point count removes them all
  void RemovePointsFromEnd(int count);
  void CompactPoints();
  int GetPointsCount() const { return static_cast<int>(m_vPoints.size()); }
  const ChartPoints& GetPoints() const { return m_vPoints; }
  double GetYPointValue(int index) const;
  double GetXPointValue(int index) const;
  void SetXPointValue(int index, double x);
  void SetYPointValue(int index, double y);
  bool GetXMinMax(double& minimum, double& maximum) const;  // false when empty or hidden
  bool GetYMinMax(double& minimum, double& maximum) const;  // false when empty
  int GetOrdering() const { return m_Ordering; }

  void SetName(const QString& name) { m_strSerieName = name; }
  const QString& GetName() const { return m_strSerieName; }
  void SetUnit(const QString& unit) { m_strUnit = unit; }
  const QString& GetUnit() const { return m_strUnit; }
  int GetType() const { return m_iSerieType; }

  void SetHorizontalAxis(bool top);
  void SetVerticalAxis(bool right);
  CChartAxis* GetHorizontalAxis() const { return m_pHorizontalAxis; }
  CChartAxis* GetVerticalAxis() const { return m_pVerticalAxis; }

  void SetHighlighted(bool on);
  bool IsHighlighted() const { return (m_nFlags & SERIE_HIGHLIGHTED) != 0; }
  void SetMarker(bool on);
  bool IsMarker() const { return (m_nFlags & SERIE_MARKER) != 0; }
  void SetFixed(bool on);
  bool IsFixed() const { return (m_nFlags & SERIE_FIXED) != 0; }
  void SetFlags(int flags) { m_nFlags = flags; }
  int GetFlags() const { return m_nFlags; }
  void SetGapDetection(bool on, int minutes);
  bool IsGapDetection() const { return m_bGapDetection; }

  // Pixel of a value pair; each coordinate is kept within 2000 pixels of the drawing rectangle.
  QPoint ValueToScreen(double x, double y) const;

  // The text a hit on a gap shows; the application sets it from its string table.
  static void SetNoCommunicationText(const QString& text);
  static QString GetNoCommunicationText();

 protected:
  // Value pair to pixel with the axes' mappings as they stand; coordinates kept within 2000 pixels of rect.
  struct PixelMapper {
    CChartAxis::Mapper h, v;
    ChartRect rect;
    [[gnu::always_inline]] QPoint operator()(double x, double y) const {
      int px = h(x), py = v(y);
      px = px < rect.left - 2000 ? rect.left - 2000 : (px > rect.right + 2000 ? rect.right + 2000 : px);
      py = py < rect.top - 2000 ? rect.top - 2000 : (py > rect.bottom + 2000 ? rect.bottom + 2000 : py);
      return QPoint(px, py);
    }
    bool operator==(const PixelMapper&) const = default;
  };
  PixelMapper GetPixelMapper() const {
    return {m_pHorizontalAxis->GetMapper(), m_pVerticalAxis->GetMapper(), m_ObjectRect};
  }
  void PointsChanged() { m_uDataVersion = NewDataVersion(); }
  // A number no serie's points had before: the version of one serie's points is never that of another's.
  static uint64_t NewDataVersion();

  // First and last index to draw; widened by one point on each side when asked. False for no points.
  bool GetVisibleRange(int& first, int& last, bool widen) const;
  // Whether the points stand in ascending order of the ordering's coordinate with no NaN among them, as those
  // of an ordered serie do unless a point was moved by SetXPointValue. Looked at once per change of the points.
  bool PointsInOrder() const;
  // Automatic line width (and hit tolerance base) from the serie's and the axis's x spans.
  int AutoWidth(int minimum) const;
  bool IsGap(double x1, double x2) const;
  void RecalcMinMax();
  void SortPoints();
  void RescaleAxes();

  bool m_bGapDetection = false;
  int m_iGapMinutes = 60;
  ChartPoints m_vPoints;
  int m_uLastDrawnPoint = 0;
  CChartAxis* m_pVerticalAxis = nullptr;
  CChartAxis* m_pHorizontalAxis = nullptr;
  QString m_strSerieName;
  QString m_strUnit;
  int m_iSerieType;
  double m_dXMinVal = 0, m_dXMaxVal = 0, m_dYMinVal = 0, m_dYMaxVal = 0;
  int m_Ordering = ORDER_X;
  uint64_t m_uDataVersion = NewDataVersion();  // new at every change of the points

 private:
  mutable uint64_t m_uOrderVersion = ~uint64_t{0};  // the data version PointsInOrder last looked at
  mutable bool m_bInOrder = false;
};

// Holds the owner's refresh off for a scope and restores it (a pending refresh runs then).
class CChartRefreshHold {
 public:
  explicit CChartRefreshHold(CChartCtrl* ctrl);
  ~CChartRefreshHold();
  CChartRefreshHold(const CChartRefreshHold&) = delete;
  CChartRefreshHold& operator=(const CChartRefreshHold&) = delete;

 private:
  CChartCtrl* m_pCtrl;
  bool m_bWasEnabled = true;
};
