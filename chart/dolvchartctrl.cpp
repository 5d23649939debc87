// CDOLVChartCtrl: the program's chart control and its module colours.
#include "chart/dolvchartctrl.h"

#include <cmath>

#include "chart/chartaxis.h"
#include "chart/chartaxislabel.h"
#include "chart/chartserie.h"
#include "chart/charttitle.h"
#include "support/xdbg.h"

// Adds to the chart control a record of the data's extent in time and value, axis ranges derived
// from it, and bulk changes over the series. The extent members are public and filled from
// outside; AutoValueRange or SetValueRange turns values into the current range, and
// BuildZoomLevels then combines that range with the time extent. The bulk helpers switch
// refreshing off, change the series and refresh once at the end.
CDOLVChartCtrl::CDOLVChartCtrl(QWidget* parent) : CDOLVChartCtrl(0, parent) {}

CDOLVChartCtrl::CDOLVChartCtrl(int kind, QWidget* parent) : CChartCtrl(parent), m_iKind(kind) {}

CDOLVChartCtrl::~CDOLVChartCtrl() = default;

// Empties the chart but leaves m_bBuilt alone, whereas ResetState clears that flag and keeps
// series and title. Both set each minimum above its maximum, which marks the extent as empty.
void CDOLVChartCtrl::ResetChart() {
  RemoveAllSeries();
  GetTitle()->RemoveAll();
  m_TimeMin = 0xFFFFFFFFu;
  m_TimeMax = 0;
  m_ValueMin = 1e9;
  m_ValueMax = -1e9;
  m_CurValueMin = m_CurValueMax = 0;
  m_FixedValueMin = m_FixedValueMax = 0;
}

void CDOLVChartCtrl::ResetState() {
  m_bBuilt = false;
  m_bRefreshWasOn = false;
  m_TimeMin = 0xFFFFFFFFu;
  m_TimeMax = 0;
  m_ValueMin = 1e9;
  m_ValueMax = -1e9;
  m_CurValueMin = m_CurValueMax = 0;
  m_FixedValueMin = m_FixedValueMax = 0;
}

void CDOLVChartCtrl::AddTitleLine(const QString& text) { GetTitle()->AddString(text); }

void CDOLVChartCtrl::InitTitleFont() { GetTitle()->SetFont(100, "Arial"); }

void CDOLVChartCtrl::InitTimeAxis() {
  CChartAxis* axis = GetHorzAxis();
  axis->SetAxisType(AXIS_DATETIME);
  axis->SetDateTimeTicks(true, tuSecond, 1);
  axis->SetDateTimeFormat(true, "%H:%M:%S");
}

void CDOLVChartCtrl::SetVertAxisLabel(const QString& text) {
  CChartAxisLabel* label = GetVertAxis()->GetLabel();
  label->SetText(text);
  label->SetVisible(false);
}

void CDOLVChartCtrl::SetTimeRange(double minimum, double maximum) { GetHorzAxis()->SetMinMax(minimum, maximum); }

// Records the range as well as setting the axis. SetAxisRange and CopyAxisRanges set only the
// axis, so BuildZoomLevels does not see their values.
void CDOLVChartCtrl::SetValueRange(double minimum, double maximum) {
  m_CurValueMin = minimum;
  m_CurValueMax = maximum;
  GetVertAxis()->SetMinMax(minimum, maximum);
}

void CDOLVChartCtrl::SetAxisRange(double minimum, double maximum, bool horizontal) {
  (horizontal ? GetHorzAxis() : GetVertAxis())->SetMinMax(minimum, maximum);
}

void CDOLVChartCtrl::GetAxisRange(double& minimum, double& maximum, bool horizontal) const {
  (horizontal ? GetHorzAxis() : GetVertAxis())->GetMinMax(minimum, maximum);
}

void CDOLVChartCtrl::SetFixedValueRange(double minimum, double maximum) {
  m_FixedValueMin = minimum;
  m_FixedValueMax = maximum;
}

void CDOLVChartCtrl::SetSecondValueRange(double minimum, double maximum) {
  m_SecondValueMin = minimum;
  m_SecondValueMax = maximum;
}

// With an extent of 10 to 20, the fixed range widens by 1.5 on each side to 8.5..21.5, and the
// data range by a fifth of its span to 8..22.
void CDOLVChartCtrl::AutoValueRange(bool fixed) {
  double mn, mx;
  if (fixed) {
    mn = m_FixedValueMin - 1.5;
    mx = m_FixedValueMax + 1.5;
  } else {
    const double s = (m_ValueMax - m_ValueMin) / 5;
    mn = m_ValueMin - s;
    mx = m_ValueMax + s;
  }
  m_CurValueMin = mn;
  m_CurValueMax = mx;
  GetVertAxis()->SetMinMax(mn, mx);  // ignored without data (minimum above maximum)
}

void CDOLVChartCtrl::SaveZoomLimits() {
  for (CChartAxis* axis : {GetHorzAxis(), GetHorzAxis2(), GetVertAxis(), GetVertAxis2()}) axis->SaveZoomLimits();
}

void CDOLVChartCtrl::CopyAxisRanges(const CDOLVChartCtrl& other, bool horizontal) {
  double mn, mx;
  if (horizontal) {
    other.GetHorzAxis()->GetMinMax(mn, mx);
    GetHorzAxis()->SetMinMax(mn, mx);
    other.GetHorzAxis2()->GetMinMax(mn, mx);
    GetHorzAxis2()->SetMinMax(mn, mx);
  } else {
    other.GetVertAxis()->GetMinMax(mn, mx);
    GetVertAxis()->SetMinMax(mn, mx);
    other.GetVertAxis2()->GetMinMax(mn, mx);
    GetVertAxis2()->SetMinMax(mn, mx);
  }
}

// Series are paired by index, so both charts are expected to hold them in the same order; surplus
// ones in the other chart find no partner and are skipped. With holdRefresh, refreshing is on
// afterwards, whatever it was before.
void CDOLVChartCtrl::CopySerieVisibility(const CDOLVChartCtrl& other, bool holdRefresh) {
  if (holdRefresh) SetRefreshEnabled(false, false);
  for (int i = 0; i < other.GetSerieCount(); ++i) {
    CChartSerie* theirs = other.GetSerie(i);
    CChartSerie* mine = GetSerie(i);
    if (theirs->IsFixed() || !mine || mine->IsFixed()) continue;
    mine->SetHighlighted(theirs->IsHighlighted());
    mine->SetVisible(theirs->IsVisible());
  }
  if (holdRefresh) {
    SetRefreshEnabled(true, false);
    RefreshCtrl();
  }
}

void CDOLVChartCtrl::ShowAllSeries() {
  SetRefreshEnabled(false, false);
  for (int i = 0; i < GetSerieCount(); ++i)
    if (!GetSerie(i)->IsFixed()) GetSerie(i)->SetVisible(true);
  SetRefreshEnabled(true, false);
  RefreshCtrl();
}

void CDOLVChartCtrl::HideAllSeries() {
  SetRefreshEnabled(false, false);
  for (int i = 0; i < GetSerieCount(); ++i) {
    CChartSerie* s = GetSerie(i);
    if (!s->IsHighlighted() && !s->IsFixed()) s->SetVisible(false);
  }
  SetRefreshEnabled(true, false);
  RefreshCtrl();
}

void CDOLVChartCtrl::ClearHighlights() {
  SetRefreshEnabled(false, false);
  bool changed = false;
  for (int i = 0; i < GetSerieCount(); ++i) {
    CChartSerie* s = GetSerie(i);
    if (s->IsHighlighted() && !s->IsFixed()) {
      s->SetHighlighted(false);
      changed = true;
    }
  }
  SetRefreshEnabled(true, false);
  if (changed) RefreshCtrl();
}

// A single flag keeps the answer for ResumeRefresh, so a second call before resuming overwrites
// the first one's.
bool CDOLVChartCtrl::SuspendRefresh() {
  m_bRefreshWasOn = SetRefreshEnabled(false, true);
  return m_bRefreshWasOn;
}

bool CDOLVChartCtrl::ResumeRefresh(bool force) {
  if (m_bRefreshWasOn || force) return SetRefreshEnabled(true, true);
  return IsRefreshEnabled();
}

void CDOLVChartCtrl::ShowChart(bool show) { setVisible(show); }

void CDOLVChartCtrl::MoveToRect(const QRect& rect) {
  const bool updates = updatesEnabled();
  setUpdatesEnabled(false);
  setGeometry(rect);
  // Restores the earlier state instead of switching updates on, so a caller that holds them off
  // keeps control.
  setUpdatesEnabled(updates);
}

// Halves time and value spans together from the fixed lower corner until at most 60 seconds
// remain. Times 1000..1240 with values 0..8 give the ends (1240, 8), (1120, 4) and (1060, 2). The
// full extent is pushed first, so the result is at least 1.
int CDOLVChartCtrl::BuildZoomLevels() {
  m_ZoomLevels.clear();
  const uint32_t ta = m_TimeMin, tb = m_TimeMax;
  const double va = m_CurValueMin, vb = m_CurValueMax;
  m_ZoomLevels.push_back({tb, vb});
  uint32_t T = tb - ta;  // unsigned, as the extent is kept
  double V = vb - va;
  // An empty extent (minimum 0xFFFFFFFF above maximum 0) has no span to halve.
  if (ta <= tb) {
    while (T > 60) {
      T = static_cast<uint32_t>(T * 0.5);
      V *= 0.5;
      m_ZoomLevels.push_back({ta + T, va + V});
    }
  }
  XDbgInfo("%d Zoomstufen\n", static_cast<int>(m_ZoomLevels.size()));
  return static_cast<int>(m_ZoomLevels.size());
}

// The hue comes from a + b, brightness and saturation from a alone. As 11 and 16 share no factor,
// a = 0..15 reaches all 16 pairs of brightness (0.5 to 0.95) and saturation (0.7 to 1). For a = 1,
// b = 0: c = 11, hue about 23.9, V = 0.95, S = 0.9, which gives (243, 111, 24).
QColor SerieColorFromIndex(int a, int b) {
  const int c = (a * 11) % 16;
  // Floating-point hue: (a + b) * 17 * 360 / 256 in degrees.
  double h = (a + b) * 17.0 * 360.0 / 256.0;
  while (h >= 360) h -= 360;
  while (h < 0) h += 360;
  const int sector = static_cast<int>(std::floor(h / 60));
  const double f = h / 60 - sector;
  const double V = (c % 4) * 0.15 + 0.5;
  const double S = (c / 4) * 0.1 + 0.7;
  const double p = V * (1 - S), q = V * (1 - f * S), t = V * (1 - (1 - f) * S);
  double r, g, bl;
  if (S == 0) {
    r = g = bl = V;
  } else {
    switch (sector) {
      case 0:
        r = V, g = t, bl = p;
        break;
      case 1:
        r = q, g = V, bl = p;
        break;
      case 2:
        r = p, g = V, bl = t;
        break;
      case 3:
        r = p, g = q, bl = V;
        break;
      case 4:
        r = t, g = p, bl = V;
        break;
      case 5:
        r = V, g = p, bl = q;
        break;
      default:
        r = g = bl = V;
        break;
    }
  }
  // Scales by 256, so a channel of 1.0 would wrap to 0. V is at most 0.95 and the other channels
  // do not exceed it, which keeps the highest byte at 243.
  auto byte = [](double ch) {
    return static_cast<int>(((static_cast<long long>(std::floor(ch * 256)) % 256) + 256) % 256);
  };
  return QColor(byte(r), byte(g), byte(bl));
}
