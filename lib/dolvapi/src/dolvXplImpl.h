// Internal: the device behind an open port and the open-port record of the port layer.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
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
};

struct OpenPort {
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

// Serial device on the path that port n maps to; null with errno set on failure.
std::unique_ptr<Device> openSerial(XPLPortSettings* settings, int* error);
// Modem watcher of a serial port: polls the lines every 500 ms while the running bit is set.
void serialWatch(OpenPort* port);
// Sets a baud rate that has no B-constant; 0 on failure.
int setCustomBaud(int fd, int baud);

}  // namespace xpl
