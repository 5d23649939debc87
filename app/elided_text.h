// A text of the user's own that may be longer than its place (a device name in a pane, the caption and status
// bars): shown cut with "…" to the width the widget is given, the whole text in its tooltip.
#pragma once
#include <QAbstractButton>
#include <QEvent>
#include <QFontMetrics>
#include <QString>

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
      m_shown = r > 0 ? this->fontMetrics().elidedText(line, Qt::ElideRight, r) : QString();
    Widget::setText(Marked(m_shown));
    this->setToolTip(m_shown == line ? QString() : m_whole);
  }

  QString m_whole;
  QString m_shown;
};

}  // namespace dolv
