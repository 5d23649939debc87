// Internal: the device behind an open port and the open-port record of the port layer.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "lib/dolvapi/src/dolvXpl.h"

namespace xpl {

// One kind of port (serial, network, USB). Every call returns at once.
class Device {
 public:
  virtual ~Device() = default;
  // Up to max bytes that have arrived: their number, 0 when none, below 0 on an error.
  virtual int readSome(uint8_t* buf, int max) = 0;
  // Bytes written (within the kind's write time-out).
  virtual int write(const uint8_t* bytes, int count) = 0;
  virtual int purge() = 0;
  virtual int escape(uint32_t flags) = 0;
  // Line states (XPL_MS_CTS .. XPL_MS_DCD); 0 when the device cannot tell.
  virtual int modemStatus(uint32_t* lines) = 0;
  // The pause between two reads that found nothing: `ms`, or less when the device sees bytes arrive sooner or
  // wakeFd becomes readable (the port is being closed). Called without any lock, beside other calls on the device.
  virtual void waitReadable(uint32_t ms, int wakeFd);
};

// An open port. The port table's lock guards the slots and each record's users and closing flag only; the ring and
// the device are used under the record's own lock, and a timed read waits holding neither.
struct OpenPort {
  ~OpenPort();
  std::recursive_mutex lock;  // the ring and the device; recursive for byte callbacks that call the layer again
  int users = 0;              // calls in progress on this record, under the table lock
  bool closing = false;       // taken out of the table; under the table lock
  bool freeWhenIdle = false;  // closed from inside one of its own calls: the last of those frees it
  int wakeFd = -1;            // readable once the port is being closed, which ends every wait on it
  std::unique_ptr<Device> device;
  std::thread watcher;
  std::atomic<uint32_t> state{0};  // bit 1: running
  bool watcherWanted = false;
  XPLPortSettings settings{};
  Ring* ring = nullptr;
  uint32_t rxSize = 0;
  uint32_t txSize = 0;
  std::atomic<uint32_t> changes{0};  // XPL_MS_*_CHANGED, set by the watcher, cleared when read
};

// ---- network kind ----

// What a secure open hands to the library: the library calls check with each attribute of the peer's
// certificate it offers ("subject" and its one-line text) and accepts the peer when it returns 1.
struct NetCertCheck {
  int one;
  int (*check)(const char* name, const char* value, void* user);
  void* user;
};

// The connection library's entry points, in the order they are looked up. An empty entry fails when called.
struct NetConApi {
  int (*install)();
  void (*remove)();
  void* (*open)(const char* text);
  void (*close)(void* handle);
  int (*writeData)(void* handle, const uint8_t* bytes, uint32_t count, uint32_t* written);
  int (*readData)(void* handle, uint8_t* buffer, uint32_t count, uint32_t* read);
  int (*status)(void* handle, void* a, void* b);
  int (*disconnect)(void* handle);
  int (*writeDataTo)(void* handle, const uint8_t* bytes, uint32_t count, uint32_t* written, const char* to);
  int (*readDataFrom)(void* handle, uint8_t* buffer, uint32_t count, uint32_t* read, char* from);
  int (*broadcastData)(const uint8_t* bytes, uint32_t count);
  int (*lastError)();
  void* (*open2)(const char* text, int* reserved, void* check, int flags);
};
// The library this build carries: loopback and network sockets of its own.
const NetConApi& netConBuiltin();
// Replaces the entry table that the next first network open loads (null: the built-in one). For tests.
void netSetApi(const NetConApi* api);

struct NetText {
  std::string data;     // data connection text
  std::string control;  // control connection text, empty without a control port
  bool hasLine = false;  // line settings were given
  long baud = 0;
  char parity = 0;
  int dataBits = 0;
  int stopBits = 0;
  std::string commonName;  // ssl/tls: the certificate common name, empty without one
  bool secure = false;
};
// The network kind's port text; false for a text it cannot read (or a port number outside 1..65535).
bool netParseText(const char* text, NetText* out);
// Control protocol codes; -1 (with the message printed) for a value the protocol cannot carry.
int netBaudCode(long baud);
int netLineCode(char parity, int dataBits, int stopBits);

// The peer certificate check of secure ports: 1 when the attribute is the subject and its CN is the name.
int netCheckCertificate(const char* name, const char* value, const std::string& commonName);

std::unique_ptr<Device> openNetwork(XPLPortSettings* settings);
// XPLNetStatus of a network device.
int netStatus(Device* device, void* a, void* b);

// ---- USB kind ----

// The FTDI library's entry points, in the order they are looked up; a missing one answers 18 (FT_OTHER_ERROR).
// Statuses: 0 is success.
struct D2xxApi {
  uint32_t (*open)(int index, void** handle);
  uint32_t (*openEx)(void* arg, uint32_t flags, void** handle);
  uint32_t (*listDevices)(void* arg1, void* arg2, uint32_t flags);
  uint32_t (*close)(void* handle);
  uint32_t (*read)(void* handle, uint8_t* buffer, uint32_t count, uint32_t* read);
  uint32_t (*write)(void* handle, const uint8_t* bytes, uint32_t count, uint32_t* written);
  uint32_t (*setBaudRate)(void* handle, uint32_t baud);
  uint32_t (*setDivisor)(void* handle, uint16_t divisor);
  uint32_t (*setDataCharacteristics)(void* handle, uint8_t dataBits, uint8_t stopBits, uint8_t parity);
  uint32_t (*setFlowControl)(void* handle, uint16_t mode, uint8_t xon, uint8_t xoff);
  uint32_t (*resetDevice)(void* handle);
  uint32_t (*setDtr)(void* handle);
  uint32_t (*clrDtr)(void* handle);
  uint32_t (*setRts)(void* handle);
  uint32_t (*clrRts)(void* handle);
  uint32_t (*getModemStatus)(void* handle, uint32_t* status);
  uint32_t (*purge)(void* handle, uint32_t mask);
  uint32_t (*setTimeouts)(void* handle, uint32_t readMs, uint32_t writeMs);
  uint32_t (*getQueueStatus)(void* handle, uint32_t* queued);
};
inline constexpr uint32_t FT_OTHER_ERROR = 18;
// The table over libftdi1 when the build has it, else a table without entries.
const D2xxApi& d2xxBuiltin();
// Replaces the table that the next first USB open loads (null: the built-in one). For tests.
void usbSetApi(const D2xxApi* api);
std::unique_ptr<Device> openUsb(XPLPortSettings* settings);

// The reconnect parameters set by XPLSetReconnect.
void reconnectParams(uint32_t* intervalMs, uint32_t* attempts);

// Serial device on the path that port n maps to; null with errno set on failure.
std::unique_ptr<Device> openSerial(XPLPortSettings* settings, int* error);
// Modem watcher of a serial port: polls the lines every 500 ms while the running bit is set.
void serialWatch(OpenPort* port);
// Sets a baud rate that has no B-constant; 0 on failure.
int setCustomBaud(int fd, int baud);

}  // namespace xpl
