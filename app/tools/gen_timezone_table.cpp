// Generator of app/timezone_table.cpp, the frozen list of Windows time zones with their IANA ids.
//
// Device rows store an index into this list, so the committed table never changes order: run this only to
// inspect what a newer Qt/CLDR would give, and append new zones by hand rather than regenerating.
// Build and run (from the source root):
//   g++ -std=c++20 -fPIC app/tools/gen_timezone_table.cpp $(pkg-config --cflags --libs Qt6Core) -o /tmp/gen_tz
//   /tmp/gen_tz > app/timezone_table.cpp
// The zone set and the Windows-to-IANA mapping are CLDR's windowsZones as compiled into Qt; the bias is the
// standard offset on 1 January 2025 from the system's zone database, in Windows form (minutes west of UTC).
#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

struct Row {
  std::string key, std, dlt, display, iana;
  int bias;
};

std::string OffsetText(int biasMinutes) {
  const int east = -biasMinutes;
  char buf[32];
  std::snprintf(buf, sizeof buf, "(UTC%c%02d:%02d)", east < 0 ? '-' : '+', std::abs(east) / 60, std::abs(east) % 60);
  return buf;
}

std::string City(const std::string& iana) {
  std::string city = iana.substr(iana.rfind('/') + 1);
  std::replace(city.begin(), city.end(), '_', ' ');
  return city;
}

const std::filesystem::path kZoneInfo = "/usr/share/zoneinfo";

// The id a link such as "Asia/Calcutta" stands for ("Asia/Kolkata"); the id itself when it is no link.
std::string Canonical(const std::string& id) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(kZoneInfo / id, ec);
  if (ec) return id;
  const std::string rel = std::filesystem::relative(real, std::filesystem::canonical(kZoneInfo, ec), ec).string();
  return ec || rel.empty() ? id : rel;
}

}  // namespace

int main() {
  std::set<QByteArray> windowsIds;
  for (const QByteArray& id : QTimeZone::availableTimeZoneIds()) {
    const QByteArray w = QTimeZone::ianaIdToWindowsId(id);
    if (!w.isEmpty()) windowsIds.insert(w);
  }
  // CLDR names some zones by their old ids ("Asia/Calcutta"), which the list of available ids leaves out;
  // every name of the zone database, links included, is asked as well.
  for (auto it = std::filesystem::recursive_directory_iterator(kZoneInfo);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(kZoneInfo).string();
    if (rel == "posix" || rel == "right") {
      it.disable_recursion_pending();
      continue;
    }
    const QByteArray w = QTimeZone::ianaIdToWindowsId(QByteArray::fromStdString(rel));
    if (!w.isEmpty()) windowsIds.insert(w);
  }
  // The fixed-offset zones are missing from some systems' lists of available ids.
  std::vector<QByteArray> fixed{"Etc/UTC"};
  for (int h = 1; h <= 14; ++h) {
    fixed.push_back("Etc/GMT+" + QByteArray::number(h));
    fixed.push_back("Etc/GMT-" + QByteArray::number(h));
  }
  for (const QByteArray& id : fixed) {
    const QByteArray w = QTimeZone::ianaIdToWindowsId(id);
    if (!w.isEmpty()) windowsIds.insert(w);
  }
  const QDateTime reference(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::utc());
  const QDateTime summerNorth(QDate(2025, 7, 1), QTime(0, 0), QTimeZone::utc());
  std::vector<Row> rows;
  for (const QByteArray& w : windowsIds) {
    Row r;
    r.key = w.toStdString();
    r.iana = Canonical(QTimeZone::windowsIdToDefaultIanaId(w).toStdString());
    const QTimeZone zone(r.iana.c_str());
    r.bias = -zone.standardTimeOffset(reference) / 60;
    // The English Windows standard name is the key name, except for the UTC zone.
    r.std = r.key == "UTC" ? "Coordinated Universal Time" : r.key;
    const bool dst = zone.hasDaylightTime() &&
                     (zone.isDaylightTime(reference) || zone.isDaylightTime(summerNorth));
    if (dst) {
      r.dlt = r.std;
      const size_t at = r.dlt.find("Standard Time");
      if (at != std::string::npos) r.dlt.replace(at, 8, "Daylight");
    }
    if (r.key == "UTC")
      r.display = "(UTC) Coordinated Universal Time";
    else if (r.iana.rfind("Etc/", 0) == 0)
      r.display = OffsetText(r.bias) + " " + r.key;
    else
      r.display = OffsetText(r.bias) + " " + City(r.iana);
    rows.push_back(r);
  }
  // Westernmost first; equal biases by standard name in byte order.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.bias != b.bias) return a.bias > b.bias;
    return std::strcmp(a.std.c_str(), b.std.c_str()) < 0;
  });
  std::printf("// The frozen time-zone list: Windows zone names in list order, each with its IANA id.\n");
  std::printf("// Generated once by app/tools/gen_timezone_table.cpp; device rows store indices into it, so entries are\n");
  std::printf("// never reordered or removed (new zones go at the end).\n");
  std::printf("#include \"app/timezone_table.h\"\n\n");
  std::printf("namespace dolv {\n\n");
  std::printf("// key name, standard name, daylight name, display name, IANA id, bias (minutes west of UTC)\n");
  std::printf("const TimeZoneRow kTimeZoneRows[] = {\n");
  for (const Row& r : rows)
    std::printf("    {\"%s\", \"%s\", \"%s\", \"%s\", \"%s\", %d},\n", r.key.c_str(), r.std.c_str(), r.dlt.c_str(),
                r.display.c_str(), r.iana.c_str(), r.bias);
  std::printf("};\n\nconst int kTimeZoneRowCount = static_cast<int>(sizeof kTimeZoneRows / sizeof kTimeZoneRows[0]);\n\n");
  std::printf("}  // namespace dolv\n");
  return 0;
}
