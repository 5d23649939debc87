// CChartTitle: the title band of a chart.
#include "chart/charttitle.h"

#include <QPainter>
#include <algorithm>

#include "chart/chartctrl.h"

// Keeps the title's lines and lays them out as a centred block. Each accepted change of lines or
// font ends in Changed, which refreshes the chart and has the layout ask for its sizes again.
// GetSize measures and Draw paints with the same font and spacing, so the two must change
// together.
CChartTitle::CChartTitle(CChartCtrl* owner) : CChartObject(owner) {}

void CChartTitle::Changed() {
  RefreshOwner();
  // The chart's least width follows its title.
  if (m_pParent) m_pParent->updateGeometry();
}

void CChartTitle::AddString(const QString& text) {
  m_Strings.push_back(text);
  Changed();
}

void CChartTitle::SetString(int index, const QString& text) {
  if (index < 0 || index >= GetStringCount()) return;
  m_Strings[index] = text;
  Changed();
}

QString CChartTitle::GetString(int index) const {
  if (index < 0 || index >= GetStringCount()) return {};
  return m_Strings[index];
}

void CChartTitle::RemoveAll() {
  m_Strings.clear();
  Changed();
}

void CChartTitle::SetFont(int tenthsOfPoint, const QString& face) {
  m_iFontSize = tenthsOfPoint;
  m_FontFace = face;
  Changed();
}

QFont CChartTitle::GetFont() const { return ChartFont(m_iFontSize, m_FontFace); }

QSize CChartTitle::GetSize() {
  QSize size(0, 0);
  if (m_bIsVisible && !m_Strings.empty()) {
    const QFont font = GetFont();
    int width = 0, height = 4;
    for (const QString& line : m_Strings) {
      const QSize s = ChartTextSize(font, line);
      width = std::max(width, s.width());
      height += s.height() + 2;
    }
    size = QSize(width + 2, height);
  }
  // Set on the hidden or empty path too: the size is then (0, 0), so bottom equals top and the
  // band takes no height.
  m_ObjectRect.bottom = m_ObjectRect.top + size.height();
  return size;
}

void CChartTitle::Draw(QPainter& painter) {
  if (!m_bIsVisible || m_Strings.empty()) return;
  painter.save();
  const QFont font = GetFont();
  painter.setFont(font);
  // Starts at 4 and steps by line height + 2, the same sums as in GetSize, so the last line ends
  // inside the band.
  int y = 4;
  for (const QString& line : m_Strings) {
    const QSize s = ChartTextSize(font, line);
    const int x = m_ObjectRect.left + m_ObjectRect.Width() / 2 - s.width() / 2;
    // The shadow goes first so that the text paints over it.
    if (m_bShadow) {
      painter.setPen(m_ShadowColor);
      ChartDrawText(painter, x + m_iShadowDepth, m_ObjectRect.top + y + m_iShadowDepth, line);
    }
    painter.setPen(m_ObjectColor);
    ChartDrawText(painter, x, m_ObjectRect.top + y, line);
    y += s.height() + 2;
  }
  painter.restore();
}
