// Internal: what the library tells its host and asks of it through the host hook (dolvControl.h), and the
// bus port's forwarders to it.
#pragma once
#include <cstdint>

struct DOLVContext;
struct moduleRECORD;

// What the library calls: forwards to the function the host installed (DOLVSetHostHook), or does nothing and
// returns 0.
int DOLVHostHook(DOLVContext* ctx, uint32_t eventClass, uint32_t code, void* data, uint32_t* reply);
// True while the host's function runs on this thread: the library call below it still holds its context and,
// for bus work, the bus port.
bool dolvInHostCall();

// Event classes of the host hook.
inline constexpr uint32_t DOLV_HOST_NOTIFY = 1;
inline constexpr uint32_t DOLV_HOST_PORT_RECEIVED = 2;
inline constexpr uint32_t DOLV_HOST_PORT_SENT = 4;
inline constexpr uint32_t DOLV_HOST_CAPABILITIES = 16;
inline constexpr uint32_t DOLV_HOST_UPS = 32;
inline constexpr uint32_t DOLV_HOST_CURRENT = 64;

// Codes of class 1.
inline constexpr uint32_t DOLV_NOTIFY_SCAN = 1;
inline constexpr uint32_t DOLV_NOTIFY_ADDRESS = 2;
inline constexpr uint32_t DOLV_NOTIFY_PROGRESS4 = 4;
inline constexpr uint32_t DOLV_NOTIFY_PROGRESS8 = 8;
inline constexpr uint32_t DOLV_NOTIFY_CLEAR = 16;
inline constexpr uint32_t DOLV_NOTIFY_MODULE = 64;
inline constexpr uint32_t DOLV_NOTIFY_STATE = 128;
inline constexpr uint32_t DOLV_NOTIFY_BUS_TRACE = 256;

// Capability word bits the host answers with.
inline constexpr uint32_t DOLV_CAP_CURRENTS = 0x1;
inline constexpr uint32_t DOLV_CAP_UPS = 0x2;

// Progress record of codes 1, 2 and 16 (and the head of code 4).
struct DOLVProgress {
  uint32_t status;  // 0
  uint16_t index;   // address or index
  int16_t string;   // -1 for none
  uint32_t value;
  uint32_t busy;  // 1
};
static_assert(sizeof(DOLVProgress) == 16);

struct DOLVProgress4 {
  DOLVProgress head;
  int32_t minusOne;  // -1
  uint32_t extra;
};
static_assert(sizeof(DOLVProgress4) == 24);

// Code 8: two 16-bit values in place of address and string, and two more at the end.
struct DOLVProgress8 {
  uint32_t status;
  uint16_t first;
  uint16_t second;
  uint32_t value;
  uint32_t busy;
  uint16_t third;
  uint16_t fourth;
};
static_assert(sizeof(DOLVProgress8) == 20);

// Code 64: a module is about to change (begin 1) or has changed (begin 0).
struct DOLVModuleUpdate {
  uint32_t address;
  uint32_t begin;
};

// Code 256: a bus error or broadcast reported by the bus port's event callback.
struct DOLVBusTrace {
  uint32_t kind;  // 1 wrong response, 2 missing response, 4 flash write / broadcast
  uint16_t address;
  uint8_t command;
  uint16_t value;
  uint16_t receivedAddress;
  uint8_t receivedCommand;
};
static_assert(sizeof(DOLVBusTrace) == 16);

// The capability question's record: the word the host writes and whether it answered.
struct DOLVCapabilityQuery {
  uint32_t capabilities;  // preset 0
  uint32_t answered;      // preset 0; the host sets 1
};

// Bus port callbacks: a frame sent (flag 0, class 4) or received (flag 1, class 2) with the frame bytes as
// the value and the byte count as the code; and a bus event as class 1, code 256.
void portEventForward(uint32_t flag, const uint8_t* value, uint16_t code);
void busTraceForward(uint32_t kind, uint16_t address, uint8_t command, uint16_t value, uint16_t receivedAddress,
                     uint8_t receivedCommand);

// Class 1 with a code and no data; returns 1.
int notifyHost(DOLVContext* ctx, uint32_t code);
// Progress records; each returns 1 while the host lets the work go on (its reply still 1).
int notifyProgress(DOLVContext* ctx, uint32_t code, uint16_t index, int16_t string, uint32_t value);
int notifyProgress4(DOLVContext* ctx, uint16_t index, int16_t string, uint32_t value, uint32_t extra);
int notifyProgress8(DOLVContext* ctx, uint16_t first, uint16_t second, uint32_t value, uint16_t third,
                    uint16_t fourth);
// Class 1, code 64: the module update with its begin flag.
void notifyModule(DOLVContext* ctx, uint32_t address, uint32_t begin);
// Code 64 begin, the bits ORed into the module's alarm word, code 64 end.
void notifyModuleAlarm(DOLVContext* ctx, moduleRECORD* module, uint16_t bits);
// Class 1, code 128 with a 32-bit value: a change of the state and alarm words begins (1) or ends (0).
void notifyStateChange(DOLVContext* ctx, uint32_t begin);

bool moduleTypeUnset(const moduleRECORD* module);  // null module or type 0xFFFFFFFF
bool moduleTypeSet(const moduleRECORD* module);

// Class 16: fills the record (the host sets the word and answered = 1); returns 0.
int queryCapabilities(DOLVContext* ctx, DOLVCapabilityQuery* query);
// Class 32, only with capability 0x2; prints "UpsState: 0x%x\n". 1 when the host answered.
int queryUpsState(DOLVContext* ctx, uint16_t* upsState);
// Class 64 with the string index as code: the string's DC current from the host. 1 when the host answered.
int queryHostCurrent(DOLVContext* ctx, uint16_t string, double* dc);
