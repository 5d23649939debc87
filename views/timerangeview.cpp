// The time-range view (form 156).
#include "views/timerangeview.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/app_helpers.h"
#include "app/dolv_app.h"
#include "app/frame_strings.h"
#include "app/user_messages.h"
#include "res/resource_ids.h"
#include "res/string_ids.h"
#include "support/xdbg.h"
#include "views/chartseries.h"

namespace dolv {

// Starts at the whole-period entry, so until a choice is made the quick choice opens a log set at
// its full extent.
int CTimeRange::s_lastQuickChoice = 4;
int CTimeRange::s_lastDischarge = 0;

namespace {

// The 120 days a first view of a long history is cut to.
constexpr int64_t kPickerLimit = 10368000;
// Spans of the quick choices 0..3, in seconds.
constexpr int64_t kQuickSpans[4] = {86400, 604800, 2592000, 31536000};

// Tells the commands that chart log rows from other commands. SetDolvData asks it about the
// current command first and then the previous one, so a page opened by a command of its own still
// knows which kind of data it was reached from.
bool IsDataKind(int command) {
  switch (command) {
    case ID_VIEW_VOLTAGE: case ID_VIEW_VOLTAGE_SUM: case ID_VIEW_TEMPERATURE: case ID_VIEW_RESISTANCE:
    case ID_VIEW_REPORT: case ID_VIEW_CURRENT: case ID_VIEW_EQUALISING: case ID_VIEW_AC_CURRENT:
      return true;
    default:
      return false;
  }
}

// Yields local time, which must match the Qt::LocalTime the constructor gives both pickers.
QDateTime ToDateTime(int64_t t) { return QDateTime::fromSecsSinceEpoch(t); }

// Sets a picker without dateTimeChanged, which would run the date handlers and could check the
// time-range radio as if the user had edited the date. The picker clamps t to its own range.
void SetPicker(QDateTimeEdit* picker, int64_t t) {
  const QSignalBlocker block(picker);
  picker->setDateTime(ToDateTime(t));
}

// Pads to at least six characters with two decimals, so 2.5 becomes "  2.50".
std::string FormatFigure(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%6.2lf", v);
  return buf;
}

}  // namespace

// Builds the whole page first and connects the signals last, because the handlers reach for
// m_showChart, the list and the radios. The window id is a parameter so that a derived page can
// reuse this form under its own id.
CTimeRange::CTimeRange(QWidget* parent, int windowId) : CDOLVViewBase(windowId, parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 16, 16, 16);
  m_prompt = new QLabel(QText(IDS_TR_PROMPT));
  outer->addWidget(m_prompt);

  auto* form = new QGridLayout;
  outer->addLayout(form);
  auto* group = new QButtonGroup(this);
  const unsigned radioTexts[3] = {IDS_TR_ALL_VALUES, IDS_TR_TIME_RANGE, IDS_TR_DISCHARGE};
  // The three radio ids must stay consecutive and in this order: CheckRadio and CheckedRadio turn
  // an id into an index by subtracting IDC_TR_ALL_VALUES, and SetDolvData adds the mode 0..2 to
  // it.
  for (int i = 0; i < 3; ++i) {
    m_radios[i] = new QRadioButton(QText(radioTexts[i]));
    m_radios[i]->setObjectName(ResName(IDC_TR_ALL_VALUES + i));
    group->addButton(m_radios[i], IDC_TR_ALL_VALUES + i);
  }
  m_combo = new QComboBox;
  m_combo->setObjectName(ResName(IDC_TR_QUICK_CHOICE));
  // Needs five consecutive string ids. Entries 0..3 must keep the order of kQuickSpans, and entry
  // 4 is the whole period, which has no span there.
  for (unsigned i = 0; i < 5; ++i) m_combo->addItem(QText(IDS_TR_LAST_24_HOURS + i));
  m_startPicker = new QDateTimeEdit;
  m_endPicker = new QDateTimeEdit;
  m_startPicker->setObjectName(ResName(IDC_TR_START_DATE));
  m_endPicker->setObjectName(ResName(IDC_TR_END_DATE));
  for (QDateTimeEdit* p : {m_startPicker, m_endPicker}) {
    p->setDisplayFormat("dd.MM.yyyy HH:mm:ss");
    p->setCalendarPopup(true);
    p->setTimeSpec(Qt::LocalTime);
  }
  auto* startLabel = new QLabel(QText(IDS_TR_START_DATE));
  auto* endLabel = new QLabel(QText(IDS_TR_END_DATE));
  startLabel->setBuddy(m_startPicker);
  endLabel->setBuddy(m_endPicker);
  m_resetTime = new QPushButton(QText(IDS_TR_RESET_TIME));
  m_resetTime->setObjectName(ResName(IDC_TR_RESET_TIME));
  m_available = new QLabel;
  m_available->setObjectName(ResName(IDC_TR_AVAILABLE));

  form->addWidget(m_radios[0], 0, 0, 1, 2);
  form->addWidget(m_radios[1], 1, 0);
  form->addWidget(m_combo, 1, 1);
  form->addWidget(startLabel, 2, 0);
  form->addWidget(m_startPicker, 2, 1);
  form->addWidget(endLabel, 3, 0);
  form->addWidget(m_endPicker, 3, 1);
  form->addWidget(m_resetTime, 3, 2);
  form->addWidget(m_available, 4, 1, 1, 2);
  form->addWidget(m_radios[2], 5, 0, 1, 2);
  form->setColumnStretch(3, 1);

  m_list = new QTreeWidget;
  m_list->setObjectName(ResName(IDC_TR_DISCHARGE_LIST));
  m_list->setRootIsDecorated(false);
  // Lets the user mark more than one discharge for comparison; OnClickDischargeList keeps the
  // number down.
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setHeaderLabels({QText(IDS_COLUMN_STRING), QText(IDS_COLUMN_START_TIME), QText(IDS_COLUMN_END_TIME)});
  m_list->header()->resizeSection(0, 55);
  m_list->header()->resizeSection(1, 160);
  m_list->header()->resizeSection(2, 160);
  outer->addWidget(m_list, 1);

  auto* figures = new QHBoxLayout;
  m_buttonRow = figures;
  outer->addLayout(figures);
  const int groupIds[2] = {IDC_TR_GROUP1, IDC_TR_GROUP2};
  const int figureIds[2][3] = {{IDC_TR_D1_CURRENT, IDC_TR_D1_TIME, IDC_TR_D1_CAPACITY},
                               {IDC_TR_D2_CURRENT, IDC_TR_D2_TIME, IDC_TR_D2_CAPACITY}};
  const unsigned labels[3] = {IDS_TR_MEAN_CURRENT, IDS_TR_TIME, IDS_TR_CAPACITY};
  const char* units[3] = {"A", "h", "Ah"};
  // One box per compared discharge, each row holding name, figure and unit. The rows run current,
  // time, capacity, the order in which SetFigures fills m_figures.
  for (int g = 0; g < 2; ++g) {
    auto* box = new QGroupBox(QText(g == 0 ? IDS_TR_DISCHARGE_1 : IDS_TR_DISCHARGE_2));
    box->setObjectName(ResName(groupIds[g]));
    m_figureGroups[g] = box;
    auto* grid = new QGridLayout(box);
    for (int i = 0; i < 3; ++i) {
      m_figures[g][i] = new QLabel;
      m_figures[g][i]->setObjectName(ResName(figureIds[g][i]));
      m_figures[g][i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      grid->addWidget(new QLabel(QText(labels[i])), i, 0);
      grid->addWidget(m_figures[g][i], i, 1);
      grid->addWidget(new QLabel(units[i]), i, 2);
    }
    figures->addWidget(box);
  }
  figures->addStretch();
  // Takes the page's spare height only while the discharge list (which has the stretch) is hidden, so that the
  // controls stay together at the top.
  outer->addStretch(0);
  m_showChart = new QPushButton(QText(IDS_TR_SHOW_CHART));
  m_showChart->setObjectName(ResName(IDC_TR_SHOW_CHART));
  figures->addWidget(m_showChart, 0, Qt::AlignBottom);

  // The lambdas call the virtual handlers through this, so an override in a derived page runs for
  // the same clicks.
  connect(m_showChart, &QPushButton::clicked, this, [this] { OnShowChart(); });
  connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { OnShowChart(); });
  // Also fires for selections made in code, which is why the code that changes the selection
  // blocks the list's signals first.
  connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { OnClickDischargeList(); });
  // A click on the entry already selected changes no selection but still means "this discharge".
  connect(m_list, &QTreeWidget::itemClicked, this, [this] {
    CheckRadio(IDC_TR_DISCHARGE);
    UpdateShowButton();
  });
  connect(m_radios[0], &QRadioButton::clicked, this, [this] { OnAllValues(); });
  connect(m_radios[1], &QRadioButton::clicked, this, [this] { OnTimeRange(); });
  connect(m_radios[2], &QRadioButton::clicked, this, [this] { OnDischarge(); });
  connect(m_resetTime, &QPushButton::clicked, this, [this] { OnResetTime(); });
  // activated comes from user picks and not from setCurrentIndex, so SetDolvData can preset the
  // entry silently and then call OnSelChangeCombo itself.
  connect(m_combo, &QComboBox::activated, this, [this] { OnSelChangeCombo(); });
  connect(m_startPicker, &QDateTimeEdit::dateTimeChanged, this, [this] { OnStartDateChange(); });
  connect(m_endPicker, &QDateTimeEdit::dateTimeChanged, this, [this] { OnEndDateChange(); });
}

CTimeRange::~CTimeRange() = default;

// Decides for the whole class whether times and rows come from the current rows or the sample
// rows. It depends on m_dataKind, which SetDolvData therefore sets before it touches any time.
bool CTimeRange::CurrentRows() const { return IsCurrentView(m_dataKind); }

// The argument picks the rows: 1 for the current rows, 0 for the sample rows. Without a set the
// result is 0.
int64_t CTimeRange::FirstTime(const CDolvData* set) const { return set ? set->GetFirstTime(CurrentRows() ? 1 : 0) : 0; }

int64_t CTimeRange::LastTime(const CDolvData* set) const { return set ? set->GetLastTime(CurrentRows() ? 1 : 0) : 0; }

void CTimeRange::Window(const CDolvData* set, int64_t& start, int64_t& end) const {
  start = CurrentRows() ? set->firstCurrentTime : set->firstSampleTime;
  end = CurrentRows() ? set->lastCurrentTime : set->lastSampleTime;
}

// Writes into the log set, not into the view, so the period outlives this page. Current rows and
// sample rows have separate pairs: narrowing a voltage period leaves the one for currents as it
// was.
void CTimeRange::SetWindow(CDolvData* set, int64_t start, int64_t end) const {
  if (CurrentRows()) {
    set->firstCurrentTime = start;
    set->lastCurrentTime = end;
  } else {
    set->firstSampleTime = start;
    set->lastSampleTime = end;
  }
}

// The application's setting wins; the flag in the view description counts when there is no
// application object.
bool CTimeRange::ShowOldData() const {
  if (const CDOLVViewApp* app = GetDolvApp()) return app->Settings.ShowOldData != 0;
  return m_viewDesc.showOldData != 0;
}

// Sets the page up for a device, log set and kind of data. The order matters: the kind decides
// which rows count, the picker range fills m_choice, the list is built from the set, and the quick
// choice is applied last. If neither command is a data kind, the earlier kind stays.
void CTimeRange::SetDolvData(const CDolvDevice* device, CDolvDataVector* sets, CDolvSelection* selection) {
  CDOLVViewBase::SetDolvData(device, sets, selection);
  if (IsDataKind(CommandId())) m_dataKind = CommandId();
  else if (IsDataKind(PreviousCommandId())) m_dataKind = PreviousCommandId();
  if (selection) m_viewDesc = *selection;
  else m_viewDesc.Reset();

  for (int g = 0; g < 2; ++g) SetFigures(g, {});
  int m = m_viewDesc.mode;
  // A mode outside 0..2 would give no valid radio id, so it becomes 0, all values.
  if (m < 0 || m > 2) m = 0;
  const bool whole = m_viewDesc.wholeHistory != 0;
  CDolvData* set = m_viewDesc.GetCurSet();
  // The choice and the list must not keep pointers into the log sets of a device loaded before.
  if (!set) {
    m_choice.set = nullptr;
    m_choice.periods.clear();
  }
  // Done here as well as in FillDischargeList, because the resistance branch never calls that and
  // would keep periods of the previous set.
  ClearDischargeList();

  // Returns at once without a set, which is why m_choice had to be emptied above.
  SetPickerRange(set, whole);
  if (whole) {
    m_combo->setCurrentIndex(4);
    m = 1;
  } else {
    m_combo->setCurrentIndex(std::clamp(s_lastQuickChoice, 0, 4));
  }

  if (m_dataKind == ID_VIEW_RESISTANCE) {
    // Discharges are not offered for resistance.
    CheckRadio(m == 1 ? IDC_TR_TIME_RANGE : IDC_TR_ALL_VALUES);
    m_radios[2]->hide();
    m_list->hide();
    // Their figures belong to the discharges (a form that never shows them keeps them hidden).
    for (QGroupBox* g : m_figureGroups)
      if (!g->isHidden()) {
        g->hide();
        m_figuresHiddenForKind = true;
      }
  } else {
    m_radios[2]->show();
    m_list->show();
    if (m_figuresHiddenForKind)
      for (QGroupBox* g : m_figureGroups) g->show();
    m_figuresHiddenForKind = false;
    const bool added = FillDischargeList(m_viewDesc);
    if (added) {
      CheckRadio(IDC_TR_ALL_VALUES + m);
      const int count = m_list->topLevelItemCount();
      // The remembered index may come from another log set with a longer list: index 7 with three
      // entries falls back to entry 0.
      const int pick = whole ? 0 : (s_lastDischarge >= 0 && s_lastDischarge < count ? s_lastDischarge : 0);
      {
        // Blocked so that selecting the entry does not run OnClickDischargeList; it is called once
        // below, after the current item is set too.
        const QSignalBlocker block(m_list);
        SetEntrySelected(pick, true);
        // NoUpdate moves the keyboard position and leaves the selection just made alone.
        m_list->setCurrentItem(m_list->topLevelItem(pick), 0, QItemSelectionModel::NoUpdate);
      }
      OnClickDischargeList();
    } else {
      // Without discharges a remembered end-value choice falls back to all values.
      CheckRadio(m == 2 ? IDC_TR_ALL_VALUES : IDC_TR_ALL_VALUES + m);
    }
    m_radios[2]->setEnabled(added);
    m_list->setEnabled(added);
  }
  // OnSelChangeCombo checks the time-range radio, so it is left out for mode 2, where it would
  // undo the discharge choice or its fallback to all values.
  if (m != 2) OnSelChangeCombo();

  if (set) {
    m_available->setText(QString::fromStdString("(" + Text(IDS_AVAILABLE) + FormatLocalTime(FirstTime(set), "%d.%m.%Y") +
                                                Text(IDS_TITLE_TO) + FormatLocalTime(LastTime(set), "%d.%m.%Y)")));
  } else {
    m_available->clear();
  }
  UpdateShowButton();
}

// Snaps a time to a row that exists, assuming rows in ascending time. With rows at 100, 200 and
// 300, t = 150 gives 200 for first and 100 for last, and t = 350 gives 0 for first. Since 0 means
// "none", callers need their own fallback.
int64_t CTimeRange::GetExactTime(bool first, int64_t t) const {
  const CDolvData* set = m_choice.set;
  if (!set || set->Header().strings == 0) return 0;
  int64_t found = 0;
  // Generic because the current rows and the sample rows are containers of different types; both
  // records have a time.
  auto search = [&](const auto& rows) {
    if (first) {
      for (auto it = rows.begin(); it != rows.end(); ++it)
        if (it->time >= t) return it->time;
    } else {
      for (auto it = rows.end(); it != rows.begin();) {
        // Step back before reading: the iterator starts at end(), which points at no row.
        --it;
        if (it->time <= t) return it->time;
      }
    }
    return int64_t(0);
  };
  found = CurrentRows() ? search(set->Currents()) : search(set->Samples());
  if (found) {
    XDbgInfo(first ? "GetExactTime(): first timestamp is %s\n" : "GetExactTime(): last timestamp is %s\n",
             FormatLocalTime(found, "%d.%m.%Y %H:%M:%S").c_str());
  }
  return found;
}

// Empties the list and m_discharges together, as entry i of one must describe entry i of the
// other. Signals are blocked because losing a selected entry would run OnClickDischargeList and
// check the discharge radio.
void CTimeRange::ClearDischargeList() {
  const QSignalBlocker block(m_list);
  m_list->clear();
  m_discharges.clear();
}

bool CTimeRange::FillDischargeList(const CDolvSelection& selection) {
  ClearDischargeList();
  CDolvData* set = selection.GetCurSet();
  if (!set) return false;
  const int strings = set->Header().strings;
  // Every string sees the same discharges; only the label differs.
  if (selection.stringIndex == -1) return strings > 0 && AddDischarges(set, -1);
  // stringIndex counts from 0 and the label from 1, so index 2 is listed as "3". An index beyond
  // the set's strings adds nothing.
  if (selection.stringIndex >= 0 && selection.stringIndex < strings) return AddDischarges(set, selection.stringIndex + 1);
  return false;
}

// Joins each run of consecutive discharge rows into one period from its first to its last row. The
// runs come from the sample rows even for the current kinds, while the limits come from the rows
// of the present kind, so a discharge reaching beyond those is not listed.
bool CTimeRange::AddDischarges(CDolvData* set, int label) {
  const int64_t first = FirstTime(set);
  const int64_t last = LastTime(set);
  const std::string labelText = label == -1 ? Text(IDS_ALL) : std::to_string(label);
  const std::string format = Text(IDS_TIME_FORMAT);
  const QSignalBlocker block(m_list);
  bool added = false;
  const CDolvSampleRows& rows = set->Samples();
  for (auto it = rows.begin(); it != rows.end();) {
    if (!it->IsDischarge()) {
      ++it;
      continue;
    }
    const int64_t start = it->time;
    int64_t end = start;
    // Moves the outer loop's iterator past the run. It takes at least one step, as the first row
    // was just found to be a discharge.
    for (; it != rows.end() && it->IsDischarge(); ++it) end = it->time;
    // Leaves out runs not wholly inside the data and runs of a single row, which have no duration.
    // Discharge rows at 100 and 160 give the period 100..160; one at 100 alone gives none.
    if (start < first || end > last || start == end) continue;
    auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(labelText),
                                                 QString::fromStdString(FormatLocalTime(start, format)),
                                                 QString::fromStdString(FormatLocalTime(end, format))});
    m_list->addTopLevelItem(item);
    m_discharges.push_back(TimePeriod{start, end, set});
    added = true;
  }
  return added;
}

// Averages the magnitudes of the selected strings' readings, each counting the same whatever the
// time between rows, and multiplies by the duration. Readings of 10 A and -12 A over 7200 s give
// 11 A, 2 h and 22 Ah: the capacity follows the mean of the strings, not their sum.
DischargeFiguresText CTimeRange::ComputeDischargeFigures(const TimePeriod& period) const {
  double sum = 0.0;
  long count = 0;
  if (const CDolvData* set = period.set) {
    const bool showOld = ShowOldData();
    // Strings beyond the selection's slots are left out, so IsCurrentSelected is not asked about a
    // slot that does not exist.
    const size_t strings = std::min<size_t>(set->Header().strings, CDolvSelection::kSlots);
    for (const CDolvCurrentRecord& row : set->Currents()) {
      if (!IsInTimeWindow(row.time, period.start, period.end, showOld)) continue;
      // A row can hold fewer values than the set has strings.
      const size_t n = std::min(strings, row.values.size());
      for (size_t s = 0; s < n; ++s) {
        if (!m_viewDesc.IsCurrentSelected(int(s))) continue;
        const double a = row.values[s].current;
        // A current marked as no value would pull the mean towards 1 A.
        if (!CDolvCurrent::IsValue(a)) continue;
        sum += std::fabs(a);
        ++count;
      }
    }
  }
  // Without any usable reading the mean, and with it the capacity, is 0 instead of a division by
  // zero.
  const double average = count ? std::fabs(sum) / double(count) : 0.0;
  const double hours = double(period.end - period.start) / 3600.0;
  return {FormatFigure(average), FormatFigure(hours), FormatFigure(hours * average)};
}

// group is 0 or 1, the box to fill. An empty DischargeFiguresText blanks its three labels.
void CTimeRange::SetFigures(int group, const DischargeFiguresText& f) {
  m_figures[group][0]->setText(QString::fromStdString(f.current));
  m_figures[group][1]->setText(QString::fromStdString(f.hours));
  m_figures[group][2]->setText(QString::fromStdString(f.capacity));
}

// Turns the checked radio and its controls into m_choice, which OnShowChart then hands to the
// frame.
void CTimeRange::ApplyChoice() {
  CDolvData* set = m_choice.set;
  switch (CheckedRadio()) {
    case IDC_TR_ALL_VALUES:
      if (set) {
        // Takes the full extent of the rows and leaves the period stored in the log set untouched.
        m_choice.start = FirstTime(set);
        m_choice.end = LastTime(set);
      }
      m_choice.mode = 0;
      m_choice.periods.push_back(TimePeriod{m_choice.start, m_choice.end, set});
      break;
    case IDC_TR_TIME_RANGE: {
      m_choice.mode = 1;
      const int64_t t = m_startPicker->dateTime().toSecsSinceEpoch();
      // The start snaps forward to a row, else backward, else stays as picked; the end does the
      // same the other way round.
      int64_t start = GetExactTime(true, t);
      if (!start) start = GetExactTime(false, t);
      if (!start) start = t;
      const int64_t u = m_endPicker->dateTime().toSecsSinceEpoch();
      int64_t end = GetExactTime(false, u);
      if (!end) end = GetExactTime(true, u);
      if (!end) end = u;
      // Snapping can cross the two when no row lies between them. With rows at 200 and 300 and
      // picks of 210 and 290, start becomes 300 and end 200; swapped, they span both rows.
      if (end < start) std::swap(start, end);
      m_choice.start = start;
      m_choice.end = end;
      m_choice.periods.push_back(TimePeriod{start, end, set});
      // Stores the period in the log set, where the next SetPickerRange finds it through Window.
      if (set) SetWindow(set, start, end);
      break;
    }
    case IDC_TR_DISCHARGE: {
      m_choice.mode = 2;
      const std::vector<int> entries = SelectedEntries();
      // The topmost selected entry counts. With nothing selected the mode is set but no period is
      // added.
      const int selected = entries.empty() ? -1 : entries.front();
      if (selected < 0 || size_t(selected) >= m_discharges.size()) break;
      s_lastDischarge = selected;
      const TimePeriod& p = m_discharges[size_t(selected)];
      m_choice.start = p.start;
      m_choice.end = p.end;
      m_choice.set = p.set;
      m_choice.periods.push_back(p);
      break;
    }
    default:
      break;
  }
}

// Loads the set's stored period into both pickers and into m_choice, dropping earlier periods.
// With limit, a period over 120 days keeps its last 120. Without a set, nothing changes.
void CTimeRange::SetPickerRange(CDolvData* set, bool limit) {
  if (!set) return;
  int64_t start = 0, end = 0;
  Window(set, start, end);
  if (limit && end - start > kPickerLimit) start = end - kPickerLimit;
  for (QDateTimeEdit* p : {m_startPicker, m_endPicker}) {
    // Narrowing the range can shift a picker's value and announce it while m_choice still holds
    // the old times.
    const QSignalBlocker block(p);
    p->setDateTimeRange(ToDateTime(start), ToDateTime(end));
  }
  // The values follow the range, since a picker would clamp them to the range it had before.
  SetPicker(m_startPicker, start);
  SetPicker(m_endPicker, end);
  m_choice.periods.clear();
  // OnStartDateChange and OnEndDateChange compare against these two to tell a changed date from
  // the preset one.
  m_choice.start = start;
  m_choice.end = end;
  m_choice.set = set;
}

bool CTimeRange::ShowChoice(int mode, int64_t start, int64_t end) {
  if (mode == 0) {
    CheckRadio(IDC_TR_ALL_VALUES);
  } else if (mode == 1) {
    SetPicker(m_startPicker, start);
    SetPicker(m_endPicker, end);
    CheckRadio(IDC_TR_TIME_RANGE);
  } else {
    int found = -1;
    // An exact start wins over an overlap found earlier in the list, hence two passes. For a
    // choice of 100..200 without an exact match, a discharge 150..260 is taken by the second pass.
    for (size_t i = 0; i < m_discharges.size() && found < 0; ++i)
      if (m_discharges[i].start == start) found = int(i);
    for (size_t i = 0; i < m_discharges.size() && found < 0; ++i)
      if (m_discharges[i].start <= end && m_discharges[i].end >= start) found = int(i);
    // Leaves before anything is changed, so the page keeps its state when the discharge cannot be
    // shown.
    if (found < 0 || !m_list->isEnabled()) return false;
    {
      const QSignalBlocker block(m_list);
      m_list->clearSelection();
      SetEntrySelected(found, true);
      m_list->setCurrentItem(m_list->topLevelItem(found), 0, QItemSelectionModel::NoUpdate);
    }
    OnClickDischargeList();
  }
  UpdateShowButton();
  return true;
}

void CTimeRange::OnShowChart() {
  ApplyChoice();
  // Hands over the address of the member, not a copy: it is valid as long as this view lives, and
  // later changes to m_choice show through it.
  SendToFrame(WM_TIMERANGE_SELECTED, uintptr_t(m_dataKind), reinterpret_cast<intptr_t>(&m_choice));
}

// Fills one figure box per selected discharge and blanks the unused ones. Also called directly
// after selections made with the list's signals blocked.
void CTimeRange::OnClickDischargeList() {
  CheckRadio(IDC_TR_DISCHARGE);
  std::vector<int> selected = SelectedEntries();
  auto figuresOf = [this](int index) {
    return size_t(index) < m_discharges.size() ? ComputeDischargeFigures(m_discharges[size_t(index)])
                                               : DischargeFiguresText{};
  };
  if (selected.size() > 2) {
    // At most two discharges are compared side by side: the oldest pick makes room.
    {
      const QSignalBlocker block(m_list);
      // front() is the topmost entry, as SelectedEntries goes in list order and not in click
      // order. With entries 1 and 4 selected, adding 2 drops 1 and compares 2 and 4. The blocked
      // signals keep this handler from running again inside itself.
      SetEntrySelected(selected.front(), false);
    }
    // Keeps the local copy in step with the list for the figures below.
    selected.erase(selected.begin());
  }
  if (selected.size() == 1) {
    SetFigures(0, figuresOf(selected[0]));
    SetFigures(1, {});
  } else if (selected.size() == 2) {
    SetFigures(0, figuresOf(selected[0]));
    SetFigures(1, figuresOf(selected[1]));
  } else if (selected.empty()) {
    SetFigures(0, {});
    SetFigures(1, {});
  }
  UpdateShowButton();
}

// By the time of the click the radio is already checked, so this handler and the two after it have
// just the button to bring up to date.
void CTimeRange::OnAllValues() { UpdateShowButton(); }

void CTimeRange::OnTimeRange() { UpdateShowButton(); }

void CTimeRange::OnDischarge() { UpdateShowButton(); }

// Widens the stored period to the full extent first, because SetPickerRange reads that period
// back.
void CTimeRange::OnResetTime() {
  if (CDolvData* set = m_choice.set) {
    SetWindow(set, FirstTime(set), LastTime(set));
    SetPickerRange(set, false);
  }
}

void CTimeRange::OnSelChangeCombo() {
  const int index = m_combo->currentIndex();
  if (index < 0) return;
  // Quick choices count back from the end picker, not from the present time.
  const int64_t u = m_endPicker->dateTime().toSecsSinceEpoch();
  // Choice 1 moves the start to 604800 s, seven days, before the end. If the picker's range begins
  // later, the start stops there.
  if (index < 4) SetPicker(m_startPicker, u - kQuickSpans[index]);
  else OnResetTime();
  s_lastQuickChoice = index;
  // SetPicker stays silent, so the radio has to be checked here.
  CheckRadio(IDC_TR_TIME_RANGE);
  UpdateShowButton();
}

// A start equal to the one in m_choice is the preset and does not count as choosing a time range.
void CTimeRange::OnStartDateChange() {
  if (m_startPicker->dateTime().toSecsSinceEpoch() != m_choice.start) CheckRadio(IDC_TR_TIME_RANGE);
  UpdateShowButton();
}

void CTimeRange::OnEndDateChange() {
  if (m_endPicker->dateTime().toSecsSinceEpoch() != m_choice.end) CheckRadio(IDC_TR_TIME_RANGE);
  UpdateShowButton();
}

// setChecked emits no clicked signal, so the radio's handler does not run and callers refresh the
// button themselves. Ids other than the three radios are ignored.
void CTimeRange::CheckRadio(int id) {
  if (id >= IDC_TR_ALL_VALUES && id <= IDC_TR_DISCHARGE) m_radios[id - IDC_TR_ALL_VALUES]->setChecked(true);
}

// 0 means that no radio is checked; ApplyChoice then leaves m_choice as it is.
int CTimeRange::CheckedRadio() const {
  for (int i = 0; i < 3; ++i)
    if (m_radios[i]->isChecked()) return IDC_TR_ALL_VALUES + i;
  return 0;
}

// Depends on both the radio and the list's selection, so it must run after either changes. Two
// discharges selected for comparison disable the button.
void CTimeRange::UpdateShowButton() {
  // A chart is offered for exactly one discharge.
  m_showChart->setEnabled(CheckedRadio() != IDC_TR_DISCHARGE || SelectedEntries().size() == 1);
}

// The selection model, not the items: an item learns of its own selection only after the change was
// announced, so its flag is stale inside the handlers.
std::vector<int> CTimeRange::SelectedEntries() const {
  // Filled in list order, which makes the indexes ascending; callers rely on that when they take
  // front().
  std::vector<int> rows;
  const QItemSelectionModel* model = m_list->selectionModel();
  for (int i = 0; i < m_list->topLevelItemCount(); ++i)
    if (model->isSelected(m_list->model()->index(i, 0))) rows.push_back(i);
  return rows;
}

void CTimeRange::SetEntrySelected(int index, bool on) {
  if (index < 0 || index >= m_list->topLevelItemCount()) return;
  // Adds to or takes from the selection without replacing it, so ShowChoice clears first. Rows
  // extends the change to every column, of which SelectedEntries tests the first.
  m_list->selectionModel()->select(m_list->model()->index(index, 0),
                                   (on ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                       QItemSelectionModel::Rows);
}

// Registers this class under its own window id; the view is created as a child of the parent it is
// given.
void RegisterTimeRangeView() {
  RegisterViewFactory(CTimeRange::kWindowId, [](QWidget* parent) { return new CTimeRange(parent); });
}

}  // namespace dolv
