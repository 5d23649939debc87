// CChartObject: the common base of everything a chart control draws (rectangle, colour, visibility, shadow).
#pragma once
#include <QColor>

#include "chart/chartdraw.h"

class CChartCtrl;
class QPainter;

class CChartObject {
 public:
  explicit CChartObject(CChartCtrl* owner);
  virtual ~CChartObject();
  CChartObject(const CChartObject&) = delete;
  CChartObject& operator=(const CChartObject&) = delete;

  virtual void Draw(QPainter& painter) = 0;

  // Each setter redraws the owning control (through its RefreshCtrl).
  void SetColor(const QColor& color);
  QColor GetColor() const { return m_ObjectColor; }
  void SetVisible(bool visible);
  bool IsVisible() const { return m_bIsVisible; }
  void SetShadow(bool shadow);
  bool IsShadow() const { return m_bShadow; }
  void SetShadowColor(const QColor& color);
  void SetShadowDepth(int depth);

  void SetRect(const ChartRect& rect) { m_ObjectRect = rect; }
  const ChartRect& GetRect() const { return m_ObjectRect; }
  CChartCtrl* GetParent() const { return m_pParent; }

 protected:
  void RefreshOwner();

  ChartRect m_ObjectRect;
  QColor m_ObjectColor = Qt::black;
  CChartCtrl* m_pParent;  // not owned; may be null in unit tests of single elements
  bool m_bIsVisible = true;
  bool m_bShadow = false;
  QColor m_ShadowColor = QColor(150, 150, 150);
  int m_iShadowDepth = 2;
  int m_nFlags = 1;
};
