// Module bus: frames with their CRC-8 and the bus port object that sends and receives them under its lock.
#include "lib/dolvapi/src/dolvBus.h"

#include <cstring>
#include <mutex>
#include <new>

#include "lib/dolvapi/src/dolvBusTesting.h"
#include "lib/dolvapi/src/dolvHost.h"
#include "lib/dolvapi/src/dolvTrace.h"
#include "lib/dolvapi/src/dolvXpl.h"

// Carries module-bus traffic as 11-byte frames: start mark, big-endian address, command, six data
// bytes and a CRC-8 over the first ten. Sending builds the frame, purges pending input and writes
// it; receiving collects bytes up to a time-out and checks mark and CRC before handing anything
// out. The port's mutex covers one send or one receive, not a request together with its reply, so
// callers pair those themselves. Trace and event functions hang on the port and run outside the
// lock. busOpen must come first, and busClose last, once no other thread uses the port.
struct DOLVBusPortLock {
  std::mutex mutex;
};

namespace {

// Read in busOpen to choose between the two open calls of the port layer; ports that are already
// open are not affected.
bool g_realPortOpen = false;

// Noise is dropped before a start mark only up to this many bytes, so that a line that never stops
// talking cannot keep a receive going for ever.
constexpr int kMaxNoiseBytes = 1024;

// Reads up to 11 bytes one at a time under the port lock; the number read.
int readFrameBytes(DOLVBusPort* port, uint8_t* buf) {
  int n = 0;
  std::lock_guard<std::mutex> lock(port->lock->mutex);
  // A negative timeout is taken as 0, since a plain cast to unsigned would turn it into a wait of
  // weeks.
  const uint32_t timeout = port->timeout > 0 ? static_cast<uint32_t>(port->timeout) : 0;
  int dropped = 0;
  // The timeout runs anew for each byte, so at 3000 ms a slowly dripping frame can hold the lock
  // for about 33 s, and noise before it adds to that.
  while (n < BUS_FRAME_SIZE) {
    uint8_t b;
    if (!XPLReadTimeout(port->handle, &b, timeout)) break;
    // Dropping stops at the first stored byte, so a 0x23 inside address or data is kept. With sync
    // on, 00 FF 23 01 stores 23 01; with sync 0 it stores all four.
    if (port->sync && n == 0 && b != BUS_START_MARK) {
      // Noise byte 1025 ends the receive with n still 0, which callers see as nothing received.
      if (++dropped > kMaxNoiseBytes) break;
      continue;
    }
    buf[n++] = b;
  }
  return n;
}

// Purges the receive side and writes the frame under the port lock; the byte count written.
int writeFrameBytes(DOLVBusPort* port, const uint8_t* frame) {
  int written;
  {
    std::lock_guard<std::mutex> lock(port->lock->mutex);
    // Leftover input, such as a late reply to an earlier request, would otherwise be read as the
    // answer to this one.
    XPLPurge(port->handle);
    written = XPLWrite(port->handle, frame, BUS_FRAME_SIZE);
  }
  // Only the magnitude goes on: -5 becomes 5, which the callers compare with 11 and report as a
  // failed send.
  if (written < 0) written = -written;
  // Called after the lock is released, so a trace function that uses this port does not block on
  // the non-recursive mutex.
  if (written != 0) busTraceFrame(port, 0, frame, static_cast<uint16_t>(written));
  return written;
}

}  // namespace

void busUseRealPortOpen(bool on) { g_realPortOpen = on; }

// Works bit by bit, lowest bit first, from a start value of 0 with the reflected polynomial 0x8C;
// the single byte 0x01 gives 0x5E. Null or empty input gives 0. Ten zero bytes also give 0, so an
// all-zero frame passes the CRC and is refused by its missing start mark.
uint8_t busCrc8(const uint8_t* bytes, uint32_t length) {
  uint8_t crc = 0;
  if (!bytes) return 0;
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t in = bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      const bool mix = ((crc ^ in) & 1) != 0;
      crc >>= 1;
      if (mix) crc ^= 0x8C;
      in >>= 1;
    }
  }
  return crc;
}

// Returns null when the interval pointer is missing, the port text cannot be parsed, memory runs
// out or the port does not open. The interval is copied, while the counters stay the caller's and
// must outlive the port.
DOLVBusPort* busOpen(const char* portText, const uint32_t* packageInterval, DOLVBusCounters* counters) {
  if (!packageInterval) return nullptr;
  XPLPortSettings settings;
  std::memset(&settings, 0, sizeof settings);
  if (!XPLParsePortSettings(portText, &settings, nullptr)) return nullptr;
  auto* port = new (std::nothrow) DOLVBusPort{};
  if (!port) return nullptr;
  port->handle = g_realPortOpen ? XPLOpenEx(&settings, 1024, 256, 0) : XPLOpenPort(&settings, 1024, 256, 0);
  if (port->handle <= 0) {
    delete port;
    return nullptr;
  }
  // Allocated after the port is open, so a failure here has to close the handle as well as free
  // the object.
  port->lock = new (std::nothrow) DOLVBusPortLock;
  if (!port->lock) {
    XPLClose(port->handle);
    delete port;
    return nullptr;
  }
  XPLEscape(port->handle, XPL_SETDTR);
  port->sync = 1;
  port->timeout = 3000;
  port->packageInterval = *packageInterval;
  dolvTrace("Set DOLV Bus package interval time to %d ms.", static_cast<int>(port->packageInterval));
  port->counters = counters;
  port->frameCallback = nullptr;
  port->eventCallback = nullptr;
  port->eventMask = 0;
  return port;
}

void busClose(DOLVBusPort* port) {
  if (!port) return;
  {
    // Waits for a running transfer to finish. The scope must end before the lock object is
    // deleted, because destroying a held mutex is undefined.
    std::lock_guard<std::mutex> lock(port->lock->mutex);
    XPLClose(port->handle);
    port->handle = 0;
  }
  delete port->lock;
  delete port;
}

int busSendFrame(DOLVBusPort* port, uint16_t address, uint8_t command, const uint8_t* data, uint8_t length) {
  // More than six data bytes would run into the CRC position and past the end of the frame.
  if (!port || length > BUS_DATA_SIZE) return 0;
  // Zeroed so that short or absent data goes out padded with zeros, which the CRC then covers.
  uint8_t frame[BUS_FRAME_SIZE] = {};
  frame[0] = BUS_START_MARK;
  frame[1] = static_cast<uint8_t>(address >> 8);
  frame[2] = static_cast<uint8_t>(address & 0xFF);
  frame[3] = command;
  if (data && length) std::memcpy(frame + 4, data, length);
  // Computed last, over bytes 0 to 9; a later change to any of them would make the receiver refuse
  // the frame.
  frame[10] = busCrc8(frame, 10);
  return writeFrameBytes(port, frame) == BUS_FRAME_SIZE ? 1 : 0;
}

// The outputs are written only after the whole frame has passed its checks, so a failed receive
// leaves them as they were. Null outputs are skipped.
int busReceiveFrame(DOLVBusPort* port, uint16_t* address, uint8_t* command, uint8_t* data, uint8_t length) {
  if (!port) return 0;
  uint8_t frame[BUS_FRAME_SIZE] = {};
  const int n = readFrameBytes(port, frame);
  if (n == 0) return 0;
  // Traced before the checks, so short and damaged frames show up in the trace too.
  busTraceFrame(port, 1, frame, static_cast<uint16_t>(n));
  // The mark is tested again because with sync off the first byte can be anything.
  if (n < BUS_FRAME_SIZE || frame[0] != BUS_START_MARK || frame[10] != busCrc8(frame, 10)) return 0;
  if (address) *address = static_cast<uint16_t>(frame[1] * 256 + frame[2]);
  if (command) *command = frame[3];
  if (data) std::memcpy(data, frame + 4, length < BUS_DATA_SIZE ? length : BUS_DATA_SIZE);
  return 1;
}

// Sends 11 bytes exactly as given, computing no CRC, so the caller supplies a complete frame. The
// count is reported even for a short write.
int busSendRaw(DOLVBusPort* port, const uint8_t* frame, uint8_t* written) {
  if (!port || !frame) return 0;
  const int n = writeFrameBytes(port, frame);
  if (written) *written = static_cast<uint8_t>(n);
  return n == BUS_FRAME_SIZE ? 1 : 0;
}

// The buffer needs room for 11 bytes. Neither mark nor CRC is checked here; the result says just
// whether 11 bytes arrived.
int busReceiveRaw(DOLVBusPort* port, uint8_t* frame, uint8_t* received) {
  if (!port || !frame) return 0;
  const int n = readFrameBytes(port, frame);
  if (n > 0) busTraceFrame(port, 1, frame, static_cast<uint16_t>(n));
  if (received) *received = static_cast<uint8_t>(n);
  return n == BUS_FRAME_SIZE ? 1 : 0;
}

int busSendMsg(DOLVBusPort* port, const DOLVMSG* msg) {
  if (!msg) return 0;
  return busSendFrame(port, msg->bmAddr, msg->bmCmd, msg->bmData, BUS_DATA_SIZE);
}

int busReceiveMsg(DOLVBusPort* port, DOLVMSG* msg) {
  if (!msg) return 0;
  return busReceiveFrame(port, &msg->bmAddr, &msg->bmCmd, msg->bmData, BUS_DATA_SIZE);
}

void busMsgInit(DOLVMSG* msg) {
  if (msg) std::memset(msg, 0, sizeof *msg);
}

void busMsgDump(const char* label, const DOLVMSG* msg) {
  if (!msg) return;
  const uint8_t* d = msg->bmData;
  dolvTrace("%s: bmAddr(0x%x), bmCmd(0x%x) bmData(0x%x,0x%x,0x%x,0x%x,0x%x,0x%x)\n", label ? label : "DOLVMSG",
            static_cast<unsigned>(msg->bmAddr), static_cast<unsigned>(msg->bmCmd), d[0], d[1], d[2], d[3], d[4], d[5]);
}

uint32_t busGetPackageInterval(const DOLVBusPort* port) { return port ? port->packageInterval : 0; }

int busBytesAvailable(DOLVBusPort* port) {
  if (!port) return 0;
  std::lock_guard<std::mutex> lock(port->lock->mutex);
  return XPLGetAvailable(port->handle) > 0 ? 1 : 0;
}

// Returns the old setting so that a caller can change it for a while and put it back.
int32_t busSetSync(DOLVBusPort* port, int32_t value) {
  if (!port) return 0;
  const int32_t old = port->sync;
  port->sync = value;
  return old;
}

int32_t busSetTimeout(DOLVBusPort* port, int32_t milliseconds) {
  if (!port) return 0;
  const int32_t old = port->timeout;
  port->timeout = milliseconds;
  return old;
}

DOLVBusFrameCallback busSetFrameCallback(DOLVBusPort* port) { return busInstallFrameCallback(port, &portEventForward); }

DOLVBusEventCallback busSetEventCallback(DOLVBusPort* port, uint16_t mask) {
  return busInstallEventCallback(port, &busTraceForward, mask);
}

DOLVBusFrameCallback busInstallFrameCallback(DOLVBusPort* port, DOLVBusFrameCallback fn) {
  if (!port) return nullptr;
  DOLVBusFrameCallback old = port->frameCallback;
  port->frameCallback = fn;
  return old;
}

// The function and its mask are replaced together, but only the old function is returned, not the
// old mask.
DOLVBusEventCallback busInstallEventCallback(DOLVBusPort* port, DOLVBusEventCallback fn, uint16_t mask) {
  if (!port) return nullptr;
  DOLVBusEventCallback old = port->eventCallback;
  port->eventCallback = fn;
  port->eventMask = mask;
  return old;
}

void busTraceFrame(DOLVBusPort* port, uint32_t direction, const uint8_t* bytes, uint16_t count) {
  if (port && port->frameCallback) port->frameCallback(direction, bytes, count);
}

void busNotifyEvent(DOLVBusPort* port, uint32_t event, uint16_t address, uint8_t command, uint16_t value,
                    uint16_t receivedAddress, uint8_t receivedCommand) {
  // Event codes are single bits: a mask of 5 lets wrong responses (1) and flash writes (4) through
  // and holds back missing responses (2).
  if (port && port->eventCallback && (event & port->eventMask))
    port->eventCallback(event, address, command, value, receivedAddress, receivedCommand);
}

void busCountWrongResponse(DOLVBusPort* port, uint16_t address, uint8_t command, uint16_t receivedAddress,
                           uint8_t receivedCommand) {
  // A port opened without counters also raises no event here, as the notification follows the
  // count; the two counting functions below work the same way.
  if (!port || !port->counters) return;
  ++port->counters->wrongResponses;
  busNotifyEvent(port, BUS_EVENT_WRONG_RESPONSE, address, command, 0, receivedAddress, receivedCommand);
}

void busCountMissingResponse(DOLVBusPort* port, uint16_t address, uint8_t command) {
  if (!port || !port->counters) return;
  ++port->counters->missingResponses;
  busNotifyEvent(port, BUS_EVENT_MISSING_RESPONSE, address, command, 0, 0, 0);
}

void busCountFlashWrite(DOLVBusPort* port, uint16_t address, uint8_t command, uint16_t value) {
  if (!port || !port->counters) return;
  ++port->counters->flashWrites;
  busNotifyEvent(port, BUS_EVENT_FLASH_WRITE, address, command, value, 0, 0);
}

uint8_t busCrc8_2(const uint8_t* bytes, uint32_t length) { return busCrc8(bytes, length); }

DOLVBusPort* busOpen2(const char* portText, const uint32_t* packageInterval, DOLVBusCounters* counters) {
  return busOpen(portText, packageInterval, counters);
}

int busSendFrame2(DOLVBusPort* port, uint16_t address, uint8_t command, const uint8_t* data, uint8_t length) {
  return busSendFrame(port, address, command, data, length);
}

int busReceiveFrame2(DOLVBusPort* port, uint16_t* address, uint8_t* command, uint8_t* data, uint8_t length) {
  return busReceiveFrame(port, address, command, data, length);
}
