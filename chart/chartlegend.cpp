// CChartLegend: the chart's legend box.
#include "chart/chartlegend.h"

#include <QPainter>
#include <algorithm>

#include "chart/chartctrl.h"
#include "chart/chartserie.h"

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

QSize CChartLegend::GetSize() const {
  if (!m_bIsVisible || !m_pParent) return QSize(0, 0);
  const QFont font = GetFont();
  int items = 0, sumV = 0, widest = 0, sumH = 0, tallest = 0;
  for (int i = 0; i < m_pParent->GetSerieCount(); ++i) {
    const CChartSerie* serie = m_pParent->GetSerie(i);
    if (!serie->IsVisible() || serie->GetName().isEmpty()) continue;
    const QSize s = ChartTextSize(font, serie->GetName());
    ++items;
    sumV += std::max(m_SymbolHeight, s.height()) + 2;
    widest = std::max(widest, s.width());
    sumH += m_SymbolWidth + s.width() + 14;
    tallest = std::max(tallest, s.height());
  }
  if (items == 0) return QSize(0, 0);
  if (m_bIsHorizontal) return QSize(sumH - 6, std::max(tallest, m_SymbolHeight) + 8);
  return QSize(widest + m_SymbolWidth + 12, sumV + 6);
}

void CChartLegend::ClipArea(ChartRect& inner) {
  const QSize size = GetSize();
  if (size.isEmpty()) {
    m_ObjectRect = {};
    return;
  }
  const int width = size.width(), height = size.height();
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
      r.top = (inner.bottom - inner.top) / 2 - g;
      r.bottom = r.top + height;
      inner.left = r.right - 2;
      break;
    case DOCK_TOP:
    case DOCK_BOTTOM:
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
    default:
      r.left = inner.right - width - 6;
      r.right = inner.right - 6;
      r.top = (inner.bottom - inner.top) / 2 - g;
      r.bottom = r.top + height;
      inner.right = r.left + 2;
      break;
  }
}

void CChartLegend::Draw(QPainter& painter) {
  if (!m_bIsVisible || m_ObjectRect.IsEmpty() || !m_pParent) return;
  painter.save();
  const ChartRect& r = m_ObjectRect;
  if (m_bShadow) painter.fillRect(r.Offset(m_iShadowDepth, m_iShadowDepth).ToQRect(), m_ShadowColor);
  if (!m_bIsTransparent) painter.fillRect(r.ToQRect(), m_ObjectColor);
  painter.setPen(QPen(Qt::black, 0));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(r.left, r.top, r.Width() - 1, r.Height() - 1);

  const QFont font = GetFont();
  ChartRect symbol{r.left + 2, r.top + 5, r.left + 2 + m_SymbolWidth, r.top + 5 + m_SymbolHeight + 1};
  for (int i = 0; i < m_pParent->GetSerieCount(); ++i) {
    CChartSerie* serie = m_pParent->GetSerie(i);
    if (!serie->IsVisible() || serie->GetName().isEmpty()) continue;
    const QSize s = ChartTextSize(font, serie->GetName());
    ChartRect sym = symbol;
    int textY;
    if (s.height() > m_SymbolHeight) {
      textY = symbol.top;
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
  painter.restore();
}
