// CChartScrollBar: scroll state of an axis and the range moves of scroll requests.
#include "chart/chartscrollbar.h"

#include <algorithm>
#include <cmath>

#include "chart/chartaxis.h"
#include "chart/chartctrl.h"

// Expresses an axis range as a scroll position in steps of a tenth of the visible span, and turns
// scroll requests back into range moves. Update recomputes the state only when it is marked dirty;
// OnScroll calls it first, so a request starts from the current range. Both must agree on which
// way positions grow, or the view would move against the bar.
void CChartScrollBar::Update() {
  if (!m_bDirty) return;
  m_bDirty = false;
  double a, b, d, e;
  m_pParentAxis->GetMinMax(a, b);
  m_pParentAxis->GetSeriesMinMax(d, e);
  double c = 0, f = 0;
  bool ok = b > a && e > d;
  if (ok && m_pParentAxis->GetAxisType() == AXIS_LOGARITHMIC) {
    ok = a > 0 && b > 0 && d > 0 && e > 0;
    if (ok) {
      // On a logarithmic axis a step is a ratio, the tenth root of b / a, so steps are counted in
      // logarithms.
      const double g = std::log(std::pow(b / a, 0.1));
      c = std::ceil(std::log(e / d) / g);
      f = std::log(a / d) / g;
    }
  } else if (ok) {
    // Series from 0 to 100 with the axis at 20 to 40: a step is 2, so c is 50 and f is 10.
    c = std::ceil((e - d) / ((b - a) / 10));
    f = (a - d) / (e - d) * c;
  }
  if (!ok || !std::isfinite(c) || !std::isfinite(f)) {
    m_Min = m_Max = m_Page = m_Pos = 1;
    return;
  }
  m_Min = 1;
  // Clamped before the cast, since converting a double beyond the int range is undefined.
  m_Max = static_cast<int>(std::clamp(c, 1.0, 1e9));
  m_Page = 10;
  int pos = static_cast<int>(std::clamp(f, -1e9, 1e9));
  const bool horizontal = m_pParentAxis->IsHorizontal(), inverted = m_pParentAxis->IsInverted();
  // Values grow upwards on a plain vertical axis while positions grow downwards, so the position
  // is mirrored: 10 of 50 becomes 31.
  if ((!horizontal && !inverted) || (horizontal && inverted)) pos = m_Max - pos - 9;
  m_Pos = pos;
}

void CChartScrollBar::OnScroll(int code, int thumbPosition) {
  Update();
  const int p = m_Pos;
  int next = p;
  switch (code) {
    case SB_LINEUP:
      if (p > m_Min) next = p - 1;
      break;
    case SB_LINEDOWN:
      if (p < m_Max - 9) next = p + 1;
      break;
    case SB_PAGEUP:
      if (p > m_Min) next = std::max(m_Min, p - 10);
      break;
    case SB_PAGEDOWN:
      if (p < m_Max - 9) next = std::min(m_Max, p + 10);
      break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
      next = thumbPosition;
      break;
    case SB_TOP:
      next = 0;
      break;
    case SB_BOTTOM:
      next = m_Max;
      break;
    default:
      break;
  }
  m_Pos = next;
  if (next == p) return;
  double a, b;
  m_pParentAxis->GetMinMax(a, b);
  const bool up = m_pParentAxis->IsHorizontal() != m_pParentAxis->IsInverted();
  const int steps = up ? next - p : p - next;
  if (m_pParentAxis->GetAxisType() == AXIS_LOGARITHMIC) {
    if (a <= 0) return;
    // Multiplying both ends keeps their ratio, and so the visible span on the logarithmic scale.
    const double factor = std::pow(std::pow(b / a, 0.1), steps);
    m_pParentAxis->SetZoomMinMax(a * factor, b * factor, false);
  } else {
    const double shift = (b - a) / 10 * steps;
    m_pParentAxis->SetZoomMinMax(a + shift, b + shift, false);
  }
  if (CChartCtrl* ctrl = m_pParentAxis->GetParent()) ctrl->RefreshCtrl();
}
