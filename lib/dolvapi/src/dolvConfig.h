// Configuration records of the device library: layouts, size tags, defaults, limits, verification and dumps.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

struct DOLVContext;

// Unset markers shared by every record. A 32-bit signed count or time is also taken as unset
// when its low 16 bits are 0xFFFF (dumps test it that way).
inline constexpr double DOLV_UNSET_REAL = 4294967295.0;
inline constexpr uint16_t DOLV_UNSET_U16 = 0xFFFF;
inline constexpr uint32_t DOLV_UNSET_U32 = 0xFFFFFFFFu;
inline constexpr uint8_t DOLV_UNSET_U8 = 0xFF;

// Size tags: fixed values, checked by verification; not sizeof of these structs.
inline constexpr uint16_t DOLV_TAG_CONFIG = 13632;
inline constexpr uint16_t DOLV_TAG_USER = 44;
inline constexpr uint16_t DOLV_TAG_BASELINE = 2056;
inline constexpr uint16_t DOLV_TAG_OFFSET = 32;
inline constexpr uint16_t DOLV_TAG_MODULE = 200;
inline constexpr uint16_t DOLV_TAG_STRING = 712;
inline constexpr uint16_t DOLV_TAG_SYSTEM = 176;
inline constexpr uint16_t DOLV_TAG_STATUS = 80;
inline constexpr uint16_t DOLV_TAG_LOGGER = 576;
inline constexpr uint16_t DOLV_TAG_RECORD = 532;
inline constexpr uint16_t DOLV_TAG_DEBUG = 64;
inline constexpr uint16_t DOLV_TAG_LOCALE = 8;
inline constexpr uint16_t DOLV_TAG_RELAYAUX = 8708;
inline constexpr uint16_t DOLV_TAG_TRS = 40;

inline constexpr int DOLV_MAX_STRINGS = 16;
inline constexpr int DOLV_MAX_MODULES = 512;
inline constexpr int DOLV_RELAYAUX_DEVICES = 16;

// Every member has an initialiser, so a record declared without braces is zero apart from its tag.

struct userCONFIG {
  uint16_t cbSize = DOLV_TAG_USER;
  uint16_t modules{};       // 0xFFFF unset
  uint8_t strings{};
  uint16_t battCapacity{};  // Ah; 0xFFFF unset
  uint32_t moduleType{};    // ModuleType code
  uint32_t moduleVolt{};    // module-voltage code 1..6
  uint8_t jars{};
  char batteryType[27]{};

  bool operator==(const userCONFIG&) const = default;
};

struct baselineCONFIG {
  uint16_t cbSize = DOLV_TAG_BASELINE;
  uint16_t count{};               // values in use; never trusted beyond 512
  uint32_t baselines[DOLV_MAX_MODULES]{};  // impedance x 100
  uint16_t warnPercent{};
  uint16_t alarmPercent{};

  bool operator==(const baselineCONFIG&) const = default;
};

// The offset texts are held by value: a copy handed out stays valid whatever the library does next.
struct offsetCONFIG {
  uint16_t cbSize = DOLV_TAG_OFFSET;
  std::optional<std::string> impedance;
  std::optional<std::string> temperature;
  uint8_t stringOffset{};

  bool operator==(const offsetCONFIG&) const = default;
};

// Threshold-mode bits of moduleCONFIG::impcThresholdModes.
inline constexpr uint32_t DOLV_IMPC_AUTO = 0x1;
inline constexpr uint32_t DOLV_IMPC_STATIC = 0x2;
inline constexpr uint32_t DOLV_IMPC_BASELINE = 0x4;

// Thresholds are reals; temperatures in the unit the locale selects. Limit records use each
// pair as (lowest, highest) permitted value of that field.
struct moduleCONFIG {
  uint16_t cbSize = DOLV_TAG_MODULE;
  double impcThresholds[2]{};
  double impcWarnThresholds[2]{};
  uint16_t impcDeviation{};      // percent; 0xFFFF unset
  uint16_t impcDeviationWarn{};
  double voltThresholds[2]{};
  double tempThresholds[2]{};
  double voltWarnThresholds[2]{};
  double tempWarnThresholds[2]{};
  double chargeWarnThresholds[2]{};
  double chargeThresholds[2]{};
  double offsets[2]{};                    // temperature, impedance
  double voltDiffThreshold{};
  double detectDischargeThresholds[2]{};  // discharge (lower), charge (upper) detection current
  uint32_t disableChargeVoltAlarm{};
  int32_t disableVoltAlarmDuration{};     // minutes
  uint32_t voltDiffThresholdEnabled{};
  uint32_t impcThresholdModes{};

  bool operator==(const moduleCONFIG&) const = default;
};

struct stringCONFIG {
  uint16_t cbSize = DOLV_TAG_STRING;
  char stringNames[DOLV_MAX_STRINGS][32]{};
  uint8_t ampMultiplier{};
  double voltAlarmThresholds[2]{};
  double voltWarningThresholds[2]{};
  uint32_t bVoltThresholdsEnabled{};
  double chargeAlarmThresholds[2]{};
  double chargeWarningThresholds[2]{};
  double currentAlarmThresholds[2]{};    // current sensor low, high
  double currentWarningThresholds[2]{};
  uint32_t bCurrentThresholdsEnabled{};
  double currentDeviationAlarm[2]{};     // discharge value, charge value
  double currentDeviationWarning[2]{};
  uint32_t bCurrentDeviationEnabled{};
  uint64_t currentDeviationDelay{};      // seconds
  uint64_t currentDeviationWarningDelay{};
  double groundFaultAbsolute{};
  uint32_t groundFaultRelative{};
  uint8_t reserved[8]{};  // keeps the record at its tag size

  bool operator==(const stringCONFIG&) const = default;
};

struct systemCONFIG {
  uint16_t cbSize = DOLV_TAG_SYSTEM;
  uint32_t equalize{};
  double equalizingDiffs[2]{};
  double eqBroadcastDiff{};
  int64_t equalizeRate{};
  int64_t pollRate{};        // unset when its low 32 bits are all ones
  int32_t pollDelay{};
  char pollRateImp[64]{};    // impedance-poll schedule, six cron fields
  uint8_t tempAvgWnd{};
  uint8_t voltAvgWnd{};
  uint8_t impAvgWnd{};
  uint8_t sysAlarmDelay{};
  uint16_t nSysCfgFlags{};
  int64_t checkRate{};
  int64_t tEqualizeCutoffDelay{};
  uint32_t bEnableEqualizeCutoff{};
  uint16_t nEqualizeCutoffMeasurements{};
  double fEqFinishedDiff{};
  int64_t tEqualizePauseEnd{};  // seconds since 1970 (UTC); unset when its low 16 bits are all ones
  uint32_t impVerication{};

  bool operator==(const systemCONFIG&) const = default;
};

struct statusCONFIG {
  uint16_t cbSize = DOLV_TAG_STATUS;
  uint16_t n1ModDischargeDiff{};
  double th1ValDischargeDiff{};
  double th2SumDischargeDiffMax{};
  uint8_t g1SumAvgWnd{};
  double th3AvgDischargeDiffMin{};
  double th4Stop2ChargeDiff{};
  double th5Stop2DischargeDiff{};
  uint64_t t1DischargeStopTimer{};
  double th6Charge2FloatDiff{};
  uint64_t t2FloatChargeTimer{};

  bool operator==(const statusCONFIG&) const = default;
};

struct loggerCONFIG {
  uint16_t cbSize = DOLV_TAG_LOGGER;
  uint32_t logger{};
  int64_t logRate{};
  int64_t logRateMin{};
  int64_t logRateDischarge{};
  char szFileBase[9]{};
  char szWorkingPath[261]{};
  char szArchivePath[261]{};
  uint32_t cbMaxFileSize{};    // 0xFFFFFFFF unset
  uint32_t cbMaxFolderSize{};  // 0xFFFFFFFF unset
  uint16_t nMaxRotationFiles{};  // 0xFFFF unset

  bool operator==(const loggerCONFIG&) const = default;
};

struct recordCONFIG {
  uint16_t cbSize = DOLV_TAG_RECORD;
  uint32_t record{};
  char szWorkingPath[261]{};
  char szArchivePath[261]{};

  bool operator==(const recordCONFIG&) const = default;
};

// Bits of debugCONFIG::busTrace.
inline constexpr uint16_t DOLV_TRACE_WRONG_RESP = 0x1;
inline constexpr uint16_t DOLV_TRACE_MISSING_RESP = 0x2;
inline constexpr uint16_t DOLV_TRACE_FLASH_WRITE = 0x4;

struct debugCONFIG {
  uint16_t cbSize = DOLV_TAG_DEBUG;
  uint32_t debug{};
  uint8_t impcBoost{};
  int64_t tImpcBootRate{};
  uint8_t comPort{};
  uint16_t stateProc{};
  uint32_t startupMods{};
  uint32_t verboseOutput{};
  uint8_t nBypVoltPcRef{};
  uint8_t nBypVoltPcRefDyn{};
  double fBypVoltOffset{};
  uint32_t ignoreCompat{};
  uint8_t nBypAvgCount{};
  uint16_t busTrace{};
  uint32_t busErrorCounters{};

  bool operator==(const debugCONFIG&) const = default;
};

struct viewCONFIG {
  uint8_t enumPerString{};  // not 0: modules numbered within their string

  bool operator==(const viewCONFIG&) const = default;
};

struct infoCONFIG {
  char manufacturer[64]{};
  char batteryType[64]{};
  char location[64]{};
  char contactPerson[64]{};
  char installDate[64]{};
  char phone[64]{};

  bool operator==(const infoCONFIG&) const = default;
};

struct localeCONFIG {
  uint16_t cbSize = DOLV_TAG_LOCALE;
  uint32_t metricSystem{};  // not 0: Celsius, else Fahrenheit

  bool operator==(const localeCONFIG&) const = default;
};

struct relayAuxCONTACT {
  char name[64]{};
  uint32_t ncContact{};  // not 0: normally-closed contact

  bool operator==(const relayAuxCONTACT&) const = default;
};

struct relayAuxDEVICE {
  relayAuxCONTACT inputs[4];
  relayAuxCONTACT outputs[4];

  bool operator==(const relayAuxDEVICE&) const = default;
};

struct QP_R_AUX {
  uint16_t cbSize = DOLV_TAG_RELAYAUX;
  uint16_t count{};  // configured devices; users never go beyond 16 whatever it holds
  relayAuxDEVICE devices[DOLV_RELAYAUX_DEVICES];

  bool operator==(const QP_R_AUX&) const = default;
};

struct ThermalRunawaySettings {
  uint16_t cbSize = DOLV_TAG_TRS;
  double TempDiff{};  // a difference, in the locale's unit
  double Current{};
  double Minutes{};
  uint32_t BattBreak{};  // 0 none, 1 one breaker for all strings, 2 one per string

  bool operator==(const ThermalRunawaySettings&) const = default;
};

// The whole configuration. Records given to DOLVPutConfig carry temperatures in the unit of the
// context's current locale: the locale step at the end converts the context when the unit changes.
struct dolvCONFIG {
  uint16_t cbSize = DOLV_TAG_CONFIG;
  userCONFIG user;
  moduleCONFIG module;
  systemCONFIG system;
  statusCONFIG status;
  loggerCONFIG logger;
  debugCONFIG debug;
  viewCONFIG view;
  infoCONFIG info;
  stringCONFIG strings;
  recordCONFIG record;
  offsetCONFIG offsets;
  localeCONFIG locale;
  QP_R_AUX relayAux;
  ThermalRunawaySettings trs;
  baselineCONFIG baselines;

  bool operator==(const dolvCONFIG&) const = default;
};

// The sizes the records have always had; the tags above carry them. The offset record and so
// the whole record differ because their texts are held by value.
static_assert(sizeof(userCONFIG) == DOLV_TAG_USER);
static_assert(sizeof(baselineCONFIG) == DOLV_TAG_BASELINE);
static_assert(sizeof(moduleCONFIG) == DOLV_TAG_MODULE);
static_assert(sizeof(stringCONFIG) == DOLV_TAG_STRING);
static_assert(sizeof(systemCONFIG) == DOLV_TAG_SYSTEM);
static_assert(sizeof(statusCONFIG) == DOLV_TAG_STATUS);
static_assert(sizeof(loggerCONFIG) == DOLV_TAG_LOGGER);
static_assert(sizeof(recordCONFIG) == DOLV_TAG_RECORD);
static_assert(sizeof(debugCONFIG) == DOLV_TAG_DEBUG);
static_assert(sizeof(viewCONFIG) == 1);
static_assert(sizeof(infoCONFIG) == 384);
static_assert(sizeof(localeCONFIG) == DOLV_TAG_LOCALE);
static_assert(sizeof(QP_R_AUX) == DOLV_TAG_RELAYAUX);
static_assert(sizeof(ThermalRunawaySettings) == DOLV_TAG_TRS);

// ---- Operations. All answer 1 on success, 0 on failure (null arguments included). ----

// User
void defaultUserConfig(userCONFIG* rec);
int verifyUsrConfig(const userCONFIG* rec);
void dumpUserConfig(const userCONFIG* rec);
int DOLVGetUserConfig(DOLVContext* ctx, userCONFIG* out);
int DOLVPutUserConfig(DOLVContext* ctx, const userCONFIG* rec);
int DOLVGetDefaultUserConfig(DOLVContext* ctx, userCONFIG* out);
int DOLVResetUserConfig(DOLVContext* ctx);

// Baselines
void defaultBaselineConfig(baselineCONFIG* rec);
int verifyBaselineConfig(const baselineCONFIG* rec);
void dumpBaselineConfig(const baselineCONFIG* rec);
int DOLVGetBaselineConfig(DOLVContext* ctx, baselineCONFIG* out);  // out's tag must be 2056
int DOLVPutBaselineConfig(DOLVContext* ctx, const baselineCONFIG* rec);
int DOLVGetDefaultBaselineConfig(DOLVContext* ctx, baselineCONFIG* out);
int DOLVResetBaselineConfig(DOLVContext* ctx);

// Offsets. The defaults clear the texts; on the context's own record they also drop the
// library-held copies. The record's string offset becomes the context's current one.
void defaultOffsetConfig(DOLVContext* ctx, offsetCONFIG* rec);
int verifyOffsetConfig(const offsetCONFIG* rec);
void dumpOffsetConfig(const offsetCONFIG* rec);
int DOLVGetOffsetConfig(DOLVContext* ctx, offsetCONFIG* out);
int DOLVPutOffsetConfig(DOLVContext* ctx, const offsetCONFIG* rec);
int DOLVGetDefaultOffsetConfig(DOLVContext* ctx, offsetCONFIG* out);
int DOLVResetOffsetConfig(DOLVContext* ctx);

// Module thresholds. The defaults change nothing unless rec's tag is 200.
void defaultModConfig(moduleCONFIG* rec, uint32_t moduleType, uint32_t voltCode, int twoJars);
void modConfigLimits(moduleCONFIG* lower, moduleCONFIG* upper, uint32_t moduleType, int metric);
int verifyModConfig(uint32_t moduleType, int metric, const moduleCONFIG* rec);
void dumpModConfig(const moduleCONFIG* rec);
int DOLVGetModConfig(DOLVContext* ctx, moduleCONFIG* out);  // out's tag must be 200
int DOLVPutModConfig(DOLVContext* ctx, const moduleCONFIG* rec);  // deprecated: no verification
int DOLVPutModConfigEx(DOLVContext* ctx, uint32_t moduleType, uint32_t voltCode, const moduleCONFIG* rec);
int DOLVGetDefaultModConfig(DOLVContext* ctx, uint32_t moduleType, uint32_t voltCode, int twoJars,
                            moduleCONFIG* out);
int DOLVResetModConfig(DOLVContext* ctx);
int DOLVGetModConfigLimits(DOLVContext* ctx, uint32_t moduleType, uint32_t voltCode, moduleCONFIG* lower,
                           moduleCONFIG* upper);

// Strings. Verification fills empty names in the record it checks.
void defaultStrConfig(stringCONFIG* rec);
void strConfigLimits(stringCONFIG* lower, stringCONFIG* upper);
int verifyStrConfig(stringCONFIG* rec);
void dumpStrConfig(const stringCONFIG* rec);
int DOLVGetStrConfig(DOLVContext* ctx, stringCONFIG* out);
int DOLVPutStrConfig(DOLVContext* ctx, const stringCONFIG* rec);
int DOLVGetDefaultStrConfig(DOLVContext* ctx, stringCONFIG* out);
int DOLVResetStrConfig(DOLVContext* ctx);
int DOLVGetStrConfigLimits(DOLVContext* ctx, stringCONFIG* lower, stringCONFIG* upper);

// System
void defaultSysConfig(systemCONFIG* rec);
int verifySysConfig(const systemCONFIG* rec);
void dumpSysConfig(const systemCONFIG* rec);
int DOLVGetSysConfig(DOLVContext* ctx, systemCONFIG* out);
int DOLVPutSysConfig(DOLVContext* ctx, const systemCONFIG* rec);
int DOLVGetDefaultSysConfig(DOLVContext* ctx, systemCONFIG* out);
int DOLVResetSysConfig(DOLVContext* ctx);

// 1 when the text is a valid six-field schedule whose next two runs after now lie at least
// 900 seconds apart. "Now" is the library clock (qstd::ClockNow).
int checkImpcPollSchedule(const char* schedule);

// Charge-state detection
void defaultStatConfig(statusCONFIG* rec);
int verifyStatConfig(const statusCONFIG* rec);
void dumpStatConfig(const statusCONFIG* rec);
int DOLVGetStatConfig(DOLVContext* ctx, statusCONFIG* out);
int DOLVPutStatConfig(DOLVContext* ctx, const statusCONFIG* rec);
int DOLVGetDefaultStatConfig(DOLVContext* ctx, statusCONFIG* out);
int DOLVResetStatConfig(DOLVContext* ctx);

// Records without verification: verify always answers 1, put copies.
void defaultLoggerConfig(loggerCONFIG* rec);
int verifyLoggerConfig(const loggerCONFIG* rec);
void dumpLoggerConfig(const loggerCONFIG* rec);
int DOLVGetLoggerConfig(DOLVContext* ctx, loggerCONFIG* out);
int DOLVPutLoggerConfig(DOLVContext* ctx, const loggerCONFIG* rec);
int DOLVGetDefaultLoggerConfig(DOLVContext* ctx, loggerCONFIG* out);
int DOLVResetLoggerConfig(DOLVContext* ctx);

void defaultRecordConfig(recordCONFIG* rec);
int verifyRecordConfig(const recordCONFIG* rec);
void dumpRecordConfig(const recordCONFIG* rec);
int DOLVGetRecordConfig(DOLVContext* ctx, recordCONFIG* out);
int DOLVPutRecordConfig(DOLVContext* ctx, const recordCONFIG* rec);
int DOLVGetDefaultRecordConfig(DOLVContext* ctx, recordCONFIG* out);
int DOLVResetRecordConfig(DOLVContext* ctx);

void defaultDebugConfig(debugCONFIG* rec);
int verifyDebugConfig(const debugCONFIG* rec);
void dumpDebugConfig(const debugCONFIG* rec);
int DOLVGetDebugConfig(DOLVContext* ctx, debugCONFIG* out);
int DOLVPutDebugConfig(DOLVContext* ctx, const debugCONFIG* rec);
int DOLVGetDefaultDebugConfig(DOLVContext* ctx, debugCONFIG* out);
int DOLVResetDebugConfig(DOLVContext* ctx);

void defaultViewConfig(viewCONFIG* rec);
int verifyViewConfig(const viewCONFIG* rec);
void dumpViewConfig(const viewCONFIG* rec);
int DOLVGetViewConfig(DOLVContext* ctx, viewCONFIG* out);
int DOLVPutViewConfig(DOLVContext* ctx, const viewCONFIG* rec);
int DOLVGetDefaultViewConfig(DOLVContext* ctx, viewCONFIG* out);
int DOLVResetViewConfig(DOLVContext* ctx);

void defaultInfoConfig(infoCONFIG* rec);
int verifyInfoConfig(const infoCONFIG* rec);
void dumpInfoConfig(const infoCONFIG* rec);
int DOLVGetInfoConfig(DOLVContext* ctx, infoCONFIG* out);
int DOLVPutInfoConfig(DOLVContext* ctx, const infoCONFIG* rec);
int DOLVGetDefaultInfoConfig(DOLVContext* ctx, infoCONFIG* out);
int DOLVResetInfoConfig(DOLVContext* ctx);

// The locale put converts the context's module temperature thresholds and the thermal-runaway
// difference when the unit changes.
void defaultLocaleConfig(localeCONFIG* rec);
int verifyLocaleConfig(const localeCONFIG* rec);
void dumpLocaleConfig(const localeCONFIG* rec);
int DOLVGetLocaleConfig(DOLVContext* ctx, localeCONFIG* out);
int DOLVPutLocaleConfig(DOLVContext* ctx, const localeCONFIG* rec);
int DOLVGetDefaultLocaleConfig(DOLVContext* ctx, localeCONFIG* out);
int DOLVResetLocaleConfig(DOLVContext* ctx);

void defaultRelayAuxConfig(QP_R_AUX* rec);
int verifyRelayAuxConfig(const QP_R_AUX* rec);
void dumpRelayAuxConfig(const QP_R_AUX* rec);
int DOLVGetRelayAuxConfig(DOLVContext* ctx, QP_R_AUX* out);
int DOLVPutRelayAuxConfig(DOLVContext* ctx, const QP_R_AUX* rec);
int DOLVGetDefaultRelayAuxConfig(DOLVContext* ctx, QP_R_AUX* out);
int DOLVResetRelayAuxConfig(DOLVContext* ctx);

void defaultTRSConfig(ThermalRunawaySettings* rec);
void trsConfigLimits(ThermalRunawaySettings* lower, ThermalRunawaySettings* upper, int metric);
int verifyTRSConfig(const ThermalRunawaySettings* rec, int metric);
void dumpTRSConfig(const ThermalRunawaySettings* rec);
int DOLVGetTRSConfig(DOLVContext* ctx, ThermalRunawaySettings* out);
int DOLVPutTRSConfig(DOLVContext* ctx, const ThermalRunawaySettings* rec);
int DOLVGetDefaultTRSConfig(DOLVContext* ctx, ThermalRunawaySettings* out);
int DOLVResetTRSConfig(DOLVContext* ctx);
int DOLVGetTRSConfigLimits(DOLVContext* ctx, ThermalRunawaySettings* lower, ThermalRunawaySettings* upper);

// Whole record
void DOLVDumpConfig(const dolvCONFIG* rec);
int DOLVGetConfig(DOLVContext* ctx, dolvCONFIG* out);
int DOLVPutConfig(DOLVContext* ctx, const dolvCONFIG* rec);
int DOLVGetDefaultConfig(DOLVContext* ctx, dolvCONFIG* out);
int DOLVResetConfig(DOLVContext* ctx);
