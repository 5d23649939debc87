// The device library's state for one run: DOLVContext, its creation and destruction.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/dolvapi/src/dolvConfig.h"
#include "lib/dolvapi/src/dolvLogRing.h"
#include "lib/dolvapi/src/dolvUtil.h"

struct CronSchedule;   // parsed cron expression (support/cron)
struct sqlite3;        // battery-model database handle
struct DOLVBusPort;    // bus port object, owned by the bus layer
struct moduleRECORD;   // run-time module record
struct stringRECORD;   // run-time string record

struct systemINFO {
  char swVersion[12]{};  // holds the API version
  char hwVersion[20]{};
  uint32_t moduleType{};
  uint32_t moduleVolt{};
  uint32_t options{};  // 1 equalizing, 2 current sensor, 4 impedance, 0x10 relay/aux sensors
};

inline constexpr uint32_t DOLV_SYSTEM_VALUES_SIZE = 96;

// Run-time mirrors of the controller; only the size word is set here.
struct systemVALUES {
  uint32_t cbSize{};
  uint8_t data[DOLV_SYSTEM_VALUES_SIZE - 4]{};
};
static_assert(sizeof(systemVALUES) == DOLV_SYSTEM_VALUES_SIZE);

// Separately allocated holder of the impedance-poll schedule.
struct DOLVImpcPollHolder {
  CronSchedule* schedule{};
  uint32_t word{};
  uint64_t word64{};
  int64_t nextRun = -1;  // -1: none
};

struct DOLVRelayAuxSlot {
  uint16_t first{};
  uint16_t second{};
  uint8_t rest[6]{};
};

inline constexpr int DOLV_INTERVAL_TIMERS = 7;

// One block, value-initialised (zero) at creation. Later parts of the library add their
// run-time fields to the groups marked below.
struct DOLVContext {
  // 1 battery database; 2 bus port
  sqlite3* batteryDb{};
  DOLVBusPort* port{};

  // 3 state words
  uint32_t state{};      // state and operation flags (busy bits 0xF000)
  uint32_t prevState{};
  uint16_t sysAlarm{};

  // 4 system information
  systemINFO sysInfo;
  systemVALUES sysValues;

  // 5 the controller's working configuration; 6 the configuration in force
  dolvCONFIG working;
  dolvCONFIG config;

  // 7 derived equalizing values
  int equalizingPaused{};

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
  int firstPoll{};
  int64_t startTime{};  // seconds since 1970
  uint32_t capabilities{};

  // 11 impedance-poll schedule holder
  DOLVImpcPollHolder* impcPoll{};

  // 12 interval timers
  libTimer timers[DOLV_INTERVAL_TIMERS]{};

  // 13 averages and counters
  uint8_t impcBoostCopy{};
  uint32_t dischargeCounter{};

  // 14 library-held offset texts (from the configuration file) and the current string offset
  std::optional<std::string> impcOffsetText;
  std::optional<std::string> tempOffsetText;
  uint8_t curStringOffset{};

  // 15 relay/aux slots
  DOLVRelayAuxSlot relayAux[DOLV_RELAYAUX_DEVICES];

  // 16 further run-time values
  uint8_t failureCounters[64]{};
  double rippleVolt{};
};

// A new context holding the default configuration, or null when memory runs out.
DOLVContext* DOLVCreateContext();
// Closes and frees everything the context holds, then the context; null does nothing.
void DOLVDestroyContext(DOLVContext* ctx);
// The context's system information block, or null for a null context.
systemINFO* DOLVGetSystemInfo(DOLVContext* ctx);
// The API version text "0.4.54".
const char* DOLVGetApiVersion();

// Metric flag of the configuration in force (1 Celsius, 0 Fahrenheit).
int dolvContextMetric(const DOLVContext* ctx);
