// The device library's state for one run: DOLVContext, its creation and destruction.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/dolvapi/src/dolvBus.h"
#include "lib/dolvapi/src/dolvConfig.h"
#include "lib/dolvapi/src/dolvLogRing.h"
#include "lib/dolvapi/src/dolvUtil.h"

struct CronSchedule;   // parsed cron expression (support/cron)
struct sqlite3;        // battery-model database handle
struct moduleRECORD;   // run-time module record
struct stringRECORD;   // run-time string record

// The fixed part of the system information: versions, module type and the active options.
struct systemHEADER {
  char swVersion[12]{};  // holds the API version
  char hwVersion[20]{};  // module 1's hardware and software revisions and header word, once read
  uint32_t moduleType{};
  uint32_t moduleVolt{};
  uint32_t options{};  // 1 equalizing, 2 current sensor, 4 impedance, 8 UPS, 0x10 relay/aux sensors
};

inline constexpr uint32_t DOLV_SYSTEM_VALUES_SIZE = 96;

// Run-time mirrors of the controller: the state and alarm words and the system's impedance limits.
struct systemVALUES {
  uint32_t cbSize{};
  uint32_t state{};
  uint16_t alarm{};
  uint8_t reserved1[6]{};
  double impcAverage{};    // the system's impedance average of the last relative check
  double impcAlarmLow{};   // the relative alarm limits derived from it
  double impcAlarmHigh{};
  uint8_t reserved2[56]{};
};
static_assert(sizeof(systemVALUES) == DOLV_SYSTEM_VALUES_SIZE);

// The system information block: the header, then the values.
struct systemINFO {
  systemHEADER header;
  systemVALUES values;
};

// Separately allocated holder of the impedance-poll schedule.
struct DOLVImpcPollHolder {
  CronSchedule* schedule{};
  uint32_t word{};
  uint64_t word64{};
  int64_t nextRun = -1;  // -1: none
};

// One relay/auxiliary unit as the controller polls it; index 0xFFFF marks a free slot.
struct DOLVRelayAuxSlot {
  uint16_t index{};
  uint8_t inputs{};     // digital inputs, normally-closed bits already inverted
  uint8_t relays{};     // relay outputs, likewise
  uint8_t inNcMask{};   // inputs with normally-closed contacts
  uint8_t outNcMask{};  // outputs with normally-closed contacts
  uint16_t failures{};  // consecutive failed reads
};
static_assert(sizeof(DOLVRelayAuxSlot) == 8);

// Counters of consecutive failures (64 bytes, cleared at creation): current-sensor reads per sensor, and
// evaluations per string that met the condition of the 0x200-option current check.
struct DOLVFailureCounters {
  uint16_t sensor[DOLV_MAX_STRINGS];
  uint16_t option200[DOLV_MAX_STRINGS];
};
static_assert(sizeof(DOLVFailureCounters) == 64);

// The seven interval timers of the polling group, by index.
enum DOLVTimerIndex : int {
  DOLV_TIMER_POLL = 0,
  DOLV_TIMER_IMPC_BOOST,
  DOLV_TIMER_LOG_NORMAL,
  DOLV_TIMER_LOG_FAST,
  DOLV_TIMER_EQUALIZE_DELAY,
  DOLV_TIMER_FAST_LOG_HOLD,
  DOLV_TIMER_CHECK,
};

inline constexpr int DOLV_INTERVAL_TIMERS = 7;

// What the polling cycle counts per string besides the string record's sums (dolvCtrl.h).
struct DOLVStringPoll {
  uint16_t cells;          // cells of the string's modules (a module type may differ from the configured one)
  uint16_t measuredCells;  // cells of the modules that gave a voltage average this cycle
  uint16_t tempCount;      // modules that gave a temperature
  uint16_t socCount;       // modules with a known state of charge
  uint8_t bypassRef;       // bypass reference in use (equalizing control)
  int64_t pollStart;       // when the cycle began this string
};

// One block, value-initialised (zero) at creation. Later parts of the library add their
// run-time fields to the groups marked below.
struct DOLVContext {
  // 1 battery database; 2 bus port
  sqlite3* batteryDb{};
  DOLVBusPort* port{};

  // 3 state words
  uint32_t state{};      // state and operation flags (busy bits 0xF000)
  uint32_t prevState{};  // the state after the last polling cycle
  uint16_t sysAlarm{};
  uint16_t stringAlarm{};  // string-alarm summary word
  uint16_t sysFlags{};     // 0x10 equalizing flag, 0x400 sensor lost, 0x800 relay/aux failed, 0x1000/0x2000 charge

  // 4 system information (header and values; DOLVGetSystemInfo hands it out)
  systemINFO sysInfo;

  // 5 the controller's working configuration; 6 the configuration in force
  dolvCONFIG working;
  dolvCONFIG config;

  // 7 derived equalizing values
  uint8_t eqMax{};         // impedance scale of the module type and capacity: bypass limit and module maximum
  double eqVoltLow{};      // equalizing window, V per module
  double eqVoltHigh{};
  int32_t equalizingPaused{};
  int32_t eqBroadcast{};   // the mode the last equalizing control chose
  libTimer equalizeEndTimer{};  // ends a pause of equalizing

  // 8 module and string records
  uint16_t nModules{};
  moduleRECORD* modules{};
  uint16_t nStrings{};
  stringRECORD* strings{};
  uint8_t cellsPerModule{};

  // 9 log and recorder state
  std::string logWorkingPath;
  std::string logArchivePath;
  std::vector<uint8_t> logBuffer;
  logRING logRing;  // the archive ring of "dolvlog.ini" as last loaded
  std::string recWorkingFile;
  std::string recArchiveFile;

  // 10 polling flags and start time
  int32_t firstPoll{};
  int64_t startTime{};  // seconds since 1970
  uint32_t capabilities{};  // from the host: 0x1 it supplies string currents, 0x2 a UPS state

  // 11 impedance-poll schedule holder
  DOLVImpcPollHolder* impcPoll{};

  // 12 interval timers (DOLVTimerIndex) and the polling flags that go with them
  libTimer timers[DOLV_INTERVAL_TIMERS]{};
  int32_t fastLog{};
  uint8_t boostPasses{};  // 0, 1, 2, 3, then 6: no more boost passes
  int32_t allModulesInit{};
  uint16_t impcPassIndex{};
  uint16_t impcPassLength{};

  // 13 averages and counters
  libAvgWindow totalVoltAvg{};  // window g1SumAvgWnd
  libAvgWindow allImpcAvg{};    // the system's impedance average; window = number of modules
  uint8_t impcBoostCopy{};
  uint32_t dischargeCounter{};

  // 14 library-held offset texts (from the configuration file) and the current string offset
  std::optional<std::string> impcOffsetText;
  std::optional<std::string> tempOffsetText;
  uint8_t curStringOffset{};

  // 15 relay/aux slots
  DOLVRelayAuxSlot relayAux[DOLV_RELAYAUX_DEVICES];

  // 16 further run-time values
  uint8_t moduleRevision{};     // first software number of module 1; selects the set-address protocol
  uint8_t converterVersion{};   // software version byte of the bus converter
  int32_t converterV5{};        // converter version 5 or newer
  DOLVFailureCounters failures{};
  DOLVBusCounters busCounters{};  // lent to the bus port
  uint16_t converterErrors[2][3]{};  // the converter's two bus-error blocks (command 0xE0)
  uint16_t status4000Count{};        // modules with status bit 0x4000 in the last cycle
  libTimer voltAlarmSuppressTimer{};
  libTimer deviationTimer{};         // StringCurrentDeviationSuppressionTimer
  libTimer deviationWarningTimer{};  // StringCurrentDeviationWarningSuppressionTimer
  double rippleVolt{};

  // 17 the polling cycle's per-string counts and the bus-open group's two values
  DOLVStringPoll stringPoll[DOLV_MAX_STRINGS]{};
  double lowestAvgModuleVolt{};  // lowest average module voltage of the strings, for the fast-log decision
  int32_t vrsBroadcastOff{};     // broadcast equalizing was switched off for modules of another cell count
  uint32_t busValues[2]{};       // kept as stored (DOLVGetBusValue)
};

// A new context holding the default configuration, or null when memory runs out.
DOLVContext* DOLVCreateContext();
// Closes and frees everything the context holds, then the context; null does nothing. Called from inside a host
// notification it is refused with a message and frees nothing: the call that notifies still uses the context.
void DOLVDestroyContext(DOLVContext* ctx);
// The context's system information block, or null for a null context.
systemINFO* DOLVGetSystemInfo(DOLVContext* ctx);
// The API version text "0.4.54".
const char* DOLVGetApiVersion();

// Metric flag of the configuration in force (1 Celsius, 0 Fahrenheit).
int dolvContextMetric(const DOLVContext* ctx);
