// The whole configuration record: dump, copy out, put with per-record verification, defaults.
#include "lib/dolvapi/src/dolvConfig.h"

#include "lib/dolvapi/src/dolvConfigImpl.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvConvert.h"
#include "lib/dolvapi/src/dolvTrace.h"

namespace {
// Treats the configuration as one unit by passing each sub-record to the routines for its kind.
// Reading copies the context's record and stamps the fixed size tags that verification checks; the
// view and info parts carry no tag. Writing stores part by part, so it is not all-or-nothing. The
// default and reset operations share one fill routine and then add the module part, whose defaults
// depend on its tag being set beforehand.
void setTags(dolvCONFIG* c) {
  c->cbSize = DOLV_TAG_CONFIG;
  c->user.cbSize = DOLV_TAG_USER;
  c->module.cbSize = DOLV_TAG_MODULE;
  c->system.cbSize = DOLV_TAG_SYSTEM;
  c->status.cbSize = DOLV_TAG_STATUS;
  c->logger.cbSize = DOLV_TAG_LOGGER;
  c->debug.cbSize = DOLV_TAG_DEBUG;
  c->strings.cbSize = DOLV_TAG_STRING;
  c->record.cbSize = DOLV_TAG_RECORD;
  c->offsets.cbSize = DOLV_TAG_OFFSET;
  c->locale.cbSize = DOLV_TAG_LOCALE;
  c->relayAux.cbSize = DOLV_TAG_RELAYAUX;
  c->trs.cbSize = DOLV_TAG_TRS;
  c->baselines.cbSize = DOLV_TAG_BASELINE;
}

// Fills every sub-record but the module part, which the callers handle by its own rule.
void fillDefaults(DOLVContext* ctx, dolvCONFIG* c) {
  defaultUserConfig(&c->user);
  // Takes the context because, when the record is the context's own, as in a reset, the
  // library-held text copies are dropped too.
  defaultOffsetConfig(ctx, &c->offsets);
  defaultStrConfig(&c->strings);
  defaultSysConfig(&c->system);
  defaultStatConfig(&c->status);
  defaultLoggerConfig(&c->logger);
  defaultRecordConfig(&c->record);
  defaultDebugConfig(&c->debug);
  defaultViewConfig(&c->view);
  defaultInfoConfig(&c->info);
  defaultLocaleConfig(&c->locale);
  defaultRelayAuxConfig(&c->relayAux);
  defaultTRSConfig(&c->trs);
  defaultBaselineConfig(&c->baselines);
}
}  // namespace

void DOLVDumpConfig(const dolvCONFIG* rec) {
  if (!rec) return;
  dolvTrace("dolvCONFIG:\n");
  dumpUserConfig(&rec->user);
  dumpOffsetConfig(&rec->offsets);
  dumpModConfig(&rec->module);
  dumpStrConfig(&rec->strings);
  dumpSysConfig(&rec->system);
  dumpStatConfig(&rec->status);
  dumpLoggerConfig(&rec->logger);
  dumpRecordConfig(&rec->record);
  dumpDebugConfig(&rec->debug);
  dumpViewConfig(&rec->view);
  dumpInfoConfig(&rec->info);
  dumpRelayAuxConfig(&rec->relayAux);
  dumpTRSConfig(&rec->trs);
  dumpBaselineConfig(&rec->baselines);
  dumpLocaleConfig(&rec->locale);
}

int DOLVGetConfig(DOLVContext* ctx, dolvCONFIG* out) {
  if (!ctx || !out) return 0;
  *out = ctx->config;
  // Stamped after the copy, which would otherwise overwrite the tags with those held in the
  // context.
  setTags(out);
  return 1;
}

// A rejected part clears ok but does not stop the later ones. A result of 0 therefore means that
// at least one part failed, while others may already be stored.
int DOLVPutConfig(DOLVContext* ctx, const dolvCONFIG* rec) {
  if (!ctx || !rec) return 0;
  int ok = 1;
  ok &= DOLVPutUserConfig(ctx, &rec->user);
  ok &= DOLVPutOffsetConfig(ctx, &rec->offsets);
  // The module part is judged by the module type of the record's own user part.
  if (rec->user.moduleType == ModuleUnknown || rec->user.moduleVolt == DOLV_VOLT_UNKNOWN) {
    // Without a known type and voltage there are no limits to judge by, so the context keeps its
    // previous module record.
    ok = 0;
  } else if (!verifyModConfig(rec->user.moduleType, dolvContextMetric(ctx), &rec->module)) {
    dolvTrace("ERR: verifyModConfig() failed\n");
    ok = 0;
  } else {
    // The check used the context's present temperature unit, which the locale step has not changed
    // yet.
    ctx->config.module = rec->module;
  }
  ok &= DOLVPutStrConfig(ctx, &rec->strings);
  ok &= DOLVPutSysConfig(ctx, &rec->system);
  ok &= DOLVPutStatConfig(ctx, &rec->status);
  ok &= DOLVPutLoggerConfig(ctx, &rec->logger);
  ok &= DOLVPutRecordConfig(ctx, &rec->record);
  ok &= DOLVPutDebugConfig(ctx, &rec->debug);
  ok &= DOLVPutViewConfig(ctx, &rec->view);
  ok &= DOLVPutInfoConfig(ctx, &rec->info);
  ok &= DOLVPutRelayAuxConfig(ctx, &rec->relayAux);
  ok &= DOLVPutTRSConfig(ctx, &rec->trs);
  ok &= DOLVPutBaselineConfig(ctx, &rec->baselines);
  // Last, so that the unit change also converts the module record just put.
  ok &= DOLVPutLocaleConfig(ctx, &rec->locale);
  return ok;
}

int DOLVGetDefaultConfig(DOLVContext* ctx, dolvCONFIG* out) {
  if (!ctx || !out) return 0;
  // Must come before the defaults: defaultModConfig changes nothing unless the module tag is 200,
  // and the caller's record may hold anything.
  setTags(out);
  fillDefaults(ctx, out);
  defaultModConfig(&out->module, ModuleC20, 4, 0);
  return 1;
}

// Works directly on the context's record, with the same module defaults as DOLVGetDefaultConfig:
// type ModuleC20, voltage code 4, not two jars.
int DOLVResetConfig(DOLVContext* ctx) {
  if (!ctx) return 0;
  fillDefaults(ctx, &ctx->config);
  ctx->config.cbSize = DOLV_TAG_CONFIG;
  // Only when the tag is 200, which creation sees to.
  defaultModConfig(&ctx->config.module, ModuleC20, 4, 0);
  return 1;
}
