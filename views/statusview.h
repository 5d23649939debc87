// The status view: the system states and module alarms recorded in the log sets of the open device, one line
// per change, with configuration number, time stamp and text; sorted by a click on a column header.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include "app/state_tables.h"
#include "app/view_base.h"

class QTreeWidget;

namespace dolv {

class CStatus : public CDOLVViewBase {
  Q_OBJECT
 public:
  static constexpr int kWindowId = 160;
  // Status texts longer than this are cut and end in "...".
  static constexpr int kMaxStatusLength = 250;

  // One list line; the line's item data is the index of its record.
  struct Entry {
    uint32_t config = 0;  // 1-based number of the log set
    int64_t time = 0;     // the row's time, which the time column sorts by
    QString timeStamp;
    QString status;
  };

  explicit CStatus(QWidget* parent = nullptr);
  ~CStatus() override;

  // Refills the list from all log sets; the view description is not used.
  void SetDolvData(const CDolvDevice* device, CDolvDataVector* sets, CDolvSelection* selection) override;

  // A click on a column header: a new column sorts ascending, the same column again flips the order.
  void OnColumnClick(int column);
  int SortColumn() const { return m_sortColumn; }
  bool SortAscending() const { return m_sortAscending; }

  // Compares two records by a column as the sort does: negative, 0 or positive.
  int CompareEntries(int a, int b, int column) const;

  const std::vector<Entry>& Entries() const { return m_entries; }
  QTreeWidget* List() const { return m_list; }

  // Whether modules are numbered within their string; without an override, read from the device's
  // configuration at each refill.
  void SetEnumPerStringOverride(std::optional<bool> perString) { m_perStringOverride = perString; }

 private:
  bool ReadEnumPerString() const;
  void AddEntries(const CDolvData& set, uint32_t config, bool perString, int& widest);
  void AddLine(uint32_t config, int64_t time, const QString& timeStamp, const std::string& status, int& at,
               int& widest);

  std::vector<Entry> m_entries;
  int m_sortColumn = -1;
  bool m_sortAscending = true;
  std::optional<bool> m_perStringOverride;
  StateText m_systemStates[kSystemStateCount];
  StateText m_moduleAlarms[kModuleAlarmCount];
  QTreeWidget* m_list = nullptr;
};

void RegisterStatusView();

}  // namespace dolv
