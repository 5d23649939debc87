// The "Tools" pane: pan buttons, zoom slider and axis choice, chart actions and check boxes, discharge figures.
#pragma once
#include <array>
#include <cstdint>

#include <QString>
#include <QWidget>

class QSlider;

namespace dolv {

// Mean discharge current and duration, sent by the chart view to the frame.
struct DischargeFigures {
  double meanCurrent = 0;  // A
  int64_t duration = 0;    // s
};

class CNaviDlg : public QWidget {
  Q_OBJECT
 public:
  // Messages (zoom level, zoom axes, generate report) go to target, the frame.
  explicit CNaviDlg(QObject* target, QWidget* parent = nullptr);

  // Zoom level = zoom maximum - slider position (the slider's top is "no zoom").
  int GetZoomLevel() const;
  void SetZoomLevel(int level);
  // New slider range 0..max at level 0, axis mode 2 ("both"), "highlighted modules only" unchecked.
  void SetZoomRange(int max);
  void ResetZoomControls();
  // As ResetZoomControls, without touching the "highlighted modules only" box.
  void ResetZoomLevel();
  int ZoomMaximum() const { return m_zoomMax; }
  int AxisMode() const { return m_axisMode; }

  // Shows "%6.4lf" of the mean current, the hours and the ampere hours; 0 for a null record.
  int SetDischargeFigures(const DischargeFigures* figures);
  // The stored check value of a chart kind 0..6; other kinds are ignored.
  void SetChartCheck(int kind, int value);
  int ChartCheck(int kind) const { return kind >= 0 && kind < 7 ? m_checks[size_t(kind)] : 0; }
  // Moves the stored check values into the seven check boxes.
  void UpdateControls();
  void ShowControl(int id, bool show);
  void ShowDischargeGroup(bool show);
  void SetAxisMode(int mode);
  void EnableControl(int id, bool enable);
  void SetControlText(int id, unsigned stringId);
  bool IsChecked(int id) const;
  void SetChecked(int id, bool checked);

  QString MeanCurrentText() const { return m_meanText; }
  QString DurationText() const { return m_durationText; }
  QString CapacityText() const { return m_capacityText; }

  // The chart kind of each check box, in kind order.
  static constexpr std::array<int, 7> kChartBoxes = {1055, 1054, 1057, 1059, 1058, 1056, 11620};

 signals:
  // Buttons and check boxes that the frame or the chart view handle as commands.
  void command(int id);

 private:
  QWidget* Control(int id) const;
  void OnSliderAction(int action);
  void SendZoomLevel();

  QObject* m_target;
  QSlider* m_slider = nullptr;
  QString m_meanText, m_durationText, m_capacityText;
  int m_axisMode = 2;
  int m_zoomMax = 1;
  std::array<int, 7> m_checks{};
};

}  // namespace dolv
