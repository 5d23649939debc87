// CDOLVChartCtrl: the chart control as the chart view uses it: data extent, value ranges, zoom levels, bulk helpers.
#pragma once
#include <QColor>
#include <QRect>
#include <QString>
#include <cstdint>
#include <vector>

#include "chart/chartctrl.h"

struct ChartZoomLevel {
  uint32_t timeEnd = 0;  // seconds, the log's time scale
  double valueEnd = 0;
};

class CDOLVChartCtrl : public CChartCtrl {
  Q_OBJECT
 public:
  explicit CDOLVChartCtrl(QWidget* parent = nullptr);
  explicit CDOLVChartCtrl(int kind, QWidget* parent = nullptr);
  ~CDOLVChartCtrl() override;

  void ResetChart();
  void ResetState();
  void AddTitleLine(const QString& text);
  void InitTitleFont();
  void InitTimeAxis();
  void SetVertAxisLabel(const QString& text);
  void SetTimeRange(double minimum, double maximum);
  void SetValueRange(double minimum, double maximum);
  void SetAxisRange(double minimum, double maximum, bool horizontal);
  void GetAxisRange(double& minimum, double& maximum, bool horizontal) const;
  void SetFixedValueRange(double minimum, double maximum);
  void SetSecondValueRange(double minimum, double maximum);
  void AutoValueRange(bool fixed);
  void SaveZoomLimits();
  void CopyAxisRanges(const CDOLVChartCtrl& other, bool horizontal);
  void CopySerieVisibility(const CDOLVChartCtrl& other, bool holdRefresh);
  void ShowAllSeries();
  void HideAllSeries();
  void ClearHighlights();
  bool SuspendRefresh();
  bool ResumeRefresh(bool force);
  void ShowChart(bool show);
  void MoveToRect(const QRect& rect);
  int BuildZoomLevels();
  const std::vector<ChartZoomLevel>& GetZoomLevels() const { return m_ZoomLevels; }

  // Kept for the chart view.
  bool m_bBuilt = false;
  bool m_bSumMode = false;
  int m_iTitleStringId = 0;
  int m_iKind = 0;
  int m_iTitleKind = 0;
  uint32_t m_TimeMin = 0xFFFFFFFFu;
  uint32_t m_TimeMax = 0;
  double m_ValueMin = 1e9;
  double m_ValueMax = -1e9;
  double m_FixedValueMin = 0, m_FixedValueMax = 0;
  double m_SecondValueMin = 0, m_SecondValueMax = 0;
  double m_CurValueMin = 0, m_CurValueMax = 0;

 private:
  std::vector<ChartZoomLevel> m_ZoomLevels;
  bool m_bRefreshWasOn = false;
};

// Colour of a module serie from two indices (a hue wheel stepped by 17/256 of a turn).
QColor SerieColorFromIndex(int a, int b);
