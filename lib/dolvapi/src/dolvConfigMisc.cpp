// Logger, recorder, debug, view, info, locale, relay/aux and thermal-runaway configuration records.
#include <cinttypes>
#include <cstring>

#include "lib/dolvapi/src/dolvConfig.h"
#include "lib/dolvapi/src/dolvConfigImpl.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvConvert.h"
#include "lib/dolvapi/src/dolvTrace.h"

namespace {
const char* onOff(bool b) { return b ? "on" : "off"; }

// Copy of a fixed text field that is terminated even when the field is full.
template <size_t N>
struct FieldText {
  // One byte longer than the field, because dolvCopyText fills at most size-1 bytes: with a field
  // of 8 bytes the buffer has 9, so 8 characters and the terminator fit and nothing is cut.
  char text[N + 1];
  // Taking the field by reference to an array lets N be deduced, so callers write
  // FieldText(rec->name).text. The temporary lives until the end of the full expression, long
  // enough for the dolvTrace call it is passed to, but the text pointer must not be kept beyond
  // that.
  explicit FieldText(const char (&field)[N]) { dolvCopyText(text, sizeof text, field); }
};

// Records that have no verification: get copies out, put copies in.
template <typename R>
int putPlain(DOLVContext* ctx, const R* rec, R dolvCONFIG::*member) {
  // Returning 0 here leaves the context as it was. Past this point the whole record is assigned,
  // tag included, without a look at its contents; a record type that needs checking has its own
  // put function, as DOLVPutTRSConfig does.
  if (!ctx || !rec) return 0;
  ctx->config.*member = *rec;
  return 1;
}
// Fills the caller's record through the given default function and leaves the stored configuration
// alone. The context is used just for the null check, so a caller without one gets 0 and an
// untouched record.
template <typename R>
int getDefault(DOLVContext* ctx, R* out, void (*fill)(R*)) {
  if (!ctx || !out) return 0;
  fill(out);
  return 1;
}
// Runs the default function directly on the record inside the context, so the old settings are
// overwritten in place. Whatever a default function chooses to preserve, such as logRateDischarge
// in defaultLoggerConfig, therefore survives a reset.
template <typename R>
int resetRecord(DOLVContext* ctx, R dolvCONFIG::*member, void (*fill)(R*)) {
  if (!ctx) return 0;
  fill(&(ctx->config.*member));
  return 1;
}
}  // namespace

// ---- loggerCONFIG ----

void defaultLoggerConfig(loggerCONFIG* rec) {
  // The current logRateDischarge is saved before the record is cleared and put back afterwards. On
  // a reset that is the value stored in the context; on DOLVGetDefaultLoggerConfig it is the value
  // the caller had in its own record, so that field has to be set before the call.
  if (!rec) return;
  // The discharge log rate is not part of the defaults.
  int64_t discharge = rec->logRateDischarge;
  *rec = loggerCONFIG{};
  // Has to come after the clearing assignment above, which would otherwise wipe the saved value.
  rec->logRateDischarge = discharge;
  rec->logger = 1;
  rec->logRate = 1200;
  rec->logRateMin = 1;
  dolvCopyText(rec->szWorkingPath, sizeof rec->szWorkingPath, "./");
  dolvCopyText(rec->szArchivePath, sizeof rec->szArchivePath, "./");
  rec->cbMaxFileSize = 5000000;
  rec->cbMaxFolderSize = 30000000;
  rec->nMaxRotationFiles = 730;
}
// Accepts whatever it is given, null included. DOLVPutLoggerConfig stores through putPlain, which
// calls no verify function, so a rule added here takes effect on a put only if that path is
// changed too.
int verifyLoggerConfig(const loggerCONFIG* rec) { return 1; }
void dumpLoggerConfig(const loggerCONFIG* rec) {
  if (!rec) return;
  dolvTrace("loggerCONFIG:\n");
  dolvTrace(" logger           : %s\n", onOff(rec->logger != 0));
  dolvTrace(" logRate          : %" PRId64 "\n", rec->logRate);
  dolvTrace(" logRateMin       : %" PRId64 "\n", rec->logRateMin);
  // The text fields go through FieldText because a field filled to its last byte has no
  // terminator, and %s would read on into the next member.
  dolvTrace(" szFileBase       : %s\n", FieldText(rec->szFileBase).text);
  dolvTrace(" szWorkingPath    : %s\n", FieldText(rec->szWorkingPath).text);
  dolvTrace(" szArchivePath    : %s\n", FieldText(rec->szArchivePath).text);
  // The number is printed as stored, and dolvNil adds its text depending on whether the field
  // holds the unset value. The rotation count below is compared with the 16-bit unset value
  // instead of the 32-bit one, so the constant has to follow the width of the field.
  dolvTrace(" cbMaxFileSize    : %" PRIu32 " %s\n", rec->cbMaxFileSize, dolvNil(rec->cbMaxFileSize == DOLV_UNSET_U32));
  dolvTrace(" cbMaxFolderSize  : %" PRIu32 " %s\n", rec->cbMaxFolderSize,
            dolvNil(rec->cbMaxFolderSize == DOLV_UNSET_U32));
  dolvTrace(" nMaxRotationFiles: %u %s\n", rec->nMaxRotationFiles, dolvNil(rec->nMaxRotationFiles == DOLV_UNSET_U16));
}
int DOLVGetLoggerConfig(DOLVContext* ctx, loggerCONFIG* out) { return dolvGetRecord(ctx, out, &dolvCONFIG::logger); }
int DOLVPutLoggerConfig(DOLVContext* ctx, const loggerCONFIG* rec) { return putPlain(ctx, rec, &dolvCONFIG::logger); }
int DOLVGetDefaultLoggerConfig(DOLVContext* ctx, loggerCONFIG* out) { return getDefault(ctx, out, defaultLoggerConfig); }
// The record type is deduced from both the member pointer and the default function, so pairing a
// member with the default function of another record does not compile.
int DOLVResetLoggerConfig(DOLVContext* ctx) { return resetRecord(ctx, &dolvCONFIG::logger, defaultLoggerConfig); }

// ---- recordCONFIG ----

void defaultRecordConfig(recordCONFIG* rec) {
  // Clearing the whole record first means that a field not named below ends up with its initial
  // value and not with leftovers from the caller.
  if (!rec) return;
  *rec = recordCONFIG{};
  rec->record = 1;
  dolvCopyText(rec->szWorkingPath, sizeof rec->szWorkingPath, "./");
  dolvCopyText(rec->szArchivePath, sizeof rec->szArchivePath, "./");
}
int verifyRecordConfig(const recordCONFIG* rec) { return 1; }
void dumpRecordConfig(const recordCONFIG* rec) {
  if (!rec) return;
  dolvTrace("recordCONFIG:\n");
  dolvTrace(" record           : %s\n", onOff(rec->record != 0));
  dolvTrace(" szWorkingPath    : %s\n", FieldText(rec->szWorkingPath).text);
  dolvTrace(" szArchivePath    : %s\n", FieldText(rec->szArchivePath).text);
}
int DOLVGetRecordConfig(DOLVContext* ctx, recordCONFIG* out) { return dolvGetRecord(ctx, out, &dolvCONFIG::record); }
int DOLVPutRecordConfig(DOLVContext* ctx, const recordCONFIG* rec) { return putPlain(ctx, rec, &dolvCONFIG::record); }
int DOLVGetDefaultRecordConfig(DOLVContext* ctx, recordCONFIG* out) { return getDefault(ctx, out, defaultRecordConfig); }
int DOLVResetRecordConfig(DOLVContext* ctx) { return resetRecord(ctx, &dolvCONFIG::record, defaultRecordConfig); }

// ---- debugCONFIG ----

void defaultDebugConfig(debugCONFIG* rec) {
  // The zero assignments below repeat what a cleared record may already hold, but they keep the
  // default of each switch visible beside the non-zero ones.
  if (!rec) return;
  *rec = debugCONFIG{};
  rec->debug = 1;
  rec->impcBoost = 0;
  rec->tImpcBootRate = 900;
  rec->comPort = 3;
  rec->stateProc = 1;
  rec->startupMods = 1;
  rec->verboseOutput = 0;
  rec->nBypVoltPcRef = 5;
  rec->nBypVoltPcRefDyn = 40;
  rec->fBypVoltOffset = 0.0002;
  rec->ignoreCompat = 0;
  rec->nBypAvgCount = 1;
  // A bit mask, not a switch: 0 turns off the three trace kinds that dumpDebugConfig reports one
  // by one.
  rec->busTrace = 0;
  rec->busErrorCounters = 0;
}
int verifyDebugConfig(const debugCONFIG* rec) { return 1; }
void dumpDebugConfig(const debugCONFIG* rec) {
  if (!rec) return;
  dolvTrace("debugCONFIG:\n");
  dolvTrace(" debug            : %s\n", onOff(rec->debug != 0));
  dolvTrace(" impcBoost        : %u\n", rec->impcBoost);
  dolvTrace(" tImpcBootRate    : %" PRId64 "\n", rec->tImpcBootRate);
  dolvTrace(" comPort          : %u\n", rec->comPort);
  dolvTrace(" stateProc        : %u\n", rec->stateProc);
  dolvTrace(" startupMods      : %s\n", onOff(rec->startupMods != 0));
  dolvTrace(" verboseOutput    : %s\n", onOff(rec->verboseOutput != 0));
  dolvTrace(" nBypVoltPcRef    : %u\n", rec->nBypVoltPcRef);
  dolvTrace(" nBypVoltPcRefDyn : %u\n", rec->nBypVoltPcRefDyn);
  dolvTrace(" fBypVoltOffset   : %f\n", rec->fBypVoltOffset);
  dolvTrace(" nBypAvgCount     : %u\n", rec->nBypAvgCount);
  dolvTrace(" ignoreCompat     : %s\n", onOff(rec->ignoreCompat != 0));
  // Three flags share busTrace, so each is masked out separately. The masked result is converted
  // to bool, which makes a set bit read as "on" whatever its position in the word.
  dolvTrace(" traceWrongResp.  : %s\n", onOff(rec->busTrace & DOLV_TRACE_WRONG_RESP));
  dolvTrace(" traceMissingResp.: %s\n", onOff(rec->busTrace & DOLV_TRACE_MISSING_RESP));
  dolvTrace(" traceFlashWriteC.: %s\n", onOff(rec->busTrace & DOLV_TRACE_FLASH_WRITE));
  dolvTrace(" busErrorCounters : %s\n", onOff(rec->busErrorCounters != 0));
}
int DOLVGetDebugConfig(DOLVContext* ctx, debugCONFIG* out) { return dolvGetRecord(ctx, out, &dolvCONFIG::debug); }
int DOLVPutDebugConfig(DOLVContext* ctx, const debugCONFIG* rec) { return putPlain(ctx, rec, &dolvCONFIG::debug); }
int DOLVGetDefaultDebugConfig(DOLVContext* ctx, debugCONFIG* out) { return getDefault(ctx, out, defaultDebugConfig); }
int DOLVResetDebugConfig(DOLVContext* ctx) { return resetRecord(ctx, &dolvCONFIG::debug, defaultDebugConfig); }

// ---- viewCONFIG ----

void defaultViewConfig(viewCONFIG* rec) {
  // The defaults are just the initial values of the type, so a default added to the type itself
  // shows up here without a change.
  if (rec) *rec = viewCONFIG{};
}
int verifyViewConfig(const viewCONFIG* rec) { return 1; }
void dumpViewConfig(const viewCONFIG* rec) {
  if (!rec) return;
  dolvTrace("viewCONFIG:\n");
  dolvTrace(" enumPerString    : %s\n", onOff(rec->enumPerString != 0));
}
int DOLVGetViewConfig(DOLVContext* ctx, viewCONFIG* out) { return dolvGetRecord(ctx, out, &dolvCONFIG::view); }
int DOLVPutViewConfig(DOLVContext* ctx, const viewCONFIG* rec) { return putPlain(ctx, rec, &dolvCONFIG::view); }
int DOLVGetDefaultViewConfig(DOLVContext* ctx, viewCONFIG* out) { return getDefault(ctx, out, defaultViewConfig); }
int DOLVResetViewConfig(DOLVContext* ctx) { return resetRecord(ctx, &dolvCONFIG::view, defaultViewConfig); }

// ---- infoCONFIG ----

void defaultInfoConfig(infoCONFIG* rec) {
  if (rec) *rec = infoCONFIG{};
}
int verifyInfoConfig(const infoCONFIG* rec) { return 1; }
void dumpInfoConfig(const infoCONFIG* rec) {
  if (!rec) return;
  dolvTrace("infoCONFIG:\n");
  // These are free texts stored without a check by DOLVPutInfoConfig, so each one may fill its
  // field completely and needs the terminated copy.
  dolvTrace(" battery manufacturer   : %s\n", FieldText(rec->manufacturer).text);
  dolvTrace(" battery type           : %s\n", FieldText(rec->batteryType).text);
  dolvTrace(" battery location       : %s\n", FieldText(rec->location).text);
  dolvTrace(" battery contact Person : %s\n", FieldText(rec->contactPerson).text);
  dolvTrace(" battery install Date   : %s\n", FieldText(rec->installDate).text);
  dolvTrace(" battery phone          : %s\n", FieldText(rec->phone).text);
}
int DOLVGetInfoConfig(DOLVContext* ctx, infoCONFIG* out) { return dolvGetRecord(ctx, out, &dolvCONFIG::info); }
int DOLVPutInfoConfig(DOLVContext* ctx, const infoCONFIG* rec) { return putPlain(ctx, rec, &dolvCONFIG::info); }
int DOLVGetDefaultInfoConfig(DOLVContext* ctx, infoCONFIG* out) { return getDefault(ctx, out, defaultInfoConfig); }
int DOLVResetInfoConfig(DOLVContext* ctx) { return resetRecord(ctx, &dolvCONFIG::info, defaultInfoConfig); }

// ---- localeCONFIG ----

void defaultLocaleConfig(localeCONFIG* rec) {
  if (!rec) return;
  *rec = localeCONFIG{};
  // Metric is the default. Any non-zero value counts as metric, both in the dump and in
  // DOLVPutLocaleConfig.
  rec->metricSystem = 1;
}
int verifyLocaleConfig(const localeCONFIG* rec) { return 1; }
void dumpLocaleConfig(const localeCONFIG* rec) {
  if (!rec) return;
  dolvTrace("localeCONFIG:\n");
  dolvTrace(" metricSystem : %s\n", onOff(rec->metricSystem != 0));
}
int DOLVGetLocaleConfig(DOLVContext* ctx, localeCONFIG* out) { return dolvGetRecord(ctx, out, &dolvCONFIG::locale); }

// Storing a new unit system also rewrites the temperatures already held in the module and
// thermal-runaway records, so that they keep their meaning. A caller that changes both the unit
// and the temperatures should put the locale first and then send values in the new unit; values
// put earlier are converted.
int DOLVPutLocaleConfig(DOLVContext* ctx, const localeCONFIG* rec) {
  if (!ctx || !rec) return 0;
  bool toMetric = rec->metricSystem != 0;
  // Both sides are reduced to bool, so going from 1 to 2 is no change. Putting the same system
  // twice converts once at most; without this test each repeated put would shift the thresholds
  // again.
  if (toMetric != (ctx->config.locale.metricSystem != 0)) {
    // Temperatures move with an offset; the thermal-runaway value is a difference and does not.
    auto temp = [toMetric](double& x) {
      // An unset marker is not a temperature. Converting it would turn it into an ordinary number
      // that no longer compares equal to DOLV_UNSET_REAL.
      if (x == DOLV_UNSET_REAL) return;
      // The factor is 5/9 on the way to metric. For example, 25.0 becomes 25.0 * 1.8 + 32.0 = 77.0
      // when leaving metric, and 77.0 becomes (77.0 - 32.0) * 5/9 = 25.0 on the way back, each
      // passed through roundTenth.
      x = roundTenth(toMetric ? (x - 32.0) * 0.5555555555555556 : x * 1.8 + 32.0);
    };
    auto diff = [toMetric](double& x) {
      if (x == DOLV_UNSET_REAL) return;
      // A difference of 20.0 becomes 36.0, where the offset would have made it 68.0. The same
      // scaling links the two sets of limits in trsConfigLimits: 2.0 to 3.6 and 100.0 to 180.0.
      x = roundTenth(toMetric ? x * 0.5555555555555556 : x * 1.8);
    };
    // A reference, so the lambdas change the live configuration and not a copy.
    moduleCONFIG& m = ctx->config.module;
    temp(m.tempThresholds[0]);
    temp(m.tempThresholds[1]);
    temp(m.tempWarnThresholds[0]);
    temp(m.tempWarnThresholds[1]);
    diff(ctx->config.trs.TempDiff);
  }
  // Stored last, because the comparison above needs the old unit. With the order reversed the two
  // would be equal and the thresholds would stay in the old unit under the new label.
  ctx->config.locale = *rec;
  return 1;
}

int DOLVGetDefaultLocaleConfig(DOLVContext* ctx, localeCONFIG* out) { return getDefault(ctx, out, defaultLocaleConfig); }
int DOLVResetLocaleConfig(DOLVContext* ctx) { return resetRecord(ctx, &dolvCONFIG::locale, defaultLocaleConfig); }

// ---- QP_R_AUX ----

void defaultRelayAuxConfig(QP_R_AUX* rec) {
  if (rec) *rec = QP_R_AUX{};
}
int verifyRelayAuxConfig(const QP_R_AUX* rec) { return 1; }
void dumpRelayAuxConfig(const QP_R_AUX* rec) {
  if (!rec) return;
  // Takes the contact flag as a number, and any non-zero value gives "yes".
  auto yesNo = [](uint32_t v) { return v ? "yes" : "no"; };
  dolvTrace("QP_R_AUX CONFIG:\n");
  dolvTrace(" number of configured devices : %u\n", rec->count);
  // The record is stored without verification, so count may exceed the array. The line above
  // prints the count as stored, while the loop is held to DOLV_RELAYAUX_DEVICES entries and cannot
  // index past the end.
  unsigned n = rec->count > DOLV_RELAYAUX_DEVICES ? DOLV_RELAYAUX_DEVICES : rec->count;
  for (unsigned i = 0; i < n; ++i) {
    const relayAuxDEVICE& d = rec->devices[i];
    dolvTrace(" QP_R_AUX %u :\n", i + 1);
    // Each device has four inputs and four outputs, printed in pairs. Devices and contacts are
    // numbered from 1 in the output, so inputs[0] appears as "input 1".
    for (unsigned j = 0; j < 4; ++j) {
      dolvTrace("  input %u :\n", j + 1);
      dolvTrace("   name          : %s\n", FieldText(d.inputs[j].name).text);
      dolvTrace("   is NC contact : %s\n", yesNo(d.inputs[j].ncContact));
      dolvTrace("  output %u :\n", j + 1);
      dolvTrace("   name          : %s\n", FieldText(d.outputs[j].name).text);
      dolvTrace("   is NC contact : %s\n", yesNo(d.outputs[j].ncContact));
    }
  }
}
int DOLVGetRelayAuxConfig(DOLVContext* ctx, QP_R_AUX* out) { return dolvGetRecord(ctx, out, &dolvCONFIG::relayAux); }
int DOLVPutRelayAuxConfig(DOLVContext* ctx, const QP_R_AUX* rec) { return putPlain(ctx, rec, &dolvCONFIG::relayAux); }
int DOLVGetDefaultRelayAuxConfig(DOLVContext* ctx, QP_R_AUX* out) { return getDefault(ctx, out, defaultRelayAuxConfig); }
int DOLVResetRelayAuxConfig(DOLVContext* ctx) { return resetRecord(ctx, &dolvCONFIG::relayAux, defaultRelayAuxConfig); }

// ---- ThermalRunawaySettings ----

void defaultTRSConfig(ThermalRunawaySettings* rec) {
  if (!rec) return;
  *rec = ThermalRunawaySettings{};
  // 20.0 lies inside the TempDiff limits of both unit systems, 2.0 to 100.0 and 3.6 to 180.0.
  rec->TempDiff = 20.0;
  rec->Current = 10.0;
  rec->Minutes = 30.0;
  rec->BattBreak = 0;
}

// Fills two whole records, but just TempDiff carries a limit; the other fields keep their initial
// values and must not be read as bounds. Nothing is written if either pointer is null.
void trsConfigLimits(ThermalRunawaySettings* lower, ThermalRunawaySettings* upper, int metric) {
  if (!lower || !upper) return;
  *lower = ThermalRunawaySettings{};
  *upper = ThermalRunawaySettings{};
  // The non-metric limits are the metric ones times 1.8 without the offset of 32, since this is a
  // temperature difference.
  lower->TempDiff = metric ? 2.0 : 3.6;
  upper->TempDiff = metric ? 100.0 : 180.0;
}

// The metric argument has to name the unit rec is expressed in, since the number alone does not
// tell. A TempDiff of 2.5 passes as metric but fails otherwise, where the minimum is 3.6.
int verifyTRSConfig(const ThermalRunawaySettings* rec, int metric) {
  if (!rec) return 0;
  // The tag is compared before a value is looked at, so a record that was not set up as this type
  // is refused first.
  if (rec->cbSize != DOLV_TAG_TRS) {
    dolvTrace("Wrong struct size!\n");
    return 0;
  }
  ThermalRunawaySettings lo, hi;
  trsConfigLimits(&lo, &hi, metric);
  // Both ends are allowed, so 2.0 and 100.0 pass in metric. A NaN fails both comparisons and is
  // refused.
  return dolvInRange(rec->TempDiff, lo.TempDiff, hi.TempDiff) ? 1 : 0;
}

void dumpTRSConfig(const ThermalRunawaySettings* rec) {
  if (!rec) return;
  dolvTrace("ThermalRunawaySettings CONFIG:\n");
  dolvTrace(" TempDiff : %.3f\n", rec->TempDiff);
  dolvTrace(" Current  : %.3f\n", rec->Current);
  dolvTrace(" Minutes  : %.3f\n", rec->Minutes);
  switch (rec->BattBreak) {
    case 0: dolvTrace(" BattBreak: none\n"); break;
    case 1: dolvTrace(" BattBreak: one for all strings\n"); break;
    case 2: dolvTrace(" BattBreak: seperate for each string\n"); break;
    // verifyTRSConfig compares the tag and TempDiff but not BattBreak, so another number can
    // arrive here and is printed as it is. The cast matches the argument to %d.
    default: dolvTrace(" BattBreak: invalid config: %d\n", static_cast<int>(rec->BattBreak)); break;
  }
}

int DOLVGetTRSConfig(DOLVContext* ctx, ThermalRunawaySettings* out) { return dolvGetRecord(ctx, out, &dolvCONFIG::trs); }

int DOLVPutTRSConfig(DOLVContext* ctx, const ThermalRunawaySettings* rec) {
  if (!ctx || !rec) return 0;
  // The limits follow the unit of the context at this moment, so the caller has to express
  // TempDiff in that unit. A refused record leaves the stored one unchanged.
  if (!verifyTRSConfig(rec, dolvContextMetric(ctx))) {
    dolvTrace("ERR: verifyTRSConfig() failed\n");
    return 0;
  }
  ctx->config.trs = *rec;
  return 1;
}

int DOLVGetDefaultTRSConfig(DOLVContext* ctx, ThermalRunawaySettings* out) { return getDefault(ctx, out, defaultTRSConfig); }
int DOLVResetTRSConfig(DOLVContext* ctx) { return resetRecord(ctx, &dolvCONFIG::trs, defaultTRSConfig); }

int DOLVGetTRSConfigLimits(DOLVContext* ctx, ThermalRunawaySettings* lower, ThermalRunawaySettings* upper) {
  if (!ctx || !lower || !upper) return 0;
  // These are the limits DOLVPutTRSConfig applies under the current unit; they have to be fetched
  // again after the unit system has changed.
  trsConfigLimits(lower, upper, dolvContextMetric(ctx));
  return 1;
}
