// CChartLineSerie: line drawing with equal-pixel skipping, no-value breaks and gap detection.
#include "chart/chartlineserie.h"

#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <vector>

#include "chart/chartctrl.h"
#include "support/xdbg.h"

namespace {
bool g_drawEveryPoint = false;

Qt::PenStyle QtPenStyle(int style) {
  switch (style) {
    case 1: return Qt::DashLine;
    case 2: return Qt::DotLine;
    case 3: return Qt::DashDotLine;
    case 4: return Qt::DashDotDotLine;
    case 5: return Qt::NoPen;
    default: return Qt::SolidLine;
  }
}
}  // namespace

void CChartLineSerie::SetDrawEveryPoint(bool on) { g_drawEveryPoint = on; }

CChartLineSerie::CChartLineSerie(CChartCtrl* owner) : CChartSerie(owner, SERIE_LINE) {}

void CChartLineSerie::SetWidth(int width) {
  m_iLineWidth = std::max(1, width);
  RefreshOwner();
}

void CChartLineSerie::SetPenStyle(int style) {
  m_iPenStyle = style;
  RefreshOwner();
}

int CChartLineSerie::GetDrawWidth() const {
  int w = (m_iLineWidth <= 1 && !(m_nFlags & SERIE_FIXEDWIDTH)) ? AutoWidth(1) : m_iLineWidth;
  if (m_nFlags & SERIE_HIGHLIGHTED) w *= 3;
  if (m_pParent && m_pParent->IsPrintMode()) w *= 2;
  return w;
}

QPen CChartLineSerie::MakePen(int width) const {
  return QPen(m_ObjectColor, width, QtPenStyle(m_iPenStyle), Qt::RoundCap, Qt::RoundJoin);
}

namespace {

// Pixels of a block of coordinates through a linear mapping, the same results as Mapper::operator(),
// written without branches so that the compiler can vectorise it.
void MapBlock(const CChartAxis::Mapper& m, const double* values, size_t stride, int count, int lo, int hi, int* out) {
  const double sign = (m.horizontal != m.inverted) ? 1.0 : -1.0;
  const double base = m.inverted ? m.end : m.start;
  for (int i = 0; i < count; ++i) {
    double d = (values[i * stride] - m.minimum) * m.factor;
    d = d != d ? 0.0 : d;
    d = d < -1.0e7 ? -1.0e7 : (d > 1.0e7 ? 1.0e7 : d);
    const int r = static_cast<int>(d + (d > 0 ? 0.5 : -0.5));
    int p = static_cast<int>(base) + static_cast<int>(sign) * r;
    p = p < lo ? lo : (p > hi ? hi : p);
    out[i] = p;
  }
}

bool SameDirection(const QPoint& a, const QPoint& b, const QPoint& c) {
  // b lies on the straight horizontal or vertical way from a to c, so a-b-c draws as a-c.
  if (a.y() == b.y() && b.y() == c.y()) return (b.x() - a.x() > 0) == (c.x() - b.x() > 0);
  if (a.x() == b.x() && b.x() == c.x()) return (b.y() - a.y() > 0) == (c.y() - b.y() > 0);
  return false;
}

}  // namespace

void CChartLineSerie::BuildLines(int first, int last, const PixelMapper& pix) {
  std::vector<QPoint>& vertices = m_Cache.vertices;
  std::vector<int>& runEnds = m_Cache.runEnds;
  vertices.clear();
  runEnds.clear();
  const ChartPoint* pts = m_vPoints.data();
  const bool linear = pix.h.kind == CChartAxis::Mapper::kLinear && pix.v.kind == CChartAxis::Mapper::kLinear;
  constexpr int kBlock = 1024;
  int bx[kBlock], by[kBlock];
  int blockStart = -1;  // index of the point in bx[0], by[0]
  auto pixel = [&](int i) -> QPoint {
    if (!linear) return pix(pts[i].x, pts[i].y);
    if (blockStart < 0 || i - blockStart >= kBlock) {
      blockStart = i;
      const int n = std::min(kBlock, last + 1 - i);
      MapBlock(pix.h, &pts[i].x, 2, n, pix.rect.left - 2000, pix.rect.right + 2000, bx);
      MapBlock(pix.v, &pts[i].y, 2, n, pix.rect.top - 2000, pix.rect.bottom + 2000, by);
    }
    return QPoint(bx[i - blockStart], by[i - blockStart]);
  };

  int equal = 0;
  bool inRun = false;
  QPoint P = pixel(first);
  for (int i = first; i < last; ++i) {
    const QPoint Q = pixel(i + 1);
    if (Q == P) {
      ++equal;  // same pixel: nothing to draw, P stays
      continue;
    }
    if (!IsGap(pts[i].x, pts[i + 1].x) && pts[i].y > kChartNoValue && pts[i + 1].y > kChartNoValue) {
      // A line P to Q. It continues the run that ends at P; a step on along the same row or column
      // lengthens the last line instead of adding one (the same pixels, far fewer lines to draw).
      if (!inRun) {
        vertices.push_back(P);
        inRun = true;
      }
      const size_t n = vertices.size();
      const size_t runStart = runEnds.empty() ? 0 : static_cast<size_t>(runEnds.back());
      if (n - runStart >= 2 && SameDirection(vertices[n - 2], vertices[n - 1], Q))
        vertices[n - 1] = Q;
      else
        vertices.push_back(Q);
    } else if (inRun) {
      runEnds.push_back(static_cast<int>(vertices.size()));
      inRun = false;
    }
    P = Q;
  }
  if (inRun) runEnds.push_back(static_cast<int>(vertices.size()));
  m_Cache.equal = equal;
}

void CChartLineSerie::UpdateLines(const PixelMapper& pix) {
  double hMin, hMax, vMin, vMax;
  m_pHorizontalAxis->GetMinMax(hMin, hMax);
  m_pVerticalAxis->GetMinMax(vMin, vMax);
  LineCache& c = m_Cache;
  if (c.version == m_uDataVersion && c.pix == pix && c.hMin == hMin && c.hMax == hMax && c.vMin == vMin &&
      c.vMax == vMax && c.gapDetection == m_bGapDetection && c.gapMinutes == m_iGapMinutes)
    return;
  GetVisibleRange(c.first, c.last, true);
  BuildLines(c.first, c.last, pix);
  c.version = m_uDataVersion;
  c.pix = pix;
  c.hMin = hMin, c.hMax = hMax, c.vMin = vMin, c.vMax = vMax;
  c.gapDetection = m_bGapDetection;
  c.gapMinutes = m_iGapMinutes;
}

void CChartLineSerie::PrepareDraw(const ChartRect& rect) {
  if (!m_bIsVisible || m_vPoints.empty() || g_drawEveryPoint) return;
  UpdateLines({m_pHorizontalAxis->GetMapper(), m_pVerticalAxis->GetMapper(), rect});
}

void CChartLineSerie::DrawAll(QPainter& painter) {
  m_iLastEqualPoints = 0;
  m_iLastLines = 0;
  if (!m_bIsVisible || m_vPoints.empty()) return;
  const PixelMapper pix = GetPixelMapper();
  painter.save();
  painter.setClipRect(m_ObjectRect.ToQRect());
  painter.setPen(MakePen(GetDrawWidth()));
  painter.setBackgroundMode(Qt::TransparentMode);

  if (g_drawEveryPoint) {
    int first, last;
    GetVisibleRange(first, last, true);
    const ChartPoint* pts = m_vPoints.data();
    QPolygon run;
    auto flush = [&] {
      if (run.size() > 1) painter.drawPolyline(run);
      run.clear();
    };
    for (int i = first; i <= last; ++i) {
      if (pts[i].y <= kChartNoValue || (i > first && IsGap(pts[i - 1].x, pts[i].x))) flush();
      if (pts[i].y > kChartNoValue) run << pix(pts[i].x, pts[i].y);
    }
    flush();
    m_uLastDrawnPoint = last;
    painter.restore();
    return;
  }

  UpdateLines(pix);
  const LineCache& c = m_Cache;
  int begin = 0;
  for (int runEnd : c.runEnds) {
    painter.drawPolyline(c.vertices.data() + begin, runEnd - begin);
    begin = runEnd;
  }
  m_iLastLines = static_cast<int>(c.vertices.size() - c.runEnds.size());
  m_uLastDrawnPoint = c.last;
  m_iLastEqualPoints = c.equal;
  if (c.equal) XDbgInfo("DrawAll: %d Equal points ignored\n", c.equal);
  painter.restore();
}

void CChartLineSerie::Draw(QPainter& painter) {
  if (m_bShadow) {
    DrawAll(painter);
    return;
  }
  if (!m_bIsVisible || m_vPoints.empty()) return;
  const int n = GetPointsCount();
  int i = std::clamp(m_uLastDrawnPoint, 0, n - 1);
  painter.save();
  painter.setClipRect(m_ObjectRect.ToQRect());
  painter.setPen(MakePen(GetDrawWidth()));
  const PixelMapper pix = GetPixelMapper();
  QPoint P = pix(m_vPoints[i].x, m_vPoints[i].y);
  for (; i < n - 1; ++i) {
    const QPoint Q = pix(m_vPoints[i + 1].x, m_vPoints[i + 1].y);
    if (Q == P) continue;
    if (!IsGap(m_vPoints[i].x, m_vPoints[i + 1].x) && m_vPoints[i].y > kChartNoValue &&
        m_vPoints[i + 1].y > kChartNoValue)
      painter.drawLine(P, Q);
    P = Q;
  }
  m_uLastDrawnPoint = n - 1;
  painter.restore();
}

void CChartLineSerie::DrawLegend(QPainter& painter, const ChartRect& rect) {
  if (m_strSerieName.isEmpty()) return;
  painter.save();
  QPen pen = MakePen(10);
  pen.setCapStyle(Qt::FlatCap);  // round ends of a 10-pixel pen would cross the legend's outline
  painter.setPen(pen);
  const int y = rect.top + rect.Height() / 2;
  painter.drawLine(rect.left, y, rect.right, y);
  painter.restore();
}
