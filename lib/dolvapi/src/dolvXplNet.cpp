// Port layer: network ports. A data connection carries the bytes; an optional control connection carries line
// settings, modem lines and modem status, as a client of a remote serial port or as the listening side.
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <strings.h>
#include <string>
#include <thread>
#include <vector>

#include "lib/dolvapi/src/dolvTrace.h"
#include "lib/dolvapi/src/dolvXplImpl.h"

namespace xpl {
namespace {

// ---- the connection library, loaded with the first network port and released with the last ----

// Guards the library's use count and entry table only, never a connection: opens and closes of network ports go on
// side by side. The table stays as it is while any port holds a use of it.
std::mutex g_kindLock;
const NetConApi* g_api = nullptr;
const NetConApi* g_apiOverride = nullptr;
int g_usage = 0;

bool acquireLibrary() {
  if (g_usage == 0) {
    const NetConApi* api = g_apiOverride ? g_apiOverride : &netConBuiltin();
    if (!api->install || !api->install()) return false;
    g_api = api;
  }
  ++g_usage;
  return true;
}

void releaseLibrary() {
  if (g_usage <= 0) return;
  if (--g_usage == 0) {
    if (g_api->remove) g_api->remove();
    g_api = nullptr;
  }
}

uint64_t tickMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

struct Conn {
  void* handle = nullptr;
  std::string text;
  std::mutex lock;
  bool listening = false;
  uint32_t interval = 0;  // ms between reconnect attempts; 0: none
  uint64_t lastAttempt = 0;
  uint32_t limit = 0;  // attempts before reconnecting stops; 0: no limit
  uint32_t failures = 0;
  std::thread service;
  std::atomic<bool> stop{false};
  const NetCertCheck* check = nullptr;  // secure connections with a certificate name: opened (and reopened) checked
};

void* callOpen(const char* text, const NetCertCheck* check) {
  if (!g_api) return nullptr;
  if (check) {
    int reserved = 0;
    return g_api->open2 ? g_api->open2(text, &reserved, const_cast<NetCertCheck*>(check), 1) : nullptr;
  }
  return g_api->open ? g_api->open(text) : nullptr;
}
void callClose(void* h) {
  if (g_api && g_api->close && h) g_api->close(h);
}

// Opens a connection text; listening when the part before ':' has no '-'.
bool openConn(Conn& c, const std::string& text) {
  c.text = text;
  const std::string head = text.substr(0, text.find(':'));
  c.listening = head.find('-') == std::string::npos;
  reconnectParams(&c.interval, &c.limit);
  if (c.listening) c.interval = 0;
  c.handle = callOpen(text.c_str(), c.check);
  return c.handle != nullptr;
}

// One attempt to open a dropped client connection again, at most once per interval.
bool reconnect(Conn& c) {
  if (!c.handle || c.interval == 0) return false;
  const uint64_t now = tickMs();
  if (now - c.lastAttempt <= c.interval) return false;
  c.lastAttempt = now;
  void* fresh = callOpen(c.text.c_str(), c.check);
  if (!fresh) {
    ++c.failures;
    if (c.limit && c.failures >= c.limit) c.interval = 0;
    return false;
  }
  callClose(c.handle);
  c.handle = fresh;
  c.failures = 0;
  return true;
}

bool writeConn(Conn& c, const uint8_t* bytes, uint32_t count, uint32_t* written) {
  if (!g_api->writeData) return false;
  if (g_api->writeData(c.handle, bytes, count, written)) return true;
  return reconnect(c) && g_api->writeData(c.handle, bytes, count, written);
}

bool readConn(Conn& c, uint8_t* buffer, uint32_t count, uint32_t* read) {
  if (!g_api->readData) return false;
  if (g_api->readData(c.handle, buffer, count, read)) return true;
  return reconnect(c) && g_api->readData(c.handle, buffer, count, read);
}

// One byte awaited up to 100 ms, polling every 10 ms; false on a failed read or the time-out.
bool awaitByte(Conn& c, uint8_t* b) {
  const uint64_t end = tickMs() + 100;
  for (;;) {
    uint32_t n = 0;
    if (!g_api->readData || !g_api->readData(c.handle, b, 1, &n)) {
      reconnect(c);
      return false;
    }
    if (n == 1) return true;
    if (tickMs() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class NetDevice : public Device {
 public:
  ~NetDevice() override {
    if (!loaded_) return;  // the library never started: nothing was opened
    if (control_.service.joinable()) {
      control_.stop = true;
      control_.service.join();
    }
    callClose(control_.handle);
    {
      std::lock_guard<std::mutex> lock(data_.lock);
      callClose(data_.handle);
    }
    std::lock_guard<std::mutex> kind(g_kindLock);
    releaseLibrary();
  }

  bool open(const XPLPortSettings& s, const NetText& t) {
    {
      std::lock_guard<std::mutex> kind(g_kindLock);
      if (!acquireLibrary()) return false;
    }
    loaded_ = true;
    commonName_ = t.commonName;
    if (t.secure && !t.commonName.empty()) {
      certCheck_ = {1, &NetDevice::checkCertificate, this};
      data_.check = &certCheck_;
    }
    if (t.secure) return openConn(data_, t.data);
    if (!openConn(data_, t.data)) return false;
    if (t.control.empty()) return true;
    if (!openConn(control_, t.control)) return false;
    if (control_.listening) {
      auto running = started_.get_future();
      control_.service = std::thread([this] { serve(); });
      return running.wait_for(std::chrono::milliseconds(10000)) == std::future_status::ready;
    }
    // Client: modem lines off, flow control, then the line settings when there are any.
    const uint8_t off[2] = {0, 0};
    request(18, off, 2, nullptr);
    bool ok;
    if (s.handshake & XPL_HS_DTRDSR) {
      dolvTrace("xplNET: Unsupported flowctrl(dtr/dsr)\n");
      ok = false;
    } else {
      const uint8_t rts = (s.handshake & XPL_HS_RTSCTS) ? 1 : 0;
      const uint8_t xon = (s.handshake & XPL_HS_XONXOFF) ? 1 : 0;
      const uint8_t flow[4] = {rts, rts, xon, xon};
      ok = request(17, flow, 4, nullptr);
    }
    if (t.hasLine) {
      const int baud = netBaudCode(t.baud);
      const int line = baud < 0 ? -1 : netLineCode(t.parity, t.dataBits, t.stopBits);
      if (baud < 0 || line < 0) return false;
      const uint8_t codes[2] = {static_cast<uint8_t>(baud), static_cast<uint8_t>(line)};
      ok = request(16, codes, 2, nullptr);
    }
    return ok;
  }

  int readSome(uint8_t* buf, int max) override {
    std::lock_guard<std::mutex> lock(data_.lock);
    uint32_t n = 0;
    if (!readConn(data_, buf, static_cast<uint32_t>(max), &n)) return -1;
    return static_cast<int>(n);
  }

  int write(const uint8_t* bytes, int count) override {
    std::lock_guard<std::mutex> lock(data_.lock);
    uint32_t n = 0;
    writeConn(data_, bytes, static_cast<uint32_t>(count), &n);
    return static_cast<int>(n);
  }

  int purge() override { return 1; }

  int escape(uint32_t flags) override {
    if (!control_.handle) return 0;
    if (control_.listening) {
      std::lock_guard<std::mutex> lock(control_.lock);
      if (flags & XPL_SETDTR) ownLines_ |= 0x20;
      else if (flags & XPL_CLRDTR) ownLines_ &= ~0x20u;
      if (flags & XPL_SETRTS) ownLines_ |= 0x10;
      else if (flags & XPL_CLRRTS) ownLines_ &= ~0x10u;
      return 1;
    }
    bool dtr = ownLines_ & 1, rts = ownLines_ & 2;
    if (flags & XPL_SETDTR) dtr = true;
    else if (flags & XPL_CLRDTR) dtr = false;
    if (flags & XPL_SETRTS) rts = true;
    else if (flags & XPL_CLRRTS) rts = false;
    const uint8_t lines[2] = {static_cast<uint8_t>(dtr), static_cast<uint8_t>(rts)};
    if (!request(18, lines, 2, nullptr)) return 0;
    ownLines_ = (dtr ? 1u : 0u) | (rts ? 2u : 0u);
    return 1;
  }

  // Line bits with the change bits against the last status reported (1: 0x10 changed, 2: 0x20 changed).
  int modemStatus(uint32_t* out) override {
    if (!control_.handle) return 0;
    uint32_t status = 0;
    if (control_.listening) {
      std::lock_guard<std::mutex> lock(control_.lock);
      status = remoteLines_;
    } else {
      uint8_t s[3] = {};
      if (!request(19, nullptr, 0, s)) return 0;
      if (s[0] == 1) status |= 0x20;
      if (s[1] == 1) status |= 0x10;
      if (s[2] == 1) status |= 0x80;
    }
    uint32_t changes = 0;
    if ((status ^ lastStatus_) & 0x10) changes |= 1;
    if ((status ^ lastStatus_) & 0x20) changes |= 2;
    lastStatus_ = status;
    *out = status | changes;
    return 1;
  }

  int status(void* a, void* b) { return g_api->status ? g_api->status(data_.handle, a, b) : 0; }

 private:
  static int checkCertificate(const char* name, const char* value, void* user) {
    auto* self = static_cast<NetDevice*>(user);
    return self ? netCheckCertificate(name, value, self->commonName_) : 0;
  }

  // A client request [command, length, data...] and its reply; s receives the three status bytes of command 19.
  bool request(uint8_t command, const uint8_t* data, uint8_t length, uint8_t* s) {
    std::lock_guard<std::mutex> lock(control_.lock);
    std::vector<uint8_t> frame = {command, length};
    if (data) frame.insert(frame.end(), data, data + length);
    uint32_t written = 0;
    if (!writeConn(control_, frame.data(), static_cast<uint32_t>(frame.size()), &written)) return false;
    const size_t want = command == 19 ? 5 : 3;
    std::vector<uint8_t> reply;
    int misses = 0;
    while (reply.size() < want) {
      uint8_t b;
      if (!awaitByte(control_, &b)) {
        if (++misses > 50) return false;
        continue;
      }
      if (reply.empty() && b != command) continue;  // bytes before the command byte are skipped
      reply.push_back(b);
    }
    if (command == 19) {
      if (reply[1] != 3) return false;
      if (s) std::memcpy(s, reply.data() + 2, 3);
      return true;
    }
    return reply[1] == 'O' && reply[2] == 'K';
  }

  // The listening side's service: one command at a time from the remote client.
  void serve() {
    started_.set_value();
    while (!control_.stop) {
      {
        std::lock_guard<std::mutex> lock(control_.lock);
        uint8_t b = 0;
        uint32_t n = 0;
        if (!g_api->readData || !g_api->readData(control_.handle, &b, 1, &n)) {
          reconnect(control_);
        } else if (n == 1) {
          handle(b);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void reply(std::vector<uint8_t> bytes) {
    uint32_t written = 0;
    if (g_api->writeData) g_api->writeData(control_.handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
  }

  void handle(uint8_t command) {
    if (command == 18) {
      uint8_t b[3];
      int got = 0;
      while (got < 3 && awaitByte(control_, &b[got])) ++got;
      if (got == 3 && b[0] == 2) {
        if (b[1] == 1) remoteLines_ |= 0x20;
        else if (b[1] == 0) remoteLines_ &= ~0x20u;
        if (b[2] == 1) remoteLines_ |= 0x10;
        else if (b[2] == 0) remoteLines_ &= ~0x10u;
      }
      reply({18, 'O', 'K'});
    } else if (command == 19) {
      reply({19, 3, static_cast<uint8_t>((ownLines_ & 0x20) ? 1 : 0), static_cast<uint8_t>((ownLines_ & 0x10) ? 1 : 0), 0});
    } else if (command != 0) {
      uint8_t length = 0, skip;
      if (awaitByte(control_, &length))
        for (int i = 0; i < length && awaitByte(control_, &skip); ++i) {
        }
      reply({command, 'O', 'K'});
    } else {
      reply({0, 'O', 'K'});
    }
  }

  Conn data_;
  Conn control_;
  bool loaded_ = false;
  uint32_t ownLines_ = 0;  // client: 1 DTR, 2 RTS; listening side: 0x20 DTR, 0x10 RTS
  uint32_t lastStatus_ = 0;
  uint32_t remoteLines_ = 0;  // listening side: 0x20 DTR, 0x10 RTS as the remote side set them
  std::string commonName_;
  std::promise<void> started_;  // the service thread runs
  NetCertCheck certCheck_{};
};

bool startsNoCase(const char* text, const char* word) {
  for (; *word; ++text, ++word)
    if (std::tolower(static_cast<unsigned char>(*text)) != *word) return false;
  return true;
}

// Digits at p as a number within limit; advances p. False without a digit or above the limit.
bool readNumber(const char*& p, long limit, long* out) {
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  long v = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    v = v * 10 + (*p++ - '0');
    if (v > limit) return false;
  }
  *out = v;
  return true;
}

std::string connText(const std::string& host, long port) {
  return host.empty() ? "tcp:" + std::to_string(port) : "tcp-" + host + ":" + std::to_string(port);
}

void readLine(const char* p, NetText* out) {
  out->hasLine = true;
  std::sscanf(p, "%ld, %c, %d, %d", &out->baud, &out->parity, &out->dataBits, &out->stopBits);
}

}  // namespace

int netCheckCertificate(const char* name, const char* value, const std::string& commonName) {
  if (!name || !value || commonName.empty()) return 0;
  if (strcasecmp(name, "subject") != 0) return 0;
  // The CN attribute must equal the name, not merely contain it ("CN=dolv1" inside "CN=dolv1.example").
  const std::string subject = value, want = "CN=" + commonName;
  for (size_t at = subject.find(want); at != std::string::npos; at = subject.find(want, at + 1)) {
    const bool startOk = at == 0 || subject[at - 1] == ',' || subject[at - 1] == '/' || subject[at - 1] == ' ';
    const size_t end = at + want.size();
    const bool endOk = end == subject.size() || subject[end] == ',' || subject[end] == '/';
    if (startOk && endOk) return 1;
  }
  return 0;
}

void netSetApi(const NetConApi* api) {
  std::lock_guard<std::mutex> kind(g_kindLock);
  g_apiOverride = api;
}

bool netParseText(const char* text, NetText* out) {
  if (!text || !out) return false;
  *out = NetText{};
  if (startsNoCase(text, "ssl2") || startsNoCase(text, "ssl3") || startsNoCase(text, "tls")) {
    out->secure = true;
    out->data = text;
    // The third comma-separated field's second ':'-part names the certificate.
    std::vector<std::string> fields;
    std::string all = text;
    for (size_t start = 0;;) {
      size_t comma = all.find(',', start);
      fields.push_back(all.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (fields.size() >= 3 && !fields[2].empty()) {
      const size_t colon = fields[2].find(':');
      if (colon != std::string::npos) out->commonName = fields[2].substr(colon + 1, 255);
      out->commonName = out->commonName.substr(0, out->commonName.find(':'));
    }
    return true;
  }
  std::string host;
  long dataPort = 0, controlPort = -1;  // -1: no control port
  const char* p;
  if (startsNoCase(text, "vcom")) {
    p = text + 4;
    long n = 0;
    if (!readNumber(p, 65535, &n) || 965 + n > 65535) return false;
    dataPort = 949 + n;
    controlPort = 965 + n;
    if (*p == '@') {
      const char* end = std::strchr(p + 1, ':');
      host.assign(p + 1, end ? static_cast<size_t>(end - p - 1) : std::strlen(p + 1));
      p = end ? end : p + std::strlen(p);
    }
    if (*p == ':') readLine(p + 1, out);
  } else if (startsNoCase(text, "tcp") && std::isdigit(static_cast<unsigned char>(text[3]))) {
    p = text + 3;
    if (!readNumber(p, 65535, &dataPort)) return false;
    if (*p == '+' && !readNumber(++p, 65535, &controlPort)) return false;
    if (*p == '@') {
      const char* end = std::strchr(p + 1, ':');
      host.assign(p + 1, end ? static_cast<size_t>(end - p - 1) : std::strlen(p + 1));
      p = end ? end : p + std::strlen(p);
    }
    if (*p == ':') readLine(p + 1, out);
  } else if (startsNoCase(text, "tcp")) {
    const std::string rest = text + 3;
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    if (!rest.empty() && rest[0] == '-') host = rest.substr(1, colon - 1);
    else if (colon != 0) return false;
    p = text + 3 + colon + 1;
    if (!readNumber(p, 65535, &dataPort)) return false;
    if (*p == '+' && !readNumber(++p, 65535, &controlPort)) return false;
    if (*p) return false;
  } else {
    return false;
  }
  if (dataPort < 1 || controlPort == 0) return false;
  out->data = connText(host, dataPort);
  if (controlPort > 0) out->control = connText(host, controlPort);
  return true;
}

int netBaudCode(long baud) {
  static const long rates[] = {300, 600, 1200, 2400, 4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800};
  for (int i = 0; i < static_cast<int>(sizeof rates / sizeof rates[0]); ++i)
    if (rates[i] == baud) return i;
  dolvTrace("xplNET: Unsupported baudrate(%ld)\n", baud);
  return -1;
}

int netLineCode(char parity, int dataBits, int stopBits) {
  int code = 0;
  switch (parity) {
    case 'N': case 'n': break;
    case 'O': case 'o': code |= 0x10; break;
    case 'E': case 'e': code |= 0x08; break;
    default: dolvTrace("xplNET: Unsupported parity(%c)\n", parity); return -1;
  }
  if (dataBits < 5 || dataBits > 8) {
    dolvTrace("xplNET: Unsupported databits(%d)\n", dataBits);
    return -1;
  }
  code |= dataBits - 5;
  if (stopBits == 2) code |= 4;
  else if (stopBits != 1) {
    dolvTrace("xplNET: Unsupported stopbits(%d)\n", stopBits);
    return -1;
  }
  return code;
}

std::unique_ptr<Device> openNetwork(XPLPortSettings* settings) {
  NetText text;
  if (!netParseText(settings->name, &text)) return nullptr;
  auto device = std::make_unique<NetDevice>();
  // Without the kind's lock: connecting and the control requests may take seconds.
  if (!device->open(*settings, text)) return nullptr;  // the destructor closes what was opened and releases the library
  return device;
}

int netStatus(Device* device, void* a, void* b) {
  auto* net = dynamic_cast<NetDevice*>(device);
  return net ? net->status(a, b) : 0;
}

}  // namespace xpl
