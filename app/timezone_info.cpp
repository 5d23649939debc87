// The time-zone list: the frozen Windows zone table, with offsets from the system's zone database.
#include "app/timezone_info.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/timezone_table.h"
#include "support/clock.h"

namespace dolv {

void CTimeZoneInfoManager::LoadTimeZones() {
  entries_.clear();
  // The daylight saving of this year, on the library's settable clock.
  const int year = QDateTime::fromSecsSinceEpoch(qstd::ClockNow(), QTimeZone::utc()).date().year();
  const QDateTime january(QDate(year, 1, 1), QTime(0, 0), QTimeZone::utc());
  const QDateTime july(QDate(year, 7, 1), QTime(0, 0), QTimeZone::utc());
  for (int i = 0; i < kTimeZoneRowCount; ++i) {
    const TimeZoneRow& row = kTimeZoneRows[i];
    auto e = std::make_unique<CRegTimeZoneInfo>();
    e->keyName = row.key;
    e->display = row.display;
    e->standardName = row.stdName;
    e->daylightName = row.dltName;
    e->ianaId = row.iana;
    e->bias = row.bias;
    const QTimeZone zone(QByteArray(row.iana));
    if (zone.isValid() && zone.hasDaylightTime()) {
      const int saving = std::max(zone.daylightTimeOffset(january), zone.daylightTimeOffset(july));
      e->daylightBias = -saving / 60;
    }
    entries_.push_back(std::move(e));
  }
}

namespace {

// The zone database file of an id with every link resolved; empty when there is none.
std::filesystem::path ZoneFile(const std::string& ianaId) {
  if (ianaId.empty() || ianaId.find("..") != std::string::npos) return {};
  const char* dir = std::getenv("TZDIR");
  const std::filesystem::path root = dir && *dir ? dir : "/usr/share/zoneinfo";
  std::error_code ec;
  std::filesystem::path p = std::filesystem::canonical(root / ianaId, ec);
  if (ec || !std::filesystem::is_regular_file(p, ec)) return {};
  return p;
}

}  // namespace

std::string WindowsZoneOfIana(const std::string& ianaId) {
  const QByteArray id = QByteArray::fromStdString(ianaId);
  QByteArray w = QTimeZone::ianaIdToWindowsId(id);
  if (w.isEmpty()) w = QTimeZone::ianaIdToWindowsId("Etc/" + id);
  if (!w.isEmpty()) return w.toStdString();
  // Renamed zones ("Asia/Kolkata" for CLDR's "Asia/Calcutta"): the same zone file as a table entry's zone or
  // one of its Windows zone's other ids.
  const std::filesystem::path file = ZoneFile(ianaId);
  if (file.empty()) return {};
  for (int i = 0; i < kTimeZoneRowCount; ++i) {
    const TimeZoneRow& row = kTimeZoneRows[i];
    if (ZoneFile(row.iana) == file) return row.key;
    for (const QByteArray& alias : QTimeZone::windowsIdToIanaIds(row.key))
      if (ZoneFile(alias.toStdString()) == file) return row.key;
  }
  return {};
}

int CTimeZoneInfoManager::FindByKeyName(const std::string& keyName) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i]->keyName == keyName) return static_cast<int>(i);
  return -1;
}

int CTimeZoneInfoManager::FindCurrentTimeZone() const {
  const std::string windows = WindowsZoneOfIana(QTimeZone::systemTimeZoneId().toStdString());
  if (windows.empty()) return 0;
  const int index = FindByKeyName(windows);
  return index < 0 ? 0 : index;
}

const CRegTimeZoneInfo* CTimeZoneInfoManager::GetAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return entries_[static_cast<size_t>(index)].get();
}

int32_t CTimeZoneInfoManager::UtcOffsetAt(int index, int64_t utcSeconds) const {
  const CRegTimeZoneInfo* e = GetAt(index);
  if (!e) return 0;
  const QTimeZone zone(QByteArray::fromStdString(e->ianaId));
  if (!zone.isValid()) return -e->bias * 60;
  return zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(utcSeconds, QTimeZone::utc()));
}

}  // namespace dolv
