// Drawing helpers shared by the chart elements.
#include "chart/chartdraw.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <cstring>
#include <cmath>
#include <cstdio>

// Turns layout values into pixels and text for the chart elements, keeping no state of its own:
// painter, rectangle, font and colours come in with the calls. Rectangles are half-open, so fills
// use width and height directly, while pen-drawn lines stop at right - 1 and bottom - 1. Each
// gradient mode reduces to one or two linear fills, and an empty part is skipped.
ChartRect ChartRect::Normalized() const {
  ChartRect r = *this;
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  return r;
}

// The face is matched in lower case, and an unlisted one passes through unchanged. A size of 100
// gives 10 * 96 / 72 = 13.33, rounded to 13 pixels.
QFont ChartFont(int tenthsOfPoint, const QString& face, int weight) {
  QString family = face;
  const QString lower = face.toLower();
  if (lower == "arial" || lower == "microsoft sans serif" || lower == "ms sans serif" || lower == "tahoma")
    family = "Liberation Sans";
  else if (lower == "times new roman")
    family = "Liberation Serif";
  else if (lower == "courier new")
    family = "Liberation Mono";
  QFont font(family);
  // tenths of a point at 96 logical pixels per inch
  font.setPixelSize(std::max(1, ChartRound(tenthsOfPoint / 10.0 * kChartLogicalDpi / 72.0)));
  font.setWeight(static_cast<QFont::Weight>(weight));
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

QSize ChartTextSize(const QFont& font, const QString& text) {
  QFontMetrics fm(font);
  return QSize(fm.horizontalAdvance(text), fm.height());
}

// QPainter places text by its baseline, so the ascent is added; it comes from the painter's
// current font, which must be set beforehand.
void ChartDrawText(QPainter& painter, int x, int y, const QString& text) {
  QFontMetrics fm(painter.font());
  painter.drawText(x, y + fm.ascent(), text);
}

static void FillLinear(QPainter& painter, const ChartRect& r, const QColor& c1, const QColor& c2, bool horizontal) {
  if (r.IsEmpty()) return;
  QLinearGradient g;
  if (horizontal) {
    g.setStart(r.left, 0);
    g.setFinalStop(r.right, 0);
  } else {
    g.setStart(0, r.top);
    g.setFinalStop(0, r.bottom);
  }
  g.setColorAt(0, c1);
  g.setColorAt(1, c2);
  painter.fillRect(r.ToQRect(), g);
}

void ChartFillGradient(QPainter& painter, const ChartRect& rect, const QColor& c1, const QColor& c2, int mode) {
  switch (mode) {
    case 0:
      FillLinear(painter, rect, c1, c2, true);
      break;
    case 2: {
      // Width 101 gives w = 50 and two halves of 50, leaving the last column unpainted. The second
      // half swaps the colours so that c2 meets c2 in the middle.
      const int w = rect.Width() / 2;
      FillLinear(painter, {rect.left, rect.top, rect.left + w, rect.bottom}, c1, c2, true);
      FillLinear(painter, {rect.left + w, rect.top, rect.left + 2 * w, rect.bottom}, c2, c1, true);
      break;
    }
    case 3: {
      const int h = rect.Height() / 2;
      FillLinear(painter, {rect.left, rect.top, rect.right, rect.top + h}, c1, c2, false);
      FillLinear(painter, {rect.left, rect.top + h, rect.right, rect.top + 2 * h}, c2, c1, false);
      break;
    }
    case 1:
    default:
      FillLinear(painter, rect, c1, c2, false);
      break;
  }
}

void ChartDrawEdge(QPainter& painter, const ChartRect& r, int edgeType) {
  if (edgeType == EDGE_NONE || r.Width() < 4 || r.Height() < 4) return;
  const bool raised = edgeType != EDGE_SUNKEN;
  const QColor light(227, 227, 227), highlight(255, 255, 255), shadow(160, 160, 160), dark(105, 105, 105);
  auto frame = [&](int inset, const QColor& topLeft, const QColor& bottomRight) {
    // Lines include both ends, hence the - 1: edges 0 and 10 give 0 and 9 at inset 0, then 1 and 8
    // at inset 1.
    const int l = r.left + inset, t = r.top + inset, rr = r.right - 1 - inset, b = r.bottom - 1 - inset;
    painter.setPen(QPen(topLeft, 0));
    painter.drawLine(l, b, l, t);
    painter.drawLine(l, t, rr, t);
    // Drawn second, so the two corners shared by both pens take this colour.
    painter.setPen(QPen(bottomRight, 0));
    painter.drawLine(rr, t, rr, b);
    painter.drawLine(rr, b, l, b);
  };
  if (raised) {
    frame(0, light, dark);
    frame(1, highlight, shadow);
  } else {
    frame(0, shadow, highlight);
    frame(1, dark, light);
  }
}

QString ChartFormatNumber(double value, int decimals) {
  // The longest finite double has 309 digits before the point; sign, point, 30 decimals and
  // terminator bring that to 342 characters, which fits.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 30), value);
  // A tick a rounding error below zero would read "-0" (or "-0.00"): zero has no sign on an axis.
  if (buf[0] == '-' && std::strspn(buf + 1, "0.") == std::strlen(buf + 1)) return QString::fromLatin1(buf + 1);
  return QString::fromLatin1(buf);
}
