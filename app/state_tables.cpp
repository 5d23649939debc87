// Module alarm and system state tables.
#include "app/state_tables.h"

#include "app/string_table.h"

namespace dolv {
namespace {

// Pairs single status bits with string ids and turns a status word into a readable list. The two
// Make functions copy the constant rows into a table the caller owns, with the texts still empty.
// WalkStateTable then tests a status against that table and fills in texts as they are needed, so
// it writes to the table it walks.
constexpr uint32_t kModuleRows[kModuleAlarmCount][2] = {
    {1, IDS_ALARM_MODULE_GENERAL}, {2, IDS_ALARM_COMM_LOST},     {4, IDS_ALARM_VOLT_HIGH},
    {8, IDS_ALARM_VOLT_LOW},       {16, IDS_ALARM_TEMP_HIGH},    {32, IDS_ALARM_TEMP_LOW},
    {64, IDS_ALARM_RESIST_HIGH},   {128, IDS_ALARM_RESIST_LOW},  {256, IDS_ALARM_EQUALISING},
    {512, IDS_WARN_VOLT_HIGH},     {1024, IDS_WARN_VOLT_LOW},    {2048, IDS_WARN_TEMP_HIGH},
    {4096, IDS_WARN_TEMP_LOW},     {8192, IDS_WARN_RESIST_HIGH}, {16384, IDS_WARN_RESIST_LOW},
};

// Row order matters: a walk limited to the first eight rows ends at IDS_STATE_BREAKER_OPEN, so a
// row inserted above that changes what such a walk reports.
constexpr uint32_t kSystemRows[kSystemStateCount][2] = {
    {8, IDS_STATE_DISCHARGING},
    {16, IDS_STATE_CHARGING},
    {32, IDS_STATE_DISCHARGE_STOPPED},
    {64, IDS_STATE_FLOAT_CHARGING},
    {256, IDS_STATE_SYSTEM_FAILURE},
    {65536, IDS_STATE_SYSTEM_GENERAL_ALARM},
    {131072, IDS_STATE_VOLT_DIFF_HIGH},
    {262144, IDS_STATE_BREAKER_OPEN},
    {524288, IDS_STATE_THERMAL_RUNAWAY},
    {1048576, IDS_STATE_SENSOR_LOST},
    {2097152, IDS_STATE_STRING_VOLT_HIGH},
    {4194304, IDS_STATE_STRING_VOLT_LOW},
    {33554432, IDS_STATE_STRING_CURRENT_HIGH},
    {67108864, IDS_STATE_STRING_CURRENT_LOW},
};

}  // namespace

void MakeModuleAlarmTable(StateText (&table)[kModuleAlarmCount]) {
  for (int i = 0; i < kModuleAlarmCount; ++i) table[i] = StateText{kModuleRows[i][0], kModuleRows[i][1], {}, {}};
}

void MakeSystemStateTable(StateText (&table)[kSystemStateCount]) {
  for (int i = 0; i < kSystemStateCount; ++i) table[i] = StateText{kSystemRows[i][0], kSystemRows[i][1], {}, {}};
}

std::string WalkStateTable(StateText* table, int count, uint32_t status) {
  std::string out;
  if (!table) return out;
  for (int i = 0; i < count; ++i) {
    StateText& e = table[i];
    // Bits without a row are passed over silently. A module status of 5 (1 + 4) yields the general
    // alarm and the high voltage texts, each followed by ", ", the last one too.
    if (!(status & e.mask)) continue;
    // The text is kept in the caller's table, so a later change of language does not reach entries
    // already loaded.
    if (e.text.empty()) e.text = LoadString(e.stringId);
    out += e.text;
    out += ", ";
  }
  return out;
}

}  // namespace dolv
