// CChartAxis: one of the four axes of a chart: range, ticks, labels, value/pixel mapping, zoom and scroll.
#pragma once
#include <QRect>
#include <QString>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "chart/chartobject.h"

class CChartGrid;
class CChartAxisLabel;
class CChartScrollBar;
class CChartSerie;

enum ChartAxisType { AXIS_LINEAR = 0, AXIS_LOGARITHMIC = 1, AXIS_DATETIME = 2 };
enum DateTimeTickUnit { tuSecond = 0, tuMinute = 1, tuHour = 2, tuDay = 3, tuMonth = 4, tuYear = 5 };

class CChartAxis : public CChartObject {
 public:
  CChartAxis(CChartCtrl* owner, bool horizontal);
  ~CChartAxis() override;

  void SetAxisType(int type);
  int GetAxisType() const { return m_AxisType; }
  bool IsHorizontal() const { return m_bIsHorizontal; }
  void SetSecondary(bool secondary) { m_bIsSecondary = secondary; }
  bool IsSecondary() const { return m_bIsSecondary; }

  void SetAutomatic(bool automatic);
  bool IsAutomatic() const { return m_bIsAutomatic; }
  bool RefreshAutoScale();
  void SetMinMax(double minimum, double maximum);  // ignored when minimum > maximum
  void GetMinMax(double& minimum, double& maximum) const {
    minimum = m_MinValue;
    maximum = m_MaxValue;
  }
  void SetInverted(bool inverted);
  bool IsInverted() const { return m_bIsInverted; }

  void SetDateTimeFormat(bool automatic, const std::string& format);
  const std::string& GetDateTimeFormat() const { return m_strDTTickFormat; }
  void SetDateTimeTicks(bool automatic, int unit, int count);  // date-time axes only; no refresh
  void SetTickIncrement(bool automatic, double increment);     // not for date-time axes
  void SetMargin(bool automatic, int margin);
  void SetTextColor(const QColor& color);
  QColor GetTextColor() const { return m_TextColor; }
  void SetFont(int tenthsOfPoint, const QString& face);
  QFont GetFont() const;

  double GetTickIncrement() const { return m_TickIncrement; }
  double GetFirstTickValue() const { return m_FirstTickValue; }
  int GetDecimals() const { return m_DecCount; }
  int GetDateTickUnit() const { return m_BaseInterval; }
  int GetDateTickCount() const { return m_iDTTickIntervalMult; }
  double GetNextTickValue(double tick) const;
  QString GetTickLabel(double tick) const;

  // Zoom and scroll; these change the range without redrawing.
  void SetZoomEnabled(bool enabled) { m_bZoomEnabled = enabled; }
  void SetZoomLimits(double minimum, double maximum) {
    m_ZoomLimitMin = minimum;
    m_ZoomLimitMax = maximum;
  }
  void GetZoomLimits(double& minimum, double& maximum) const {
    minimum = m_ZoomLimitMin;
    maximum = m_ZoomLimitMax;
  }
  void SaveZoomLimits();
  double GetMinZoomSpan() const { return m_dMinZoomLimit; }
  void SetZoomMinMax(double minimum, double maximum, bool clamp);
  void UndoZoom();
  void ScrollByPixels(int from, int to);

  // The value-to-pixel mapping as it stands, for loops over many points.
  struct Mapper {
    enum Kind { kMiddle, kLinear, kLog } kind = kMiddle;
    bool horizontal = true, inverted = false;
    int start = 0, end = 0, middle = 0;
    double minimum = 0, factor = 0;  // pixels per unit
    [[gnu::always_inline]] int operator()(double value) const {
      if (kind == kMiddle) return middle;
      if (kind == kLog) {
        if (!(value > 0)) return middle;
        value = std::log10(value);
      }
      const int d = ChartRound((value - minimum) * factor);
      if (horizontal) return inverted ? end - d : start + d;
      return inverted ? end + d : start - d;
    }
    bool operator==(const Mapper&) const = default;
  };
  Mapper GetMapper() const;

  // Pixel of a value (to the nearest pixel, halves away from zero) and value of a pixel.
  int ValueToScreen(double value) const { return GetMapper()(value); }
  double ScreenToValue(int pixel) const;
  int GetStartPos() const { return m_StartPos; }
  int GetEndPos() const { return m_EndPos; }

  void RegisterSerie(CChartSerie* serie);
  void UnregisterSerie(CChartSerie* serie);
  bool GetSeriesMinMax(double& minimum, double& maximum) const;

  CChartAxisLabel* GetLabel() const { return m_pAxisLabel.get(); }
  CChartGrid* GetGrid() const { return m_pAxisGrid.get(); }
  CChartScrollBar* GetScrollBar() const { return m_pScrollBar.get(); }
  void CreateScrollBar();
  void RefreshScrollBar();

  // Layout, called by the control's draw in this order.
  void SetAxisRect(const ChartRect& inner, const ChartRect& plot);
  void RecalcTicks();
  int ReserveSpace(const ChartRect& inner, ChartRect& plot);
  void Draw(QPainter& painter) override;

  // One tick as the last draw placed it (in the chart's logical pixels, whatever the target): its value, its
  // pixel on the axis, its label and the label's rectangle. Where labels at every tick would touch, only every
  // 2nd, 5th, 10th, 20th ... tick (counted from value 0 on linear axes) is labelled; the others keep their tick
  // mark and have labelled false.
  struct TickMark {
    double value = 0;
    int pixel = 0;
    QString text;
    QRect label;
    bool labelled = true;
  };
  const std::vector<TickMark>& GetTickMarks() const { return m_TickMarks; }
  // The least room between two labels drawn: pixels across (horizontal axes) or down (vertical axes).
  static constexpr int kLabelGapX = 4;
  static constexpr int kLabelGapY = 2;
  // The value axis's unit: its top below the axis's own top (the title's bottom).
  static constexpr int kUnitTop = 1;

  // The layout a draw leaves behind; saved and restored around drawing into another target.
  struct Layout {
    ChartRect rect, plot;
    int start = 0, end = 0, decimals = 0, unit = tuDay, count = 1, margin = 0;
    double increment = 1, first = 0;
    std::string format;
  };
  Layout SaveLayout() const;
  void RestoreLayout(const Layout& layout);

 private:
  void RecalcTickIncrement();
  void RecalcFirstTick();
  QSize GetLargestTick() const;
  // Every tick of the current layout with its label placed as Draw draws it, then the labels thinned out until
  // they keep their distance.
  std::vector<TickMark> LayoutTickMarks(const QFont& font) const;
  void ThinOutLabels(std::vector<TickMark>& marks) const;
  double DateAdd(double date, int unit, int count) const;

  int m_AxisType = AXIS_LINEAR;
  bool m_bIsHorizontal;
  bool m_bIsInverted = false;
  bool m_bIsAutomatic = false;
  bool m_bIsSecondary = false;
  double m_MaxValue = 10;
  double m_MinValue = 0;
  double m_ZoomLimitMin = 0;
  double m_ZoomLimitMax = 0;
  bool m_bAutoTicks = true;
  double m_TickIncrement = 1;
  double m_FirstTickValue = 0;
  int m_DecCount = 0;
  int m_StartPos = 0;
  int m_EndPos = 0;
  int m_nFontSize = 80;
  QString m_strFontName = "Arial";
  std::unique_ptr<CChartGrid> m_pAxisGrid;
  std::unique_ptr<CChartAxisLabel> m_pAxisLabel;
  std::vector<CChartSerie*> m_pRelatedSeries;  // not owned
  bool m_bAutoMargin = true;
  int m_iMarginSize = 0;
  QColor m_TextColor = Qt::black;
  std::string m_strDTTickFormat = "%d %b";
  bool m_bAutoTickFormat = true;
  int m_BaseInterval = tuDay;
  int m_iDTTickIntervalMult = 1;
  bool m_bZoomEnabled = true;
  double m_dMinZoomLimit = 0.001;
  std::unique_ptr<CChartScrollBar> m_pScrollBar;
  ChartRect m_PlotRect;  // the plot rectangle of the last layout (vertical tick density uses its width)
  std::vector<TickMark> m_TickMarks;  // of the last draw; not part of the saved layout
};
