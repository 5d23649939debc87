// CChartToolTipCtrl: the chart's tracking tooltip window.
#include "chart/charttooltipctrl.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <cmath>
#include <cstdlib>

#include "chart/chartdraw.h"

namespace {
// Shows a small window of plain text that fits itself to its lines and can colour the number in
// the fourth one. SetText and PopUp size the window through sizeHint, and paintEvent draws the
// stored text. Measuring, colouring and drawing all split the text through DisplayLines, so line
// numbers, widths and offsets agree.
const QColor kFill(240, 240, 240), kGradient(220, 220, 220), kText(50, 50, 50), kBorder(180, 180, 180);
constexpr int kMaxWidth = 300;
constexpr int kPadding = 4;

QFont TipFont() { return ChartFont(90, "Microsoft Sans Serif"); }
}  // namespace

CChartToolTipCtrl::CChartToolTipCtrl(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFont(TipFont());
}

void CChartToolTipCtrl::SetText(const QString& text) {
  m_Text = text;
  resize(sizeHint());
  update();
}

void CChartToolTipCtrl::PopUp(const QPoint& globalPos) {
  resize(sizeHint());
  move(globalPos);
  show();
}

QStringList CChartToolTipCtrl::DisplayLines(const QString& text) {
  QString t = text;
  t.remove(QLatin1Char('\r'));
  t.replace(QLatin1Char('\t'), QStringLiteral("    "));
  return t.split(QLatin1Char('\n'));
}

// Takes the number after the first colon of the fourth line and picks the colour from its absolute
// value: "Value: -12.5" gives offset 7 and 12.5, hence orange. A line feed after the fourth line
// makes a fifth, empty one, and the text stays uncoloured. The colour and the offset are untouched
// when the result is false.
bool CChartToolTipCtrl::ValueColor(const QString& text, bool colouring, QColor& color, int& numberOffset) {
  if (!colouring) return false;
  const QStringList lines = DisplayLines(text);
  if (lines.size() != 4) return false;
  const QString& line = lines[3];
  const int colon = line.indexOf(QLatin1Char(':'));
  if (colon < 0 || line.size() - colon - 1 < 2) return false;
  numberOffset = colon + 1;
  if (numberOffset < line.size() && line[numberOffset] == QLatin1Char(' ')) ++numberOffset;
  const QByteArray number = line.mid(numberOffset).trimmed().toLatin1();
  // strtod gives 0 where no number starts, so such text gets the colour of the lowest band.
  const double v = std::fabs(std::strtod(number.constData(), nullptr));
  if (v >= 30)
    color = QColor(200, 0, 0);
  else if (v >= 10)
    color = QColor(255, 128, 0);
  else
    color = QColor(0, 128, 0);
  return true;
}

QSize CChartToolTipCtrl::sizeHint() const {
  const QFontMetrics fm(font());
  int w = 0;
  const QStringList lines = DisplayLines(m_Text);
  for (const QString& l : lines) w = std::max(w, fm.horizontalAdvance(l));
  // The text width is capped before the padding is added: 500 px of text gives 308. Lines do not
  // wrap, so the excess is cut off at the window's edge.
  return QSize(std::min(w, kMaxWidth) + 2 * kPadding, static_cast<int>(lines.size()) * fm.height() + 2 * kPadding);
}

void CChartToolTipCtrl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient g(0, 0, 0, height());
  g.setColorAt(0, kFill);
  g.setColorAt(1, kGradient);
  p.fillRect(rect(), g);
  p.setPen(kBorder);
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  const QFontMetrics fm(font());
  const QStringList lines = DisplayLines(m_Text);
  QColor valueColor;
  int offset = 0;
  const bool coloured = ValueColor(m_Text, m_bValueColouring, valueColor, offset);
  int y = kPadding;
  // Plain text only: series names must not be read as markup.
  for (int i = 0; i < lines.size(); ++i) {
    p.setPen(kText);
    if (coloured && i == 3) {
      const QString head = lines[i].left(offset);
      p.drawText(kPadding, y + fm.ascent(), head);
      p.setPen(valueColor);
      p.drawText(kPadding + fm.horizontalAdvance(head), y + fm.ascent(), lines[i].mid(offset));
    } else {
      p.drawText(kPadding, y + fm.ascent(), lines[i]);
    }
    y += fm.height();
  }
}
