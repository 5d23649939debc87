// "dolv.ini" sections [Logger], [Recorder], [Debug], [View], [Info], [Locale], [QP_R_AUX] and [ThermalRunaway].
#include <string>

#include "lib/dolvapi/src/dolvConfigFile.h"
#include "lib/dolvapi/src/dolvConfigFileImpl.h"
#include "lib/dolvapi/src/dolvConfigImpl.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvConvert.h"
#include "lib/dolvapi/src/dolvTrace.h"

namespace {
// Moves option records between memory and their sections of the ini file, one reader and one
// writer per section. A reader checks its pointers, opens the file, fills the record with defaults
// and only then overlays the keys it finds, so a missing key keeps its default and a failed open
// leaves the record untouched. Numbers are clamped or reduced to 0 and 1 on the way in. A writer
// sets or removes keys through one DolvIniWriter and returns the result of dolvIniFinish, which
// must therefore come last. The [Recorder] writer is the exception and touches no file.
int noDefaults(const char* reader) {
  dolvTrace("ERR: %s: Failed to get default config\n", reader);
  // The 0 is the readers' failure result, so a reader can trace and leave in a single return
  // statement.
  return 0;
}

// N is deduced from the array itself, so the field has to be a real char array and not a pointer.
// If the key is not found the field keeps the default it already holds.
template <size_t N>
void readText(const DolvIniReader& in, const char* key, char (&field)[N], size_t maxChars) {
  std::string text;
  // The size passed on counts the terminator and is capped at the array: a maxChars of 63 gives 64
  // for a 64-byte field, but 32 for a 32-byte one.
  if (in.text(key, &text)) dolvCopyFileText(field, maxChars + 1 <= N ? maxChars + 1 : N, text.c_str());
}

// Relay/aux keys: the word, the device number and the channel number, both from 1.
std::string auxKey(const char* word, unsigned device, unsigned channel) {
  // Device 2, channel 3 of "InputName" gives "InputName_2_3". Reader and writer both build their
  // keys here, so a change of the pattern keeps them in step but orphans the keys in existing
  // files.
  return std::string(word) + "_" + std::to_string(device) + "_" + std::to_string(channel);
}

// Shares nSysCfgFlags with the option bits that dolvConfigFileSystem.cpp defines, so the value
// must stay distinct from those. The [System] reader and writer have no key for it; it follows
// from NumConfigured in readAUXConfig.
constexpr uint16_t SYS_RELAY_AUX = 0x10;
}  // namespace

// ---- [Logger] ----

int readLoggerConfig(DOLVContext* ctx, loggerCONFIG* rec, PROFILE* profile, const char* path) {
  if (!ctx || !rec) return noDefaults("readLoggerConfig");
  DolvIniFile file(profile, path, PROFILE_READ);
  // Leaving before the defaults are set means the caller's record is still intact when the file
  // cannot be opened.
  if (!file.get()) return 0;
  defaultLoggerConfig(rec);  // keeps the caller's discharge log rate
  DolvIniReader in(file.get(), "Logger");
  int64_t v;
  // Only 1 switches logging on; 0, 2 and -1 all store 0.
  if (in.integer("Logger", &v)) rec->logger = v == 1 ? 1 : 0;
  // The lower bound keeps a 0 or negative rate out of the record: "LogRate=0" is stored as 1.
  if (in.integer("LogRate", &v)) rec->logRate = dolvClampInt(v, 1, INT32_MAX);
  if (in.integer("LogRateMin", &v)) rec->logRateMin = dolvClampInt(v, 1, INT32_MAX);
  // The discharge rate has its own floor, so 60 becomes 900.
  if (in.integer("LogRateDischarge", &v)) rec->logRateDischarge = dolvClampInt(v, 900, INT32_MAX);
  readText(in, "WorkingDir", rec->szWorkingPath, 260);
  readText(in, "ArchiveDir", rec->szArchivePath, 260);
  // A negative size selects the default rather than 0, while an oversized one saturates: -1 gives
  // 5000000 and 5000000000 gives 4294967295. The test for a negative has to come before the clamp,
  // which would turn it into 0.
  if (in.integer("FileMax", &v)) rec->cbMaxFileSize = v < 0 ? 5000000u : static_cast<uint32_t>(dolvClampInt(v, 0, UINT32_MAX));
  if (in.integer("ArchiveMax", &v))
    rec->cbMaxFolderSize = v < 0 ? 30000000u : static_cast<uint32_t>(dolvClampInt(v, 0, UINT32_MAX));
  // The field has 16 bits, so 70000 is held at 65535 instead of wrapping to 4464.
  if (in.integer("RotateMax", &v)) rec->nMaxRotationFiles = v < 0 ? 730 : static_cast<uint16_t>(dolvClampInt(v, 0, 0xFFFF));
  return 1;
}

// Covers the rates, sizes and rotation count only. The Logger switch, the discharge rate and the
// two directories are read from the section but not written here.
int writeLoggerConfig(const loggerCONFIG* rec, PROFILE* profile, const char* path) {
  if (!rec) return 0;
  DolvIniFile file(profile, path, PROFILE_WRITE);
  DolvIniWriter out(file.get(), "Logger");
  // A value equal to the default removes the key instead of storing it, so the reader falls back
  // to defaultLoggerConfig for it. The numbers passed below must agree with those defaults, or a
  // removed key would read back as another value.
  auto intOrDefault = [&](const char* key, int64_t v, int64_t dflt) {
    if (v == dflt) out.remove(key);
    else out.integer(key, v);
  };
  intOrDefault("LogRate", rec->logRate, 1200);
  intOrDefault("LogRateMin", rec->logRateMin, 1);
  // Sizes are written unsigned: the unset 4294967295 ("no limit") would read back as the default if written
  // as the negative 32-bit number.
  intOrDefault("FileMax", rec->cbMaxFileSize, 5000000);
  intOrDefault("ArchiveMax", rec->cbMaxFolderSize, 30000000);
  // The same 730 stands in for a negative RotateMax in readLoggerConfig; change both together.
  intOrDefault("RotateMax", rec->nMaxRotationFiles, 730);
  return dolvIniFinish(file, out);
}

// ---- [Recorder] ----

int readRecordConfig(DOLVContext* ctx, recordCONFIG* rec, PROFILE* profile, const char* path) {
  if (!ctx || !rec) return noDefaults("readRecordConfig");
  DolvIniFile file(profile, path, PROFILE_READ);
  if (!file.get()) return 0;
  defaultRecordConfig(rec);
  DolvIniReader in(file.get(), "Recorder");
  int64_t v;
  // As with the Logger switch, a value other than 1 counts as off.
  if (in.integer("Recorder", &v)) rec->record = v == 1 ? 1 : 0;
  readText(in, "WorkingDir", rec->szWorkingPath, 260);
  readText(in, "ArchiveDir", rec->szArchivePath, 260);
  return 1;
}

// Reports success without opening the file, so a caller that stops on 0 can go on to the next
// section. Changes to a recordCONFIG are not stored by this call.
int writeRecordConfig(const recordCONFIG*, PROFILE*, const char*) { return 1; }

// ---- [Debug] ----

int readDebugConfig(DOLVContext* ctx, debugCONFIG* rec, PROFILE* profile, const char* path) {
  if (!ctx || !rec) return noDefaults("readDebugConfig");
  DolvIniFile file(profile, path, PROFILE_READ);
  if (!file.get()) return 0;
  defaultDebugConfig(rec);
  DolvIniReader in(file.get(), "Debug");
  int64_t v;
  double r;
  // Changes one bit of busTrace and leaves its neighbours alone: 1 sets the bit, another number
  // clears it, and an absent key keeps the default. The cast is needed because the operators work
  // in int.
  auto traceBit = [&](const char* key, uint16_t bit) {
    if (in.integer(key, &v)) rec->busTrace = static_cast<uint16_t>(v == 1 ? (rec->busTrace | bit) : (rec->busTrace & ~bit));
  };
  if (in.integer("Debug", &v)) rec->debug = v == 1 ? 1 : 0;
  if (in.integer("ImpcBoostMode", &v)) rec->impcBoost = static_cast<uint8_t>(dolvClampInt(v, 0, 6));
  if (in.integer("ImpcBootRate", &v)) rec->tImpcBootRate = dolvClampInt(v, 30, INT32_MAX);
  if (in.integer("ComPort", &v)) rec->comPort = static_cast<uint8_t>(dolvClampInt(v, 1, 255));
  // Clamped rather than compared with 1, so 5 gives 1 here, whereas the switches around it would
  // take 5 as off.
  if (in.integer("StateProc", &v)) rec->stateProc = static_cast<uint16_t>(dolvClampInt(v, 0, 1));
  if (in.integer("StartupFromNumModules", &v)) rec->startupMods = v == 1 ? 1 : 0;
  if (in.integer("VerboseTraceOutput", &v)) rec->verboseOutput = v == 1 ? 1 : 0;
  if (in.integer("IgnoreCompatErrs", &v)) rec->ignoreCompat = v == 1 ? 1 : 0;
  // The reference numbers and the average count are bytes in the record; 300 is held at 255
  // instead of wrapping to 44.
  if (in.integer("BypassVoltPcRef", &v)) rec->nBypVoltPcRef = static_cast<uint8_t>(dolvClampInt(v, 0, 255));
  if (in.integer("BypassVoltDynPcRef", &v)) rec->nBypVoltPcRefDyn = static_cast<uint8_t>(dolvClampInt(v, 0, 255));
  // Taken as it stands, with no range applied.
  if (in.real("BypassVoltOffset", &r)) rec->fBypVoltOffset = r;
  if (in.integer("BypassAvgCount", &v)) rec->nBypAvgCount = static_cast<uint8_t>(dolvClampInt(v, 0, 255));
  traceBit("TraceWrongResponses", DOLV_TRACE_WRONG_RESP);
  traceBit("TraceMissingResponses", DOLV_TRACE_MISSING_RESP);
  traceBit("TraceFlashWriteCommands", DOLV_TRACE_FLASH_WRITE);
  if (in.integer("QueryBusErrorCounters", &v)) rec->busErrorCounters = v == 1 ? 1 : 0;
  return 1;
}

// Stores the three trace bits and the bus error counter switch. The other [Debug] keys that
// readDebugConfig knows are not written.
int writeDebugConfig(const debugCONFIG* rec, PROFILE* profile, const char* path) {
  if (!rec) return 0;
  DolvIniFile file(profile, path, PROFILE_WRITE);
  DolvIniWriter out(file.get(), "Debug");
  // The mask test yields the bit's own value, so it is reduced to the 1 that traceBit requires for
  // "on".
  out.integer("TraceWrongResponses", (rec->busTrace & DOLV_TRACE_WRONG_RESP) ? 1 : 0);
  out.integer("TraceMissingResponses", (rec->busTrace & DOLV_TRACE_MISSING_RESP) ? 1 : 0);
  out.integer("TraceFlashWriteCommands", (rec->busTrace & DOLV_TRACE_FLASH_WRITE) ? 1 : 0);
  out.integer("QueryBusErrorCounters", rec->busErrorCounters ? 1 : 0);
  return dolvIniFinish(file, out);
}

// ---- [View] ----

int readViewConfig(DOLVContext* ctx, viewCONFIG* rec, PROFILE* profile, const char* path) {
  if (!ctx || !rec) return noDefaults("readViewConfig");
  DolvIniFile file(profile, path, PROFILE_READ);
  if (!file.get()) return 0;
  defaultViewConfig(rec);
  // The reader object below is a temporary that lives to the end of the condition, long enough to
  // fill this variable.
  int64_t v;
  // The byte is a switch: a number that does not fit it still means "on".
  if (DolvIniReader(file.get(), "View").integer("EnumerateModulesPerString", &v))
    rec->enumPerString = static_cast<uint8_t>(v >= 0 && v <= 255 ? v : 1);
  return 1;
}

int writeViewConfig(const viewCONFIG* rec, PROFILE* profile, const char* path) {
  if (!rec) return 0;
  DolvIniFile file(profile, path, PROFILE_WRITE);
  DolvIniWriter out(file.get(), "View");
  // Writes the byte itself and not 0 or 1, so a value such as 7 comes back from readViewConfig as
  // 7.
  out.integer("EnumerateModulesPerString", rec->enumPerString);
  return dolvIniFinish(file, out);
}

// ---- [Info] ----

int readInfoConfig(DOLVContext* ctx, infoCONFIG* rec, PROFILE* profile, const char* path) {
  // Returns 0 without a trace line, unlike the readers that go through noDefaults.
  if (!ctx || !rec) return 0;
  DolvIniFile file(profile, path, PROFILE_READ);
  if (!file.get()) return 0;
  defaultInfoConfig(rec);
  DolvIniReader in(file.get(), "Info");
  // The six texts are limited to 63 characters each, or to less where the field is smaller.
  readText(in, "BatteryManufacturer", rec->manufacturer, 63);
  readText(in, "BatteryType", rec->batteryType, 63);
  readText(in, "BatteryLocation", rec->location, 63);
  readText(in, "ContactPerson", rec->contactPerson, 63);
  readText(in, "BatteryInstallationDate", rec->installDate, 63);
  readText(in, "BatteryPhone", rec->phone, 63);
  return 1;
}

int writeInfoConfig(const infoCONFIG* rec, PROFILE* profile, const char* path) {
  if (!rec) return 0;
  DolvIniFile file(profile, path, PROFILE_WRITE);
  DolvIniWriter out(file.get(), "Info");
  // An empty field removes its key, and the next read then takes the default text for it.
  out.text("BatteryManufacturer", dolvFieldText(rec->manufacturer));
  out.text("BatteryType", dolvFieldText(rec->batteryType));
  out.text("BatteryLocation", dolvFieldText(rec->location));
  out.text("ContactPerson", dolvFieldText(rec->contactPerson));
  out.text("BatteryInstallationDate", dolvFieldText(rec->installDate));
  out.text("BatteryPhone", dolvFieldText(rec->phone));
  return dolvIniFinish(file, out);
}

// ---- [Locale] ----

int readLocaleConfig(DOLVContext* ctx, localeCONFIG* rec, PROFILE* profile, const char* path) {
  if (!ctx || !rec) return 0;
  DolvIniFile file(profile, path, PROFILE_READ);
  if (!file.get()) return 0;
  defaultLocaleConfig(rec);
  int64_t v;
  // Only 1 selects metric; other numbers store 0.
  if (DolvIniReader(file.get(), "Locale").integer("UseMetricSystem", &v)) rec->metricSystem = v == 1 ? 1 : 0;
  return 1;
}

int writeLocaleConfig(const localeCONFIG* rec, PROFILE* profile, const char* path) {
  if (!rec) return 0;
  DolvIniFile file(profile, path, PROFILE_WRITE);
  DolvIniWriter out(file.get(), "Locale");
  out.integer("UseMetricSystem", rec->metricSystem);
  return dolvIniFinish(file, out);
}

// ---- [QP_R_AUX] ----

int readAUXConfig(DOLVContext* ctx, QP_R_AUX* rec, systemCONFIG* sys, PROFILE* profile, const char* path) {
  if (!ctx || !rec) return 0;
  DolvIniFile file(profile, path, PROFILE_READ);
  if (!file.get()) return 0;
  *rec = QP_R_AUX{};
  DolvIniReader in(file.get(), "QP_R_AUX");
  int64_t v;
  // The count is limited to the devices the record can hold, so it can bound a loop over the
  // array.
  if (in.integer("NumConfigured", &v)) rec->count = static_cast<uint16_t>(dolvClampInt(v, 0, DOLV_RELAYAUX_DEVICES));
  // The system record is optional. When given, its relay bit is set or cleared to match the count,
  // also when the key is absent and the count is 0.
  if (sys) {
    sys->nSysCfgFlags = static_cast<uint16_t>(rec->count ? (sys->nSysCfgFlags | SYS_RELAY_AUX)
                                                         : (sys->nSysCfgFlags & ~SYS_RELAY_AUX));
  }
  // Runs over the whole array and not just the configured count, so names stored for devices
  // beyond it are still loaded.
  for (unsigned d = 1; d <= DOLV_RELAYAUX_DEVICES; ++d) {
    relayAuxDEVICE& dev = rec->devices[d - 1];
    for (unsigned c = 1; c <= 4; ++c) {
      // The key string is a temporary, valid until the end of the full expression, so its pointer
      // must not be kept for a later statement.
      readText(in, auxKey("InputName", d, c).c_str(), dev.inputs[c - 1].name, 63);
      // Here any non-zero number means yes, unlike the switches that ask for exactly 1.
      if (in.integer(auxKey("InputIsNCContact", d, c).c_str(), &v)) dev.inputs[c - 1].ncContact = v ? 1 : 0;
      readText(in, auxKey("OutputName", d, c).c_str(), dev.outputs[c - 1].name, 63);
      if (in.integer(auxKey("OutputIsNCContact", d, c).c_str(), &v)) dev.outputs[c - 1].ncContact = v ? 1 : 0;
    }
  }
  return 1;
}

int writeAUXConfig(const QP_R_AUX* rec, PROFILE* profile, const char* path) {
  if (!rec) return 0;
  DolvIniFile file(profile, path, PROFILE_WRITE);
  DolvIniWriter out(file.get(), "QP_R_AUX");
  out.integer("NumConfigured", rec->count);
  // Empty names are no keys in the file (an empty value removes the key).
  for (unsigned d = 1; d <= DOLV_RELAYAUX_DEVICES; ++d) {
    // File numbers start at 1 and array indexes at 0, hence the subtraction here and for the
    // channels.
    const relayAuxDEVICE& dev = rec->devices[d - 1];
    for (unsigned c = 1; c <= 4; ++c) {
      // Devices beyond the configured count are written too, so lowering the count does not lose
      // their names.
      out.text(auxKey("InputName", d, c).c_str(), dolvFieldText(dev.inputs[c - 1].name));
      out.integer(auxKey("InputIsNCContact", d, c).c_str(), dev.inputs[c - 1].ncContact ? 1 : 0);
      out.text(auxKey("OutputName", d, c).c_str(), dolvFieldText(dev.outputs[c - 1].name));
      out.integer(auxKey("OutputIsNCContact", d, c).c_str(), dev.outputs[c - 1].ncContact ? 1 : 0);
    }
  }
  return dolvIniFinish(file, out);
}

// ---- [ThermalRunaway] ----

int readTRSConfig(DOLVContext* ctx, ThermalRunawaySettings* rec, PROFILE* profile, const char* path) {
  if (!ctx || !rec) return 0;
  DolvIniFile file(profile, path, PROFILE_READ);
  if (!file.get()) return 0;
  defaultTRSConfig(rec);
  DolvIniReader in(file.get(), "ThermalRunaway");
  double r;
  int64_t v;
  const bool metric = dolvContextMetric(ctx) != 0;
  // Both ranges cover the same span of temperature difference: 2 degrees Celsius are 2 * 9 / 5 =
  // 3.6 Fahrenheit degrees, and 100 are 180.
  if (in.real("TempDiff", &r)) rec->TempDiff = metric ? dolvClampReal(r, 2, 100) : dolvClampReal(r, 3.6, 180);
  // Negative currents and minutes become 0; there is no upper bound for either.
  if (in.real("Current", &r)) rec->Current = r < 0 ? 0 : r;
  if (in.real("Minutes", &r)) rec->Minutes = r < 0 ? 0 : r;
  if (in.integer("BatteryBreakerConfig", &v)) rec->BattBreak = static_cast<uint32_t>(dolvClampInt(v, 0, 2));
  return 1;
}

// Takes the unit as a parameter because a writer gets no context to ask. Non-zero means the record
// is already in Celsius.
int writeTRSConfig(const ThermalRunawaySettings* rec, int metric, PROFILE* profile, const char* path) {
  if (!rec) return 0;
  DolvIniFile file(profile, path, PROFILE_WRITE);
  DolvIniWriter out(file.get(), "ThermalRunaway");
  // Works on a copy, since the caller's record keeps its own unit.
  double diff = rec->TempDiff;
  // A difference: scaled, not shifted, into Celsius.
  if (!metric && diff != DOLV_UNSET_REAL) diff = roundTenth(diff * 5.0 / 9.0);
  // For a Fahrenheit record a difference of 18 is written as 10.000, and 10 as 5.600 after
  // rounding. An unset value skips the scaling, which would turn the marker into an ordinary
  // number.
  out.fixed("TempDiff", diff, 3);
  out.fixed("Current", rec->Current, 3);
  out.fixed("Minutes", rec->Minutes, 3);
  out.integer("BatteryBreakerConfig", rec->BattBreak);
  return dolvIniFinish(file, out);
}
