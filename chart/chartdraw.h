// Drawing helpers shared by the chart elements: Windows-style rectangles, chart fonts, gradients, edges, text.
#pragma once
#include <QColor>
#include <QFont>
#include <QMetaType>
#include <QRect>
#include <QSize>
#include <QString>

class QPainter;

// A rectangle with exclusive right and bottom edges, as the chart's layout arithmetic expects.
// Unlike QRect, width = right - left, and nothing is normalised behind the caller's back.
struct ChartRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool PtInRect(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  ChartRect Normalized() const;
  ChartRect Deflated(int d) const { return {left + d, top + d, right - d, bottom - d}; }
  ChartRect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  // The pixels the rectangle covers (empty QRect when the rectangle is empty).
  QRect ToQRect() const { return QRect(left, top, Width(), Height()); }
  static ChartRect FromQRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
  bool operator==(const ChartRect&) const = default;
};
Q_DECLARE_METATYPE(ChartRect)

// The chart lays itself out in logical pixels of a 96-dpi screen; other targets scale the painter.
constexpr double kChartLogicalDpi = 96.0;

// A font of the given size in tenths of a point, in logical pixels. Faces the system does not have
// ("Arial", "Times New Roman", "Microsoft Sans Serif") map to their metric twins of Liberation.
QFont ChartFont(int tenthsOfPoint, const QString& face, int weight = QFont::Normal);

// Width and height of one line of text in the font (advance width, ascent + descent).
QSize ChartTextSize(const QFont& font, const QString& text);

// Draws text with its top-left corner at (x, y).
void ChartDrawText(QPainter& painter, int x, int y, const QString& text);

// Gradient fill of the rectangle. Mode 0 left to right, 1 top to bottom, 2 two horizontal halves
// (c1 to c2, then back), 3 two vertical halves. The halves of modes 2 and 3 cover 2 * (size / 2) pixels.
void ChartFillGradient(QPainter& painter, const ChartRect& rect, const QColor& c1, const QColor& c2, int mode);

// Edge types of the control's border.
enum ChartEdgeType { EDGE_NONE = 0, EDGE_RAISED = 5, EDGE_SUNKEN = 10 };
// A two-pixel bevel along the inside of the rectangle.
void ChartDrawEdge(QPainter& painter, const ChartRect& rect, int edgeType);

// Rounds half away from zero to an int; the value is clamped in floating point first, so that no
// out-of-range double is ever converted. NaN gives 0.
[[gnu::always_inline]] inline int ChartRound(double value, double limit = 1.0e7) {
  if (!(value == value)) return 0;
  value = value < -limit ? -limit : (value > limit ? limit : value);
  return value > 0 ? static_cast<int>(value + 0.5) : static_cast<int>(value - 0.5);
}

// "%.*f" in the C locale.
QString ChartFormatNumber(double value, int decimals);
