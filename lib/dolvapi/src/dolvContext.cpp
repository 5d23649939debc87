// The device library's context: creation with the default configuration, teardown, version queries.
#include "lib/dolvapi/src/dolvContext.h"

#include <cstring>
#include <new>

#include "lib/dolvapi/src/dolvContextHooks.h"
#include "lib/dolvapi/src/dolvTrace.h"
#include "support/clock.h"
#include "support/cron.h"

namespace {
// Creates and destroys the library's context and answers small queries on it. Creation allocates
// the context and its poll holder, marks slots and tags, and then loads the default configuration.
// Destruction releases what the context holds before the context itself.
constexpr char kApiVersion[] = "0.4.54";
}

const char* DOLVGetApiVersion() { return kApiVersion; }

DOLVContext* DOLVCreateContext() {
  // Value-initialised: every scalar starts at zero.
  DOLVContext* ctx = new (std::nothrow) DOLVContext();
  if (!ctx) return nullptr;
  ctx->impcPoll = new (std::nothrow) DOLVImpcPollHolder();
  if (!ctx->impcPoll) {
    // Nothing else has been allocated yet, so a plain delete is enough here.
    delete ctx;
    return nullptr;
  }
  ctx->impcPoll->nextRun = -1;

  ctx->sysInfo = systemINFO{};
  // The size counts the terminator, 7 bytes for "0.4.54"; swVersion has 12, so a version text may
  // have at most 11 characters.
  std::memcpy(ctx->sysInfo.header.swVersion, kApiVersion, sizeof kApiVersion);
  ctx->sysInfo.values.cbSize = DOLV_SYSTEM_VALUES_SIZE;

  for (auto& t : ctx->timers) t = libTimer{};
  // Every relay/aux slot starts free; the relay/aux set-up takes the configured ones.
  for (auto& slot : ctx->relayAux) {
    slot = DOLVRelayAuxSlot{};
    // Needed because zero-initialising leaves index 0, which does not mark a free slot.
    slot.index = 0xFFFF;
  }
  ctx->failures = DOLVFailureCounters{};

  // The module tag decides whether the reset fills in the module thresholds.
  ctx->working.module.cbSize = DOLV_TAG_MODULE;
  ctx->config.module.cbSize = DOLV_TAG_MODULE;
  DOLVResetConfig(ctx);

  ctx->startTime = qstd::ClockNow();
  ctx->rippleVolt = DOLV_UNSET_REAL;
  dolvTrace("Initialized DOLV, API Version %s\n", kApiVersion);
  return ctx;
}

void DOLVDestroyContext(DOLVContext* ctx) {
  // Tested before anything is released, so a refused call leaves the context whole.
  if (!ctx || dolvRefuseTeardownInHostCall(ctx, "Destroying context")) return;
  dolvTeardownPort(ctx);
  dolvTeardownBatteryDb(ctx);
  if (ctx->impcPoll) {
    // The schedule is freed first, while the holder still has the only pointer to it used here.
    cronFree(ctx->impcPoll->schedule);
    *ctx->impcPoll = DOLVImpcPollHolder{};
    delete ctx->impcPoll;
    ctx->impcPoll = nullptr;
  }
  dolvTeardownModules(ctx);
  dolvTeardownStrings(ctx);
  avgFree(&ctx->totalVoltAvg);
  avgFree(&ctx->allImpcAvg);
  dolvTeardownRecorder(ctx);
  // A failed log close is only traced; the remaining teardown still runs.
  if (!dolvTeardownLog(ctx)) dolvTrace("DOLVLogTerm: logCloseFile failed!\n");
  ctx->logRing = logRING();
  std::vector<uint8_t>().swap(ctx->logBuffer);
  ctx->logWorkingPath.clear();
  ctx->logArchivePath.clear();
  ctx->impcOffsetText.reset();
  ctx->tempOffsetText.reset();
  delete ctx;
}

// The pointer leads into the context, so it is valid only until DOLVDestroyContext and must not be
// freed.
systemINFO* DOLVGetSystemInfo(DOLVContext* ctx) { return ctx ? &ctx->sysInfo : nullptr; }

int dolvContextMetric(const DOLVContext* ctx) { return ctx && ctx->config.locale.metricSystem ? 1 : 0; }
