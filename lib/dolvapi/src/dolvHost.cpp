// Host notifications: the host hook, progress and module notifications, the host's answers, and the bus
// port's forwarders.
#include "lib/dolvapi/src/dolvHost.h"

#include <atomic>

#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvControl.h"
#include "lib/dolvapi/src/dolvRecords.h"
#include "lib/dolvapi/src/dolvTrace.h"

namespace {
// One host for the process: port events come without a context.
std::atomic<DOLVHostHookProc> g_hook{nullptr};

// Host calls in progress on this thread; the host runs on the caller's thread, inside a library call.
thread_local int t_hostCalls = 0;

// Progress calls preset the reply to 1 and go on only while it stays 1.
int askToGoOn(DOLVContext* ctx, uint32_t code, void* data) {
  // With no host installed the hook leaves the preset 1 in place, so work goes on unattended. A
  // host stops it by writing a value other than 1, 0 included.
  uint32_t reply = 1;
  DOLVHostHook(ctx, DOLV_HOST_NOTIFY, code, data, &reply);
  return reply == 1 ? 1 : 0;
}

// Other events preset the reply to 0 and do not read it.
void tell(DOLVContext* ctx, uint32_t eventClass, uint32_t code, void* data) {
  // The reply still needs a real variable behind it, since the host may write through the pointer
  // for this kind of event too.
  uint32_t reply = 0;
  DOLVHostHook(ctx, eventClass, code, data, &reply);
}
}  // namespace

// Hands back the hook that was installed before, so a caller can put it back later. Passing null
// switches the notifications off.
DOLVHostHookProc DOLVSetHostHook(DOLVHostHookProc hook) { return g_hook.exchange(hook); }

int DOLVHostHook(DOLVContext* ctx, uint32_t eventClass, uint32_t code, void* data, uint32_t* reply) {
  // Loaded once into a local: the null test and the call then see the same pointer even if another
  // thread swaps the hook in between.
  DOLVHostHookProc hook = g_hook.load();
  if (!hook) return 0;
  // The destructor lowers the count on every way out, an exception included. It is a count and not
  // a flag because a host function may call the library again, and the inner return must not end
  // the outer call.
  struct Depth {
    Depth() { ++t_hostCalls; }
    ~Depth() { --t_hostCalls; }
  } depth;
  return hook(ctx, eventClass, code, data, reply);
}

bool dolvInHostCall() { return t_hostCalls > 0; }

void portEventForward(uint32_t flag, const uint8_t* value, uint16_t code) {
  // The cast only fits the hook's untyped data pointer. Port events carry no context, so the host
  // gets null for it.
  tell(nullptr, flag ? DOLV_HOST_PORT_RECEIVED : DOLV_HOST_PORT_SENT, code, const_cast<uint8_t*>(value));
}

void busTraceForward(uint32_t kind, uint16_t address, uint8_t command, uint16_t value, uint16_t receivedAddress,
                     uint8_t receivedCommand) {
  DOLVBusTrace trace{kind, address, command, value, receivedAddress, receivedCommand};
  // The host's answer is dropped: a bus event has already happened and cannot be stopped. The
  // record lives on this stack, so the host must copy what it wants to keep.
  askToGoOn(nullptr, DOLV_NOTIFY_BUS_TRACE, &trace);
}

int notifyHost(DOLVContext* ctx, uint32_t code) {
  tell(ctx, DOLV_HOST_NOTIFY, code, nullptr);
  return 1;
}

int notifyProgress(DOLVContext* ctx, uint32_t code, uint16_t index, int16_t string, uint32_t value) {
  DOLVProgress p{0, index, string, value, 1};
  return askToGoOn(ctx, code, &p);
}

int notifyProgress4(DOLVContext* ctx, uint16_t index, int16_t string, uint32_t value, uint32_t extra) {
  DOLVProgress4 p{{0, index, string, value, 1}, -1, extra};
  return askToGoOn(ctx, DOLV_NOTIFY_PROGRESS4, &p);
}

int notifyProgress8(DOLVContext* ctx, uint16_t first, uint16_t second, uint32_t value, uint16_t third,
                    uint16_t fourth) {
  DOLVProgress8 p{0, first, second, value, 1, third, fourth};
  return askToGoOn(ctx, DOLV_NOTIFY_PROGRESS8, &p);
}

void notifyModule(DOLVContext* ctx, uint32_t address, uint32_t begin) {
  DOLVModuleUpdate update{address, begin};
  tell(ctx, DOLV_HOST_NOTIFY, DOLV_NOTIFY_MODULE, &update);
}

void notifyModuleAlarm(DOLVContext* ctx, moduleRECORD* module, uint16_t bits) {
  // The two notifications bracket the write, so a host showing the module knows when its alarm
  // word is in flux. The bits are added to those already there: 0x0002 onto 0x0004 gives 0x0006.
  if (!module) return;
  const uint32_t address = module->header.addr;
  notifyModule(ctx, address, 1);
  module->values.alarm = static_cast<uint16_t>(module->values.alarm | bits);
  notifyModule(ctx, address, 0);
}

void notifyStateChange(DOLVContext* ctx, uint32_t begin) {
  uint32_t value = begin;
  tell(ctx, DOLV_HOST_NOTIFY, DOLV_NOTIFY_STATE, &value);
}

// A null module counts as unset, so callers can test a pointer without checking it first.
bool moduleTypeUnset(const moduleRECORD* module) { return !module || module->header.type == DOLV_UNSET_U32; }
bool moduleTypeSet(const moduleRECORD* module) { return !moduleTypeUnset(module); }

int queryCapabilities(DOLVContext* ctx, DOLVCapabilityQuery* query) {
  if (!query) return 0;
  // Cleared before the call, so with no host or no answer the caller finds no capabilities and
  // answered 0. The return value is 0 either way; the outcome is in the record.
  query->capabilities = 0;
  query->answered = 0;
  DOLVHostHook(ctx, DOLV_HOST_CAPABILITIES, 0, &query->capabilities, &query->answered);
  return 0;
}

int queryUpsState(DOLVContext* ctx, uint16_t* upsState) {
  // Without the capability bit the host is not asked at all and the caller's word stays as it was.
  if (!ctx || !upsState || !(ctx->capabilities & DOLV_CAP_UPS)) return 0;
  uint32_t answered = 0;
  DOLVHostHook(ctx, DOLV_HOST_UPS, 0, upsState, &answered);
  dolvTrace("UpsState: 0x%x\n", static_cast<unsigned>(*upsState));
  return answered == 1 ? 1 : 0;
}

int queryHostCurrent(DOLVContext* ctx, uint16_t string, double* dc) {
  if (!dc) return 0;
  uint32_t answered = 0;
  DOLVHostHook(ctx, DOLV_HOST_CURRENT, string, dc, &answered);
  return answered == 1 ? 1 : 0;
}
