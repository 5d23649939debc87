// The battery-model database: where it lives, and the state of charge looked up in its charge curves.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "lib/dolvapi/src/dolvConfig.h"
#include "lib/dolvapi/src/dolvImpedance.h"
#include "lib/dolvapi/src/dolvTesting.h"
#include "lib/dolvapi/src/dolvUtil.h"

namespace {
constexpr char kDefaultPath[] = "/etc/vududiv/DOLV_Battery.db";
std::mutex g_pathLock;
std::string g_path = kDefaultPath;

// Percent steps 0..100 of one curve.
constexpr int kMaxRows = 101;

// The charge curve of a battery family; empty for a family the database does not describe.
const char* curveName(const userCONFIG* b) {
  const std::string type(b->batteryType, strnlen(b->batteryType, sizeof b->batteryType));
  if (type == "All Lead Acid based") {
    switch (b->moduleVolt) {
      case 1: return "Lead Acid 2V";
      case 2: return "Lead Acid 4V";
      case 3: return "Lead Acid 6V";
      case 5: return "Lead Acid 16V";
      default: return "Lead Acid 12V";
    }
  }
  if (type == "All NiCd based") return b->jars == 2 ? "NiCd 2.4" : "NiCd 1.2";
  if (type == "All LFP based") return "LPF 3.3";
  return "";
}
}  // namespace

void dolvSetBatteryDbPath(const char* path) {
  std::lock_guard<std::mutex> lock(g_pathLock);
  g_path = path ? path : kDefaultPath;
}

const char* dolvBatteryDbPath() {
  std::lock_guard<std::mutex> lock(g_pathLock);
  return g_path.c_str();
}

int moduleStateOfCharge(const userCONFIG* battery, const moduleRECORD* m, sqlite3* db, int metric) {
  if (!battery || !m || !db) return -1;
  const char* name = curveName(battery);
  // Without a voltage every curve point would lie below it: no reading is no state of charge, not 100 %.
  const double volt = m->values.volt;
  if (!*name || volt == DOLV_UNSET_REAL) return -1;
  double t = m->values.temp;
  if (!metric && t != DOLV_UNSET_REAL) t = utilRoundTo((t - 32) * 0.5555555555555556, 1);

  // Bound parameters: no number is formatted into the text, so a decimal comma cannot break it.
  static const char kQuery[] =
      "SELECT voltage FROM DOLV_BATTERY_CHARGE_LEVEL_VIEW WHERE name = ?1 AND curve_type = ?2 "
      "AND min <= ?3 AND max > ?3 ORDER BY voltage ASC";
  sqlite3_stmt* stmt = nullptr;
  double voltages[kMaxRows];
  int rows = 0;
  int rc = sqlite3_prepare_v2(db, kQuery, -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(stmt, 1, name, -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, "charge", -1, SQLITE_STATIC);
    sqlite3_bind_double(stmt, 3, t);
    while (rows < kMaxRows && (rc = sqlite3_step(stmt)) == SQLITE_ROW) voltages[rows++] = sqlite3_column_double(stmt, 0);
    if (rc == SQLITE_ROW) rc = SQLITE_DONE;  // a longer curve is read as far as 100 %
  }
  if (rc != SQLITE_DONE) {
    std::printf("error: %s", sqlite3_errmsg(db));
    std::fflush(stdout);
    sqlite3_finalize(stmt);
    return -1;
  }
  sqlite3_finalize(stmt);
  if (rows == 0) return -1;
  int percent = 0;
  for (int i = 0; i < rows; ++i)
    if (voltages[i] < volt) percent = i;
  return percent;
}
