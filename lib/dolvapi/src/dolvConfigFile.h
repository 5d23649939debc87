// The configuration file "dolv.ini": the whole configuration read into and written from a context, section by section.
#pragma once
#include <cstdint>

#include "lib/dolvapi/src/dolvConfig.h"

struct DOLVContext;
struct PROFILE;

// Temperatures in the file are always degrees Celsius; the unit system decides what the context holds.
// Any other unit mode reads like DOLV_UNITS_FROM_FILE.
enum : int {
  DOLV_UNITS_FROM_FILE = 0,  // [Locale] UseMetricSystem decides
  DOLV_UNITS_METRIC = 1,
  DOLV_UNITS_IMPERIAL = 2,
};

// Whole file. A null or empty path means "dolv.ini" in the working folder. The reader first puts the defaults
// into the context, so the context holds them even when the file cannot be read; then every section is read and
// the whole record is put (records that fail verification keep the defaults and the result is 0).
int DOLVReadConfigFile(DOLVContext* ctx, const char* path);
int DOLVReadConfigFileEx(DOLVContext* ctx, const char* path, int unitMode);
// Writes the context's whole configuration, creating the file when missing; keys of other programs and comments
// stay. 1 only when every value was put and the file was written back whole.
int DOLVWriteConfigFile(DOLVContext* ctx, const char* path);

// [View] alone, with a handle of their own.
int readViewConfigFile(DOLVContext* ctx, viewCONFIG* out, const char* path);
int writeViewConfigFile(const viewCONFIG* rec, const char* path);

// Section readers and writers. They work on the caller's open profile; with a null profile they open the path
// themselves (read-only for readers, writable for writers) and close it again, a writer then answering the
// write-back result. Readers start from the record's defaults, so keys missing from the file keep them, and
// clamp what they read; they answer 0 for a null context or record. Writers answer 0 for a null record or when a
// value could not be put.
int readUserConfig(DOLVContext* ctx, userCONFIG* rec, PROFILE* profile, const char* path);
// The count becomes the larger of the items read and the context's module count, never above 512.
int readBaselineConfig(DOLVContext* ctx, baselineCONFIG* rec, PROFILE* profile, const char* path);
// The offset texts read are also kept as the context's own copies.
int readOffsetConfig(DOLVContext* ctx, offsetCONFIG* rec, PROFILE* profile, const char* path);
// Defaults and clamping limits follow the module type and voltage code given and the context's unit system;
// type 255 or voltage code 7 reads the values unclamped.
int readModuleConfig(DOLVContext* ctx, uint32_t moduleType, uint32_t voltCode, moduleCONFIG* rec, PROFILE* profile,
                     const char* path);
int readStringConfig(DOLVContext* ctx, stringCONFIG* rec, PROFILE* profile, const char* path);
int readSystemConfig(DOLVContext* ctx, systemCONFIG* rec, PROFILE* profile, const char* path);
int readStatusConfig(DOLVContext* ctx, statusCONFIG* rec, PROFILE* profile, const char* path);
int readLoggerConfig(DOLVContext* ctx, loggerCONFIG* rec, PROFILE* profile, const char* path);
int readRecordConfig(DOLVContext* ctx, recordCONFIG* rec, PROFILE* profile, const char* path);
int readDebugConfig(DOLVContext* ctx, debugCONFIG* rec, PROFILE* profile, const char* path);
int readViewConfig(DOLVContext* ctx, viewCONFIG* rec, PROFILE* profile, const char* path);
int readInfoConfig(DOLVContext* ctx, infoCONFIG* rec, PROFILE* profile, const char* path);
int readLocaleConfig(DOLVContext* ctx, localeCONFIG* rec, PROFILE* profile, const char* path);
// Also sets or clears the relay/aux bit 0x10 of the system record's flags (when one is given).
int readAUXConfig(DOLVContext* ctx, QP_R_AUX* rec, systemCONFIG* sys, PROFILE* profile, const char* path);
int readTRSConfig(DOLVContext* ctx, ThermalRunawaySettings* rec, PROFILE* profile, const char* path);

int writeUserConfig(const userCONFIG* rec, PROFILE* profile, const char* path);
int writeBaselineConfig(const baselineCONFIG* rec, PROFILE* profile, const char* path);
int writeOffsetConfig(const offsetCONFIG* rec, PROFILE* profile, const char* path);
// metric 0: the record's temperatures are Fahrenheit and are written as Celsius.
int writeModuleConfig(const moduleCONFIG* rec, int metric, PROFILE* profile, const char* path);
int writeStringConfig(const stringCONFIG* rec, PROFILE* profile, const char* path);
int writeSystemConfig(const systemCONFIG* rec, PROFILE* profile, const char* path);
int writeStatusConfig(const statusCONFIG* rec, PROFILE* profile, const char* path);
int writeLoggerConfig(const loggerCONFIG* rec, PROFILE* profile, const char* path);
// The recorder settings are never written; this answers 1 and touches nothing.
int writeRecordConfig(const recordCONFIG* rec, PROFILE* profile, const char* path);
int writeDebugConfig(const debugCONFIG* rec, PROFILE* profile, const char* path);
int writeViewConfig(const viewCONFIG* rec, PROFILE* profile, const char* path);
int writeInfoConfig(const infoCONFIG* rec, PROFILE* profile, const char* path);
int writeLocaleConfig(const localeCONFIG* rec, PROFILE* profile, const char* path);
int writeAUXConfig(const QP_R_AUX* rec, PROFILE* profile, const char* path);
int writeTRSConfig(const ThermalRunawaySettings* rec, int metric, PROFILE* profile, const char* path);

// 1 when both exist, have the same count and the same baselines up to it (at most 512 compared).
int compareBaselineConfig(const baselineCONFIG* a, const baselineCONFIG* b);
// Trace-prints a copy of the context's system record.
int dumpContextSysConfig(DOLVContext* ctx);
