// CChartAxisLabel: an axis caption.
#include "chart/chartaxislabel.h"

#include <QPainter>

// Keeps an axis caption and its font, and turns them into a rectangle and drawn text. GetSize
// measures the text, SetPosition fixes the rectangle from that size, and Draw paints at its
// corner. A new text or font therefore needs another SetPosition before Draw, or the old rectangle
// stays in use.
CChartAxisLabel::CChartAxisLabel(CChartCtrl* owner, bool horizontal)
    : CChartObject(owner), m_bIsHorizontal(horizontal) {}

void CChartAxisLabel::SetText(const QString& text) {
  m_strLabelText = text;
  RefreshOwner();
}

void CChartAxisLabel::SetFont(int tenthsOfPoint, const QString& face) {
  m_iFontSize = tenthsOfPoint;
  m_strFontName = face;
  RefreshOwner();
}

QFont CChartAxisLabel::GetFont() const {
  return ChartFont(m_iFontSize, m_strFontName, m_bIsHorizontal ? QFont::Normal : QFont::DemiBold);
}

QSize CChartAxisLabel::GetSize() const {
  if (!m_bIsVisible || m_strLabelText.isEmpty()) return QSize(0, 0);
  const QSize s = ChartTextSize(GetFont(), m_strLabelText);
  return m_bIsHorizontal ? QSize(s.width() + 4, s.height() + 4) : QSize(s.height() + 4, s.width() + 4);
}

void CChartAxisLabel::SetPosition(int x, int y) {
  const QSize s = GetSize();
  m_ObjectRect = {x, y, x + s.width(), y + s.height()};
}

void CChartAxisLabel::Draw(QPainter& painter) {
  if (!m_bIsVisible || m_strLabelText.isEmpty()) return;
  painter.save();
  painter.setFont(GetFont());
  painter.setPen(m_ObjectColor);
  if (m_bIsHorizontal) {
    ChartDrawText(painter, m_ObjectRect.left, m_ObjectRect.top + 2, m_strLabelText);
  } else {
    // Reads from bottom to top; the text's top edge faces the left border.
    const QSize s = ChartTextSize(GetFont(), m_strLabelText);
    // Rotated by -90 degrees the text runs upwards from its origin, so the origin goes to the
    // bottom: with top 10 and width 60 it lies at 72 and the text ends at 12.
    painter.translate(m_ObjectRect.left + 2, m_ObjectRect.top + s.width() + 2);
    painter.rotate(-90);
    ChartDrawText(painter, 0, 0, m_strLabelText);
  }
  painter.restore();
}
