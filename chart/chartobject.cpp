// CChartObject: the common base of the chart's elements.
#include "chart/chartobject.h"

#include "chart/chartctrl.h"

CChartObject::CChartObject(CChartCtrl* owner) : m_pParent(owner) {}

CChartObject::~CChartObject() = default;

// Without an owner this does nothing, so the setters then just store their value.
void CChartObject::RefreshOwner() {
  if (m_pParent) m_pParent->RefreshCtrl();
}

// The value is stored before the refresh, so a redraw made within that call already sees it;
// setting an equal value refreshes too.
void CChartObject::SetColor(const QColor& color) {
  m_ObjectColor = color;
  RefreshOwner();
}

void CChartObject::SetVisible(bool visible) {
  m_bIsVisible = visible;
  RefreshOwner();
}

void CChartObject::SetShadow(bool shadow) {
  m_bShadow = shadow;
  RefreshOwner();
}

void CChartObject::SetShadowColor(const QColor& color) {
  m_ShadowColor = color;
  RefreshOwner();
}

// The owner is refreshed even while the shadow is off.
void CChartObject::SetShadowDepth(int depth) {
  m_iShadowDepth = depth;
  RefreshOwner();
}
