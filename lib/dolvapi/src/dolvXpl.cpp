// Port layer: identification, callbacks, port texts, the port table, reading and writing through the receive ring.
#include "lib/dolvapi/src/dolvXpl.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "lib/dolvapi/src/dolvTrace.h"
#include "lib/dolvapi/src/dolvXplImpl.h"

using xpl::OpenPort;

namespace {

struct CallbackSlot {
  void* user = nullptr;
  XPLCallback fn = nullptr;
};
CallbackSlot g_callbacks[4];  // index = type 1..3

// Guards the slots and each record's users and closing flag, and is held only while a slot is looked up or changed:
// never across a device call, a wait or a callback, so a call on one port never waits for a call on another.
std::mutex g_tableMutex;
std::condition_variable g_portIdle;  // a record's users dropped
OpenPort* g_ports[XPL_MAX_PORTS] = {};
// Numbers whose open is under way, under the table lock: no second open and no free-number choice takes them, while
// every other call finds the port not open until the open puts its record into the table.
bool g_opening[XPL_MAX_PORTS] = {};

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

void closeRecord(OpenPort* p);

// The records this thread's calls in progress hold, innermost last: a close from inside a byte callback must not
// wait for the very call it runs in.
thread_local std::vector<OpenPort*> t_held;

// A call's hold on an open port. While any call holds a record, a close waits for it instead of freeing the record
// under it; the close first wakes the calls that wait for bytes.
class PortRef {
 public:
  explicit PortRef(int handle) {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    p_ = slot(handle);
    if (p_) ++p_->users;
    if (p_) t_held.push_back(p_);
  }
  ~PortRef() {
    if (!p_) return;
    t_held.pop_back();
    bool free = false;
    {
      std::lock_guard<std::mutex> lock(g_tableMutex);
      free = --p_->users == 0 && p_->freeWhenIdle;
    }
    g_portIdle.notify_all();
    if (free) closeRecord(p_);
  }
  PortRef(const PortRef&) = delete;
  PortRef& operator=(const PortRef&) = delete;
  OpenPort* operator->() const { return p_; }
  OpenPort* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  OpenPort* p_ = nullptr;
};

bool isClosing(OpenPort* p) {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  return p->closing;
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

// The oldest byte of the ring, after everything the device has ready; 0 when none.
int readByte(OpenPort* p, uint8_t* out) {
  std::lock_guard<std::recursive_mutex> lock(p->lock);
  fillRing(p);
  uint8_t b;
  if (!xpl::ringGet(p->ring, &b)) return 0;
  if (out) *out = b;
  return 1;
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
    std::lock_guard<std::mutex> lock(g_tableMutex);
    for (int h = XPL_FIRST_DYNAMIC_PORT; h < XPL_MAX_PORTS; ++h) {
      if (!g_ports[h] && !g_opening[h]) {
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
  PortRef p(handle);
  if (!p || !out) return 0;
  *out = p->settings;  // fixed from the open on
  return 1;
}

namespace {

// The device and the record of a port being opened; null when either fails. Runs without the table lock.
OpenPort* openRecord(XPLPortSettings* settings, uint32_t rxSize, uint32_t txSize, int watcher) {
  std::unique_ptr<xpl::Device> device;
  if (settings->kind == XPL_KIND_SERIAL) {
    int error = 0;
    device = xpl::openSerial(settings, &error);
  } else if (settings->kind == XPL_KIND_NETWORK) {
    device = xpl::openNetwork(settings);
  } else if (settings->kind == XPL_KIND_USB) {
    device = xpl::openUsb(settings);
  }
  if (!device) return nullptr;

  auto* p = new (std::nothrow) OpenPort;
  xpl::Ring* ring = p ? xpl::ringCreate(rxSize) : nullptr;
  if (p) p->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!p || !ring || p->wakeFd < 0) {
    xpl::ringDestroy(ring);
    delete p;
    if (settings->kind == XPL_KIND_SERIAL) settings->portNumber = -1;
    return nullptr;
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
      return nullptr;
    }
  }
  return p;
}

}  // namespace

int XPLOpenEx(XPLPortSettings* settings, uint32_t rxSize, uint32_t txSize, int watcher) {
  if (!settings) return 0;
  const int handle = settings->portNumber;
  {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    if (handle < 1 || handle >= XPL_MAX_PORTS || g_ports[handle] || g_opening[handle]) return 0;
    g_opening[handle] = true;
  }
  // The number is taken; the device opens without the table lock, so that an open that waits (a network peer that is
  // slow to connect or to answer) holds up no call on another port.
  OpenPort* p = openRecord(settings, rxSize, txSize, watcher);
  {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    g_opening[handle] = false;
    if (p) g_ports[handle] = p;
  }
  if (!p) return 0;
  if (p->settings.kind == XPL_KIND_SERIAL) {
    // What arrived before the open (the callbacks may call the layer: no table lock here).
    PortRef ref(handle);
    if (ref) {
      std::lock_guard<std::recursive_mutex> portLock(ref->lock);
      fillRing(ref.get());
    }
  }
  return handle;
}

int XPLOpen(XPLPortSettings* settings, uint32_t rxSize, uint32_t txSize) {
  return XPLOpenEx(settings, rxSize, txSize, 1);
}

int XPLOpenPort(XPLPortSettings*, uint32_t, uint32_t, int) { return -1; }

int XPLClose(int handle) {
  OpenPort* p;
  bool own = false;
  {
    std::unique_lock<std::mutex> lock(g_tableMutex);
    p = slot(handle);
    if (!p) return 0;
    g_ports[handle] = nullptr;  // from here on the handle is refused everywhere
    p->closing = true;
    // Never read, so the count stays set and every later wait on the record ends at once too.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t woken = ::write(p->wakeFd, &one, sizeof one);
    // Calls in progress on other threads end first (a waiting read wakes at once); calls of this thread, when the
    // close comes from inside one, leave the record to the last of them.
    const auto mine = static_cast<int>(std::count(t_held.begin(), t_held.end(), p));
    g_portIdle.wait(lock, [&] { return p->users == mine; });
    own = mine > 0;
    if (own) p->freeWhenIdle = true;
  }
  if (!own) closeRecord(p);
  return 1;
}

int XPLReadByte(int handle, uint8_t* out) {
  PortRef p(handle);
  return p && !isClosing(p.get()) ? readByte(p.get(), out) : 0;
}

int XPLReadByteTimeout(int handle, uint8_t* out, uint32_t timeoutMs, uint32_t pollMs) {
  PortRef p(handle);
  if (!p) return 0;
  const uint64_t end = tickMs() + timeoutMs;
  for (;;) {
    if (isClosing(p.get())) return 0;  // closed meanwhile: nothing will arrive
    if (readByte(p.get(), out)) return 1;
    if (tickMs() >= end) return 0;
    // Without the table's or the port's lock: calls on this port and on every other go on meanwhile. A serial line
    // ends the wait as soon as bytes arrive, a close at once.
    p->device->waitReadable(pollMs, p->wakeFd);
    if (tickMs() >= end) return isClosing(p.get()) ? 0 : readByte(p.get(), out);
  }
}

int XPLReadTimeout(int handle, uint8_t* out, uint32_t timeoutMs) { return XPLReadByteTimeout(handle, out, timeoutMs, 10); }

int XPLReadTimeoutSec(int handle, uint8_t* out, uint32_t seconds) {
  return XPLReadTimeout(handle, out, seconds * 1000u);
}

int XPLReadBlock(int handle, uint8_t* buffer, int count) {
  if (!buffer || count <= 0) return 0;
  PortRef p(handle);  // one hold for the whole block
  if (!p) return 0;
  for (int i = 0; i < count; ++i)
    if (isClosing(p.get()) || !readByte(p.get(), buffer + i)) return -i;
  return count;
}

int XPLRead(int handle, uint32_t n, uint8_t* out) {
  PortRef p(handle);
  if (!p) return 0;
  std::lock_guard<std::recursive_mutex> lock(p->lock);
  fillRing(p.get());
  uint8_t b;
  if (!xpl::ringPeek(p->ring, n, &b)) return 0;
  if (out) *out = b;
  return 1;
}

int XPLUnreadByte(int handle, uint8_t byte) {
  PortRef p(handle);
  if (!p) return 0;
  std::lock_guard<std::recursive_mutex> lock(p->lock);
  return xpl::ringUnget(p->ring, byte);
}

int XPLGetAvailable(int handle) {
  PortRef p(handle);
  if (!p) return 0;
  std::lock_guard<std::recursive_mutex> lock(p->lock);
  fillRing(p.get());
  return static_cast<int>(xpl::ringAvailable(p->ring));
}

int XPLWrite(int handle, const uint8_t* bytes, int count) {
  PortRef p(handle);
  if (!p || !bytes || count <= 0) return 0;
  std::lock_guard<std::recursive_mutex> lock(p->lock);
  int n = p->device->write(bytes, count);
  for (int i = 0; i < n; ++i) callback(2, &p->settings, bytes[i]);
  return n;
}

int XPLWriteByte(int handle, uint8_t byte) { return XPLWrite(handle, &byte, 1) == 1 ? 1 : 0; }

int XPLPurge(int handle) {
  PortRef p(handle);
  if (!p) return 0;
  std::lock_guard<std::recursive_mutex> lock(p->lock);
  xpl::ringClear(p->ring);
  return p->device->purge();
}

int XPLSleepPurge(int handle, uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return XPLPurge(handle);
}

int XPLEscape(int handle, uint32_t flags) {
  PortRef p(handle);
  if (!p) return 0;
  std::lock_guard<std::recursive_mutex> lock(p->lock);
  return p->device->escape(flags);
}

int XPLGetModemStatus(int handle, uint32_t* status) {
  PortRef p(handle);
  if (!p || !status) return 0;
  std::lock_guard<std::recursive_mutex> lock(p->lock);
  uint32_t lines = 0;
  if (!p->device->modemStatus(&lines)) return 0;
  *status = lines | p->changes.exchange(0);
  return 1;
}

int XPLNetStatus(int handle, void* a, void* b) {
  PortRef p(handle);
  if (!p || p->settings.kind != XPL_KIND_NETWORK) return 0;
  std::lock_guard<std::recursive_mutex> lock(p->lock);
  return xpl::netStatus(p->device.get(), a, b);
}

// ---- the open-port record and the default wait ----

xpl::OpenPort::~OpenPort() {
  if (wakeFd >= 0) ::close(wakeFd);
}

// Sleeps `ms`, or less when the port is being closed.
void xpl::Device::waitReadable(uint32_t ms, int wakeFd) {
  pollfd wake{wakeFd, POLLIN, 0};
  if (::poll(&wake, 1, ms > INT_MAX ? INT_MAX : static_cast<int>(ms)) < 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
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
