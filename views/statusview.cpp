// The status view (form 160).
#include "views/statusview.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <bit>
#include <ctime>
#include <string>

#include "app/device_config.h"
#include "app/dolv_app.h"
#include "app/frame_strings.h"
#include "res/resource_ids.h"
#include "res/string_ids.h"
#include "support/xdbg.h"
#include "views/chartseries.h"
#include "views/statustexts.h"

namespace dolv {

namespace {

// The state bits of a row's flag word that the system reports as states.
constexpr uint32_t kStateBits = 0xFFFF0178u;

// Column widths in pixels, and the room beside the widest status text.
constexpr int kConfWidth = 50;
constexpr int kTimeWidth = 150;
constexpr int kStatusWidth = 500;
constexpr int kStatusMargin = 20;

// The local calendar day of a time; rows on different days of any month or year differ.
int64_t LocalDay(int64_t time) {
  const std::time_t tt = static_cast<std::time_t>(time);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return -1;
  return int64_t(tm.tm_year) * 1000 + tm.tm_yday;
}

// A list line that sorts through the records of its view.
class StatusItem : public QTreeWidgetItem {
 public:
  StatusItem(const CStatus* view, const QStringList& texts) : QTreeWidgetItem(texts), m_view(view) {}
  bool operator<(const QTreeWidgetItem& other) const override {
    return m_view->CompareEntries(data(0, Qt::UserRole).toInt(), other.data(0, Qt::UserRole).toInt(),
                                  m_view->SortColumn()) < 0;
  }

 private:
  const CStatus* m_view;
};

class WaitCursor {
 public:
  WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

CStatus::CStatus(QWidget* parent) : CDOLVViewBase(kWindowId, parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 20);
  m_list = new QTreeWidget;
  m_list->setObjectName(ResName(IDC_STATUS_LIST));
  m_list->setRootIsDecorated(false);
  m_list->setUniformRowHeights(true);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setAllColumnsShowFocus(true);
  m_list->header()->setStretchLastSection(false);
  m_list->header()->setSectionsClickable(true);
  m_list->header()->setSortIndicatorShown(true);
  m_list->header()->setSortIndicator(-1, Qt::AscendingOrder);
  layout->addWidget(m_list, 1);
  connect(m_list->header(), &QHeaderView::sectionClicked, this, &CStatus::OnColumnClick);
  MakeSystemStateTable(m_systemStates);
  MakeModuleAlarmTable(m_moduleAlarms);
}

CStatus::~CStatus() = default;

bool CStatus::ReadEnumPerString() const {
  if (m_perStringOverride) return *m_perStringOverride;
  CDOLVViewApp* app = GetDolvApp();
  // A device without folder has no configuration to read.
  if (!app || !app->Context || m_device.dst.empty()) return false;
  uint8_t perString = 0;
  ReadDeviceViewConfig(app->Context, m_device.dst, &perString);
  return perString != 0;
}

void CStatus::SetDolvData(const CDolvDevice* device, CDolvDataVector* sets, CDolvSelection* selection) {
  WaitCursor wait;
  CDOLVViewBase::SetDolvData(device, sets, selection);
  m_list->setUpdatesEnabled(false);
  m_list->clear();
  m_entries.clear();
  // Fresh tables: texts load again in the current language.
  MakeSystemStateTable(m_systemStates);
  MakeModuleAlarmTable(m_moduleAlarms);
  m_list->setHeaderLabels({QText(IDS_COLUMN_CONF), QText(IDS_COLUMN_TIME_STAMP), QText(IDS_COLUMN_STATUS)});
  m_list->header()->resizeSection(0, kConfWidth);
  m_list->header()->resizeSection(1, kTimeWidth);
  m_list->header()->resizeSection(2, kStatusWidth);
  // The new lines stand in their listing order, so no column is sorted.
  m_sortColumn = -1;
  m_sortAscending = true;
  m_list->header()->setSortIndicator(-1, Qt::AscendingOrder);

  int widest = 0;
  if (sets && !sets->empty()) {
    const bool perString = ReadEnumPerString();
    for (size_t i = 0; i < sets->size(); ++i)
      if ((*sets)[i]) AddEntries(*(*sets)[i], uint32_t(i + 1), perString, widest);
  }
  if (widest > 0) m_list->header()->resizeSection(2, widest + kStatusMargin);
  m_list->setUpdatesEnabled(true);
}

void CStatus::AddLine(uint32_t config, int64_t time, const QString& timeStamp, const std::string& status, int& at,
                      int& widest) {
  QString text = QString::fromStdString(status);
  if (text.size() > kMaxStatusLength) text = text.left(kMaxStatusLength) + "...";
  const int index = int(m_entries.size());
  m_entries.push_back(Entry{config, time, timeStamp, text});
  auto* item = new StatusItem(this, {QString::number(config), timeStamp, text});
  item->setData(0, Qt::UserRole, index);
  // Each line goes before the one added last for this configuration: its newest line stands first.
  m_list->insertTopLevelItem(at, item);
  widest = std::max(widest, QFontMetrics(m_list->font()).horizontalAdvance(text));
}

void CStatus::AddEntries(const CDolvData& set, uint32_t config, bool perString, int& widest) {
  const CDolvHeader& header = set.Header();
  const int m = ModulesPerString(header.strings, header.modules);
  if (m == 0 && !set.Samples().empty())
    XDbgWarning("Status: configuration %u has %u strings of %u modules; module alarms are not named\n",
                unsigned(config), unsigned(header.strings), unsigned(header.modules));
  const AlarmNumbering numbering{m, perString};
  const std::string format = Text(IDS_TIME_FORMAT);
  // Each configuration starts afresh: its first states and alarms are always listed.
  for (StateText& e : m_moduleAlarms) e.workText.clear();

  int at = m_list->topLevelItemCount();
  int64_t prevDay = LocalDay(0);
  uint32_t lastState = 0;
  ModuleAlarmLists lists;
  for (const CDolvRecord& row : set.Samples()) {
    const int64_t day = LocalDay(row.time);
    const bool sameDay = day == prevDay;
    QString stamp;
    auto timeStamp = [&]() -> const QString& {
      if (stamp.isEmpty()) stamp = QString::fromStdString(FormatLocalTime(row.time, format));
      return stamp;
    };

    const uint32_t w = row.flags & kStateBits;
    // lastState is the state word of the row before, so these are the states that ended with this row: each end
    // is listed, also while other states go on (a discharge that ends while charging starts), so the list
    // tells how long each state lasted. States that end together share one line.
    if (const uint32_t ended = lastState & ~w) {
      std::string text = WalkStateTable(m_systemStates, kSystemStateCount, ended);
      if (!text.empty()) {
        text.resize(text.size() - 2);
        AddLine(config, row.time, timeStamp(), FormatString(IDS_STATUS_ENDED, text), at, widest);
      }
    }
    if (w == 0) {
      // A state that comes back after this is listed again, also on the same day.
      lastState = 0;
    } else if (!(w == lastState && sameDay)) {
      std::string text = WalkStateTable(m_systemStates, kSystemStateCount, w);
      lastState = w;
      // Only bits without a name: the row is left out whole.
      if (text.empty()) continue;
      text.resize(text.size() - 2);  // the walk's final ", "
      AddLine(config, row.time, timeStamp(), text, at, widest);
    }

    // Values beyond the configuration's module count (a damaged file) are not named.
    const size_t count = std::min(row.values.size(), size_t(header.modules));
    const bool anyAlarm = BuildModuleAlarmLists(row.values.data(), count, numbering, lists) != 0;
    for (StateText& e : m_moduleAlarms) {
      const int bit = std::countr_zero(e.mask);
      if (bit >= kModuleAlarmBits) continue;
      if (!anyAlarm || lists[size_t(bit)].empty()) {
        // An alarm listed before has cleared.
        if (!e.workText.empty()) {
          AddLine(config, row.time, timeStamp(), FormatString(IDS_STATUS_ENDED, e.workText), at, widest);
          e.workText.clear();
        }
        continue;
      }
      if (e.text.empty()) e.text = Text(e.stringId);
      std::string text = ModuleAlarmText(e.text, lists[size_t(bit)]);
      if (sameDay && text == e.workText) continue;
      AddLine(config, row.time, timeStamp(), text, at, widest);
      e.workText = std::move(text);
    }
    prevDay = day;
  }
}

int CStatus::CompareEntries(int a, int b, int column) const {
  const int n = int(m_entries.size());
  if (a < 0 || b < 0 || a >= n || b >= n) return 0;
  const Entry& x = m_entries[size_t(a)];
  const Entry& y = m_entries[size_t(b)];
  switch (column) {
    case 0: return x.config < y.config ? -1 : x.config > y.config ? 1 : 0;
    case 1: return x.time < y.time ? -1 : x.time > y.time ? 1 : 0;
    case 2: return x.status.compare(y.status, Qt::CaseInsensitive);
    default: return 0;
  }
}

void CStatus::OnColumnClick(int column) {
  if (column < 0 || column > 2) return;
  m_sortAscending = column == m_sortColumn ? !m_sortAscending : true;
  m_sortColumn = column;
  const Qt::SortOrder order = m_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder;
  m_list->header()->setSortIndicator(column, order);
  m_list->sortItems(column, order);
}

void RegisterStatusView() {
  RegisterViewFactory(CStatus::kWindowId, [](QWidget* parent) { return new CStatus(parent); });
}

}  // namespace dolv
