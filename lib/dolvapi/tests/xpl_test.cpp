// Tests of the port layer: port texts, the receive ring, and serial ports over a pseudo-terminal pair.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/dolvapi/src/dolvXpl.h"
#include "lib/dolvapi/tests/ptyPair.h"
#include "lib/dolvapi/tests/tcpPeer.h"
#include "support/tests/trace_capture.h"
#include "support/registry.h"

namespace {

struct ParseCase {
  const char* text;
  bool withDefaults;
  int result;
  int32_t port;
  int32_t baud;
  char parity;
  int32_t dataBits;
  int32_t stopBits;
  int32_t kind;
};

TEST(XplParse, PortTextsTable) {
  XPLPortSettings defaults{};
  defaults.portNumber = 1;
  defaults.baudRate = 19200;
  defaults.parity = 'N';
  defaults.dataBits = 8;
  defaults.stopBits = 1;
  const ParseCase cases[] = {
      {"COM3:9600, N, 8, 1", false, 1, 3, 9600, 'N', 8, 1, XPL_KIND_SERIAL},
      {"com3:9600,e,7,2", false, 1, 3, 9600, 'e', 7, 2, XPL_KIND_SERIAL},
      {"COM12:115200,O,5,1", false, 1, 12, 115200, 'O', 5, 1, XPL_KIND_SERIAL},
      // No line settings: parity and bits are missing.
      {"COM3", false, 0, 3, 0, '\0', 0, 0, XPL_KIND_SERIAL},
      // A missing baud rate reads as 0, which is not negative and so not replaced.
      {"COM3", true, 1, 3, 0, 'N', 8, 1, XPL_KIND_SERIAL},
      // Each bad item alone fails, or comes from the defaults.
      {"COM3:9600, X, 8, 1", false, 0, 3, 9600, 'X', 8, 1, XPL_KIND_SERIAL},
      {"COM3:9600, X, 8, 1", true, 1, 3, 9600, 'N', 8, 1, XPL_KIND_SERIAL},
      {"COM3:9600, N, 9, 3", false, 0, 3, 9600, 'N', 9, 3, XPL_KIND_SERIAL},
      {"COM3:-5, N, 8, 1", true, 1, 3, 19200, 'N', 8, 1, XPL_KIND_SERIAL},
      {"LPT1:9600, N, 8, 1", false, 0, -1, 9600, 'N', 8, 1, XPL_KIND_SERIAL},
      {"COM:9600, N, 8, 1", false, 0, -1, 9600, 'N', 8, 1, XPL_KIND_SERIAL},
      {"LPT1:9600, N, 8, 1", true, 1, 1, 9600, 'N', 8, 1, XPL_KIND_SERIAL},
      // Network and USB texts: a handle from 64 up, the rest is read when the port opens.
      {"tcp-host:5000", false, 1, 64, 0, '\0', 0, 0, XPL_KIND_NETWORK},
      {"VCOM2", false, 1, 64, 0, '\0', 0, 0, XPL_KIND_NETWORK},
      {"ssl3:dolv1@host:4000", false, 1, 64, 0, '\0', 0, 0, XPL_KIND_NETWORK},
      {"TLS:x", false, 1, 64, 0, '\0', 0, 0, XPL_KIND_NETWORK},
      {"ssl2", false, 1, 64, 0, '\0', 0, 0, XPL_KIND_NETWORK},
      {"usb1", false, 1, 64, 0, '\0', 0, 0, XPL_KIND_USB},
      {"FTDI1:9600,N,8,1", false, 1, 64, 0, '\0', 0, 0, XPL_KIND_USB},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.withDefaults ? " with defaults" : ""));
    XPLPortSettings s;
    std::memset(&s, 0x5A, sizeof s);
    EXPECT_EQ(XPLParsePortSettings(c.text, &s, c.withDefaults ? &defaults : nullptr), c.result);
    EXPECT_STREQ(s.name, c.text);
    EXPECT_EQ(s.portNumber, c.port);
    EXPECT_EQ(s.baudRate, c.baud);
    EXPECT_EQ(s.parity, c.parity);
    EXPECT_EQ(s.dataBits, c.dataBits);
    EXPECT_EQ(s.stopBits, c.stopBits);
    EXPECT_EQ(s.kind, c.kind);
    for (int32_t r : s.reserved) EXPECT_EQ(r, -1);
    EXPECT_EQ(s.handshake, 0);
  }
  XPLPortSettings s{};
  EXPECT_EQ(XPLParsePortSettings(nullptr, &s, &defaults), 0);
  EXPECT_EQ(XPLParsePortSettings("COM1:9600,N,8,1", nullptr, nullptr), 0);
}

TEST(XplParse, LongTextsStayInsideTheRecord) {
  // A text longer than the name field, with a name part longer than 15 characters.
  std::string text = "COM0000000000000000000000000000007:9600,N,8,1" + std::string(300, 'x');
  struct Guarded {
    XPLPortSettings s;
    char guard[64];
  } g;
  std::memset(g.guard, 0x77, sizeof g.guard);
  XPLParsePortSettings(text.c_str(), &g.s, nullptr);
  EXPECT_EQ(std::strlen(g.s.name), 127u);
  EXPECT_EQ(text.compare(0, 127, g.s.name), 0);
  for (char c : g.guard) ASSERT_EQ(c, 0x77);
  // Only the first 15 characters of the name part count: "COM" and twelve zeros.
  EXPECT_EQ(g.s.portNumber, 0);
}

TEST(XplRing, CapacityWrapUngetAndPeek) {
  xpl::Ring* r = xpl::ringCreate(4);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(xpl::ringIsEmpty(r));
  EXPECT_EQ(xpl::ringFree(r), 4u);
  for (uint8_t b = 1; b <= 4; ++b) EXPECT_EQ(xpl::ringPut(r, b), 1);
  EXPECT_TRUE(xpl::ringIsFull(r));
  EXPECT_EQ(xpl::ringPut(r, 5), 0);  // full: the fifth is refused
  uint8_t b = 0;
  EXPECT_EQ(xpl::ringGet(r, &b), 1);
  EXPECT_EQ(b, 1);
  // One more fits after a get; it goes into the extra storage byte, the next one wraps to the start.
  EXPECT_EQ(xpl::ringPut(r, 5), 1);
  EXPECT_EQ(xpl::ringPut(r, 6), 0);
  EXPECT_EQ(r->writePos, 0u);
  EXPECT_EQ(xpl::ringAvailable(r), 4u);
  // Peek counts from 1 and removes nothing.
  struct PeekCase {
    uint32_t n;
    int result;
    uint8_t byte;
  };
  for (const PeekCase& c : {PeekCase{0, 0, 0}, PeekCase{1, 1, 2}, PeekCase{4, 1, 5}, PeekCase{5, 0, 0}}) {
    uint8_t got = 0;
    EXPECT_EQ(xpl::ringPeek(r, c.n, &got), c.result) << c.n;
    if (c.result) {
      EXPECT_EQ(got, c.byte) << c.n;
    }
  }
  EXPECT_EQ(xpl::ringAvailable(r), 4u);
  // Drain across the wrap, putting one more in between.
  std::vector<uint8_t> got;
  EXPECT_EQ(xpl::ringGet(r, &b), 1);
  got.push_back(b);
  EXPECT_EQ(xpl::ringPut(r, 6), 1);
  while (xpl::ringGet(r, &b)) got.push_back(b);
  EXPECT_EQ(got, (std::vector<uint8_t>{2, 3, 4, 5, 6}));
  EXPECT_TRUE(xpl::ringIsEmpty(r));
  EXPECT_EQ(xpl::ringGet(r, &b), 0);
  EXPECT_EQ(xpl::ringPeek(r, 1, &b), 0);

  // Unget gives back only the byte that was taken last, also over the wrap.
  EXPECT_EQ(xpl::ringUnget(r, 7), 0);
  EXPECT_EQ(xpl::ringUnget(r, 6), 1);
  EXPECT_EQ(xpl::ringUnget(r, 5), 1);
  EXPECT_EQ(xpl::ringAvailable(r), 2u);
  EXPECT_EQ(xpl::ringGet(r, &b), 1);
  EXPECT_EQ(b, 5);
  xpl::ringClear(r);
  EXPECT_TRUE(xpl::ringIsEmpty(r));
  EXPECT_EQ(r->readPos, 0u);
  // A full ring takes nothing back.
  for (uint8_t v = 0; v < 4; ++v) xpl::ringPut(r, v);
  EXPECT_EQ(xpl::ringUnget(r, 0), 0);
  xpl::ringDestroy(r);

  xpl::Ring* none = xpl::ringCreate(0);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(xpl::ringPut(none, 1), 0);
  xpl::ringDestroy(none);
}

int g_ringPuts = 0;
void countPut(void* user, void*, uint8_t) { ++*static_cast<int*>(user); }

TEST(XplRing, PutCallback) {
  g_ringPuts = 0;
  ASSERT_EQ(XPLSetCallback(&g_ringPuts, countPut, 3), 1);
  xpl::Ring* r = xpl::ringCreate(2);
  xpl::ringPut(r, 1);
  xpl::ringPut(r, 2);
  xpl::ringPut(r, 3);  // refused, not reported
  EXPECT_EQ(g_ringPuts, 2);
  EXPECT_EQ(XPLClearCallback(3), 3);
  xpl::ringPut(r, 3);
  EXPECT_EQ(g_ringPuts, 2);
  xpl::ringDestroy(r);
  EXPECT_EQ(XPLSetCallback(&g_ringPuts, nullptr, 1), 0);
  EXPECT_EQ(XPLSetCallback(&g_ringPuts, countPut, 4), 0);
}

TEST(Xpl, IdentityAndClosedEntries) {
  EXPECT_STREQ(XPLGetVersion(), "1.2.5.");
  EXPECT_STREQ(XPLGetFileVersion(), "1.0.0.0");
  EXPECT_STREQ(XPLGetModuleName(), "rurovevu");
  EXPECT_EQ(XPLCheckVersion("1.0.0.0"), 1);
  EXPECT_EQ(XPLCheckVersion("1.2.5."), 0);
  EXPECT_EQ(XPLCheckVersion(nullptr), 0);
  EXPECT_EQ(XPLIsAvailable(), 1);
  EXPECT_EQ(XPLGetCode(), 1225);

  XPLPortSettings s{};
  ASSERT_EQ(XPLParsePortSettings("COM3:9600,N,8,1", &s, nullptr), 1);
  EXPECT_EQ(XPLOpenPort(&s, 1024, 256, 0), -1);
  // Every handle that is not open is refused, also those outside the table.
  for (int h : {-1, 0, 3, 127, 128, 100000}) {
    SCOPED_TRACE(h);
    uint8_t b = 0;
    uint32_t status = 0;
    EXPECT_EQ(XPLReadByte(h, &b), 0);
    EXPECT_EQ(XPLRead(h, 1, &b), 0);
    EXPECT_EQ(XPLGetAvailable(h), 0);
    EXPECT_EQ(XPLWrite(h, &b, 1), 0);
    EXPECT_EQ(XPLPurge(h), 0);
    EXPECT_EQ(XPLEscape(h, XPL_SETDTR), 0);
    EXPECT_EQ(XPLGetModemStatus(h, &status), 0);
    EXPECT_EQ(XPLGetPortSettings(h, &s), 0);
    EXPECT_EQ(XPLUnreadByte(h, 0), 0);
    EXPECT_EQ(XPLReadBlock(h, &b, 1), 0);
    EXPECT_EQ(XPLClose(h), 0);
  }
}

class XplSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(XPLParsePortSettings("COM3:9600,N,8,1", &settings, nullptr), 1);
  }
  void TearDown() override {
    if (handle > 0) XPLClose(handle);
  }
  PtyPair pty;
  XPLPortSettings settings{};
  int handle = 0;
};

TEST_F(XplSerial, BytesBothWaysThroughTheRing) {
  handle = XPLOpenEx(&settings, 64, 64, 0);
  ASSERT_EQ(handle, 3);
  XPLPortSettings copy{};
  ASSERT_EQ(XPLGetPortSettings(handle, &copy), 1);
  EXPECT_STREQ(copy.name, "COM3:9600,N,8,1");

  const uint8_t out[] = {0x23, 0x00, 0x10, 0xFF};
  EXPECT_EQ(XPLWrite(handle, out, 4), 4);
  EXPECT_EQ(XPLWriteByte(handle, 0x42), 1);
  EXPECT_EQ(pty.receive(5), (std::vector<uint8_t>{0x23, 0x00, 0x10, 0xFF, 0x42}));

  pty.send({10, 20, 30});
  ASSERT_TRUE(PtyPair::waitAvailable(handle, 3));
  uint8_t b = 0;
  EXPECT_EQ(XPLRead(handle, 3, &b), 1);
  EXPECT_EQ(b, 30);
  EXPECT_EQ(XPLRead(handle, 4, &b), 0);
  EXPECT_EQ(XPLReadByte(handle, &b), 1);
  EXPECT_EQ(b, 10);
  EXPECT_EQ(XPLUnreadByte(handle, 10), 1);
  uint8_t block[4] = {};
  EXPECT_EQ(XPLReadBlock(handle, block, 4), -3);  // three waited
  EXPECT_EQ(std::vector<uint8_t>(block, block + 3), (std::vector<uint8_t>{10, 20, 30}));
  EXPECT_EQ(XPLReadBlock(handle, block, 4), 0);

  pty.send({1, 2});
  ASSERT_TRUE(PtyPair::waitAvailable(handle, 2));
  EXPECT_EQ(XPLReadBlock(handle, block, 4), -2);
  pty.send({1, 2, 3, 4});
  ASSERT_TRUE(PtyPair::waitAvailable(handle, 4));
  EXPECT_EQ(XPLReadBlock(handle, block, 4), 4);
}

TEST_F(XplSerial, FullRingLeavesTheRestWithTheDevice) {
  handle = XPLOpenEx(&settings, 8, 8, 0);
  ASSERT_GT(handle, 0);
  std::vector<uint8_t> sent;
  for (int i = 0; i < 20; ++i) sent.push_back(static_cast<uint8_t>(i));
  pty.send(sent);
  ASSERT_TRUE(PtyPair::waitAvailable(handle, 8));
  EXPECT_EQ(XPLGetAvailable(handle), 8);
  std::vector<uint8_t> got;
  uint8_t b;
  while (got.size() < 20 && XPLReadTimeout(handle, &b, 30000)) got.push_back(b);
  EXPECT_EQ(got, sent);  // nothing lost, nothing repeated
}

TEST_F(XplSerial, PurgeDropsWaitingBytes) {
  handle = XPLOpenEx(&settings, 64, 64, 0);
  ASSERT_GT(handle, 0);
  pty.send({1, 2, 3});
  ASSERT_TRUE(PtyPair::waitAvailable(handle, 3));
  EXPECT_EQ(XPLPurge(handle), 1);
  EXPECT_EQ(XPLGetAvailable(handle), 0);
  pty.send({9});
  uint8_t b = 0;
  EXPECT_EQ(XPLReadTimeout(handle, &b, 30000), 1);
  EXPECT_EQ(b, 9);
}

TEST_F(XplSerial, ReadTimeoutGivesUpOnSilence) {
  handle = XPLOpenEx(&settings, 64, 64, 0);
  ASSERT_GT(handle, 0);
  uint8_t b = 0x55;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(XPLReadTimeout(handle, &b, 120), 0);
  // Waited for the time-out (counted in whole milliseconds, so possibly a fraction of one short).
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(110));
  EXPECT_EQ(b, 0x55);
}

TEST_F(XplSerial, OneOpenPerPortAndNothingAfterClose) {
  handle = XPLOpen(&settings, 64, 64);  // with the modem watcher
  ASSERT_EQ(handle, 3);
  XPLPortSettings again = settings;
  EXPECT_EQ(XPLOpenEx(&again, 64, 64, 0), 0);
  // A pseudo-terminal has no modem lines: asking fails, and the watcher lives on regardless.
  EXPECT_EQ(XPLEscape(handle, XPL_SETDTR), 0);
  // A network or USB parse does not take the open slot.
  XPLPortSettings net{};
  ASSERT_EQ(XPLParsePortSettings("tcp:1", &net, nullptr), 1);
  EXPECT_EQ(net.portNumber, 64);

  EXPECT_EQ(XPLClose(handle), 1);  // joins the watcher
  uint8_t b = 1;
  EXPECT_EQ(XPLWrite(handle, &b, 1), 0);
  EXPECT_EQ(XPLReadByte(handle, &b), 0);
  EXPECT_EQ(XPLClose(handle), 0);
  // The port can be opened again.
  handle = XPLOpenEx(&settings, 64, 64, 0);
  EXPECT_EQ(handle, 3);
}

TEST_F(XplSerial, ByteCallbacksSeeEveryByte) {
  struct Count {
    int in = 0, out = 0;
  } count;
  XPLSetCallback(&count.in, countPut, 1);
  XPLSetCallback(&count.out, countPut, 2);
  handle = XPLOpenEx(&settings, 64, 64, 0);
  ASSERT_GT(handle, 0);
  const uint8_t out[] = {1, 2, 3};
  XPLWrite(handle, out, 3);
  pty.send({4, 5});
  PtyPair::waitAvailable(handle, 2);
  XPLClearCallback(1);
  XPLClearCallback(2);
  EXPECT_EQ(count.out, 3);
  EXPECT_EQ(count.in, 2);
}

TEST_F(XplSerial, LineSettingsAndFailedOpens) {
  TraceCapture trace;
  struct OpenCase {
    const char* text;
    bool opens;
  };
  // Rates without a B-constant go through termios2; five data bits and even parity are plain termios.
  for (const OpenCase& c : {OpenCase{"COM3:14400,N,8,1", true}, OpenCase{"COM3:115200,E,7,2", true},
                            OpenCase{"COM3:1200,o,5,1", true}}) {
    SCOPED_TRACE(c.text);
    XPLPortSettings s{};
    ASSERT_EQ(XPLParsePortSettings(c.text, &s, nullptr), 1);
    int h = XPLOpenEx(&s, 16, 16, 0);
    EXPECT_EQ(h > 0, c.opens);
    if (h > 0) XPLClose(h);
  }
  // Handles outside 1..127.
  XPLPortSettings s{};
  ASSERT_EQ(XPLParsePortSettings("COM128:9600,N,8,1", &s, nullptr), 1);
  EXPECT_EQ(XPLOpenEx(&s, 16, 16, 0), 0);
  ASSERT_EQ(XPLParsePortSettings("COM0:9600,N,8,1", &s, nullptr), 1);
  EXPECT_EQ(XPLOpenEx(&s, 16, 16, 0), 0);
  // A USB port is not part of this build.
  ASSERT_EQ(XPLParsePortSettings("usb1", &s, nullptr), 1);
  EXPECT_EQ(XPLOpenEx(&s, 16, 16, 0), 0);
  EXPECT_TRUE(trace.messages().empty());
}

TEST(XplSerialMap, PortNumberToDeviceThroughTheRegistry) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  char folder[] = "/tmp/dolv-xpl-reg-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const char* old = std::getenv("DOLV_REGISTRY_DIR");
  const std::string saved = old ? old : "";
  setenv("DOLV_REGISTRY_DIR", folder, 1);
  {
    qwin::CQRegKey key;
    ASSERT_TRUE(key.Create(qwin::RegHive::LocalMachine, "Software\\Pindral\\DolvViewer\\SerialPorts"));
    ASSERT_TRUE(key.SetString("COM7", pty.slavePath()));
  }
  XPLSerialPathResolver resolver = XPLSetSerialPathResolver(nullptr);  // the registry alone decides
  XPLPortSettings s{};
  ASSERT_EQ(XPLParsePortSettings("COM7:9600,N,8,1", &s, nullptr), 1);
  const int h = XPLOpenEx(&s, 16, 16, 0);
  EXPECT_EQ(h, 7);
  if (h > 0) {
    const uint8_t b = 0x5A;
    EXPECT_EQ(XPLWrite(h, &b, 1), 1);
    EXPECT_EQ(pty.receive(1), std::vector<uint8_t>{0x5A});
    XPLClose(h);
  }
  XPLSetSerialPathResolver(resolver);
  if (old)
    setenv("DOLV_REGISTRY_DIR", saved.c_str(), 1);
  else
    unsetenv("DOLV_REGISTRY_DIR");
  std::filesystem::remove_all(folder);
}

const char* missingPath(int) { return "/nonexistent/tty-for-dolv-tests"; }

TEST(XplSerialMissing, OpenFailsWithTheSystemError) {
  TraceCapture trace;
  XPLSerialPathResolver old = XPLSetSerialPathResolver(missingPath);
  XPLPortSettings s{};
  ASSERT_EQ(XPLParsePortSettings("COM5:9600,N,8,1", &s, nullptr), 1);
  EXPECT_EQ(XPLOpenEx(&s, 16, 16, 1), 0);
  XPLSetSerialPathResolver(old);
  EXPECT_EQ(trace.messages(), std::vector<std::string>{"XPLOpenEx: lastErr: 2\n"});
  EXPECT_EQ(XPLGetAvailable(5), 0);
}

// Two serial ports, COM5 and COM6, each on its own pseudo-terminal pair.
class XplTwoPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a.ok() && b.ok());
    paths()[5] = a.slavePath();
    paths()[6] = b.slavePath();
    previous = XPLSetSerialPathResolver(&resolve);
    hA = open(5);
    hB = open(6);
    ASSERT_EQ(hA, 5);
    ASSERT_EQ(hB, 6);
  }
  void TearDown() override {
    if (hA > 0) XPLClose(hA);
    if (hB > 0) XPLClose(hB);
    XPLSetSerialPathResolver(previous);
  }
  static int open(int n) {
    XPLPortSettings s{};
    if (!XPLParsePortSettings(("COM" + std::to_string(n) + ":9600,N,8,1").c_str(), &s, nullptr)) return 0;
    return XPLOpenEx(&s, 64, 64, 0);
  }
  static std::map<int, std::string>& paths() {
    static std::map<int, std::string> p;
    return p;
  }
  static const char* resolve(int n) {
    const auto it = paths().find(n);
    return it == paths().end() ? "" : it->second.c_str();
  }

  PtyPair a, b;
  XPLSerialPathResolver previous = nullptr;
  int hA = 0, hB = 0;
};

// Returns once the thread sleeps in poll, that is, a read of it waits for bytes; false when it ended first.
bool waitUntilPolling(pid_t tid, const std::atomic<bool>& ended) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  while (!ended) {
    std::ifstream in(path);
    long nr = -1;
    if (in >> nr) {
#ifdef SYS_poll
      if (nr == SYS_poll) return true;
#endif
      if (nr == SYS_ppoll) return true;
    }
    std::this_thread::yield();
  }
  return false;
}

// The two ways a caller waits for a byte: the bus's read in 10 ms steps, and one step as long as the time-out.
struct WaitingRead {
  const char* what;
  int (*read)(int handle, uint8_t* out);
};
const WaitingRead kWaitingReads[] = {
    {"10 ms steps", [](int h, uint8_t* out) { return XPLReadTimeout(h, out, 30000); }},
    {"one long step", [](int h, uint8_t* out) { return XPLReadByteTimeout(h, out, 30000, 30000); }},
};

// Runs a waiting read of port h on its own thread and returns once it waits.
struct ReaderThread {
  ReaderThread(const WaitingRead& r, int h) {
    thread = std::thread([this, &r, h] {
      tid = static_cast<pid_t>(::syscall(SYS_gettid));
      result = r.read(h, &byte);
      {
        std::lock_guard<std::mutex> lock(orderLock);
        order.push_back("A's read returned");
      }
      ended = true;
    });
    while (tid == 0) std::this_thread::yield();
    waiting = waitUntilPolling(tid, ended);
  }
  void note(const char* what) {
    std::lock_guard<std::mutex> lock(orderLock);
    order.push_back(what);
  }
  std::thread thread;
  std::atomic<pid_t> tid{0};
  std::atomic<bool> ended{false};
  bool waiting = false;
  int result = -1;
  uint8_t byte = 0;
  std::mutex orderLock;
  std::vector<std::string> order;
};

// While a read waits for bytes on port A, calls on port B complete: B's read and write are done before A's read
// returns, and A's read returns only with the byte sent after them.
TEST_F(XplTwoPorts, ReadWaitingOnOnePortHoldsUpNoCallOnAnother) {
  for (const WaitingRead& r : kWaitingReads) {
    SCOPED_TRACE(r.what);
    ReaderThread reader(r, hA);
    EXPECT_TRUE(reader.waiting);
    b.send({0x42});
    uint8_t got = 0;
    EXPECT_EQ(XPLReadTimeout(hB, &got, 30000), 1);
    EXPECT_EQ(got, 0x42);
    const uint8_t out = 0x17;
    EXPECT_EQ(XPLWrite(hB, &out, 1), 1);
    EXPECT_EQ(XPLGetAvailable(hB), 0);
    reader.note("B's calls returned");
    EXPECT_EQ(b.receive(1), std::vector<uint8_t>{0x17});
    a.send({0x5A});
    reader.thread.join();
    EXPECT_EQ(reader.order, (std::vector<std::string>{"B's calls returned", "A's read returned"}));
    EXPECT_EQ(reader.result, 1);
    EXPECT_EQ(reader.byte, 0x5A);
  }
}

// A close while another thread's read waits on the port ends that read with 0 and frees the port only after the
// read has let go of it; the port opens again at once and works.
TEST_F(XplTwoPorts, CloseEndsAReadWaitingOnAnotherThread) {
  for (const WaitingRead& r : kWaitingReads) {
    SCOPED_TRACE(r.what);
    ReaderThread reader(r, hA);
    EXPECT_TRUE(reader.waiting);
    EXPECT_EQ(XPLClose(hA), 1);
    reader.thread.join();
    EXPECT_EQ(reader.result, 0);
    uint8_t x = 0;
    EXPECT_EQ(XPLReadByte(hA, &x), 0);
    hA = open(5);
    ASSERT_EQ(hA, 5);
    a.send({0x33});
    EXPECT_EQ(XPLReadTimeout(hA, &x, 30000), 1);
    EXPECT_EQ(x, 0x33);
  }
}

// Port A closed and opened again and again while other threads read and ask on it, and port B carries bytes
// meanwhile: nothing is used after it was freed (the sanitizer builds watch), and B loses nothing.
TEST_F(XplTwoPorts, CloseAndReopenWhileOtherThreadsCall) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i)
    callers.emplace_back([&] {
      uint8_t x = 0;
      while (!stop) {
        uint32_t status = 0;
        XPLReadTimeout(5, &x, 5);
        XPLRead(5, 1, &x);
        XPLGetAvailable(5);
        XPLGetModemStatus(5, &status);
        XPLPurge(5);
      }
    });
  std::vector<uint8_t> sent, got;
  for (int cycle = 0; cycle < 50; ++cycle) {
    EXPECT_EQ(XPLClose(hA), 1);
    hA = open(5);
    ASSERT_EQ(hA, 5);
    const uint8_t byte = static_cast<uint8_t>(cycle);
    sent.push_back(byte);
    b.send({byte});
    uint8_t in = 0;
    if (XPLReadTimeout(hB, &in, 30000)) got.push_back(in);
  }
  stop = true;
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(got, sent);
}

// A network port whose remote side has taken the control connection but not yet answered the first request: its open
// waits, and meanwhile every call on another port completes, serial or network, a close and an open included. The
// number being opened is neither open nor free: a second open of it and the choice of a free number pass it by, and a
// close finds nothing to close. Once the remote side answers, the open completes with that number and the port works.
TEST_F(XplTwoPorts, NetworkOpenWaitingForItsPeerHoldsUpNoCallOnAnother) {
  // A client's connect completes in the backlog, accepted or not.
  TcpPeer data, control, other;
  ASSERT_TRUE(data.port() && control.port() && other.port());
  XPLPortSettings s{};
  const std::string text =
      "tcp" + std::to_string(data.port()) + "+" + std::to_string(control.port()) + "@127.0.0.1";
  ASSERT_EQ(XPLParsePortSettings(text.c_str(), &s, nullptr), 1);
  const int pending = s.portNumber;
  ASSERT_GE(pending, XPL_FIRST_DYNAMIC_PORT);

  std::mutex orderLock;
  std::vector<std::string> order;
  auto note = [&](const char* what) {
    std::lock_guard<std::mutex> lock(orderLock);
    order.push_back(what);
  };
  int opened = -1;
  std::thread opener([&] {
    opened = XPLOpenEx(&s, 64, 64, 0);
    note("network open returned");
  });
  // The open has sent its first control request (modem lines off) and waits for the answer.
  ASSERT_TRUE(control.accept(30000));
  EXPECT_EQ(control.receive(4, 30000), (std::vector<uint8_t>{18, 2, 0, 0}));

  b.send({0x42});
  uint8_t got = 0;
  EXPECT_EQ(XPLReadTimeout(hB, &got, 30000), 1);
  EXPECT_EQ(got, 0x42);
  const uint8_t out = 0x17;
  EXPECT_EQ(XPLWrite(hB, &out, 1), 1);
  EXPECT_EQ(XPLClose(hA), 1);
  hA = open(5);
  EXPECT_EQ(hA, 5);
  XPLPortSettings second{}, again = s;
  ASSERT_EQ(XPLParsePortSettings(("tcp-127.0.0.1:" + std::to_string(other.port())).c_str(), &second, nullptr), 1);
  EXPECT_NE(second.portNumber, pending);
  EXPECT_EQ(XPLOpenEx(&again, 64, 64, 0), 0);
  EXPECT_EQ(XPLClose(pending), 0);
  EXPECT_EQ(XPLGetAvailable(pending), 0);
  const int h2 = XPLOpenEx(&second, 64, 64, 0);
  EXPECT_EQ(h2, second.portNumber);
  EXPECT_EQ(XPLClose(h2), 1);
  note("calls on other ports returned");

  control.send({18, 'O', 'K'});
  EXPECT_EQ(control.receive(6, 30000), (std::vector<uint8_t>{17, 4, 0, 0, 0, 0}));  // flow control
  control.send({17, 'O', 'K'});
  opener.join();
  EXPECT_EQ(order, (std::vector<std::string>{"calls on other ports returned", "network open returned"}));
  ASSERT_EQ(opened, pending);
  ASSERT_TRUE(data.accept(30000));
  const uint8_t hi[] = {'h', 'i'};
  EXPECT_EQ(XPLWrite(opened, hi, 2), 2);
  EXPECT_EQ(data.receive(2, 30000), (std::vector<uint8_t>{'h', 'i'}));
  EXPECT_EQ(XPLClose(opened), 1);
}

}  // namespace
