// CChartToolTipCtrl: the tracking tooltip window of a chart, with the value of a four-line text in colour.
#pragma once
#include <QColor>
#include <QString>
#include <QWidget>

class CChartToolTipCtrl : public QWidget {
  Q_OBJECT
 public:
  explicit CChartToolTipCtrl(QWidget* parent = nullptr);

  void SetText(const QString& text);
  const QString& GetText() const { return m_Text; }
  void SetValueColouring(bool on) { m_bValueColouring = on; }
  bool IsValueColouring() const { return m_bValueColouring; }
  // Shows the tip with its top-left corner at the global position.
  void PopUp(const QPoint& globalPos);

  // The colour rule of the value in a four-line text: true with the colour and the offset in the fourth
  // line where the coloured number starts (after ": "), when colouring applies to the text.
  static bool ValueColor(const QString& text, bool colouring, QColor& color, int& numberOffset);
  // The text as it is drawn: lines split at line feeds (carriage returns dropped), tabs as four spaces.
  static QStringList DisplayLines(const QString& text);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_Text;
  bool m_bValueColouring = false;
};
