// Port layer: identification, callbacks, port texts, the port table, reading and writing through the receive ring.
#include "lib/dolvapi/src/dolvXpl.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "lib/dolvapi/src/dolvTrace.h"
#include "lib/dolvapi/src/dolvXplImpl.h"

using xpl::OpenPort;

namespace {

struct CallbackSlot {
  void* user = nullptr;
  XPLCallback fn = nullptr;
};
CallbackSlot g_callbacks[4];  // index = type 1..3

// The table is guarded so that a close on one thread never frees a record another thread is reading.
std::recursive_mutex g_tableMutex;
OpenPort* g_ports[XPL_MAX_PORTS] = {};

uint32_t g_reconnectInterval = 5000;
uint32_t g_reconnectAttempts = 0;

void callback(int type, void* arg, uint8_t byte) {
  const CallbackSlot& c = g_callbacks[type];
  if (c.fn) c.fn(c.user, arg, byte);
}

OpenPort* slot(int handle) {
  if (handle < 1 || handle >= XPL_MAX_PORTS) return nullptr;
  return g_ports[handle];
}

// Everything the device has ready, as far as the ring has room.
void fillRing(OpenPort* p) {
  uint8_t buf[256];
  for (;;) {
    uint32_t room = xpl::ringFree(p->ring);
    if (room == 0) return;
    int want = room < sizeof buf ? static_cast<int>(room) : static_cast<int>(sizeof buf);
    int n = p->device->readSome(buf, want);
    if (n <= 0) return;
    for (int i = 0; i < n; ++i) {
      xpl::ringPut(p->ring, buf[i], &p->settings);
      callback(1, &p->settings, buf[i]);
    }
  }
}

bool startsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (std::tolower(static_cast<unsigned char>(*text)) != *prefix) return false;
  return true;
}

uint64_t tickMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void closeRecord(OpenPort* p) {
  p->state.fetch_and(~1u);
  if (p->watcher.joinable()) p->watcher.join();
  p->device.reset();
  xpl::ringDestroy(p->ring);
  delete p;
}

}  // namespace

const char* XPLGetVersion() { return "1.2.5."; }
const char* XPLGetFileVersion() { return "1.0.0.0"; }
const char* XPLGetModuleName() { return "rurovevu"; }
int XPLCheckVersion(const char* text) { return text && std::strcmp(text, "1.0.0.0") == 0 ? 1 : 0; }
int XPLIsAvailable() { return 1; }
int XPLGetCode() { return 1225; }

int XPLSetCallback(void* user, XPLCallback fn, int type) {
  if (!fn || type < 1 || type > 3) return 0;
  g_callbacks[type] = {user, fn};
  return 1;
}

int XPLClearCallback(int type) {
  if (type >= 1 && type <= 3) g_callbacks[type] = {};
  return type;
}

int XPLSetTraceCallback(void*, XPLCallback) {
  std::fputs("NOT IMPLEMENTED: XPLSetTraceCallback()\n", stdout);
  return 0;
}

void XPLSetReconnect(uint32_t intervalMs, uint32_t attempts) {
  g_reconnectInterval = intervalMs;
  g_reconnectAttempts = attempts;
}

void xpl::reconnectParams(uint32_t* intervalMs, uint32_t* attempts) {
  *intervalMs = g_reconnectInterval;
  *attempts = g_reconnectAttempts;
}

int XPLParsePortSettings(const char* text, XPLPortSettings* out, const XPLPortSettings* defaults) {
  if (!text || !out) return 0;
  std::memset(out, 0, sizeof *out);
  out->kind = XPL_KIND_SERIAL;
  for (int32_t& r : out->reserved) r = -1;
  // The text may be longer than the record holds: keep what fits.
  std::snprintf(out->name, sizeof out->name, "%s", text);

  const bool network = startsWithNoCase(text, "tcp") || startsWithNoCase(text, "vcom") ||
                       startsWithNoCase(text, "ssl2") || startsWithNoCase(text, "ssl3") || startsWithNoCase(text, "tls");
  const bool usb = startsWithNoCase(text, "usb") || startsWithNoCase(text, "ftdi");
  if (network || usb) {
    out->kind = network ? XPL_KIND_NETWORK : XPL_KIND_USB;
    std::lock_guard<std::recursive_mutex> lock(g_tableMutex);
    for (int h = XPL_FIRST_DYNAMIC_PORT; h < XPL_MAX_PORTS; ++h) {
      if (!g_ports[h]) {
        out->portNumber = h;
        return 1;
      }
    }
    return 0;
  }

  // "COMn[:baud, parity, data bits, stop bits]"; the name part is bounded to 15 characters.
  char head[16] = {};
  const char* colon = std::strchr(text, ':');
  size_t headLen = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
  if (headLen > 15) headLen = 15;
  for (size_t i = 0; i < headLen; ++i) head[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  long number = -1;
  if (std::strncmp(head, "COM", 3) == 0 && std::isdigit(static_cast<unsigned char>(head[3]))) {
    number = std::strtol(head + 3, nullptr, 10);
  }
  out->portNumber = static_cast<int32_t>(number);
  if (colon) {
    long baud = 0;
    char parity = 0;
    int dataBits = 0, stopBits = 0;
    std::sscanf(colon + 1, "%ld, %c, %d, %d", &baud, &parity, &dataBits, &stopBits);
    out->baudRate = baud > INT32_MAX || baud < INT32_MIN ? -1 : static_cast<int32_t>(baud);
    out->parity = parity;
    out->dataBits = dataBits;
    out->stopBits = stopBits;
  }

  int ok = 1;
  auto check = [&](bool valid, auto& field, auto fallback) {
    if (valid) return;
    if (defaults)
      field = fallback;
    else
      ok = 0;
  };
  const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(out->parity)));
  check(out->portNumber >= 0, out->portNumber, defaults ? defaults->portNumber : 0);
  check(out->baudRate >= 0, out->baudRate, defaults ? defaults->baudRate : 0);
  check(up == 'N' || up == 'O' || up == 'E', out->parity, defaults ? defaults->parity : '\0');
  check(out->dataBits >= 5 && out->dataBits <= 8, out->dataBits, defaults ? defaults->dataBits : 0);
  check(out->stopBits == 1 || out->stopBits == 2, out->stopBits, defaults ? defaults->stopBits : 0);
  return ok;
}

int XPLGetPortSettings(int handle, XPLPortSettings* out) {
  std::lock_guard<std::recursive_mutex> lock(g_tableMutex);
  OpenPort* p = slot(handle);
  if (!p || !out) return 0;
  *out = p->settings;
  return 1;
}

int XPLOpenEx(XPLPortSettings* settings, uint32_t rxSize, uint32_t txSize, int watcher) {
  if (!settings) return 0;
  std::lock_guard<std::recursive_mutex> lock(g_tableMutex);
  const int handle = settings->portNumber;
  if (handle < 1 || handle >= XPL_MAX_PORTS || g_ports[handle]) return 0;

  std::unique_ptr<xpl::Device> device;
  if (settings->kind == XPL_KIND_SERIAL) {
    int error = 0;
    device = xpl::openSerial(settings, &error);
    if (!device) return 0;
  } else if (settings->kind == XPL_KIND_NETWORK) {
    device = xpl::openNetwork(settings);
    if (!device) return 0;
  } else if (settings->kind == XPL_KIND_USB) {
    device = xpl::openUsb(settings);
    if (!device) return 0;
  } else {
    return 0;
  }

  auto* p = new (std::nothrow) OpenPort;
  xpl::Ring* ring = p ? xpl::ringCreate(rxSize) : nullptr;
  if (!p || !ring) {
    delete p;
    if (settings->kind == XPL_KIND_SERIAL) settings->portNumber = -1;
    return 0;
  }
  p->device = std::move(device);
  p->settings = *settings;
  p->ring = ring;
  p->rxSize = rxSize;
  p->txSize = txSize;
  p->state = settings->kind == XPL_KIND_SERIAL ? 1 : 0;
  p->watcherWanted = watcher != 0 && settings->kind == XPL_KIND_SERIAL;
  if (p->watcherWanted) {
    try {
      p->watcher = std::thread(xpl::serialWatch, p);
    } catch (...) {
      closeRecord(p);
      return 0;
    }
  }
  g_ports[handle] = p;
  if (settings->kind == XPL_KIND_SERIAL) fillRing(p);  // what arrived before the open
  return handle;
}

int XPLOpen(XPLPortSettings* settings, uint32_t rxSize, uint32_t txSize) {
  return XPLOpenEx(settings, rxSize, txSize, 1);
}

int XPLOpenPort(XPLPortSettings*, uint32_t, uint32_t, int) { return -1; }

int XPLClose(int handle) {
  OpenPort* p;
  {
    std::lock_guard<std::recursive_mutex> lock(g_tableMutex);
    p = slot(handle);
    if (!p) return 0;
    g_ports[handle] = nullptr;  // from here on the handle is refused everywhere
  }
  closeRecord(p);
  return 1;
}

int XPLReadByte(int handle, uint8_t* out) {
  std::lock_guard<std::recursive_mutex> lock(g_tableMutex);
  OpenPort* p = slot(handle);
  if (!p) return 0;
  fillRing(p);
  uint8_t b;
  if (!xpl::ringGet(p->ring, &b)) return 0;
  if (out) *out = b;
  return 1;
}

int XPLReadByteTimeout(int handle, uint8_t* out, uint32_t timeoutMs, uint32_t pollMs) {
  const uint64_t end = tickMs() + timeoutMs;
  for (;;) {
    if (XPLReadByte(handle, out)) return 1;
    {
      std::lock_guard<std::recursive_mutex> lock(g_tableMutex);
      if (!slot(handle)) return 0;  // closed meanwhile: nothing will arrive
    }
    if (tickMs() >= end) return 0;
    {
      // Held for at most one poll step; a serial line ends it as soon as bytes arrive.
      std::lock_guard<std::recursive_mutex> lock(g_tableMutex);
      OpenPort* p = slot(handle);
      if (!p) return 0;
      p->device->waitReadable(pollMs);
    }
    if (tickMs() >= end) return XPLReadByte(handle, out);
  }
}

int XPLReadTimeout(int handle, uint8_t* out, uint32_t timeoutMs) { return XPLReadByteTimeout(handle, out, timeoutMs, 10); }

int XPLReadTimeoutSec(int handle, uint8_t* out, uint32_t seconds) {
  return XPLReadTimeout(handle, out, seconds * 1000u);
}

int XPLReadBlock(int handle, uint8_t* buffer, int count) {
  if (!buffer || count <= 0) return 0;
  for (int i = 0; i < count; ++i)
    if (!XPLReadByte(handle, buffer + i)) return -i;
  return count;
}

int XPLRead(int handle, uint32_t n, uint8_t* out) {
  std::lock_guard<std::recursive_mutex> lock(g_tableMutex);
  OpenPort* p = slot(handle);
  if (!p) return 0;
  fillRing(p);
  uint8_t b;
  if (!xpl::ringPeek(p->ring, n, &b)) return 0;
  if (out) *out = b;
  return 1;
}

int XPLUnreadByte(int handle, uint8_t byte) {
  std::lock_guard<std::recursive_mutex> lock(g_tableMutex);
  OpenPort* p = slot(handle);
  return p ? xpl::ringUnget(p->ring, byte) : 0;
}

int XPLGetAvailable(int handle) {
  std::lock_guard<std::recursive_mutex> lock(g_tableMutex);
  OpenPort* p = slot(handle);
  if (!p) return 0;
  fillRing(p);
  return static_cast<int>(xpl::ringAvailable(p->ring));
}

int XPLWrite(int handle, const uint8_t* bytes, int count) {
  std::lock_guard<std::recursive_mutex> lock(g_tableMutex);
  OpenPort* p = slot(handle);
  if (!p || !bytes || count <= 0) return 0;
  int n = p->device->write(bytes, count);
  for (int i = 0; i < n; ++i) callback(2, &p->settings, bytes[i]);
  return n;
}

int XPLWriteByte(int handle, uint8_t byte) { return XPLWrite(handle, &byte, 1) == 1 ? 1 : 0; }

int XPLPurge(int handle) {
  std::lock_guard<std::recursive_mutex> lock(g_tableMutex);
  OpenPort* p = slot(handle);
  if (!p) return 0;
  xpl::ringClear(p->ring);
  return p->device->purge();
}

int XPLSleepPurge(int handle, uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return XPLPurge(handle);
}

int XPLEscape(int handle, uint32_t flags) {
  std::lock_guard<std::recursive_mutex> lock(g_tableMutex);
  OpenPort* p = slot(handle);
  return p ? p->device->escape(flags) : 0;
}

int XPLGetModemStatus(int handle, uint32_t* status) {
  std::lock_guard<std::recursive_mutex> lock(g_tableMutex);
  OpenPort* p = slot(handle);
  if (!p || !status) return 0;
  uint32_t lines = 0;
  if (!p->device->modemStatus(&lines)) return 0;
  *status = lines | p->changes.exchange(0);
  return 1;
}

int XPLNetStatus(int handle, void* a, void* b) {
  std::lock_guard<std::recursive_mutex> lock(g_tableMutex);
  OpenPort* p = slot(handle);
  if (!p || p->settings.kind != XPL_KIND_NETWORK) return 0;
  return xpl::netStatus(p->device.get(), a, b);
}

// ---- receive ring ----

namespace xpl {

Ring* ringCreate(uint32_t capacity) {
  if (capacity == UINT32_MAX) return nullptr;
  auto* r = new (std::nothrow) Ring{};
  if (!r) return nullptr;
  r->storage = new (std::nothrow) uint8_t[capacity + 1u]();
  if (!r->storage) {
    delete r;
    return nullptr;
  }
  r->capacity = capacity;
  ringClear(r);
  return r;
}

void ringDestroy(Ring* r) {
  if (!r) return;
  delete[] r->storage;
  delete r;
}

void ringClear(Ring* r) {
  if (!r) return;
  r->count = 0;
  r->readPos = 0;
  r->writePos = 0;
}

static uint32_t advance(const Ring* r, uint32_t pos, uint32_t by = 1) { return (pos + by) % (r->capacity + 1u); }

int ringPut(Ring* r, uint8_t byte, void* arg) {
  if (!r || ringIsFull(r)) return 0;
  r->storage[r->writePos] = byte;
  r->writePos = advance(r, r->writePos);
  ++r->count;
  callback(3, arg, byte);
  return 1;
}

int ringGet(Ring* r, uint8_t* out) {
  if (!r || ringIsEmpty(r)) return 0;
  if (out) *out = r->storage[r->readPos];
  r->readPos = advance(r, r->readPos);
  --r->count;
  return 1;
}

int ringPeek(Ring* r, uint32_t n, uint8_t* out) {
  if (!r || r->count == 0 || n == 0 || n > r->count) return 0;
  if (out) *out = r->storage[advance(r, r->readPos, n - 1)];
  return 1;
}

int ringUnget(Ring* r, uint8_t byte) {
  if (!r || ringIsFull(r)) return 0;
  const uint32_t before = r->readPos == 0 ? r->capacity : r->readPos - 1;
  if (r->storage[before] != byte) return 0;
  r->readPos = before;
  ++r->count;
  return 1;
}

uint32_t ringAvailable(const Ring* r) { return r ? r->count : 0; }
uint32_t ringFree(const Ring* r) { return r ? r->capacity - r->count : 0; }
bool ringIsEmpty(const Ring* r) { return !r || r->readPos == r->writePos; }
bool ringIsFull(const Ring* r) { return !r || r->count == r->capacity; }

}  // namespace xpl
