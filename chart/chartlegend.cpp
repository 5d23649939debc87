// CChartLegend: the chart's legend box.
#include "chart/chartlegend.h"

#include <QPainter>
#include <algorithm>

#include "chart/chartctrl.h"
#include "chart/chartserie.h"

// Lays out and paints the box of serie names and symbols. ClipArea has to run before Draw: it
// measures the entries, breaks a side-docked list that is too tall into columns, stores the
// rectangle and column figures, and takes the docked space out of the caller's inner rectangle.
// Draw collects the entries again and places them by those stored figures, so the spacing
// constants in GetSize, FitColumns and Draw must change together. The setters store a value and
// call RefreshOwner; the rectangle itself stays as it was until the next ClipArea.
CChartLegend::CChartLegend(CChartCtrl* owner) : CChartObject(owner) {
  m_ObjectColor = Qt::white;
  m_bIsVisible = false;
  m_bShadow = true;
  m_iShadowDepth = 3;
}

void CChartLegend::SetDocking(int side) {
  m_bDocked = true;
  m_DockSide = side;
  RefreshOwner();
}

// Undocks the legend: ClipArea then places it at this point and leaves the inner rectangle alone,
// so it reserves no space.
void CChartLegend::SetUserPosition(int x, int y) {
  m_bDocked = false;
  m_iLeftPos = x;
  m_iTopPos = y;
  RefreshOwner();
}

void CChartLegend::SetFont(int tenthsOfPoint, const QString& face) {
  m_iFontSize = tenthsOfPoint;
  m_FontFace = face;
  RefreshOwner();
}

void CChartLegend::SetTransparent(bool on) {
  m_bIsTransparent = on;
  RefreshOwner();
}

void CChartLegend::SetHorizontalMode(bool on) {
  m_bIsHorizontal = on;
  RefreshOwner();
}

QFont CChartLegend::GetFont() const { return ChartFont(m_iFontSize, m_FontFace); }

// Measuring, counting and drawing share this filter and its index order, which keeps their entry
// counts in step.
std::vector<CChartSerie*> CChartLegend::Entries() const {
  std::vector<CChartSerie*> entries;
  if (!m_pParent) return entries;
  for (int i = 0; i < m_pParent->GetSerieCount(); ++i) {
    CChartSerie* serie = m_pParent->GetSerie(i);
    if (serie->IsVisible() && !serie->GetName().isEmpty()) entries.push_back(serie);
  }
  return entries;
}

QString CChartLegend::MoreText(int count) const {
  return m_MoreText ? m_MoreText(count) : QStringLiteral("+%1").arg(count);
}

// Width and height come in as the single-column size and are replaced when the list is broken up.
// If the list fits, they stay as they are and m_iPerColumn remains 0, which tells Draw not to
// wrap.
void CChartLegend::FitColumns(const ChartRect& inner, int count, int& width, int& height) {
  const QFont font = GetFont();
  // The same row height as GetSize adds up and Draw steps by; it depends on the font, not on the
  // letter measured.
  const int row = std::max(m_SymbolHeight, ChartTextSize(font, QStringLiteral("X")).height()) + 2;
  const int room = inner.Height() - 4;
  if (height <= room || count <= 1) return;
  // Columns filled from the top, first entry first, each as tall as the chart has room for.
  m_iPerColumn = std::max(1, (room - 6) / row);
  int column = width;
  // Columns that fit in half the inner width, but at least one: width 600 and columns of 90 give
  // 300 / 90 = 3.
  const int most = std::max(1, std::max(column, inner.Width() / 2) / column);
  // Rounded up: 25 entries at 10 per column need 3 columns.
  m_iColumns = (count + m_iPerColumn - 1) / m_iPerColumn;
  if (m_iColumns > most) {
    // The last place says how many entries are left out; its text may widen the columns.
    m_iMore = count - (most * m_iPerColumn - 1);
    column = std::max(column, ChartTextSize(font, MoreText(m_iMore)).width() + m_SymbolWidth + 12);
    // The wider column may reduce the number that fits, so the counts are worked out again. With
    // 25 entries at 10 per column, two columns show 19 and leave out 6; if just one still fits, it
    // shows 9 and leaves out 16.
    m_iColumns = std::max(1, std::min(most, std::max(column, inner.Width() / 2) / column));
    m_iShown = std::max(0, m_iColumns * m_iPerColumn - 1);
    m_iMore = count - m_iShown;
  }
  m_iColumnWidth = column;
  width = m_iColumns * column;
  height = std::min(count, m_iPerColumn) * row + 6;
}

QSize CChartLegend::GetSize() const {
  if (!m_bIsVisible || !m_pParent) return QSize(0, 0);
  const QFont font = GetFont();
  int items = 0, sumV = 0, widest = 0, sumH = 0, tallest = 0;
  for (const CChartSerie* serie : Entries()) {
    const QSize s = ChartTextSize(font, serie->GetName());
    ++items;
    sumV += std::max(m_SymbolHeight, s.height()) + 2;
    widest = std::max(widest, s.width());
    sumH += m_SymbolWidth + s.width() + 14;
    tallest = std::max(tallest, s.height());
  }
  if (items == 0) return QSize(0, 0);
  // Each entry adds 14 after its text; taking 6 off the sum leaves 8, which is the left margin of
  // 2, the gap of 4 before the text and 2 at the right.
  if (m_bIsHorizontal) return QSize(sumH - 6, std::max(tallest, m_SymbolHeight) + 8);
  return QSize(widest + m_SymbolWidth + 12, sumV + 6);
}

void CChartLegend::ClipArea(ChartRect& inner) {
  // Reset first, because Draw would otherwise wrap by the columns of an earlier layout when this
  // one needs none.
  m_iColumns = 1;
  m_iPerColumn = 0;
  m_iMore = 0;
  m_iColumnWidth = 0;
  const QSize size = GetSize();
  const int count = int(Entries().size());
  m_iShown = size.isEmpty() ? 0 : count;
  if (size.isEmpty()) {
    // The empty rectangle makes Draw return at once, and the inner rectangle keeps its full size.
    m_ObjectRect = {};
    return;
  }
  int width = size.width(), height = size.height();
  if (m_bDocked && !m_bIsHorizontal && (m_DockSide == DOCK_LEFT || m_DockSide == DOCK_RIGHT))
    FitColumns(inner, count, width, height);
  const int g = (height + 2) / 2;
  ChartRect& r = m_ObjectRect;
  if (!m_bDocked) {
    r = {m_iLeftPos, m_iTopPos, m_iLeftPos + width, m_iTopPos + height + 2};
    return;
  }
  // The centring is measured from the client area's origin, as the layout always did.
  switch (m_DockSide) {
    case DOCK_LEFT:
      r.left = inner.left + 3;
      r.right = r.left + width;
      r.top = std::max(inner.top, (inner.bottom - inner.top) / 2 - g);
      r.bottom = r.top + height;
      inner.left = r.right - 2;
      break;
    case DOCK_TOP:
    case DOCK_BOTTOM:
      // At the bottom, an inner edge of 300 and a height of 30 give rows 268 up to 298, and the
      // inner edge moves to 266.
      r.top = m_DockSide == DOCK_TOP ? inner.top + 3 : inner.bottom - height - 2;
      r.left = (inner.right - inner.left) / 2 - width / 2;
      r.right = r.left + width;
      r.bottom = r.top + height;
      if (m_DockSide == DOCK_TOP)
        inner.top = r.bottom + 2;
      else
        inner.bottom = r.top - 2;
      break;
    case DOCK_RIGHT:
    // An unknown side is placed at the right too, but has not been through FitColumns and stays in
    // one column.
    default:
      r.left = inner.right - width - 6;
      r.right = inner.right - 6;
      r.top = std::max(inner.top, (inner.bottom - inner.top) / 2 - g);
      r.bottom = r.top + height;
      inner.right = r.left + 2;
      break;
  }
}

void CChartLegend::Draw(QPainter& painter) {
  if (!m_bIsVisible || m_ObjectRect.IsEmpty() || !m_pParent) return;
  painter.save();
  const ChartRect& r = m_ObjectRect;
  // Painted before the box so that the background covers the overlap; on a transparent legend the
  // shadow shows through.
  if (m_bShadow) painter.fillRect(r.Offset(m_iShadowDepth, m_iShadowDepth).ToQRect(), m_ShadowColor);
  if (!m_bIsTransparent) painter.fillRect(r.ToQRect(), m_ObjectColor);
  painter.setPen(QPen(Qt::black, 0));
  painter.setBrush(Qt::NoBrush);
  // An outline one pixel wide covers one pixel more than the size given, hence the - 1 to stay
  // inside the rectangle.
  painter.drawRect(r.left, r.top, r.Width() - 1, r.Height() - 1);

  const QFont font = GetFont();
  const ChartRect first{r.left + 2, r.top + 5, r.left + 2 + m_SymbolWidth, r.top + 5 + m_SymbolHeight + 1};
  ChartRect symbol = first;
  const std::vector<CChartSerie*> entries = Entries();
  // The series may have changed since the last layout; the smaller count keeps the index within
  // the list.
  const int shown = std::min(int(entries.size()), m_iShown);
  for (int k = 0; k < shown; ++k) {
    CChartSerie* serie = entries[size_t(k)];
    const QSize s = ChartTextSize(font, serie->GetName());
    // Testing m_iPerColumn first avoids a division by zero in a single column. The offset starts
    // from the first symbol, which also returns to the top: at 10 per column, entry 20 lands two
    // column widths to the right.
    if (m_iPerColumn > 0 && k > 0 && k % m_iPerColumn == 0)
      symbol = first.Offset(k / m_iPerColumn * m_iColumnWidth, 0);
    ChartRect sym = symbol;
    int textY;
    if (s.height() > m_SymbolHeight) {
      textY = symbol.top;
      // Text taller than the symbol sets the row, and the symbol moves down to its middle: heights
      // 24 and 16 give 12 - 8 = 4.
      const int shift = s.height() / 2 - m_SymbolHeight / 2;
      sym = sym.Offset(0, shift);
    } else {
      textY = symbol.top + (m_SymbolHeight - s.height()) / 2;
    }
    painter.setFont(font);
    painter.setPen(Qt::black);
    ChartDrawText(painter, symbol.right + 4, textY, serie->GetName());
    serie->DrawLegend(painter, sym);
    if (m_bIsHorizontal)
      symbol = symbol.Offset(m_SymbolWidth + s.width() + 14, 0);
    else
      symbol = symbol.Offset(0, std::max(m_SymbolHeight, s.height()) + 2);
  }
  if (m_iMore > 0) {
    // The loop wraps just before drawing an entry, so a column it has exactly filled is left here.
    // With one entry per column and three columns, two are shown and this text goes to the third.
    if (m_iPerColumn > 0 && shown > 0 && shown % m_iPerColumn == 0)
      symbol = first.Offset(shown / m_iPerColumn * m_iColumnWidth, 0);
    const QString more = MoreText(m_iMore);
    const QSize s = ChartTextSize(font, more);
    painter.setFont(font);
    painter.setPen(Qt::black);
    ChartDrawText(painter, symbol.right + 4, symbol.top + std::max(0, (m_SymbolHeight - s.height()) / 2), more);
  }
  painter.restore();
}
