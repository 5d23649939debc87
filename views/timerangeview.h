// The time-range view: the user picks all values, a period or one discharge of the chosen log set, and the
// frame charts it. The statistics report reuses its controls and handlers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/time_range_choice.h"
#include "app/view_base.h"

class QComboBox;
class QDateTimeEdit;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace dolv {

// Average current, duration and discharged capacity of one discharge.
struct DischargeFiguresText {
  std::string current, hours, capacity;
};

class CTimeRange : public CDOLVViewBase {
  Q_OBJECT
 public:
  static constexpr int kWindowId = 156;

  explicit CTimeRange(QWidget* parent = nullptr, int windowId = kWindowId);
  ~CTimeRange() override;

  void SetDolvData(const CDolvDevice* device, CDolvDataVector* sets, CDolvSelection* selection) override;

  // The navigation command that led here (1000 voltage ... 1011 AC current); its rows are the current rows
  // for the current kinds, else the sample rows.
  int DataKind() const { return m_dataKind; }
  // Time of the first row at or after t (first) or the last row at or before t; 0 when there is none.
  int64_t GetExactTime(bool first, int64_t t) const;
  // Refills the discharge list from the description's log set; true when a discharge was added.
  bool FillDischargeList(const CDolvSelection& selection);
  void ApplyChoice();
  void SetPickerRange(CDolvData* set, bool limit);
  // Figures of a period over the selected strings' currents in it.
  DischargeFiguresText ComputeDischargeFigures(const TimePeriod& period) const;

  const TimeRangeChoice& Choice() const { return m_choice; }
  const CDolvSelection& ViewDescription() const { return m_viewDesc; }
  // The periods behind the discharge list's entries, in list order.
  const std::vector<TimePeriod>& Discharges() const { return m_discharges; }
  // Indexes of the selected discharge entries, ascending.
  std::vector<int> SelectedEntries() const;
  void SetEntrySelected(int index, bool on);

  // Kept for the whole run and shared by every time-range and report view.
  static int s_lastQuickChoice;  // 0 last 24 hours ... 4 whole period
  static int s_lastDischarge;    // index of the last discharge charted

  // Handlers, public so the statistics report can reuse them; it has no chart to show and no figures.
  virtual void OnShowChart();
  virtual void OnClickDischargeList();
  void OnAllValues();
  void OnTimeRange();
  void OnDischarge();
  void OnResetTime();
  void OnSelChangeCombo();
  void OnStartDateChange();
  void OnEndDateChange();

 protected:
  bool CurrentRows() const;
  int64_t FirstTime(const CDolvData* set) const;
  int64_t LastTime(const CDolvData* set) const;
  void Window(const CDolvData* set, int64_t& start, int64_t& end) const;
  void SetWindow(CDolvData* set, int64_t start, int64_t end) const;
  bool AddDischarges(CDolvData* set, int label);
  void ClearDischargeList();
  void CheckRadio(int id);
  int CheckedRadio() const;
  void SetFigures(int group, const DischargeFiguresText& f);
  // Shows a choice made before on the page as it is set up now: all values (0), the period start..end (1), or
  // the discharge that begins at start (2; else the first that overlaps start..end). False when the discharge
  // is not in the list.
  bool ShowChoice(int mode, int64_t start, int64_t end);
  // Enables the page's action button for the checked mode and the list's selection.
  virtual void UpdateShowButton();
  bool ShowOldData() const;

  TimeRangeChoice m_choice;
  CDolvSelection m_viewDesc;
  std::vector<TimePeriod> m_discharges;
  int m_dataKind = 0;
  bool m_filling = false;

  QDateTimeEdit* m_startPicker = nullptr;
  QDateTimeEdit* m_endPicker = nullptr;
  QTreeWidget* m_list = nullptr;
  QComboBox* m_combo = nullptr;
  QRadioButton* m_radios[3] = {};
  QPushButton* m_showChart = nullptr;
  QPushButton* m_resetTime = nullptr;
  QLabel* m_available = nullptr;
  QLabel* m_figures[2][3] = {};
  QLabel* m_prompt = nullptr;
  QGroupBox* m_figureGroups[2] = {};
  bool m_figuresHiddenForKind = false;  // hidden for a kind without discharges, shown again for the others
  QHBoxLayout* m_buttonRow = nullptr;  // the figures and the action button
};

void RegisterTimeRangeView();

}  // namespace dolv
