// CChartLineSerie: line drawing reduced to pixel columns, with no-value breaks and gap detection.
#include "chart/chartlineserie.h"

#include <QImage>
#include <QLine>
#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <cstdint>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "chart/chartctrl.h"
#include "support/xdbg.h"

namespace {
bool g_drawEveryPoint = false;
bool g_everyPointPixel = false;
bool g_painterLines = false;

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

void CChartLineSerie::SetReferenceDrawing(bool everyPointPixel, bool painterLines) {
  g_everyPointPixel = everyPointPixel;
  g_painterLines = painterLines;
}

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

// One coordinate to its pixel through a linear mapping, the same result as Mapper::operator() (kept within
// [lo, hi]), written without branches so that a loop of them vectorises.
struct LinearPixel {
  int sign, base;
  double minimum, factor;
  int lo, hi;
  LinearPixel(const CChartAxis::Mapper& m, int lo_, int hi_)
      : sign((m.horizontal != m.inverted) ? 1 : -1),
        base(m.inverted ? m.end : m.start),
        minimum(m.minimum),
        factor(m.factor),
        lo(lo_),
        hi(hi_) {}
  [[gnu::always_inline]] int operator()(double value) const {
    double d = (value - minimum) * factor;
    d = d != d ? 0.0 : d;
    d = d < -1.0e7 ? -1.0e7 : (d > 1.0e7 ? 1.0e7 : d);
    const int r = static_cast<int>(d + (d > 0 ? 0.5 : -0.5));
    const int p = base + sign * r;
    return p < lo ? lo : (p > hi ? hi : p);
  }
  // The rows of the points [from, to) into out[from, to): the same values, two at a time where the processor
  // has the instructions for it.
  void Rows(const ChartPoint* pts, size_t from, size_t to, int16_t* out) const {
    size_t i = from;
#if defined(__SSE2__)
    const __m128d vMin = _mm_set1_pd(minimum), vFactor = _mm_set1_pd(factor);
    const __m128d vLimit = _mm_set1_pd(1.0e7), vNegLimit = _mm_set1_pd(-1.0e7);
    const __m128d vHalf = _mm_set1_pd(0.5), vNegHalf = _mm_set1_pd(-0.5), vZero = _mm_setzero_pd();
    const __m128i vBase = _mm_set1_epi32(base), vLo = _mm_set1_epi32(lo), vHi = _mm_set1_epi32(hi);
    for (; i + 2 <= to; i += 2) {
      const __m128d v = _mm_unpackhi_pd(_mm_loadu_pd(&pts[i].x), _mm_loadu_pd(&pts[i + 1].x));  // the two y
      __m128d d = _mm_mul_pd(_mm_sub_pd(v, vMin), vFactor);
      d = _mm_and_pd(d, _mm_cmpord_pd(d, d));  // NaN to 0
      d = _mm_min_pd(_mm_max_pd(d, vNegLimit), vLimit);
      const __m128d above = _mm_cmpgt_pd(d, vZero);
      d = _mm_add_pd(d, _mm_or_pd(_mm_and_pd(above, vHalf), _mm_andnot_pd(above, vNegHalf)));
      const __m128i r = _mm_cvttpd_epi32(d);  // truncated, as the cast
      __m128i p = sign > 0 ? _mm_add_epi32(vBase, r) : _mm_sub_epi32(vBase, r);
      const __m128i low = _mm_cmplt_epi32(p, vLo);
      p = _mm_or_si128(_mm_and_si128(low, vLo), _mm_andnot_si128(low, p));
      const __m128i high = _mm_cmpgt_epi32(p, vHi);
      p = _mm_or_si128(_mm_and_si128(high, vHi), _mm_andnot_si128(high, p));
      out[i] = static_cast<int16_t>(_mm_cvtsi128_si32(p));
      out[i + 1] = static_cast<int16_t>(_mm_cvtsi128_si32(_mm_srli_si128(p, 4)));
    }
#endif
    for (; i < to; ++i) out[i] = static_cast<int16_t>((*this)(pts[i].y));
  }
};

// The pixels of the points in index order: mapped a block at a time on linear axes.
class PointPixels {
 public:
  PointPixels(const ChartPoint* pts, int last, const ChartRect& rect, const CChartAxis::Mapper& h,
              const CChartAxis::Mapper& v, bool linear)
      : m_pts(pts),
        m_last(last),
        m_linear(linear),
        m_x(h, rect.left - 2000, rect.right + 2000),
        m_y(v, rect.top - 2000, rect.bottom + 2000) {}
  template <class Pix>
  QPoint At(int i, const Pix& pix) {
    if (!m_linear) return pix(m_pts[i].x, m_pts[i].y);
    if (m_start < 0 || i - m_start >= kBlock) {
      m_start = i;
      const int n = std::min(kBlock, m_last + 1 - i);
      for (int k = 0; k < n; ++k) m_bx[k] = m_x(m_pts[i + k].x);
      for (int k = 0; k < n; ++k) m_by[k] = m_y(m_pts[i + k].y);
    }
    return QPoint(m_bx[i - m_start], m_by[i - m_start]);
  }

 private:
  static constexpr int kBlock = 1024;
  const ChartPoint* m_pts;
  int m_last;
  bool m_linear;
  LinearPixel m_x, m_y;
  int m_start = -1;  // index of the point in m_bx[0], m_by[0]
  int m_bx[kBlock], m_by[kBlock];
};

// Lowest and highest of n >= 1 rows, eight at a time where the processor has the instructions for it.
void RowSpan(const int16_t* rows, int n, int& lowest, int& highest) {
  int k = 0;
#if defined(__SSE2__)
  if (n >= 8) {
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows)), hi = lo;
    for (k = 8; k + 8 <= n; k += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + k));
      lo = _mm_min_epi16(lo, v);
      hi = _mm_max_epi16(hi, v);
    }
    if (k < n) {  // the last eight, overlapping those already seen
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + n - 8));
      lo = _mm_min_epi16(lo, v);
      hi = _mm_max_epi16(hi, v);
    }
    // Halves folded onto each other: eight lanes to one.
    lo = _mm_min_epi16(lo, _mm_srli_si128(lo, 8));
    hi = _mm_max_epi16(hi, _mm_srli_si128(hi, 8));
    lo = _mm_min_epi16(lo, _mm_srli_si128(lo, 4));
    hi = _mm_max_epi16(hi, _mm_srli_si128(hi, 4));
    lo = _mm_min_epi16(lo, _mm_srli_si128(lo, 2));
    hi = _mm_max_epi16(hi, _mm_srli_si128(hi, 2));
    lowest = static_cast<int16_t>(_mm_cvtsi128_si32(lo));
    highest = static_cast<int16_t>(_mm_cvtsi128_si32(hi));
    return;
  }
#endif
  int lo = rows[0], hi = lo;
  for (k = 1; k < n; ++k) {
    lo = std::min<int>(lo, rows[k]);
    hi = std::max<int>(hi, rows[k]);
  }
  lowest = lo;
  highest = hi;
}

// The index of the first of rows[from, to) that is not y (to when all are).
int SameRowEnd(const int16_t* rows, int from, int to, int y) {
  int k = from;
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi16(static_cast<int16_t>(y));
  for (; k + 8 <= to; k += 8) {
    const int equal = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + k)), v));
    if (equal != 0xFFFF) return k + __builtin_ctz(~equal) / 2;
  }
#endif
  while (k < to && rows[k] == y) ++k;
  return k;
}

[[gnu::always_inline]] inline bool SameDirection(const QPoint& a, const QPoint& b, const QPoint& c) {
  // b lies on the straight horizontal or vertical way from a to c, so a-b-c draws as a-c.
  if (a.y() == b.y() && b.y() == c.y()) return (b.x() - a.x() > 0) == (c.x() - b.x() > 0);
  if (a.x() == b.x() && b.x() == c.x()) return (b.y() - a.y() > 0) == (c.y() - b.y() > 0);
  return false;
}

// Turns the pairs of consecutive points, as pixels, into connected runs of vertices. A pair on one pixel is
// skipped; a pair no line joins ends the run. Within a run, the stay on one pixel column (a visit) is kept as
// its first and last pixel and its lowest and highest one: the vertical lines between the visit's points cover
// exactly the span between those two, and the lines into and out of the column start and end at the first and
// last pixel.
class RunBuilder {
 public:
  RunBuilder(std::vector<QPoint>& vertices, std::vector<int>& runEnds) : m_v(vertices), m_ends(runEnds) {
    m_v.clear();
    m_ends.clear();
  }
  // The pair P (the previous point) to Q; connected: a line joins them unless they fall on one pixel.
  [[gnu::always_inline]] void Pair(const QPoint& P, const QPoint& Q, bool connected) {
    if (Q == P) {
      ++equal;
      return;
    }
    if (!connected) {
      if (m_inRun) EndRun();
      return;
    }
    if (!m_inRun) StartRun(P);
    if (Q.x() == m_c) {
      m_lo = std::min(m_lo, Q.y());
      m_hi = std::max(m_hi, Q.y());
      m_l = Q.y();
    } else {
      EmitVisit();
      m_c = Q.x();
      m_f = m_lo = m_hi = m_l = Q.y();
    }
  }
  // What the pairs of a column's points give when all of them are joined: the column's first pixel row (where
  // the previous pair left off), its lowest and highest row and its last row.
  [[gnu::always_inline]] void Column(int x, int first, int lo, int hi, int last) {
    if (!m_inRun) {
      if (lo == hi) return;  // every pair on one pixel
      StartRun(QPoint(x, first));
    }
    m_lo = std::min(m_lo, lo);
    m_hi = std::max(m_hi, hi);
    m_l = last;
  }
  void Finish() {
    if (m_inRun) EndRun();
  }
  // Whether the run is on and its visit just opened at (x, y), nothing added to it yet.
  bool FreshVisit(int x, int y) const {
    return m_inRun && m_c == x && m_f == y && m_lo == y && m_hi == y && m_l == y;
  }
  // From a fresh visit: that column and the following ones up to the one at pixel `to` all on the visit's row,
  // joined throughout (`before` is the pixel of the column before `to`). Pair by pair each of them but the last
  // would be a visit closed at that row; as each of those lines continues the one before along the row, the
  // first and the last of them give the same vertices, and the visit is left open at `to`.
  void Along(int before, int to) {
    const int c = m_c;
    EmitVisit();
    if (before != c) {
      m_c = before;
      Add(m_f);
    }
    m_c = to;
  }
  int equal = 0;  // pairs skipped by Pair

 private:
  [[gnu::always_inline]] void StartRun(const QPoint& P) {
    m_inRun = true;
    m_runStart = m_v.size();
    m_c = P.x();
    m_f = m_lo = m_hi = m_l = P.y();
  }
  void EndRun() {
    EmitVisit();
    m_ends.push_back(static_cast<int>(m_v.size()));
    m_inRun = false;
  }
  // A run of vertical lines through the visit's span, from its first pixel to its last.
  [[gnu::always_inline]] void EmitVisit() {
    Add(m_f);
    if (m_lo == m_hi) return;
    if (m_f == m_lo) {
      Add(m_hi);
    } else if (m_f == m_hi) {
      Add(m_lo);
    } else if (m_l == m_lo || (m_l != m_hi && m_l - m_lo <= m_hi - m_l)) {
      Add(m_hi);
      Add(m_lo);
    } else {
      Add(m_lo);
      Add(m_hi);
    }
    Add(m_l);
  }
  [[gnu::always_inline]] void Add(int y) {
    const QPoint q(m_c, y);
    const size_t n = m_v.size();
    if (n > m_runStart && m_v[n - 1] == q) return;
    // A step on along the same row or column lengthens the last line instead of adding one.
    if (n - m_runStart >= 2 && SameDirection(m_v[n - 2], m_v[n - 1], q))
      m_v[n - 1] = q;
    else
      m_v.push_back(q);
  }

  std::vector<QPoint>& m_v;
  std::vector<int>& m_ends;
  bool m_inRun = false;
  size_t m_runStart = 0;
  int m_c = 0, m_f = 0, m_lo = 0, m_hi = 0, m_l = 0;  // the open visit: column, first, lowest, highest, last row
};

}  // namespace

void CChartLineSerie::UpdateBreaks() {
  Breaks& b = m_Breaks;
  if (b.version == m_uDataVersion && b.gapDetection == m_bGapDetection && b.gapMinutes == m_iGapMinutes) return;
  const ChartPoint* pts = m_vPoints.data();
  const int n = GetPointsCount();
  b.pairs.clear();
  for (int i = 0; i + 1 < n; ++i)
    if (!(pts[i].y > kChartNoValue && pts[i + 1].y > kChartNoValue) || IsGap(pts[i].x, pts[i + 1].x))
      b.pairs.push_back(i);
  b.version = m_uDataVersion;
  b.gapDetection = m_bGapDetection;
  b.gapMinutes = m_iGapMinutes;
}

bool CChartLineSerie::UpdateRows(const PixelMapper& pix, int first, int last) {
  Rows& r = m_Rows;
  const int top = pix.rect.top - 2000, bottom = pix.rect.bottom + 2000;
  if (top < INT16_MIN || bottom > INT16_MAX) return false;
  if (r.version == m_uDataVersion && r.mapper == pix.v && r.top == top && r.bottom == bottom && r.from <= first &&
      last < r.to)
    return true;
  // The points on show and as many again on either side, so that panning finds its rows made.
  const int n = GetPointsCount(), span = last - first + 1;
  r.from = std::max(0, first - span);
  r.to = int(std::min<int64_t>(n, int64_t(last) + 1 + span));
  r.y.resize(size_t(n));
  LinearPixel(pix.v, top, bottom).Rows(m_vPoints.data(), size_t(r.from), size_t(r.to), r.y.data());
  r.version = m_uDataVersion;
  r.mapper = pix.v;
  r.top = top;
  r.bottom = bottom;
  return true;
}

void CChartLineSerie::FindColumns(int first, int last, const PixelMapper& pix, Columns& out) const {
  // The points lie in x order and x maps to columns monotonically, so each column's points are consecutive:
  // its end is found by probing where the last column's width points to, and halving.
  const ChartPoint* pts = m_vPoints.data();
  const LinearPixel X(pix.h, pix.rect.left - 2000, pix.rect.right + 2000);
  out.ends.clear();
  out.pixels.clear();
  // End (exclusive) of the column c that starts at point i: the first index after i off the column, and that
  // point's column in next. Columns seldom differ by more than a point from the one before.
  auto columnEnd = [&](int i, int c, int width, int& next) {
    int lo = i, hi = std::min(i + std::max(width, 1), last + 1);  // X(lo) == c; hi: off the column, or to test
    int xHi = hi <= last ? X(pts[hi].x) : 0;
    if (hi <= last && xHi == c) {
      lo = hi;  // wider than the last one: double the step until off the column
      for (int step = 1;; step *= 2) {
        hi = lo + step;
        if (hi > last) {
          if (X(pts[last].x) == c) return last + 1;
          hi = last;
          xHi = X(pts[hi].x);
          break;
        }
        xHi = X(pts[hi].x);
        if (xHi != c) break;
        lo = hi;
      }
    } else {
      // Off the column at hi (or past the points): step back while the point before is off it too.
      for (int k = 0; k < 2 && hi - 1 > lo; ++k) {
        const int x = X(pts[hi - 1].x);
        if (x == c) {
          next = xHi;
          return hi;
        }
        hi = hi - 1;
        xHi = x;
      }
      if (hi - 1 == lo) {
        next = xHi;
        return hi;
      }
    }
    while (hi - lo > 1) {
      const int mid = lo + (hi - lo) / 2;
      const int x = X(pts[mid].x);
      if (x == c) {
        lo = mid;
      } else {
        hi = mid;
        xHi = x;
      }
    }
    next = xHi;
    return hi;
  };
  int i = first, c = X(pts[i].x), width = 1;
  for (;;) {
    int next = 0;
    const int j = columnEnd(i, c, width, next);
    out.ends.push_back(j);
    out.pixels.push_back(c);
    if (j > last) break;
    width = j - i;
    i = j;
    c = next;
  }
  out.version = m_uDataVersion;
  out.mapper = pix.h;
  out.left = pix.rect.left;
  out.right = pix.rect.right;
  out.first = first;
  out.last = last;
}

const CChartLineSerie::Columns& CChartLineSerie::ColumnsFor(int first, int last, const PixelMapper& pix) {
  auto fits = [&](const Columns& c, uint64_t version) {
    return c.version == version && c.mapper == pix.h && c.left == pix.rect.left && c.right == pix.rect.right &&
           c.first == first && c.last == last;
  };
  // The linked serie's columns, when they were found from the x values these were found equal to.
  if (m_pSameX && m_bSameX && m_uSameXMine == m_uDataVersion && fits(m_pSameX->m_Columns, m_uSameXTheirs))
    return m_pSameX->m_Columns;
  if (!fits(m_Columns, m_uDataVersion)) FindColumns(first, last, pix, m_Columns);
  return m_Columns;
}

void CChartLineSerie::LinkSameX(const std::vector<CChartSerie*>& series, std::vector<CChartSerie*>* followers) {
  // Candidates by their count and a few x values; a candidate is compared in full once per change of either.
  struct Key {
    size_t n;
    double a, b, c;
    bool operator==(const Key&) const = default;
  };
  std::vector<std::pair<Key, CChartLineSerie*>> firsts;
  for (CChartSerie* s : series) {
    if (s->GetType() != SERIE_LINE) continue;
    auto* line = static_cast<CChartLineSerie*>(s);
    line->m_pSameX = nullptr;
    const ChartPoints& p = line->m_vPoints;
    if (!line->IsVisible() || p.empty() || line->GetOrdering() != ORDER_X) continue;
    const Key key{p.size(), p.front().x, p[p.size() / 2].x, p.back().x};
    auto it = std::find_if(firsts.begin(), firsts.end(), [&](const auto& f) { return f.first == key; });
    if (it == firsts.end()) {
      firsts.emplace_back(key, line);
      continue;
    }
    CChartLineSerie* other = it->second;
    if (line->m_uSameXMine != line->m_uDataVersion || line->m_uSameXTheirs != other->m_uDataVersion) {
      const ChartPoints& q = other->m_vPoints;
      size_t i = 0;
      while (i < p.size() && p[i].x == q[i].x) ++i;
      line->m_uSameXMine = line->m_uDataVersion;
      line->m_uSameXTheirs = other->m_uDataVersion;
      line->m_bSameX = i == p.size();
    }
    if (!line->m_bSameX) continue;
    line->m_pSameX = other;
    if (followers) followers->push_back(line);
  }
}

void CChartLineSerie::UnlinkSameX(const std::vector<CChartSerie*>& series) {
  for (CChartSerie* s : series)
    if (s->GetType() == SERIE_LINE) static_cast<CChartLineSerie*>(s)->m_pSameX = nullptr;
}

void CChartLineSerie::BuildLines(int first, int last, const PixelMapper& pix) {
  RunBuilder runs(m_Cache.vertices, m_Cache.runEnds);
  const ChartPoint* pts = m_vPoints.data();
  const bool linear = pix.h.kind == CChartAxis::Mapper::kLinear && pix.v.kind == CChartAxis::Mapper::kLinear;
  // Fewer points than about two to a column gain nothing from finding the columns by halving.
  const bool columns = linear && !g_everyPointPixel && m_Ordering == ORDER_X && PointsInOrder() &&
                       last - first > 2 * (pix.rect.Width() + 1) && UpdateRows(pix, first, last);
  if (!columns) {
    PointPixels pixel(pts, last, pix.rect, pix.h, pix.v, linear);
    QPoint P = pixel.At(first, pix);
    for (int i = first; i < last; ++i) {
      const QPoint Q = pixel.At(i + 1, pix);
      runs.Pair(P, Q, !IsGap(pts[i].x, pts[i + 1].x) && pts[i].y > kChartNoValue && pts[i + 1].y > kChartNoValue);
      P = Q;
    }
    runs.Finish();
    m_Cache.equal = runs.equal;
    return;
  }

  // Each column's points are consecutive (below); their rows come from the kept pixel rows. Only the points of
  // a column that is not joined throughout are taken pair by pair.
  UpdateBreaks();
  const Columns& cols = ColumnsFor(first, last, pix);
  const int16_t* rows = m_Rows.y.data();
  const std::vector<int>& breaks = m_Breaks.pairs;
  size_t b = size_t(std::lower_bound(breaks.begin(), breaks.end(), first) - breaks.begin());
  auto broken = [&](int k) {  // whether pair (k, k + 1) is a break; k never decreases between calls
    while (b < breaks.size() && breaks[b] < k) ++b;
    return b < breaks.size() && breaks[b] == k;
  };
  const size_t count = cols.ends.size();
  int i = first;
  for (size_t n = 0; n < count; ++n) {
    if (runs.FreshVisit(cols.pixels[n], rows[i])) {
      // Columns whose points all lie on the row the run came in on, joined throughout, add nothing but the
      // line along that row: only the first and the last but one of them count (see RunBuilder::Along).
      const int y = rows[i];
      int e = SameRowEnd(rows, i, last + 1, y);
      while (b < breaks.size() && breaks[b] < i) ++b;
      if (b < breaks.size()) e = std::min(e, breaks[b] + 1);
      size_t t = n;
      if (cols.ends[n] <= e) {
        while (t + 1 < count && cols.ends[t + 1] <= e) ++t;
      }
      if (t > n) {
        runs.Along(cols.pixels[t - 1], cols.pixels[t]);
        n = t;
        i = cols.ends[t - 1];
      }
    }
    const int j = cols.ends[n], c = cols.pixels[n];
    if (j - i >= 2) {
      while (b < breaks.size() && breaks[b] < i) ++b;
      if (b < breaks.size() && breaks[b] <= j - 2) {
        for (int k = i; k < j - 1; ++k) runs.Pair(QPoint(c, rows[k]), QPoint(c, rows[k + 1]), !broken(k));
      } else {
        int lo, hi;
        RowSpan(rows + i, j - i, lo, hi);
        runs.Column(c, rows[i], lo, hi, rows[j - 1]);
      }
    }
    if (n + 1 < count) runs.Pair(QPoint(c, rows[j - 1]), QPoint(cols.pixels[n + 1], rows[j]), !broken(j - 1));
    i = j;
  }
  runs.Finish();
  m_Cache.equal = -1;  // counted when asked
}

bool CChartLineSerie::LinesValid(const PixelMapper& pix) const {
  double hMin, hMax, vMin, vMax;
  m_pHorizontalAxis->GetMinMax(hMin, hMax);
  m_pVerticalAxis->GetMinMax(vMin, vMax);
  const LineCache& c = m_Cache;
  return c.version == m_uDataVersion && c.pix == pix && c.hMin == hMin && c.hMax == hMax && c.vMin == vMin &&
         c.vMax == vMax && c.gapDetection == m_bGapDetection && c.gapMinutes == m_iGapMinutes;
}

void CChartLineSerie::UpdateLines(const PixelMapper& pix) {
  if (LinesValid(pix)) return;
  LineCache& c = m_Cache;
  GetVisibleRange(c.first, c.last, true);
  BuildLines(c.first, c.last, pix);
  c.version = m_uDataVersion;
  c.pix = pix;
  m_pHorizontalAxis->GetMinMax(c.hMin, c.hMax);
  m_pVerticalAxis->GetMinMax(c.vMin, c.vMax);
  c.gapDetection = m_bGapDetection;
  c.gapMinutes = m_iGapMinutes;
}

bool CChartLineSerie::NeedsPrepare(const ChartRect& rect) const {
  if (!m_bIsVisible || m_vPoints.empty() || g_drawEveryPoint) return false;
  return !LinesValid({m_pHorizontalAxis->GetMapper(), m_pVerticalAxis->GetMapper(), rect});
}

void CChartLineSerie::PrepareDraw(const ChartRect& rect) {
  if (!m_bIsVisible || m_vPoints.empty() || g_drawEveryPoint) return;
  UpdateLines({m_pHorizontalAxis->GetMapper(), m_pVerticalAxis->GetMapper(), rect});
}

int CChartLineSerie::GetLastEqualPoints() const {
  LineCache& c = m_Cache;
  if (!m_bLastDrawn || c.version != m_uDataVersion) return 0;
  if (c.equal < 0) {
    const bool linear = c.pix.h.kind == CChartAxis::Mapper::kLinear && c.pix.v.kind == CChartAxis::Mapper::kLinear;
    PointPixels pixel(m_vPoints.data(), c.last, c.pix.rect, c.pix.h, c.pix.v, linear);
    int equal = 0;
    QPoint P = pixel.At(c.first, c.pix);
    for (int i = c.first; i < c.last; ++i) {
      const QPoint Q = pixel.At(i + 1, c.pix);
      equal += Q == P;
      P = Q;
    }
    c.equal = equal;
  }
  return c.equal;
}

bool CChartLineSerie::DrawLinesDirect(QPainter& painter) const {
  if (g_painterLines) return false;
  QPaintDevice* device = painter.device();
  if (!device || device->devType() != QInternal::Image) return false;
  auto* image = static_cast<QImage*>(device);
  const QImage::Format format = image->format();
  if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
      format != QImage::Format_ARGB32_Premultiplied)
    return false;
  // Written where the painter writes: an image of its own, nothing between the painter and its pixels.
  if (!image->isDetached() || !painter.worldTransform().isIdentity() ||
      painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() != 1.0 ||
      painter.testRenderHint(QPainter::Antialiasing) || m_ObjectColor.alpha() != 255)
    return false;
  const QRgb colour = m_ObjectColor.rgba64().toArgb32();
  const QRect clip = m_ObjectRect.ToQRect() & image->rect();
  uchar* bits = image->bits();
  const qsizetype stride = image->bytesPerLine();
  auto row = [&](int y) { return reinterpret_cast<QRgb*>(bits + y * stride); };
  std::vector<QLine> slanted;
  const LineCache& c = m_Cache;
  size_t begin = 0;
  for (int runEnd : c.runEnds) {
    for (size_t k = begin + 1; k < size_t(runEnd); ++k) {
      const QPoint a = c.vertices[k - 1], b = c.vertices[k];
      // A one-pixel line along a row or a column covers the pixels from one end to the other, both included.
      if (a.y() == b.y()) {
        if (a.y() < clip.top() || a.y() > clip.bottom()) continue;
        const int x0 = std::max(std::min(a.x(), b.x()), clip.left());
        const int x1 = std::min(std::max(a.x(), b.x()), clip.right());
        if (x0 <= x1) std::fill(row(a.y()) + x0, row(a.y()) + x1 + 1, colour);
      } else if (a.x() == b.x()) {
        if (a.x() < clip.left() || a.x() > clip.right()) continue;
        const int y0 = std::max(std::min(a.y(), b.y()), clip.top());
        const int y1 = std::min(std::max(a.y(), b.y()), clip.bottom());
        for (int y = y0; y <= y1; ++y) row(y)[a.x()] = colour;
      } else if (b.x() - a.x() == 1 || b.x() - a.x() == -1) {
        // One column across, as most lines between columns are: the painter draws every row but the last
        // in a's column and that one in b's when b lies to the right, and only a's row in a's column when
        // b lies to the left.
        const int rows = std::abs(b.y() - a.y()), step = b.y() > a.y() ? 1 : -1;
        const bool right = b.x() > a.x();
        for (int k = 0; k <= rows; ++k) {
          const int x = right ? (k == rows ? b.x() : a.x()) : (k == 0 ? a.x() : b.x());
          const int y = a.y() + step * k;
          if (clip.contains(x, y)) row(y)[x] = colour;
        }
      } else {
        slanted.emplace_back(a, b);
      }
    }
    begin = size_t(runEnd);
  }
  if (!slanted.empty()) painter.drawLines(slanted.data(), int(slanted.size()));
  return true;
}

void CChartLineSerie::DrawAll(QPainter& painter) {
  m_bLastDrawn = false;
  m_iLastLines = 0;
  if (!m_bIsVisible || m_vPoints.empty()) return;
  const PixelMapper pix = GetPixelMapper();
  painter.save();
  painter.setClipRect(m_ObjectRect.ToQRect());
  const int width = GetDrawWidth();
  painter.setPen(MakePen(width));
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
  if (width == 1 && m_iPenStyle == 0) {
    // One pixel wide and solid: every line on its own, so that the picture is the lines between the points
    // whatever vertices the runs keep.
    if (!DrawLinesDirect(painter)) {
      std::vector<QLine> lines;
      lines.reserve(c.vertices.size());
      size_t begin = 0;
      for (int runEnd : c.runEnds) {
        for (size_t k = begin + 1; k < size_t(runEnd); ++k) lines.emplace_back(c.vertices[k - 1], c.vertices[k]);
        begin = size_t(runEnd);
      }
      painter.drawLines(lines.data(), int(lines.size()));
    }
  } else {
    int begin = 0;
    for (int runEnd : c.runEnds) {
      painter.drawPolyline(c.vertices.data() + begin, runEnd - begin);
      begin = runEnd;
    }
  }
  m_iLastLines = static_cast<int>(c.vertices.size() - c.runEnds.size());
  m_uLastDrawnPoint = c.last;
  m_bLastDrawn = true;
  if (XDbgSetFlags(XDBG_INFO, -1) != 0) {
    const int equal = GetLastEqualPoints();
    if (equal) XDbgInfo("DrawAll: %d Equal points ignored\n", equal);
  }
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
