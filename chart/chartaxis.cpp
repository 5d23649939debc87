// CChartAxis: range, ticks, labels, value/pixel mapping, zoom and scroll of one chart axis.
#include "chart/chartaxis.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "chart/chartaxislabel.h"
#include "chart/chartctrl.h"
#include "chart/chartgrid.h"
#include "chart/chartscrollbar.h"
#include "chart/chartserie.h"
#include "chart/oledate.h"

namespace {
// One second as a fraction of a day, the unit of date axis values.
constexpr double kSecond = 1.0 / 86400.0;
}

CChartAxis::CChartAxis(CChartCtrl* owner, bool horizontal)
    : CChartObject(owner),
      m_bIsHorizontal(horizontal),
      m_pAxisGrid(std::make_unique<CChartGrid>(owner, horizontal)),
      m_pAxisLabel(std::make_unique<CChartAxisLabel>(owner, horizontal)) {}

CChartAxis::~CChartAxis() = default;

void CChartAxis::SetAxisType(int type) {
  m_AxisType = type;
  RefreshOwner();
}

// Joins the X or Y ranges of the attached series, whichever runs along this axis. The result tells
// only whether series are attached: when none of them has values it is still true, with the range
// 0..0.
bool CChartAxis::GetSeriesMinMax(double& minimum, double& maximum) const {
  minimum = maximum = 0;
  bool first = true;
  for (const CChartSerie* serie : m_pRelatedSeries) {
    double mn = 0, mx = 0;
    const bool has = m_bIsHorizontal ? serie->GetXMinMax(mn, mx) : serie->GetYMinMax(mn, mx);
    if (first) {
      first = false;
      if (has) {
        minimum = mn;
        maximum = mx;
      }
      continue;
    }
    if (!has) continue;
    minimum = std::min(minimum, mn);
    maximum = std::max(maximum, mx);
  }
  return !m_pRelatedSeries.empty();
}

// Switching on first drops the range to 0..0, so that RefreshAutoScale sees a change and takes
// over the range of the series. Switching off keeps the current range.
void CChartAxis::SetAutomatic(bool automatic) {
  m_bIsAutomatic = automatic;
  if (automatic) m_MinValue = m_MaxValue = 0;
  RefreshScrollBar();
  if (automatic) RefreshAutoScale();
}

bool CChartAxis::RefreshAutoScale() {
  RefreshScrollBar();
  if (!m_bIsAutomatic) return false;
  double mn = 0, mx = 0;
  GetSeriesMinMax(mn, mx);
  // An unchanged range stops here, so repeated calls do not ask for one redraw after another.
  if ((mn == m_MinValue && mx == m_MaxValue) || mn > mx) return false;
  m_MinValue = mn;
  m_MaxValue = mx;
  RefreshScrollBar();
  RefreshOwner();
  return false;
}

// Equal ends are allowed and give an axis without scale, which GetMapper and ScreenToValue handle
// separately. The zoom limits are not applied here.
void CChartAxis::SetMinMax(double minimum, double maximum) {
  if (!(minimum <= maximum)) return;  // also refuses NaN
  m_MinValue = minimum;
  m_MaxValue = maximum;
  RefreshScrollBar();
  RefreshOwner();
}

void CChartAxis::SetInverted(bool inverted) {
  m_bIsInverted = inverted;
  RefreshScrollBar();
  RefreshOwner();
}

// With automatic on, the given format lasts only until RecalcTickIncrement next picks the one that
// suits the tick unit.
void CChartAxis::SetDateTimeFormat(bool automatic, const std::string& format) {
  m_bAutoTickFormat = automatic;
  m_strDTTickFormat = format;
  RefreshOwner();
}

// For date axes only; SetTickIncrement serves the others. With automatic on, the unit and count
// are ignored and chosen by the next RecalcTicks. No redraw is asked for here.
void CChartAxis::SetDateTimeTicks(bool automatic, int unit, int count) {
  if (m_AxisType != AXIS_DATETIME) return;
  m_bAutoTicks = automatic;
  if (!automatic) {
    m_BaseInterval = std::clamp(unit, static_cast<int>(tuSecond), static_cast<int>(tuYear));
    m_iDTTickIntervalMult = count;
  }
}

void CChartAxis::SetTickIncrement(bool automatic, double increment) {
  if (m_AxisType == AXIS_DATETIME) return;
  m_bAutoTicks = automatic;
  if (automatic)
    RecalcTickIncrement();
  else
    m_TickIncrement = increment;
  // The first tick of a linear axis is a multiple of the step, so it must follow every change of
  // the step.
  RecalcFirstTick();
  RefreshOwner();
}

// With automatic on, the next ReserveSpace of a visible axis overwrites the given margin.
void CChartAxis::SetMargin(bool automatic, int margin) {
  m_bAutoMargin = automatic;
  m_iMarginSize = margin;
  RefreshOwner();
}

void CChartAxis::SetTextColor(const QColor& color) {
  m_TextColor = color;
  RefreshOwner();
}

void CChartAxis::SetFont(int tenthsOfPoint, const QString& face) {
  m_nFontSize = tenthsOfPoint;
  m_strFontName = face;
  RefreshOwner();
}

QFont CChartAxis::GetFont() const { return ChartFont(m_nFontSize, m_strFontName); }

// Marks the current range as the one UndoZoom returns to and a clamped zoom stays within.
void CChartAxis::SaveZoomLimits() {
  m_ZoomLimitMin = m_MinValue;
  m_ZoomLimitMax = m_MaxValue;
}

// The steps run in order: lower limit, smallest width, upper limit. With limits 0..100 and a
// smallest width of 10, a request for 95..97 grows to 95..105 and is cut to 95..100. Only the
// scroll bar is refreshed, so the caller asks for the redraw.
void CChartAxis::SetZoomMinMax(double minimum, double maximum, bool clamp) {
  if (!m_bZoomEnabled || !(minimum <= maximum)) return;
  double newMin = minimum;
  if (clamp && newMin < m_ZoomLimitMin) newMin = m_ZoomLimitMin;
  double newMax = maximum;
  // The smallest width is a difference of values, which means nothing on a logarithmic axis, where
  // distance is a ratio.
  if (maximum - minimum < m_dMinZoomLimit && m_AxisType != AXIS_LOGARITHMIC) newMax = newMin + m_dMinZoomLimit;
  if (clamp && newMax > m_ZoomLimitMax) newMax = m_ZoomLimitMax;
  if (newMin > newMax) return;  // a request wholly outside the limits would invert the range
  m_MinValue = newMin;
  m_MaxValue = newMax;
  RefreshScrollBar();
}

void CChartAxis::UndoZoom() {
  // Limits that are the wrong way round cannot serve as a range, so the current one stays.
  if (m_ZoomLimitMax < m_ZoomLimitMin) return;
  m_MinValue = m_ZoomLimitMin;
  m_MaxValue = m_ZoomLimitMax;
  RefreshScrollBar();
  RefreshOwner();
}

// Moves the range so that the value under the first pixel ends up under the second. If those
// pixels stand for 60 and 40 on a linear axis of 0..100, the range becomes 20..120. The zoom
// limits do not hold it back, and the caller asks for the redraw.
void CChartAxis::ScrollByPixels(int from, int to) {
  if (!m_bZoomEnabled) return;
  const double va = ScreenToValue(from), vb = ScreenToValue(to);
  double newMin, newMax;
  if (m_AxisType == AXIS_LOGARITHMIC) {
    if (vb == 0) return;
    // Multiplying both ends by the same factor keeps their ratio, and so the number of decades
    // shown.
    newMin = m_MinValue * va / vb;
    newMax = m_MaxValue * va / vb;
  } else {
    newMin = m_MinValue + (va - vb);
    newMax = m_MaxValue + (va - vb);
  }
  if (!(newMin <= newMax)) return;
  // Panning keeps the width, so this widens only a range that was already narrower than the
  // smallest zoom.
  if (m_AxisType != AXIS_LOGARITHMIC && newMax - newMin < m_dMinZoomLimit) newMax = newMin + m_dMinZoomLimit;
  m_MinValue = newMin;
  m_MaxValue = newMax;
  RefreshScrollBar();
}

// Gathers what turning values into pixels needs, so that many points can be mapped without taking
// the logarithms of the ends again. A range of no width, or a logarithmic one that reaches zero or
// below, returns early with the positions and the middle set but neither kind nor factor.
CChartAxis::Mapper CChartAxis::GetMapper() const {
  Mapper m;
  const int length = std::abs(m_EndPos - m_StartPos);
  m.horizontal = m_bIsHorizontal;
  m.inverted = m_bIsInverted;
  m.start = m_StartPos;
  m.end = m_EndPos;
  // A vertical axis starts at the bottom, the larger pixel number, so half its length is
  // subtracted.
  m.middle = m_bIsHorizontal ? m_StartPos + length / 2 : m_StartPos - length / 2;
  if (m_MaxValue == m_MinValue) return m;
  double mn = m_MinValue, mx = m_MaxValue;
  if (m_AxisType == AXIS_LOGARITHMIC) {
    if (mn <= 0 || mx <= 0) return m;
    mn = std::log10(mn);
    mx = std::log10(mx);
    if (mx == mn) return m;
    m.kind = Mapper::kLog;
  } else {
    m.kind = Mapper::kLinear;
  }
  // Each result is clamped while still a double (ChartRound): far-away points after a deep zoom
  // must not overflow the int.
  m.minimum = mn;
  // Pixels per unit, or per decade on a logarithmic axis: 500 pixels for 10..20 give 50. Equal
  // ends have returned above, so the divisor is not zero.
  m.factor = length / (mx - mn);
  return m;
}

// The way back from pixel to value. On a horizontal axis from pixel 50 to 550 with the range
// 0..10, pixel 300 lies 250 along, half the length, and gives 5. Pixels beyond the plot give
// values beyond the range, which ScrollByPixels can use as they are.
double CChartAxis::ScreenToValue(int pixel) const {
  if (m_MaxValue == m_MinValue) return 0;
  const int length = std::abs(m_EndPos - m_StartPos);
  if (length == 0) return m_MinValue;
  int offset;
  // The offset is counted from the end that shows the minimum. Vertical axes subtract the other
  // way round, because pixel numbers grow downwards.
  if (m_bIsHorizontal)
    offset = m_bIsInverted ? m_EndPos - pixel : pixel - m_StartPos;
  else
    offset = m_bIsInverted ? pixel - m_EndPos : m_StartPos - pixel;
  const double f = static_cast<double>(offset) / length;
  if (m_AxisType == AXIS_LOGARITHMIC) {
    if (m_MinValue <= 0 || m_MaxValue <= 0) return m_MinValue;
    const double lmin = std::log10(m_MinValue), lmax = std::log10(m_MaxValue);
    return std::pow(10.0, (lmax - lmin) * f + lmin);
  }
  return m_MinValue + f * (m_MaxValue - m_MinValue);
}

// The axis keeps a bare pointer and does not own the series. A series has to be unregistered
// before it is destroyed, since GetSeriesMinMax calls every one in the list. Registering twice has
// no effect.
void CChartAxis::RegisterSerie(CChartSerie* serie) {
  if (std::find(m_pRelatedSeries.begin(), m_pRelatedSeries.end(), serie) == m_pRelatedSeries.end())
    m_pRelatedSeries.push_back(serie);
}

void CChartAxis::UnregisterSerie(CChartSerie* serie) {
  auto it = std::find(m_pRelatedSeries.begin(), m_pRelatedSeries.end(), serie);
  if (it != m_pRelatedSeries.end()) m_pRelatedSeries.erase(it);
}

// A second call keeps the existing scroll bar and only refreshes it. Until the first call,
// RefreshScrollBar does nothing.
void CChartAxis::CreateScrollBar() {
  if (!m_pScrollBar) m_pScrollBar = std::make_unique<CChartScrollBar>(this);
  m_pScrollBar->Refresh();
}

void CChartAxis::RefreshScrollBar() {
  if (m_pScrollBar) m_pScrollBar->Refresh();
}

// Places the axis in the strip between the inner rectangle and the plot: below or left of the
// plot, or above or right of it when secondary. The tick calculations measure by these positions,
// so RecalcTicks belongs after this call.
void CChartAxis::SetAxisRect(const ChartRect& inner, const ChartRect& plot) {
  m_PlotRect = plot;
  if (m_bIsHorizontal) {
    m_StartPos = plot.left;
    m_EndPos = plot.right;
    m_ObjectRect = m_bIsSecondary ? ChartRect{inner.left, inner.top, inner.right, plot.top}
                                  : ChartRect{inner.left, plot.bottom, inner.right, inner.bottom};
  } else {
    // Start is the bottom and end the top, so values grow upwards; the length is therefore taken
    // with abs elsewhere.
    m_StartPos = plot.bottom;
    m_EndPos = plot.top;
    m_ObjectRect = m_bIsSecondary ? ChartRect{plot.right, inner.top, inner.right, inner.bottom}
                                  : ChartRect{inner.left, inner.top, plot.left, inner.bottom};
  }
}

// The order matters: the first tick is placed by the step or date unit chosen just before.
void CChartAxis::RecalcTicks() {
  RecalcTickIncrement();
  RecalcFirstTick();
}

// Picks a round step for about as many ticks as the axis has room for. Steps set by hand are left
// alone.
void CChartAxis::RecalcTickIncrement() {
  if (!m_bAutoTicks) return;
  if (m_MaxValue == m_MinValue) {
    // With both at zero, the loops that walk the ticks stop after the first.
    m_iDTTickIntervalMult = 0;
    m_TickIncrement = 0;
    return;
  }
  const int plotWidth = m_PlotRect.Width();
  // The wanted distance between ticks in pixels. A date axis takes a tenth of the plot's width and
  // so gets about ten ticks at any size, while other horizontal axes get one for every 30 pixels.
  int d;
  if (m_bIsHorizontal)
    d = m_AxisType == AXIS_DATETIME ? plotWidth / 10 : 30;
  else
    d = plotWidth / 30;  // the plot's width, also for vertical axes: wide charts get few value ticks
  if (d == 0) d = 1;
  // At least one tick: a chart shorter than one tick spacing must not divide by zero.
  const int n = std::max(1, std::abs((m_EndPos - m_StartPos) / d));

  if (m_AxisType == AXIS_LINEAR) {
    // The smallest of 1, 2, 5 or 10 times a power of ten that is not below the even share. The
    // range 11..14.5 with 20 ticks gives 0.175; the power is 0.1, and 0.2 is the first that
    // reaches it, with one decimal.
    const double s = (m_MaxValue - m_MinValue) / n;
    if (!(s > 0) || !std::isfinite(s)) return;
    const int p = static_cast<int>(std::floor(std::log10(s)));
    const int oldDecimals = m_DecCount;
    m_DecCount = p < 0 ? -p : 0;
    // No step is finer than 0.0001, however deep the zoom.
    const double h = std::max(0.0001, std::pow(10.0, p));
    if (h >= s)
      m_TickIncrement = h;
    else if (2 * h >= s)
      m_TickIncrement = 2 * h;
    else if (5 * h >= s)
      m_TickIncrement = 5 * h;
    else if (10 * h >= s) {
      m_TickIncrement = 10 * h;
      // Ten times the power needs one decimal less: a share of 0.07 gives the step 0.1, shown with
      // one decimal instead of two.
      m_DecCount = std::max(0, m_DecCount - 1);
    } else {
      // If rounding lets no candidate reach the share, the former step stays, and so do the
      // decimals that go with it.
      m_DecCount = oldDecimals;
    }
    return;
  }
  if (m_AxisType == AXIS_LOGARITHMIC) {
    // On a logarithmic axis the step is a factor: one tick for each decade.
    m_TickIncrement = 10;
    return;
  }

  // OLE dates before day 0 count the time of day away from zero, so a plain difference across that
  // day would be wrong.
  const double mn = OleDateToContinuous(m_MinValue), mx = OleDateToContinuous(m_MaxValue);
  double e = (mx - mn) / n;
  // Half a second more keeps the truncation below from turning a share of 60 seconds, stored as
  // 59.9999, into 59.
  e += e < 0 ? -0.5 * kSecond : 0.5 * kSecond;
  // Converting a double too large for the integer type is undefined, so the values are bounded
  // first.
  const double limit = 1e15;
  const long long s = static_cast<long long>(std::clamp(e * 86400, -limit, limit));
  const long long m = static_cast<long long>(std::clamp(e * 1440, -limit, limit));
  const long long h = static_cast<long long>(std::clamp(e * 24, -limit, limit));
  const long long D = static_cast<long long>(std::clamp(e, -limit, limit));
  int unit, count;
  // The share is raised to a customary step, moving to the next larger unit when it passes about
  // half of that unit. A year across ten ticks is 36 days each: too many for the day steps, so it
  // becomes two months. 45 seconds become one minute.
  if (s < 60 && s > 30) {
    unit = tuMinute, count = 1;
  } else if (s < 60) {
    unit = tuSecond, count = s > 10 ? 30 : s > 5 ? 10 : s > 2 ? 5 : 1;
  } else if (m < 60 && m > 30) {
    unit = tuHour, count = 1;
  } else if (m < 60) {
    unit = tuMinute, count = m > 10 ? 30 : m > 5 ? 10 : m > 2 ? 5 : 2;
  } else if (h < 24 && h > 12) {
    unit = tuDay, count = 1;
  } else if (h < 24) {
    unit = tuHour, count = h > 6 ? 12 : h > 2 ? 6 : 2;
  } else if (D < 31 && D > 7) {
    unit = tuMonth, count = 1;
  } else if (D < 31) {
    unit = tuDay, count = D > 2 ? 7 : 2;
  } else if (D < 365 && D > 186) {
    unit = tuYear, count = 1;
  } else if (D < 365) {
    unit = tuMonth, count = D > 124 ? 6 : D > 62 ? 4 : 2;
  } else {
    // Whole years, rounded up: 800 days give three. The bound keeps the count within an int.
    unit = tuYear, count = static_cast<int>(std::min<long long>(D / 365 + 1, 10000));
  }
  m_BaseInterval = unit;
  m_iDTTickIntervalMult = count;
  if (m_bAutoTickFormat) {
    // Indexed by the tick unit, so the order must stay that of the units, from seconds to years.
    static const char* const formats[] = {"%H:%M:%S", "%H:%M", "%H:00", "%d %b", "%b %Y", "%Y"};
    m_strDTTickFormat = formats[unit];
  }
}

// Months and years differ in length and go through the calendar functions; the smaller units are
// fixed parts of a day and are added on the continuous scale.
double CChartAxis::DateAdd(double date, int unit, int count) const {
  switch (unit) {
    case tuMonth:
      return OleDateAddMonths(date, count);
    case tuYear:
      return OleDateAddYears(date, count);
    default: {
      static const double unitDays[] = {kSecond, 1.0 / 1440, 1.0 / 24, 1.0};
      // The clamp keeps an unexpected unit inside the table.
      return OleDateFromContinuous(OleDateToContinuous(date) + count * unitDays[std::clamp(unit, 0, 3)]);
    }
  }
}

// Finds the tick from which GetNextTickValue walks on. It reads the step or date unit, so these
// must be up to date.
void CChartAxis::RecalcFirstTick() {
  if (m_AxisType == AXIS_LINEAR) {
    if (m_TickIncrement == 0 || m_MinValue == 0 || !std::isfinite(m_MinValue / m_TickIncrement)) {
      m_FirstTickValue = m_MinValue;  // no step, a range starting at 0, or a step too small to count in
      return;
    }
    // Starts from the quotient cut to a whole number, then moves to the first multiple not below
    // the minimum. For 11.3 and step 0.5, 22 gives 11.0, which is too low, so 23 gives 11.5.
    // Testing the products also corrects a quotient that rounding has pushed off by one.
    double k = std::trunc(m_MinValue / m_TickIncrement);
    while (k * m_TickIncrement < m_MinValue) k += 1;
    while ((k - 1) * m_TickIncrement >= m_MinValue) k -= 1;
    m_FirstTickValue = k * m_TickIncrement;
    return;
  }
  if (m_AxisType == AXIS_LOGARITHMIC) {
    // The power of ten from the truncated logarithm: a minimum of 50 gives 10, so this tick may
    // lie below the range.
    m_FirstTickValue = m_MinValue > 0 ? std::pow(10.0, std::trunc(std::log10(m_MinValue))) : m_MinValue;
    return;
  }
  OleDateFields f;
  // A minimum that is no valid date cannot be aligned and serves as the first tick itself.
  if (!OleDateToFields(m_MinValue, f)) {
    m_FirstTickValue = m_MinValue;
    return;
  }
  double t = m_MinValue;
  switch (m_BaseInterval) {
    case tuSecond:
      t = DateAdd(OleDateFromFields(f.year, f.month, f.day, f.hour, f.minute, f.second), tuSecond, 1);
      break;
    case tuMinute:
      // The larger units work alike: cut to the start of the unit, then go one further if anything
      // was cut off. 10:15:20 becomes 10:15:00 and then 10:16:00, while 10:15:00 stays.
      t = OleDateFromFields(f.year, f.month, f.day, f.hour, f.minute, 0);
      if (f.second != 0) t = DateAdd(t, tuMinute, 1);
      break;
    case tuHour:
      t = OleDateFromFields(f.year, f.month, f.day, f.hour, 0, 0);
      if (f.minute != 0 || f.second != 0) t = DateAdd(t, tuHour, 1);
      break;
    case tuDay:
      t = OleDateFromFields(f.year, f.month, f.day);
      if (f.hour != 0 || f.minute != 0 || f.second != 0) t = DateAdd(t, tuDay, 1);
      break;
    case tuMonth:
      t = OleDateFromFields(f.year, f.month, 1);
      // Adding the month to the first day avoids trouble with short months: 31 January leads to 1
      // February.
      if (f.day != 1 || f.hour != 0 || f.minute != 0 || f.second != 0) t = OleDateAddMonths(t, 1);
      break;
    case tuYear:
    default:
      // Year ticks sit on 1 January, like month ticks on the first of a month.
      t = OleDateFromFields(f.year, 1, 1);
      if (f.month != 1 || f.day != 1 || f.hour != 0 || f.minute != 0 || f.second != 0) t = OleDateAddYears(t, 1);
      break;
  }
  m_FirstTickValue = t;
}

double CChartAxis::GetNextTickValue(double tick) const {
  switch (m_AxisType) {
    case AXIS_LINEAR:
      return tick + m_TickIncrement;
    case AXIS_LOGARITHMIC:
      return tick * m_TickIncrement;
    default:
      return DateAdd(tick, m_BaseInterval, m_iDTTickIntervalMult);
  }
}

QString CChartAxis::GetTickLabel(double tick) const {
  switch (m_AxisType) {
    case AXIS_LINEAR:
      return ChartFormatNumber(tick, m_DecCount);
    case AXIS_LOGARITHMIC: {
      // As many decimals as the power of ten needs: 0.01 has the logarithm -2 and gets two, while
      // 1 and above get none.
      const int dec = tick > 0 ? std::max(0, -static_cast<int>(std::log10(tick))) : 0;
      return ChartFormatNumber(tick, dec);
    }
    default:
      return QString::fromStdString(OleDateFormat(tick, m_strDTTickFormat.c_str()));
  }
}

// The size that ReserveSpace sets aside for tick labels. It walks the ticks as LayoutTickMarks
// does, so RecalcTicks has to come first.
QSize CChartAxis::GetLargestTick() const {
  const QFont font = GetFont();
  if (m_AxisType == AXIS_LOGARITHMIC) {
    const QString a = GetTickLabel(m_MinValue), b = GetTickLabel(m_MaxValue);
    // On a logarithmic axis only the two ends are compared, by their number of characters.
    return ChartTextSize(font, a.size() >= b.size() ? a : b);
  }
  // The labels as drawn, on either axis: the highest value alone misses "-9000000" beside "5", "10.5" beside
  // "-0.4", or "Jan 2024" (far wider than the number of days it stands for) among narrow dates.
  QSize widest(0, ChartTextSize(font, "0").height());
  if (m_MaxValue < m_MinValue) return widest;
  double t = m_FirstTickValue;
  // The bound ends the walk when a step set by hand is tiny against the range.
  for (int guard = 0; guard < 1000; ++guard) {
    const QSize s = ChartTextSize(font, GetTickLabel(t));
    if (s.width() > widest.width()) widest = s;
    const double next = GetNextTickValue(t);
    // Stops when a step no longer changes the value, which happens when it is lost in the rounding
    // of a large number. The small allowance keeps a tick on the maximum that summing has pushed
    // slightly above it.
    if (!(next != t && next < m_MaxValue + 0.0000001 && (m_TickIncrement != 0 || m_iDTTickIntervalMult != 0)))
      break;
    t = next;
  }
  return widest;
}

// Works out position, text and label rectangle of each tick without drawing. An axis without
// length or with its ends reversed has no marks.
std::vector<CChartAxis::TickMark> CChartAxis::LayoutTickMarks(const QFont& font) const {
  std::vector<TickMark> marks;
  if (std::abs(m_EndPos - m_StartPos) < 1 || !(m_MinValue <= m_MaxValue)) return marks;
  const ChartRect& r = m_ObjectRect;
  double t = m_FirstTickValue;
  for (int guard = 0; guard < 2000; ++guard) {
    TickMark m;
    m.value = t;
    m.text = GetTickLabel(t);
    m.pixel = ValueToScreen(t);
    const QSize s = ChartTextSize(font, m.text);
    int tx, ty;
    if (!m_bIsHorizontal) {
      tx = !m_bIsSecondary ? r.right - 6 - s.width() : r.left + 6;  // next to the axis line, never under it
      ty = m.pixel - s.height() / 2;
    } else {
      tx = m.pixel - s.width() / 2;
      ty = !m_bIsSecondary ? r.top + 5 : r.bottom - s.height() - 5;
    }
    m.label = QRect(tx, ty, s.width(), s.height());
    marks.push_back(std::move(m));
    const double next = GetNextTickValue(t);
    if (!(next != t && next < m_MaxValue + 0.0000001 && (m_TickIncrement != 0 || m_iDTTickIntervalMult != 0))) break;
    t = next;
  }
  // Only labels are dropped: every mark stays in the list, so its tick and grid line are still
  // drawn.
  ThinOutLabels(marks);
  return marks;
}

// Chooses one step for the whole axis instead of dropping labels one by one, so those that remain
// are evenly spaced.
void CChartAxis::ThinOutLabels(std::vector<TickMark>& marks) const {
  if (marks.size() < 2) return;
  // The n-th tick of a linear axis is its multiple of the step, so that the labels kept stand on round values
  // (every 10th of step 1: 10, 20, 30 ..., not 1, 11, 21 ...); elsewhere it is its place from the first tick.
  const bool byValue = m_AxisType == AXIS_LINEAR && m_TickIncrement > 0;
  // Rounding to the nearest whole number removes the error that repeated adding leaves:
  // 0.30000000000000004 with step 0.1 is still number 3. The bound keeps the quotient within the
  // integer type.
  std::vector<long long> index(marks.size());
  for (size_t i = 0; i < marks.size(); ++i)
    index[i] = byValue ? std::llround(std::clamp(marks[i].value / m_TickIncrement, -1e15, 1e15))
                       : static_cast<long long>(i);
  const long long span = std::max(index.front(), index.back()) - std::min(index.front(), index.back());
  const int gap = m_bIsHorizontal ? kLabelGapX : kLabelGapY;
  std::vector<QRect> kept;
  auto fits = [&](long long k) {
    kept.clear();
    for (size_t i = 0; i < marks.size(); ++i)
      if (index[i] % k == 0) kept.push_back(marks[i].label);
    // Neighbours are compared by position on the screen, which runs against tick order on a
    // vertical or an inverted horizontal axis.
    std::sort(kept.begin(), kept.end(), [this](const QRect& a, const QRect& b) {
      return m_bIsHorizontal ? a.left() < b.left() : a.top() < b.top();
    });
    for (size_t i = 1; i < kept.size(); ++i) {
      const QRect& a = kept[i - 1];
      const QRect& b = kept[i];
      // Left plus width is used because QRect::right() lies one pixel short of the true edge.
      const int room = m_bIsHorizontal ? b.left() - (a.left() + a.width()) : b.top() - (a.top() + a.height());
      if (room < gap) return false;
    }
    return true;
  };
  // Every tick, then every 2nd, 5th, 10th, 20th ...: the first step whose labels keep their distance. One
  // beyond the span labels at most one tick, which always fits.
  long long step = 1;
  // With ticks 15 pixels apart and labels 40 wide, every tick leaves -25 pixels of room, every 2nd
  // -10 and every 5th 35, so 5 is taken if the gap allows it. When 2 and 5 fail, ten times the
  // decade is tried by the loop's own condition.
  for (long long decade = 1; !fits(step); decade *= 10) {
    if (fits(2 * decade)) {
      step = 2 * decade;
      break;
    }
    if (fits(5 * decade)) {
      step = 5 * decade;
      break;
    }
    step = 10 * decade;
    if (step > span) break;
  }
  bool any = false;
  for (size_t i = 0; i < marks.size(); ++i) {
    // The remainder of a negative multiple is also zero, so -20 keeps its label at step 10 just as
    // 20 does.
    marks[i].labelled = index[i] % step == 0;
    any = any || marks[i].labelled;
  }
  // No multiple of the step on the axis: its first tick keeps its label.
  if (!any) marks.front().labelled = true;
}

// Takes this axis's room from the plot and returns its margin. The plot is only ever narrowed,
// through min and max, so several axes can pass the same rectangle on and the largest demand
// holds. The ticks must have been calculated before.
int CChartAxis::ReserveSpace(const ChartRect& inner, ChartRect& plot) {
  if (!m_bIsVisible) return 0;
  const QSize tick = GetLargestTick();
  const QSize caption = m_pAxisLabel->GetSize();
  int space;
  if (m_bIsHorizontal) {
    // A margin set by hand is used as it is, even if the labels need more.
    if (m_bAutoMargin) m_iMarginSize = tick.height() + caption.height() + 6;
    space = m_iMarginSize;
    if (!m_bIsSecondary)
      plot.bottom = std::min(plot.bottom, inner.bottom - space);
    else
      plot.top = std::max(plot.top, inner.top + space);
    // The last label is centred on the plot's right edge, so half of it reaches beyond.
    plot.right = std::min(plot.right, inner.right - tick.width() / 2 - 3);
    // The first label is centred on the plot's left edge just as the last may be on its right one: beside narrow
    // value labels (or large fonts) it would be cut at the chart's edge.
    plot.left = std::max(plot.left, inner.left + tick.width() / 2 + 3);
  } else {
    if (m_bAutoMargin) {
      m_iMarginSize = tick.width() + caption.width() + 10;
      // The value ticks thin out with the plot's width, which this space narrows: lay the ticks out as they
      // will be drawn and make room for their labels too.
      ChartRect narrowed = plot;
      if (!m_bIsSecondary)
        narrowed.left = std::max(plot.left, inner.left + m_iMarginSize);
      else
        narrowed.right = std::min(plot.right, inner.right - m_iMarginSize);
      // This trial overwrites the axis's rectangles and ticks. The plot can still shrink
      // afterwards, so the axis has to be placed again for the final one.
      SetAxisRect(inner, narrowed);
      RecalcTicks();
      // The margin only grows by the trial: a narrower plot can bring more ticks, and with them a
      // wider label such as "10.5" beside "10".
      m_iMarginSize += std::max(0, GetLargestTick().width() - tick.width());
      // The unit above the axis fits over it, so that it is neither cut at the chart's edge nor over the plot.
      const QString unit = m_pAxisLabel->GetText();
      if (!unit.isEmpty()) m_iMarginSize = std::max(m_iMarginSize, ChartTextSize(GetFont(), unit).width() + 4);
    }
    space = m_iMarginSize;
    // The top value label is centred on the plot's upper edge, so half its height needs room
    // above.
    plot.top = std::max(plot.top, inner.top + 3 + tick.height() / 2);
    // The unit stands in a line of its own below the title and above the top value label: a title as wide as
    // a narrow chart reaches over the axis.
    if (const QString unit = m_pAxisLabel->GetText(); !unit.isEmpty())
      plot.top = std::max(plot.top, inner.top + kUnitTop + ChartTextSize(GetFont(), unit).height() + kLabelGapY +
                                        tick.height() / 2);
    if (!m_bIsSecondary)
      plot.left = std::max(plot.left, inner.left + space);
    else
      plot.right = std::min(plot.right, inner.right - space);
  }
  return space;
}

// Draws the line, caption, ticks and labels, then the grid. It relies on SetAxisRect and
// RecalcTicks having run for the current size and range, and leaves the painter's state as it
// found it.
void CChartAxis::Draw(QPainter& painter) {
  if (!m_bIsVisible) return;
  painter.save();
  const QFont font = GetFont();
  painter.setFont(font);
  const QPen axisPen(m_ObjectColor, 0);
  const ChartRect& r = m_ObjectRect;

  painter.setPen(axisPen);
  if (m_bIsHorizontal) {
    const int y = m_bIsSecondary ? r.bottom - 1 : r.top + 1;
    painter.drawLine(m_StartPos, y, m_EndPos, y);
  } else {
    const int x = m_bIsSecondary ? r.left + 1 : r.right - 1;
    painter.drawLine(x, m_StartPos, x, m_EndPos);
  }

  const QString caption = m_pAxisLabel->GetText();
  if (!caption.isEmpty()) {
    if (m_bIsHorizontal) {
      const QSize s = m_pAxisLabel->GetSize();
      const int middle = m_StartPos + (m_EndPos - m_StartPos) / 2;
      // The caption goes below the tick labels. The maximum is formatted only to measure the
      // height of a line, so its text does not matter.
      const int top =
          m_bIsSecondary ? r.top : r.top + ChartTextSize(font, ChartFormatNumber(m_MaxValue, m_DecCount)).height() + 2;
      m_pAxisLabel->SetPosition(middle - s.width() / 2, top);
      m_pAxisLabel->Draw(painter);
    } else {
      // The value axis names its unit in a line of its own above the plot, whether or not the caption is shown.
      const QSize s = ChartTextSize(font, caption);
      painter.setPen(m_TextColor);
      // Centred over the axis but kept inside its strip. The inner max matters when the text is
      // wider than the strip: std::clamp is undefined if its upper bound lies below the lower.
      const int x = std::clamp(r.left + r.Width() / 2 - s.width() / 2 + 1, r.left, std::max(r.left, r.right - s.width()));
      ChartDrawText(painter, x, r.top + kUnitTop, caption);
    }
  }

  // The grid collects its lines from the loop below; without clearing, those of the last drawing
  // would remain.
  m_pAxisGrid->ClearTicks();
  m_TickMarks = LayoutTickMarks(font);
  for (const TickMark& m : m_TickMarks) {
    const int h = m.pixel;
    painter.setPen(axisPen);
    if (!m_bIsHorizontal) {
      if (!m_bIsSecondary)
        painter.drawLine(r.right - 1, h, r.right - 4, h);
      else
        painter.drawLine(r.left + 1, h, r.left + 4, h);
    } else {
      if (!m_bIsSecondary)
        painter.drawLine(h, r.top + 1, h, r.top + 4);
      else
        painter.drawLine(h, r.bottom - 1, h, r.bottom - 4);
    }
    if (m.labelled) {
      painter.setPen(m_TextColor);
      ChartDrawText(painter, m.label.left(), m.label.top(), m.text);
    }
    m_pAxisGrid->AddTick(h);
  }
  m_pAxisGrid->SetRect(m_PlotRect);
  // The grid comes after the loop because only then does it know all its ticks.
  m_pAxisGrid->Draw(painter);
  painter.restore();
}

// Copies all that SetAxisRect, RecalcTicks and ReserveSpace change, so that a layout can be tried
// and taken back with RestoreLayout. A field that one of these newly writes must be added to both
// functions.
CChartAxis::Layout CChartAxis::SaveLayout() const {
  Layout l;
  l.rect = m_ObjectRect;
  l.plot = m_PlotRect;
  l.start = m_StartPos;
  l.end = m_EndPos;
  l.decimals = m_DecCount;
  l.unit = m_BaseInterval;
  l.count = m_iDTTickIntervalMult;
  l.margin = m_iMarginSize;
  l.increment = m_TickIncrement;
  l.first = m_FirstTickValue;
  l.format = m_strDTTickFormat;
  return l;
}

// Puts back positions and ticks only. The range is not part of the layout, so it must be the same
// as when the layout was saved for the ticks to fit it. No redraw is asked for.
void CChartAxis::RestoreLayout(const Layout& l) {
  m_ObjectRect = l.rect;
  m_PlotRect = l.plot;
  m_StartPos = l.start;
  m_EndPos = l.end;
  m_DecCount = l.decimals;
  m_BaseInterval = l.unit;
  m_iDTTickIntervalMult = l.count;
  m_iMarginSize = l.margin;
  m_TickIncrement = l.increment;
  m_FirstTickValue = l.first;
  m_strDTTickFormat = l.format;
}
