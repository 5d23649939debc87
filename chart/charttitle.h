// CChartTitle: the centred lines of text in the band above the plot.
#pragma once
#include <QSize>
#include <QString>
#include <vector>

#include "chart/chartobject.h"

class CChartTitle : public CChartObject {
 public:
  explicit CChartTitle(CChartCtrl* owner);

  void AddString(const QString& text);
  void SetString(int index, const QString& text);  // ignored outside the lines
  QString GetString(int index) const;               // empty outside the lines
  int GetStringCount() const { return static_cast<int>(m_Strings.size()); }
  void RemoveAll();
  void SetFont(int tenthsOfPoint, const QString& face);
  QFont GetFont() const;

  // Width = widest line + 2, height = 4 + sum of (line height + 2); (0, 0) when hidden or without lines.
  // Also fixes the height of the title rectangle.
  QSize GetSize();
  void Draw(QPainter& painter) override;

 private:
  void Changed();
  std::vector<QString> m_Strings;
  QString m_FontFace = "Microsoft Sans Serif";
  int m_iFontSize = 100;
};
