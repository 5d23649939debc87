// CChartAxisLabel: the caption of an axis, drawn rotated on vertical axes.
#pragma once
#include <QSize>
#include <QString>

#include "chart/chartobject.h"

class CChartAxisLabel : public CChartObject {
 public:
  CChartAxisLabel(CChartCtrl* owner, bool horizontal);

  void SetText(const QString& text);
  const QString& GetText() const { return m_strLabelText; }
  void SetFont(int tenthsOfPoint, const QString& face);
  QFont GetFont() const;
  // Text extent + 4 in both directions (exchanged on vertical labels); (0, 0) when hidden or empty.
  QSize GetSize() const;
  // Puts the label's top-left corner at (x, y) with its size.
  void SetPosition(int x, int y);
  void Draw(QPainter& painter) override;

 private:
  bool m_bIsHorizontal;
  int m_iFontSize = 80;
  QString m_strFontName = "Arial";
  QString m_strLabelText;
};
