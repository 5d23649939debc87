// Tests of network ports: port texts, the control protocol codes, and real loopback connections to peers played
// by the test, as a client of a remote serial port and as the listening side.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/dolvapi/src/dolvXpl.h"
#include "lib/dolvapi/src/dolvXplImpl.h"
#include "lib/dolvapi/tests/tcpPeer.h"
#include "support/tests/trace_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A remote serial port's control side: answers each request [command, length, data...] by a script.
class ControlPeer {
 public:
  using Script = std::function<Bytes(const Bytes& request)>;
  // Starting the thread in the initializer list works because thread_ is declared last: peer_,
  // script_, mutex_, requests_ and stop_ are all built by the time run() uses them. A new member
  // that run() reads must be declared above thread_.
  explicit ControlPeer(Script script) : script_(std::move(script)), thread_([this] { run(); }) {}
  // The thread has to be joined before the members go, since run() uses them to the end. It
  // notices stop_ at its next look between two 50 ms waits, so the join is short when no request
  // is under way.
  ~ControlPeer() {
    stop_ = true;
    thread_.join();
  }
  int port() const { return peer_.port(); }
  // Returns a copy taken under the lock, because the peer's thread may still be appending while
  // the test compares.
  std::vector<Bytes> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void run() {
    // Until the library connects, or the test ends without its connecting.
    while (!peer_.accept(50))
      if (stop_) return;
    while (!stop_) {
      // A short wait for the first byte, to look at stop_ between requests; the rest follows.
      Bytes head = peer_.receive(1, 50);
      if (head.empty()) continue;
      const Bytes length = peer_.receive(1);
      head.insert(head.end(), length.begin(), length.end());
      // The length byte did not come, so the fragment is dropped: neither recorded nor answered.
      if (head.size() < 2) continue;
      Bytes request = head;
      // The second byte counts the data bytes that follow: {18, 2, 1, 0} has length 2, so two more
      // bytes are read and four are recorded. A 19 with length 0 is already complete.
      if (head[0] != 19 || head[1] != 0) {
        Bytes data = peer_.receive(head[1]);
        request.insert(request.end(), data.begin(), data.end());
      }
      {
        // The request is recorded before its reply is sent, so once a library call has its answer
        // the test finds the request in requests(). The lock is released before the script runs
        // and the reply goes out.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      peer_.send(script_(request));
    }
  }
  TcpPeer peer_;
  Script script_;
  std::mutex mutex_;
  std::vector<Bytes> requests_;
  // Atomic because the test's thread sets it while the peer's thread polls it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The positive answer repeats the command byte: {18, 2, 0, 0} is answered by {18, 'O', 'K'}.
Bytes okReply(const Bytes& r) { return {r[0], 'O', 'K'}; }

// The probe lives only as long as this call, so the number comes back with the probe no longer on
// it. Tests use it both for ports the library is to listen on and for a connection that must fail.
int freePort() {
  TcpPeer probe;
  return probe.port();
}

// Connects to a loopback port and hands the descriptor to the caller, who closes it; -1 means that
// the connection failed.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Gives 0 both for a text that does not parse and for an open that fails, so a test expecting 0
// does not tell the two apart. The handshake is set after the parse because parsing resets that
// field to 0.
int openText(const std::string& text, int handshake = 0) {
  XPLPortSettings s{};
  if (!XPLParsePortSettings(text.c_str(), &s, nullptr)) return 0;
  s.handshake = handshake;
  return XPLOpenEx(&s, 256, 256, 0);
}

TEST(XplNetText, GrammarTable) {
  // For a refused text only ok counts; the other columns are placeholders. A text without line
  // settings is expected to give line false and baud 0.
  struct TextCase {
    const char* text;
    bool ok;
    const char* data;
    const char* control;
    bool line;
    long baud;
  };
  // A vcom number is an offset to two base ports, 949 for data and 965 for control: vcom2 gives
  // 951 and 967, VCOM0 gives the bases themselves. That is why vcom65000 is refused: 949 + 65000 =
  // 65949 is above 65535.
  const TextCase cases[] = {
      {"vcom2@dolvhost:9600, N, 8, 1", true, "tcp-dolvhost:951", "tcp-dolvhost:967", true, 9600},
      {"VCOM0", true, "tcp:949", "tcp:965", false, 0},
      {"tcp:5000", true, "tcp:5000", "", false, 0},
      {"tcp-host:5000+5001", true, "tcp-host:5000", "tcp-host:5001", false, 0},
      {"tcp4000+4001@10.0.0.7:19200,E,7,2", true, "tcp-10.0.0.7:4000", "tcp-10.0.0.7:4001", true, 19200},
      {"tcp4000@box", true, "tcp-box:4000", "", false, 0},
      {"TCP4000:9600,N,8,1", true, "tcp:4000", "", true, 9600},
      // Port numbers outside 1..65535 are refused rather than cut down.
      {"tcp:70000", false, "", "", false, 0},
      {"tcp:0", false, "", "", false, 0},
      {"tcp-host:5000+0", false, "", "", false, 0},
      {"vcom65000", false, "", "", false, 0},
      {"tcp-host", false, "", "", false, 0},
      {"tcphost:12", false, "", "", false, 0},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    xpl::NetText t;
    ASSERT_EQ(xpl::netParseText(c.text, &t), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(t.data, c.data);
    EXPECT_EQ(t.control, c.control);
    EXPECT_EQ(t.hasLine, c.line);
    EXPECT_EQ(t.baud, c.baud);
  }
  xpl::NetText t;
  // A secure text stays whole in data, options included; the name to check is what follows the
  // colon in its third item.
  ASSERT_TRUE(xpl::netParseText("tls:host:443,opt,cert:dolv1", &t));
  EXPECT_TRUE(t.secure);
  EXPECT_EQ(t.data, "tls:host:443,opt,cert:dolv1");
  EXPECT_EQ(t.commonName, "dolv1");
  // t still holds "dolv1" from the parse above, so the empty name also shows that a parse clears
  // what an earlier one left.
  ASSERT_TRUE(xpl::netParseText("ssl3:host:443", &t));
  EXPECT_EQ(t.commonName, "");
}

TEST(XplNetText, ControlCodes) {
  TraceCapture trace;
  struct BaudCase {
    long baud;
    int code;
  };
  // 14400 stands for a rate without a code: the result is -1 and the call leaves a trace message.
  for (const BaudCase& c : {BaudCase{300, 0}, BaudCase{7200, 5}, BaudCase{9600, 6}, BaudCase{460800, 12}, BaudCase{14400, -1}}) {
    EXPECT_EQ(xpl::netBaudCode(c.baud), c.code) << c.baud;
  }
  // In the accepted values the low two bits are the data bits minus 5: 8 gives 3, 7 gives 2, 5
  // gives 0. Even parity adds 8, so E,7,1 is 8 + 2 = 0x0A. Odd parity and two stop bits together
  // add 0x14. The parity letter may be lower case.
  EXPECT_EQ(xpl::netLineCode('N', 8, 1), 0x03);
  EXPECT_EQ(xpl::netLineCode('o', 5, 2), 0x14);
  EXPECT_EQ(xpl::netLineCode('E', 7, 1), 0x0A);
  EXPECT_EQ(xpl::netLineCode('M', 8, 1), -1);
  EXPECT_EQ(xpl::netLineCode('N', 9, 1), -1);
  EXPECT_EQ(xpl::netLineCode('N', 8, 3), -1);
  // One message for each refused call, in call order; the accepted values leave none.
  EXPECT_EQ(trace.messages(), (std::vector<std::string>{
                                  "xplNET: Unsupported baudrate(14400)\n", "xplNET: Unsupported parity(M)\n",
                                  "xplNET: Unsupported databits(9)\n", "xplNET: Unsupported stopbits(3)\n"}));
}

TEST(XplNetText, CertificateNameMustMatchWhole) {
  struct CertCase {
    const char* name;
    const char* value;
    int result;
  };
  // Both ways of writing a subject occur, items parted by commas and by slashes. The name must
  // equal the whole CN item, so a longer name, a prefixed one, or a "CN=" inside the value of
  // another item gives 0. Only the subject counts, in either case of its first letter, and a null
  // name or value gives 0.
  const CertCase cases[] = {
      {"subject", "C=DE, O=Maker, CN=dolv1", 1},
      {"Subject", "/C=DE/CN=dolv1/O=Maker", 1},
      {"subject", "CN=dolv1", 1},
      {"subject", "CN=dolv1.evil.example", 0},
      {"subject", "O=CN=dolv1x, CN=other", 0},
      {"subject", "CN=xdolv1", 0},
      {"issuer", "CN=dolv1", 0},
      {nullptr, "CN=dolv1", 0},
      {"subject", nullptr, 0},
  };
  for (const CertCase& c : cases) {
    EXPECT_EQ(xpl::netCheckCertificate(c.name, c.value, "dolv1"), c.result) << (c.value ? c.value : "(none)");
  }
  // An empty expected name matches nothing, not even an empty CN.
  EXPECT_EQ(xpl::netCheckCertificate("subject", "CN=", ""), 0);
}

TEST(XplNet, ClientSetsTheLineAndCarriesData) {
  TcpPeer data;
  // The answer to 19 is the command, the length 3 and three line states, here 1, 0, 1.
  ControlPeer control([](const Bytes& r) -> Bytes {
    if (r[0] == 19) return {0x55, 19, 3, 1, 0, 1};  // a stray byte before the reply is skipped
    return okReply(r);
  });
  const std::string text = "tcp" + std::to_string(data.port()) + "+" + std::to_string(control.port()) +
                           "@127.0.0.1:9600, N, 8, 1";
  const int h = openText(text);
  ASSERT_GE(h, 64);
  // The open completes all its requests before it returns, so the list can be compared at once:
  // modem lines off, flow control none, then the line settings. In the last one 6 is the code for
  // 9600 baud and 0x03 the code for N,8,1.
  EXPECT_EQ(control.requests(),
            (std::vector<Bytes>{{18, 2, 0, 0}, {17, 4, 0, 0, 0, 0}, {16, 2, 6, 0x03}}));

  // The open did not need this accept: the connection was completed in the listen backlog and is
  // only picked up here.
  ASSERT_TRUE(data.accept());
  const uint8_t out[] = {'a', 'b', 'c'};
  EXPECT_EQ(XPLWrite(h, out, 3), 3);
  EXPECT_EQ(data.receive(3), (Bytes{'a', 'b', 'c'}));
  data.send({'x', 'y'});
  uint8_t b = 0;
  ASSERT_EQ(XPLReadTimeout(h, &b, 30000), 1);
  EXPECT_EQ(b, 'x');
  ASSERT_EQ(XPLReadTimeout(h, &b, 30000), 1);
  EXPECT_EQ(b, 'y');
  EXPECT_EQ(XPLNetStatus(h, nullptr, nullptr), 1);

  EXPECT_EQ(XPLEscape(h, XPL_SETDTR), 1);
  // The two data bytes of command 18 are DTR and RTS, so setting DTR alone sends 1, 0.
  EXPECT_EQ(control.requests().back(), (Bytes{18, 2, 1, 0}));
  uint32_t status = 0;
  ASSERT_EQ(XPLGetModemStatus(h, &status), 1);
  // The states 1, 0, 1 come out as 0x20 and 0x80, with 0x10 off. The DSR change flag is reported
  // once: the second query gets the same states and returns the bare 0xA0.
  EXPECT_EQ(status, 0x20u | 0x80u | XPL_MS_DSR_CHANGED);
  ASSERT_EQ(XPLGetModemStatus(h, &status), 1);
  EXPECT_EQ(status, 0xA0u);
  EXPECT_EQ(XPLPurge(h), 1);
  EXPECT_EQ(XPLClose(h), 1);
  EXPECT_TRUE(data.receive(1, 2000).empty());  // the connection was closed
}

TEST(XplNet, RefusedSettingsFailTheOpen) {
  TraceCapture trace;
  {
    TcpPeer data;
    // This peer accepts everything but command 16, so the open gets through lines and flow control
    // and fails at the line settings.
    ControlPeer control([](const Bytes& r) -> Bytes { return r[0] == 16 ? Bytes{16, 'N', 'O'} : okReply(r); });
    const std::string text = "tcp" + std::to_string(data.port()) + "+" + std::to_string(control.port()) +
                             "@127.0.0.1:9600,N,8,1";
    EXPECT_EQ(openText(text), 0);
  }
  {
    TcpPeer data;
    ControlPeer control(okReply);
    const std::string text = "tcp" + std::to_string(data.port()) + "+" + std::to_string(control.port()) + "@127.0.0.1";
    EXPECT_EQ(openText(text, XPL_HS_DTRDSR), 0);
    EXPECT_EQ(control.requests().size(), 1u);  // lines off only; the flow control was never asked for
  }
  {
    TcpPeer data;
    ControlPeer control(okReply);
    const std::string text = "tcp" + std::to_string(data.port()) + "+" + std::to_string(control.port()) +
                             "@127.0.0.1:14400,N,8,1";
    EXPECT_EQ(openText(text), 0);
  }
  // The peer's NO leaves no message; only settings the library itself cannot express do. The
  // comparison stands before the last two opens, so what they might trace does not enter it.
  EXPECT_EQ(trace.messages(), (std::vector<std::string>{"xplNET: Unsupported flowctrl(dtr/dsr)\n",
                                                        "xplNET: Unsupported baudrate(14400)\n"}));
  // Nobody listening.
  EXPECT_EQ(openText("tcp-127.0.0.1:" + std::to_string(freePort())), 0);
  // A secure text the library cannot read.
  EXPECT_EQ(openText("tls:127.0.0.1:443,,cn:dolv1"), 0);
}

TEST(XplNet, ClientReconnectsOnceAfterTheDataConnectionDropped) {
  TcpPeer data;
  const int h = openText("tcp-127.0.0.1:" + std::to_string(data.port()));
  ASSERT_GT(h, 0);
  ASSERT_TRUE(data.accept());
  data.dropPeer();
  // The next read finds the connection closed, opens it again and reads once more.
  std::atomic<bool> accepted{false};
  // Accepting runs on its own thread while this one keeps calling the library, since the
  // reconnection happens inside such a call.
  std::thread acceptor([&] { accepted = data.accept(); });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // One call may come too early to see the close, so the loop repeats until the new connection is
  // accepted, for at most 30 seconds.
  while (!accepted && std::chrono::steady_clock::now() < end) {
    XPLGetAvailable(h);
    usleep(5000);
  }
  // Joined before the assertion: ASSERT_TRUE returns from the test on failure, and destroying a
  // thread that is still joinable ends the program.
  acceptor.join();
  ASSERT_TRUE(accepted);
  uint8_t hi[] = {'h', 'i'};
  EXPECT_EQ(XPLWrite(h, hi, 2), 2);
  EXPECT_EQ(data.receive(2), (Bytes{'h', 'i'}));
  XPLClose(h);
}

TEST(XplNet, ListeningSideAnswersTheControlProtocol) {
  const int dataPort = freePort(), controlPort = freePort();
  // Without a host in the text the library listens on both ports, and the test connects to them as
  // the remote side.
  const int h = openText("tcp:" + std::to_string(dataPort) + "+" + std::to_string(controlPort));
  ASSERT_GT(h, 0);
  int control = connectTo(controlPort);
  ASSERT_GE(control, 0);
  auto ask = [&](const Bytes& request, size_t replyLength) {
    ::send(control, request.data(), request.size(), MSG_NOSIGNAL);
    return TcpPeer::receiveFrom(control, replyLength, 3000);
  };
  EXPECT_EQ(ask({18, 2, 1, 0}, 3), (Bytes{18, 'O', 'K'}));
  uint32_t status = 0;
  ASSERT_EQ(XPLGetModemStatus(h, &status), 1);
  // The lines are crossed as in a null modem: DTR switched on by the remote side appears here as
  // DSR, 0x20.
  EXPECT_EQ(status, 0x20u | XPL_MS_DSR_CHANGED);
  // Here 19 is sent as a single byte with no length after it, and must be answered all the same.
  // This side has set no line yet, so all three states are 0.
  EXPECT_EQ(ask({19}, 5), (Bytes{19, 3, 0, 0, 0}));
  EXPECT_EQ(XPLEscape(h, XPL_SETDTR | XPL_SETRTS), 1);
  EXPECT_EQ(ask({19}, 5), (Bytes{19, 3, 1, 1, 0}));
  // A command with no effect here is still acknowledged. Its data bytes 9, 9 have to be consumed
  // too, or the next request would be read from the middle of this one.
  EXPECT_EQ(ask({5, 2, 9, 9}, 3), (Bytes{5, 'O', 'K'}));
  EXPECT_EQ(ask({0}, 3), (Bytes{0, 'O', 'K'}));

  int dataFd = connectTo(dataPort);
  ASSERT_GE(dataFd, 0);
  ::send(dataFd, "q", 1, MSG_NOSIGNAL);
  uint8_t b = 0;
  ASSERT_EQ(XPLReadTimeout(h, &b, 30000), 1);
  EXPECT_EQ(b, 'q');
  uint8_t r = 'r';
  EXPECT_EQ(XPLWrite(h, &r, 1), 1);
  EXPECT_EQ(TcpPeer::receiveFrom(dataFd, 1, 2000), (Bytes{'r'}));
  ::close(dataFd);
  ::close(control);
  EXPECT_EQ(XPLClose(h), 1);  // stops the service thread
}

// The TLS echo peer (tls_echo.py) with a self-signed certificate made for the test; ends when its stdin closes.
class TlsPeer {
 public:
  // Each early return leaves port_ at 0, which the test checks before it uses the peer.
  explicit TlsPeer(const std::string& commonName) {
    // A writable array, because mkdtemp replaces the X's in place.
    char folder[] = "/tmp/dolv-tls-XXXXXX";
    if (!mkdtemp(folder)) return;
    folder_ = folder;
    // The key is written without a passphrase (-nodes), so the peer can load it without asking.
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=" + commonName + " -keyout '" +
                             folder_ + "/key.pem' -out '" + folder_ + "/cert.pem' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return;
    int in[2], out[2];
    // Close-on-exec, so no other child keeps the peer's stdin open and the peer ends when this side closes it.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    // Everything the child needs is made before the fork: only async-signal-safe calls follow it.
    const std::string script = std::string(DOLV_SOURCE_DIR) + "/lib/dolvapi/tests/tls_echo.py";
    const std::string cert = folder_ + "/cert.pem", key = folder_ + "/key.pem";
    pid_ = ::fork();
    // dup2 clears close-on-exec on descriptors 0 and 1, so these two pipe ends survive the exec
    // while the originals close. If the exec fails the child ends with 127, its output closes, and
    // the parent's read below sees the end.
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execl("/usr/bin/python3", "python3", script.c_str(), cert.c_str(), key.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    char line[32] = {};
    size_t n = 0;
    // Reads the port number byte by byte up to the newline. End of file, 60 seconds of silence or
    // a full buffer also end the loop. At most 31 characters are stored, so the last byte stays
    // zero for atoi, which gives 0 for an empty line.
    while (n + 1 < sizeof line) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 60000) != 1 || ::read(out[0], line + n, 1) != 1 || line[n] == '\n') break;
      ++n;
    }
    ::close(out[0]);
    port_ = std::atoi(line);
  }
  // The order matters: closing stdin tells the peer to end, and waiting first would block for
  // good. The folder with key and certificate goes once the process is gone.
  ~TlsPeer() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  int port() const { return port_; }

 private:
  std::string folder_;
  // Stays -1 when no child was started; the destructor must not pass that to waitpid, where -1
  // means whichever child ends.
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

TEST(XplNet, SecurePortChecksTheCertificateName) {
  if (!DOLV_TEST_HAVE_OPENSSL) GTEST_SKIP() << "built without OpenSSL";
  TlsPeer peer("dolv-test");
  ASSERT_GT(peer.port(), 0);
  const std::string base = "tls-127.0.0.1:" + std::to_string(peer.port());
  const int h = openText(base + ",,cn:dolv-test");
  ASSERT_GT(h, 0);
  const uint8_t ping[] = {'p', 'i', 'n', 'g'};
  EXPECT_EQ(XPLWrite(h, ping, 4), 4);
  uint8_t got[4] = {};
  // ASSERT stops at the first byte that does not come, instead of waiting 30 seconds for each of
  // the others.
  for (uint8_t& b : got) ASSERT_EQ(XPLReadTimeout(h, &b, 30000), 1);
  EXPECT_EQ(Bytes(got, got + 4), (Bytes{'p', 'i', 'n', 'g'}));
  XPLClose(h);
  // A name that is only part of the certificate's, or another name, is refused.
  EXPECT_EQ(openText(base + ",,cn:dolv-tes"), 0);
  EXPECT_EQ(openText("SSL3-127.0.0.1:" + std::to_string(peer.port()) + ",x,cn:dolv-test-x"), 0);
  // Without a name the connection is encrypted but not checked.
  const int plain = openText("ssl2-127.0.0.1:" + std::to_string(peer.port()));
  EXPECT_GT(plain, 0);
  XPLClose(plain);
}

int installNothing() { return 0; }

TEST(XplNet, LibraryThatCannotStartFailsTheOpen) {
  // A copy of the working table with only the install entry exchanged, so a failed open can only
  // come from that step.
  xpl::NetConApi broken = xpl::netConBuiltin();
  broken.install = installNothing;
  xpl::netSetApi(&broken);
  EXPECT_EQ(openText("tcp:" + std::to_string(freePort())), 0);
  broken.install = nullptr;  // a missing entry acts as a failed call
  EXPECT_EQ(openText("tcp:" + std::to_string(freePort())), 0);
  // Null brings the built-in table back. Without it the tests that follow in this process would
  // run on the broken one; the open below also shows that the earlier failures leave nothing
  // behind.
  xpl::netSetApi(nullptr);
  const int h = openText("tcp:" + std::to_string(freePort()));
  EXPECT_GT(h, 0);
  XPLClose(h);
}

}  // namespace
