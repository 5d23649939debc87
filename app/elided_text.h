// A text of the user's own that may be longer than its place (a device name in a pane, the caption and status
// bars, a folder in a dialog): shown cut with "…" to the room the widget is given, the whole text in its tooltip.
#pragma once
#include <QAbstractButton>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <type_traits>

namespace dolv {

// Widget is a QLabel (plain text) or a button. The widget asks for no width for its text, so a long text never
// widens what holds it, and so never pushes a pane over the page or the window past the screen. text() is what
// is shown; WholeText() the text as given.
template <class Widget>
class CElided : public Widget {
 public:
  using Widget::Widget;

  void SetWholeText(const QString& text) {
    m_whole = text;
    Fit();
  }
  const QString& WholeText() const { return m_whole; }
  // Where the cut goes: at the end for a name, in the middle for a path, whose file name is what tells one from
  // the next.
  void SetElideMode(Qt::TextElideMode mode) {
    m_mode = mode;
    Fit();
  }

  QSize sizeHint() const override { return WithoutText(Widget::sizeHint()); }
  QSize minimumSizeHint() const override { return WithoutText(Widget::minimumSizeHint()); }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    Widget::resizeEvent(e);
    Fit();
  }
  void changeEvent(QEvent* e) override {
    Widget::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) Fit();
  }

 private:
  // A button takes "&" as the mark of a shortcut key: a name's "&" is shown as it is and makes no shortcut.
  static constexpr bool kMarks = std::is_base_of_v<QAbstractButton, Widget>;
  static QString Marked(QString s) { return kMarks ? s.replace('&', "&&") : s; }
  // One line: the bars and tasks have room for no more.
  QString Line() const {
    QString s = m_whole;
    s.replace('\n', ' ');
    return s;
  }
  // The width the widget measures for a text, as its own size hint does.
  int TextWidth(const QString& s) const {
    return s.isEmpty() ? 0 : this->fontMetrics().size(kMarks ? Qt::TextShowMnemonic : 0, Marked(s)).width();
  }
  QSize WithoutText(QSize hint) const {
    hint.rwidth() -= TextWidth(m_shown);
    return hint;
  }
  void Fit() {
    const QString line = Line();
    // Measured with the whole line in place: the room for the text is the width less what the widget puts
    // around it (margins, frame, icon).
    Widget::setText(Marked(line));
    const int room = std::max(this->width() - (Widget::sizeHint().width() - TextWidth(line)), 0);
    m_shown = line;
    // The cut is measured as the widget measures, which may round a pixel the other way.
    for (int r = room; TextWidth(m_shown) > room; --r)
      m_shown = r > 0 ? this->fontMetrics().elidedText(line, m_mode, r) : QString();
    Widget::setText(Marked(m_shown));
    this->setToolTip(m_shown == line ? QString() : m_whole);
  }

  QString m_whole;
  QString m_shown;
  Qt::TextElideMode m_mode = Qt::ElideRight;
};

// A plain-text label that wraps (a folder breaks after its "/" too) and shows its text whole in as many lines as it
// takes at the width it is given, up to mostLines; a longer text is cut in its middle with "…" to that many lines,
// the whole text in its tooltip. Its least height holds the lines it shows: a window fits a label's height to its
// width only when it first shows, and then no taller than two thirds of the screen, so a narrower or lower window
// would cut lines off unseen.
class CElidedLines : public QLabel {
 public:
  explicit CElidedLines(int mostLines, QWidget* parent = nullptr) : QLabel(parent), m_most(std::max(mostLines, 1)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
  }

  void SetWholeText(const QString& text) {
    m_whole = text;
    Fit();
  }
  const QString& WholeText() const { return m_whole; }

  // The height of the text as it shows at that width.
  int heightForWidth(int width) const override {
    const QMargins m = contentsMargins();
    const int extra = m.top() + m.bottom() + 2 * margin();
    const int room = width - m.left() - m.right() - 2 * margin();
    return TextHeight(Shown(room), room) + extra;
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    Fit();
  }
  void changeEvent(QEvent* e) override {
    QLabel::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) Fit();
  }

 private:
  // Measured as the label draws a wrapped plain text.
  int TextHeight(const QString& s, int room) const {
    const int flags = Qt::AlignLeft | Qt::TextWordWrap;
    return fontMetrics().boundingRect(0, 0, std::max(room, 1), 1 << 20, flags, s).height();
  }
  // The whole text, or the longest cut of it that takes no more than the most lines, with as much of its start as
  // of its end (for a folder: where it lies, and its own name).
  QString Shown(int room) const {
    const int most = TextHeight(QStringList(m_most, QStringLiteral("X")).join('\n'), room);
    if (TextHeight(m_whole, room) <= most) return m_whole;
    auto cut = [this](int keep) { return m_whole.left(keep - keep / 2) + QChar(0x2026) + m_whole.right(keep / 2); };
    int lo = 0, hi = int(m_whole.size()) - 1;
    while (lo < hi) {
      const int mid = (lo + hi + 1) / 2;
      if (TextHeight(cut(mid), room) <= most) lo = mid;
      else hi = mid - 1;
    }
    return cut(lo);
  }
  void Fit() {
    const QMargins m = contentsMargins();
    const QString shown = Shown(width() - m.left() - m.right() - 2 * margin());
    QLabel::setText(shown);
    setToolTip(shown == m_whole ? QString() : m_whole);
    // Until its window shows, the label has no width of its own: the window's first layout asks heightForWidth.
    if (window()->isVisible()) setMinimumHeight(heightForWidth(width()));
  }

  int m_most;
  QString m_whole;
};

}  // namespace dolv
