// Port layer: USB serial converters through the FTDI library's entry table.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lib/dolvapi/src/dolvTrace.h"
#include "lib/dolvapi/src/dolvXplImpl.h"

namespace xpl {
namespace {

// Drives USB serial converters through a table of library calls, chosen when the first device
// opens and let go when the last one closes. openUsb() parses the name, takes a use of the table
// and sets the converter up; the UsbDevice it returns gives that use back when destroyed.
// g_usbLock guards the table pointers and the count during opening and closing, while each device
// has its own lock for its calls. Those calls can read g_api without g_usbLock because their
// device's use keeps it set.
std::mutex g_usbLock;
const D2xxApi* g_api = nullptr;
const D2xxApi* g_apiOverride = nullptr;
int g_usage = 0;

// Call with g_usbLock held. Only the step from 0 to 1 picks a table, so devices open together
// share the same one.
void acquireLibrary() {
  if (g_usage++ == 0) g_api = g_apiOverride ? g_apiOverride : &d2xxBuiltin();
}

void releaseLibrary() {
  if (g_usage > 0 && --g_usage == 0) g_api = nullptr;
}

// Each call goes through the table; an entry the library lacks answers FT_OTHER_ERROR.
#define D2XX(entry, ...) (g_api && g_api->entry ? g_api->entry(__VA_ARGS__) : FT_OTHER_ERROR)

class UsbDevice : public Device {
 public:
  explicit UsbDevice(void* handle) : handle_(handle) {}
  ~UsbDevice() override {
    std::lock_guard<std::mutex> kind(g_usbLock);
    // The close must come before the release: the last release clears g_api, and the macro would
    // then skip the call.
    D2XX(close, handle_);
    releaseLibrary();
  }

  int readSome(uint8_t* buf, int max) override {
    std::lock_guard<std::mutex> lock(lock_);
    uint32_t queued = 0;
    if (D2XX(getQueueStatus, handle_, &queued) != 0) return -1;
    if (queued == 0) return 0;
    uint32_t n = 0;
    // Asks for no more than is already queued, so the read need not sit out its timeout: 10 queued
    // with room for 4 reads 4.
    const uint32_t want = queued < static_cast<uint32_t>(max) ? queued : static_cast<uint32_t>(max);
    if (D2XX(read, handle_, buf, want, &n) != 0) return -1;
    return static_cast<int>(n);
  }

  int write(const uint8_t* bytes, int count) override {
    std::lock_guard<std::mutex> lock(lock_);
    uint32_t n = 0;
    // A failed call counts as 0 bytes, whatever n says; unlike readSome() there is no -1.
    if (D2XX(write, handle_, bytes, static_cast<uint32_t>(count), &n) != 0) return 0;
    return static_cast<int>(n);
  }

  int purge() override {
    std::lock_guard<std::mutex> lock(lock_);
    return D2XX(purge, handle_, 1u) == 0 ? 1 : 0;
  }

  // If both set and clear are given for a line, the set wins. A failure on DTR returns before RTS
  // is touched.
  int escape(uint32_t flags) override {
    std::lock_guard<std::mutex> lock(lock_);
    if (flags & XPL_SETDTR) {
      if (D2XX(setDtr, handle_) != 0) return 0;
    } else if (flags & XPL_CLRDTR) {
      if (D2XX(clrDtr, handle_) != 0) return 0;
    }
    if (flags & XPL_SETRTS) return D2XX(setRts, handle_) == 0 ? 1 : 0;
    if (flags & XPL_CLRRTS) return D2XX(clrRts, handle_) == 0 ? 1 : 0;
    return 1;
  }

  int modemStatus(uint32_t* out) override {
    std::lock_guard<std::mutex> lock(lock_);
    uint32_t s = 0;
    if (D2XX(getModemStatus, handle_, &s) != 0) return 0;
    const uint32_t lines = s & 0xF0;
    *out = lines | ((lines ^ last_) >> 4);
    last_ = lines;
    return 1;
  }

 private:
  void* handle_;
  std::mutex lock_;
  uint32_t last_ = 0;
};

struct UsbText {
  int device = 0;  // 1-based
  // The fields below count only when this is true; a broken text may have filled some of them.
  bool hasLine = false;
  long baud = 0;
  char parity = 0;
  int dataBits = 0;
  int stopBits = 0;
};

// "usb3:9600,N,8,1" gives device 3 with line settings. "usb3" alone, or with fewer than four
// readable fields, is still accepted, but with hasLine false.
bool parseText(const char* text, UsbText* out) {
  const char* p;
  if (strncasecmp(text, "usb", 3) == 0) p = text + 3;
  else if (strncasecmp(text, "ftdi", 4) == 0) p = text + 4;
  else return false;
  // strtol() would also accept blanks or a sign, so a digit is required first.
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  char* end = nullptr;
  const long n = std::strtol(p, &end, 10);
  if (n < 1 || n > 1000) return false;  // device 0 would open index -1
  out->device = static_cast<int>(n);
  if (*end == ':') {
    out->hasLine = std::sscanf(end + 1, "%ld,%c,%d,%d", &out->baud, &out->parity, &out->dataBits, &out->stopBits) == 4;
  }
  return true;
}

// The line settings as the library's codes; false (with the message printed) for one it cannot take.
bool lineCodes(const UsbText& t, uint8_t* parity, uint8_t* stop) {
  static const long rates[] = {300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
  bool rateOk = false;
  for (long r : rates) rateOk = rateOk || r == t.baud;
  if (!rateOk) {
    dolvTrace("xplUSB: Unsupported baudrate(%ld)\n", t.baud);
    return false;
  }
  switch (t.parity) {
    case 'N': case 'n': *parity = 0; break;
    case 'O': case 'o': *parity = 1; break;
    case 'E': case 'e': *parity = 2; break;
    default: dolvTrace("xplUSB: Unsupported parity(%c)\n", t.parity); return false;
  }
  if (t.dataBits < 5 || t.dataBits > 8) {
    dolvTrace("xplUSB: Unsupported databits(%d)\n", t.dataBits);
    return false;
  }
  // The library's stop code is not the count: 1 stop bit is code 0 and 2 stop bits is code 2.
  if (t.stopBits == 1) *stop = 0;
  else if (t.stopBits == 2) *stop = 2;
  else {
    dolvTrace("xplUSB: Unsupported stopbits(%d)\n", t.stopBits);
    return false;
  }
  return true;
}

}  // namespace

// Takes effect at the next first open; devices already open keep their table. Only the pointer is
// kept, so the table must outlive its use.
void usbSetApi(const D2xxApi* api) {
  std::lock_guard<std::mutex> kind(g_usbLock);
  g_apiOverride = api;
}

// Line settings come from the text in name, and only the handshake from the other fields. Null
// means either that the text is not a USB name or that the opening failed.
std::unique_ptr<Device> openUsb(XPLPortSettings* settings) {
  UsbText t;
  if (!parseText(settings->name, &t)) return nullptr;
  std::unique_lock<std::mutex> kind(g_usbLock);
  acquireLibrary();
  void* handle = nullptr;
  // The text counts from 1 and the library from 0, so "usb1" opens index 0.
  if (D2XX(open, t.device - 1, &handle) != 0) {
    releaseLibrary();
    return nullptr;
  }
  D2XX(resetDevice, handle);
  D2XX(setTimeouts, handle, 5000u, 1000u);
  // For use once the handle is open and while g_usbLock is held; closes before releasing, as the
  // destructor does.
  auto fail = [&]() -> std::unique_ptr<Device> {
    D2XX(close, handle);
    releaseLibrary();
    return nullptr;
  };

  const int hs = settings->handshake;
  // XON/XOFF only prints the message and leaves the flow control alone, even if RTS/CTS was asked
  // for too.
  if (hs & XPL_HS_XONXOFF) {
    dolvTrace("xplUSB: Unsupported flowctrl(xon/xoff)\n");
  } else {
    uint16_t mode = 0;
    if (hs & XPL_HS_DTRDSR) {
      mode = 0x200;
      dolvTrace("xplUSB: Unsupported flowctrl(dtr/dsr)\n");
    }
    // Only one mode can be passed, so RTS/CTS replaces DTR/DSR when both are set.
    if (hs & XPL_HS_RTSCTS) mode = 0x100;
    if (D2XX(setFlowControl, handle, mode, uint8_t{0}, uint8_t{0}) != 0) return fail();
  }

  uint8_t parity = 0, stop = 0;
  // Settings that lineCodes() refuses do not fail the opening; the converter keeps the ones it
  // has.
  if (t.hasLine && lineCodes(t, &parity, &stop)) {
    if (D2XX(setBaudRate, handle, static_cast<uint32_t>(t.baud)) != 0) return fail();
    if (D2XX(setDataCharacteristics, handle, static_cast<uint8_t>(t.dataBits), stop, parity) != 0) return fail();
  }
  kind.unlock();
  return std::make_unique<UsbDevice>(handle);
}

}  // namespace xpl
