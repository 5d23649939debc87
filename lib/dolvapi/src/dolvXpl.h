// Port layer: port texts, numbered port handles over serial (and later network and USB) ports, a receive ring per port.
#pragma once
#include <cstdint>

inline constexpr int32_t XPL_KIND_SERIAL = -1;
inline constexpr int32_t XPL_KIND_NETWORK = 999;
inline constexpr int32_t XPL_KIND_USB = 888;

inline constexpr int XPL_MAX_PORTS = 128;        // handles 1..127
inline constexpr int XPL_FIRST_DYNAMIC_PORT = 64;  // network and USB handles are taken from 64..127

// Handshake flags of XPLPortSettings.
inline constexpr int32_t XPL_HS_DTRDSR = 0x01;
inline constexpr int32_t XPL_HS_RTSCTS = 0x02;
inline constexpr int32_t XPL_HS_XONXOFF = 0x04;

// XPLEscape flags.
inline constexpr uint32_t XPL_SETDTR = 0x01;
inline constexpr uint32_t XPL_SETRTS = 0x02;
inline constexpr uint32_t XPL_CLRDTR = 0x04;
inline constexpr uint32_t XPL_CLRRTS = 0x08;

// XPLGetModemStatus bits: line states and the changes seen since the last call.
inline constexpr uint32_t XPL_MS_CTS_CHANGED = 0x01;
inline constexpr uint32_t XPL_MS_DSR_CHANGED = 0x02;
inline constexpr uint32_t XPL_MS_RING_CHANGED = 0x04;
inline constexpr uint32_t XPL_MS_DCD_CHANGED = 0x08;
inline constexpr uint32_t XPL_MS_CTS = 0x10;
inline constexpr uint32_t XPL_MS_DSR = 0x20;
inline constexpr uint32_t XPL_MS_RING = 0x40;
inline constexpr uint32_t XPL_MS_DCD = 0x80;

struct XPLPortSettings {
  char name[128];      // the whole port text
  int32_t portNumber;  // serial: the COM number; network and USB: the handle chosen by the parser
  int32_t baudRate;
  char parity;  // 'N', 'O' or 'E' in either case
  int32_t dataBits;
  int32_t stopBits;
  int32_t kind;  // XPL_KIND_*
  int32_t reserved[4];
  int32_t handshake;  // XPL_HS_*
};

// Byte callbacks, one per type for the whole layer: 1 every byte taken from a device into a ring,
// 2 every byte written to a device, 3 every byte the ring's put stores. `arg` is the port's settings record.
using XPLCallback = void (*)(void* user, void* arg, uint8_t byte);

const char* XPLGetVersion();      // "1.2.5."
const char* XPLGetFileVersion();  // "1.0.0.0"
const char* XPLGetModuleName();   // "rurovevu"
int XPLCheckVersion(const char* text);
int XPLIsAvailable();
int XPLGetCode();

int XPLSetCallback(void* user, XPLCallback fn, int type);
int XPLClearCallback(int type);
int XPLSetTraceCallback(void* user, XPLCallback fn);
// Reconnect parameters taken by network connections opened later (defaults 5000 ms, 0 = without limit).
void XPLSetReconnect(uint32_t intervalMs, uint32_t attempts);

int XPLParsePortSettings(const char* text, XPLPortSettings* out, const XPLPortSettings* defaults);
int XPLGetPortSettings(int handle, XPLPortSettings* out);

// The handle (1..127), or 0 on failure.
int XPLOpenEx(XPLPortSettings* settings, uint32_t rxSize, uint32_t txSize, int watcher);
int XPLOpen(XPLPortSettings* settings, uint32_t rxSize, uint32_t txSize);
// The entry the bus uses: opens nothing and answers -1.
int XPLOpenPort(XPLPortSettings* settings, uint32_t rxSize, uint32_t txSize, int watcher);
int XPLClose(int handle);

int XPLReadByte(int handle, uint8_t* out);
int XPLReadByteTimeout(int handle, uint8_t* out, uint32_t timeoutMs, uint32_t pollMs);
int XPLReadTimeout(int handle, uint8_t* out, uint32_t timeoutMs);
int XPLReadTimeoutSec(int handle, uint8_t* out, uint32_t seconds);
// count when all arrived, else minus the number read before the first miss.
int XPLReadBlock(int handle, uint8_t* buffer, int count);
int XPLRead(int handle, uint32_t n, uint8_t* out);
int XPLUnreadByte(int handle, uint8_t byte);
int XPLGetAvailable(int handle);

int XPLWrite(int handle, const uint8_t* bytes, int count);
int XPLWriteByte(int handle, uint8_t byte);
int XPLPurge(int handle);
int XPLSleepPurge(int handle, uint32_t ms);
int XPLEscape(int handle, uint32_t flags);
int XPLGetModemStatus(int handle, uint32_t* status);
int XPLNetStatus(int handle, void* a, void* b);

// Where serial port n lives: the path stored under the local machine's "Software\Pindral\DolvViewer\SerialPorts"
// as value "COMn", else "/dev/ttyS<n-1>". A resolver installed with XPLSetSerialPathResolver answers first;
// an empty answer falls through to the lookup above.
using XPLSerialPathResolver = const char* (*)(int portNumber);
XPLSerialPathResolver XPLSetSerialPathResolver(XPLSerialPathResolver fn);

// The receive ring of a port. Not locked: one thread at a time.
namespace xpl {

struct Ring {
  uint32_t capacity;
  uint32_t count;
  uint32_t readPos;
  uint32_t writePos;
  uint8_t* storage;  // capacity + 1 bytes
};

Ring* ringCreate(uint32_t capacity);
void ringDestroy(Ring* r);
void ringClear(Ring* r);
// `arg` goes to the type-3 callback.
int ringPut(Ring* r, uint8_t byte, void* arg = nullptr);
int ringGet(Ring* r, uint8_t* out);
int ringPeek(Ring* r, uint32_t n, uint8_t* out);
int ringUnget(Ring* r, uint8_t byte);
uint32_t ringAvailable(const Ring* r);
uint32_t ringFree(const Ring* r);
bool ringIsEmpty(const Ring* r);
bool ringIsFull(const Ring* r);

}  // namespace xpl
