// Tests of the trace print: registry switch, file, stream, window and TCP channels, hooks, overflow and threads.
#include "support/xdbg.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/registry.h"
#include "support/tests/env_guard.h"
#include "support/xdbg_testing.h"

namespace fs = std::filesystem;

namespace {

const char kDebugKey[] = "Software\\Morvat\\Debug";
// What replaces a message that does not fit the buffer. The CR LF matters: the file tests compare
// it byte for byte, while the network test expects the same text with the line end trimmed.
const char kOverflow[] = "XDbgReport: string too long or io error\r\n";

// Each test gets a fresh registry folder, its own current directory and a trace print as at start-up.
class Trace : public ::testing::Test {
 protected:
  // The folder, the current directory and the registry variable must be in place before the reset,
  // so that settings loaded afterwards come from this test's own folder.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "dolv-trace-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so tmpl holds the real folder name after this
    // call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    oldCwd_ = fs::current_path();
    fs::current_path(dir_);
    registryDir_.emplace("DOLV_REGISTRY_DIR", dir_.c_str());
    XDbgResetForTests();
  }
  // Undoes SetUp. The process leaves the folder before it is deleted, so that later code does not
  // run in a current directory that no longer exists.
  void TearDown() override {
    XDbgResetForTests();
    fs::current_path(oldCwd_);
    registryDir_.reset();
    fs::remove_all(dir_);
  }
  // Writes the trace switch; an empty text leaves a value out.
  static void writeSwitch(const std::string& mode, const std::string& file = "", const std::string& host = "",
                          int port = -1) {
    // Values of an earlier call must not survive, since the table test writes several switches
    // into one registry folder. The result is ignored because the key may not exist yet.
    qwin::CQRegKey::DeleteKey(qwin::RegHive::LocalMachine, kDebugKey);
    qwin::CQRegKey key;
    ASSERT_TRUE(key.Create(qwin::RegHive::LocalMachine, kDebugKey));
    if (!mode.empty()) {
      ASSERT_TRUE(key.SetString("Mode", mode));
    }
    if (!file.empty()) {
      ASSERT_TRUE(key.SetString("File", file));
    }
    if (!host.empty()) {
      ASSERT_TRUE(key.SetString("host", host));
    }
    // The default -1 leaves the value out; port 0 would be written.
    if (port >= 0) {
      ASSERT_TRUE(key.SetDword("port", static_cast<uint32_t>(port)));
    }
  }
  // Stores Mode as a number instead of a word; the expected flags then come from its bits.
  static void writeModeNumber(uint32_t mode, const std::string& file = "") {
    qwin::CQRegKey::DeleteKey(qwin::RegHive::LocalMachine, kDebugKey);
    qwin::CQRegKey key;
    ASSERT_TRUE(key.Create(qwin::RegHive::LocalMachine, kDebugKey));
    ASSERT_TRUE(key.SetDword("Mode", mode));
    if (!file.empty()) {
      ASSERT_TRUE(key.SetString("File", file));
    }
  }
  // Binary mode keeps CR LF as written. A missing file gives an empty string, so a test that must
  // tell the two apart checks fs::exists. The relative name resolves in the folder SetUp entered.
  static std::string xdebugText() {
    std::ifstream in("xdebug.txt", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_;
  // Optional because the folder name is known only in SetUp, and because TearDown must end the
  // guard at a fixed point, before the folder goes.
  std::optional<EnvGuard> registryDir_;
  fs::path oldCwd_;
};

// Hooks record into these; tests reset them.
std::vector<std::string> g_seen;
// The hooks are plain functions without a context argument, so what they see has to go into
// globals. These outlive a test, hence the resets at the start of the tests that use them.
int g_plainCalls = 0;
int g_boxCalls = 0;
std::string g_boxCaption;
std::string g_boxText;

// Returning 0 suppresses the message, so no channel gets it; the hooks below that return 1 let it
// through.
int swallowEx(int, int, char* text, int64_t, int) {
  g_seen.push_back(text);
  return 0;
}
int plainCounting(int, int, char*, int64_t) {
  ++g_plainCalls;
  return 1;
}
// Changes the buffer the channels print from, so "rewritten" reaches the file as "REWRITTEN".
int upperCasing(int, int, char* text, int64_t) {
  strToUpperInPlace(text);
  return 1;
}
// Answering "ignore" lets the process go on after an assertion, so the test can look at the
// recorded caption and text.
int boxIgnore(const char* caption, const char* text) {
  ++g_boxCalls;
  g_boxCaption = caption;
  g_boxText = text;
  return XDBG_BOX_IGNORE;
}
int lineSink(const char* line) {
  g_seen.push_back(line);
  return 1;
}

TEST_F(Trace, WithoutTheKeyOnlyAssertionsReachTheBox) {
  g_seen.clear();
  g_boxCalls = 0;
  XDbgSetOutputHookEx(swallowEx);  // would see every message that is not silent
  XDbgInfo("info\n");
  XDbgWarning("warn\n");
  XDbgError("err\n");
  EXPECT_TRUE(g_seen.empty());
  // The hook must go before the assertion, because its return of 0 asks for the message to be
  // dropped.
  XDbgSetOutputHookEx(nullptr);

  XDbgSetMessageBoxHook(boxIgnore);
  // A flags argument of -1 means the kind's own channels; in XDbgSetFlags, -1 reads the flags back
  // without changing them.
  XDbgPrint(XDBG_ASSERT, -1, "boom %d", 7);
  EXPECT_EQ(g_boxCalls, 1);
  EXPECT_EQ(g_boxCaption, "Morvat Debug Library");
  EXPECT_EQ(g_boxText, "Debug Assertion Failed!\n\nFile: <file unknown>\nLine: <line unknown>\n\nboom 7\n\n");
}

TEST_F(Trace, RegistrySwitchSelectsChannelsAndStream) {
  struct Case {
    const char* mode;  // null: a number
    uint32_t number;
    const char* file;
    int flags;
    FILE* stream;
  };
  // Mode words match in either case, and an unknown word such as "verbose" silences like "none".
  // An unknown File name leaves the stream null. In numbers, 0x41 is stream (0x01) plus colour
  // (0x40), and 0x101 is cut to 0x01.
  const Case cases[] = {
      {"MSGBOX", 0, "", XDBG_OUT_MSGBOX, nullptr},
      {"file", 0, "xdebug", XDBG_OUT_STREAM, XDBG_STREAM_XDEBUG},
      {"File", 0, "stderr", XDBG_OUT_STREAM, stderr},
      {"file", 0, "stdout", XDBG_OUT_STREAM, stdout},
      {"file", 0, "elsewhere.log", XDBG_OUT_STREAM, nullptr},
      {"Debug", 0, "", XDBG_OUT_DEBUG, nullptr},
      {"outputdebugstr", 0, "", XDBG_OUT_DEBUG, nullptr},
      {"window", 0, "", XDBG_OUT_WINDOW, nullptr},
      {"WinNet", 0, "", XDBG_OUT_NET, nullptr},
      {"none", 0, "xdebug", 0, nullptr},
      {"verbose", 0, "xdebug", 0, nullptr},
      {nullptr, 0x41, "stderr", XDBG_OUT_STREAM | XDBG_OUT_COLOR, stderr},
      {nullptr, 0x101, "xdebug", XDBG_OUT_STREAM, XDBG_STREAM_XDEBUG},  // only the lowest byte counts
      {nullptr, 0x21, "", XDBG_OUT_STREAM, nullptr},  // the settings bit is dropped, not followed again
      {"", 0, "xdebug", 0, nullptr},                  // key without Mode
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode ? c.mode : std::to_string(c.number));
    // Settings are loaded once, so without a reset the next case would still see the flags of the
    // one before.
    XDbgResetForTests();
    if (c.mode)
      writeSwitch(c.mode, c.file);
    else
      writeModeNumber(c.number, c.file);
    XDbgSetOutputHookEx(swallowEx);  // keeps the probe off the real channels
    // The first message loads the switch, so it has to come before the queries below.
    XDbgInfo("probe\n");
    EXPECT_EQ(XDbgSetFlags(XDBG_INFO, -1), c.flags);
    EXPECT_EQ(XDbgSetFlags(XDBG_ERROR, -1), c.flags);
    EXPECT_EQ(XDbgSetFlags(XDBG_ASSERT, -1), XDBG_OUT_MSGBOX);
    EXPECT_EQ(XDbgSetFile(XDBG_WARNING, XDBG_STREAM_ASK), c.stream);
  }
}

TEST_F(Trace, FileChannelAppendsToXdebugTxtWithoutAddingLineEnds) {
  writeSwitch("file", "xdebug");
  XDbgInfo("one %d\n", 1);
  XDbgWarning("two");
  XDbgError("three\n");
  XDbgPrint(XDBG_ASSERT, -1, "not in the file\n");  // kind 3 keeps only its box (stderr without a hook)
  EXPECT_EQ(xdebugText(), "one 1\ntwothree\n");
}

TEST_F(Trace, SettingFlagsFirstKeepsTheRegistryUnread) {
  writeSwitch("file", "xdebug");
  // Returns the previous flags, here the start-up 0. Setting flags counts as configuring the
  // trace, so the message below no longer loads the registry and its kind stays silent.
  EXPECT_EQ(XDbgSetFlags(XDBG_WARNING, XDBG_OUT_DEBUG), 0);
  XDbgInfo("silent\n");
  EXPECT_EQ(XDbgSetFlags(XDBG_INFO, -1), 0);
  EXPECT_FALSE(fs::exists("xdebug.txt"));
  // Kinds outside the known range are answered with 0 or null.
  EXPECT_EQ(XDbgSetFlags(7, 1), 0);
  EXPECT_EQ(XDbgSetFile(-1, stderr), nullptr);
}

TEST_F(Trace, ExplicitFlagsNarrowAnActiveKindButNeverWakeASilentOne) {
  XDbgInit(0, nullptr);
  testing::internal::CaptureStderr();
  XDbgPrint(XDBG_INFO, XDBG_OUT_DEBUG, "silent kind\n");
  XDbgSetFlags(XDBG_INFO, XDBG_OUT_STREAM);
  XDbgSetFile(XDBG_INFO, XDBG_STREAM_XDEBUG);
  // The argument replaces the kind's stream for this one call, so the file misses this line.
  // Debugger output appears on stderr here, which is why the test captures it.
  XDbgPrint(XDBG_INFO, XDBG_OUT_DEBUG, "to the debugger only\n");
  XDbgPrint(XDBG_INFO, -1, "to the file\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "to the debugger only\n");
  EXPECT_EQ(xdebugText(), "to the file\n");
}

TEST_F(Trace, OverlongMessageGivesTheOverflowTextUntilTheBufferGrows) {
  writeSwitch("file", "xdebug");
  const std::string longText(1100, 'x');
  XDbgInfo("%s", longText.c_str());
  // The message is replaced as a whole, not cut: 1100 characters do not fit the initial 1024.
  EXPECT_EQ(xdebugText(), kOverflow);
  EXPECT_EQ(XDbgSetBufferSize(4096), 1024);
  XDbgInfo("%s", longText.c_str());
  EXPECT_EQ(xdebugText(), kOverflow + longText);
  // Sizes below 1024 are raised to it, as the next call shows by returning 1024 as the previous
  // size.
  EXPECT_EQ(XDbgSetBufferSize(10), 4096);
  EXPECT_EQ(XDbgSetBufferSize(2048), 1024);
  // Exactly buffer size - 1 characters still fit.
  fs::remove("xdebug.txt");
  // 2047 characters and the terminating zero fill the 2048 bytes. The removed file comes back, so
  // it is opened anew for the message.
  XDbgInfo("%s", std::string(2047, 'y').c_str());
  EXPECT_EQ(xdebugText(), std::string(2047, 'y'));
}

TEST_F(Trace, HooksSeeTheTextAndMaySuppressIt) {
  writeSwitch("file", "xdebug");
  g_seen.clear();
  g_plainCalls = 0;
  XDbgSetOutputHook(plainCounting);
  XDbgSetOutputHookEx(swallowEx);
  XDbgInfo("hidden %s\n", "text");
  EXPECT_EQ(g_plainCalls, 0);  // only one hook is asked
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0], "hidden text\n");
  EXPECT_FALSE(fs::exists("xdebug.txt"));

  // With the extended hook gone, the plain one, still set from above, gets its turn.
  XDbgSetOutputHookEx(nullptr);
  XDbgInfo("shown\n");
  EXPECT_EQ(g_plainCalls, 1);
  XDbgSetOutputHook(upperCasing);
  XDbgInfo("rewritten\n");
  EXPECT_EQ(xdebugText(), "shown\nREWRITTEN\n");
}

TEST_F(Trace, WindowOutputSplitsLines) {
  XDbgInit(XDBG_OUT_WINDOW, nullptr);
  EXPECT_EQ(winioSendLine(nullptr, "x"), 0);  // no trace window here
  EXPECT_EQ(winioSendMessage("winio_class", 1025, 0, 0), 0);
  EXPECT_EQ(winioLaunch("viewer", "winio_class", 1), 0);
  testing::internal::CaptureStderr();
  XDbgInfo("to stderr without a sink\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr without a sink\n");

  g_seen.clear();
  winioSetLineHook(lineSink);
  // An empty line is sent as a single space, and nothing is sent for the end after the last line
  // break.
  XDbgInfo("\n");
  EXPECT_EQ(g_seen, std::vector<std::string>({" "}));
  g_seen.clear();
  XDbgInfo("a\n\nb");
  EXPECT_EQ(g_seen, std::vector<std::string>({"a", " ", "b"}));
  g_seen.clear();
  // The direct call differs from the trace path: what follows the last line break is sent too, as
  // an empty line.
  EXPECT_EQ(winioSendText(nullptr, "last\n"), 1);
  EXPECT_EQ(g_seen, std::vector<std::string>({"last", ""}));
}

// What fd gives until its end, or until `want` bytes came: a terminal has no end while it is open, and passes what
// was written to it on a little later.
std::string readFromFd(int fd, size_t want = std::string::npos) {
  std::string out;
  char buf[256];
  // With the default want the size is never reached, so the loop runs until end of file, a read
  // error or 30 seconds of silence. The result may exceed want, since a read takes up to 256
  // bytes.
  while (out.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

TEST_F(Trace, ConsoleColoursOnlyOnATerminalAndOnlyWithTheColourSwitch) {
  XDbgSetFlags(XDBG_INFO, XDBG_OUT_STREAM | XDBG_OUT_COLOR);

  // A pipe is not a terminal, so no escape codes may appear although the colour flag is set.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE* w = fdopen(fds[1], "w");
  XDbgSetFile(XDBG_INFO, w);
  // The console form turns the letter before the bracket into a prefix, drops the module and adds
  // a line end: "E [mod] failed" becomes "ERROR: failed\n". "I" gives no prefix, and text without
  // a bracket stays whole. XDbgInfo below changes nothing.
  XDbgInfoConsole("E [mod] failed");
  XDbgInfoConsole("W [mod] careful");
  XDbgInfoConsole("I [mod] plain");
  XDbgInfoConsole("no bracket");
  XDbgInfo("E [mod] whole\n");
  // Flushes the text and closes the write end; without that the read below would find no end and
  // wait for its timeout.
  fclose(w);
  EXPECT_EQ(readFromFd(fds[0]), "ERROR: failed\nWarning: careful\nplain\nno bracket\nE [mod] whole\n");
  close(fds[0]);

  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  FILE* tty = fdopen(slave, "w");
  XDbgSetFile(XDBG_INFO, tty);
  XDbgInfoConsole("E [mod] failed");
  // The terminal driver turns the written "\n" into "\r\n". The colour reset follows the line end.
  const std::string coloured = "\033[97;41mERROR: failed\r\n\033[0m";
  // Reads while the terminal is still open, because closing the slave side can make reads on the
  // master fail; the known length tells when to stop.
  std::string shown = readFromFd(master, coloured.size());
  fclose(tty);
  close(master);
  EXPECT_EQ(shown, coloured);
}

TEST_F(Trace, HexDumpLines) {
  XDbgSetFlags(XDBG_INFO, XDBG_OUT_STREAM);
  g_seen.clear();
  XDbgSetOutputHookEx(swallowEx);
  unsigned char bytes[20];
  // Gives printable characters from '>' (0x3e) to 'Q' (0x51). Positions 1 and 2 then become 0 and
  // 0x7f, which the text column must show as dots.
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>(0x3e + i);
  bytes[1] = 0;
  bytes[2] = 0x7f;
  XDbgHexDump(bytes, sizeof bytes);
  ASSERT_EQ(g_seen.size(), 2u);
  char addr[2][16];
  // A line holds 16 bytes, so 20 bytes make two. The address column shows the low 32 bits of the
  // pointer, hence the cast.
  for (int l = 0; l < 2; ++l)
    snprintf(addr[l], sizeof addr[l], "%08lx: ",
             static_cast<unsigned long>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bytes + 16 * l))));
  EXPECT_EQ(g_seen[0], std::string(addr[0]) + "3e 00 7f 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d >..ABCDEFGHIJKLM\n");
  // The 12 missing bytes take three columns each, plus one separating space: 37 spaces keep the
  // text column aligned.
  EXPECT_EQ(g_seen[1], std::string(addr[1]) + "4e 4f 50 51" + std::string(3 * 12 + 1, ' ') + "NOPQ\n");
}

// A TCP listener on 127.0.0.1 with a free port, played by the test.
class Listener {
 public:
  // Port 0 lets the system choose, and getsockname then reads the number back for port(). A
  // constructor cannot return failure, so callers check ok() first.
  explicit Listener(uint16_t port = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a second listener bind the same port while the closed connection of the first still
    // lingers in the system.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 4) == 0;
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { Close(); }
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  // Reads exactly n bytes from the (first) accepted connection, or what arrived before it stayed silent for 30 s.
  std::string Read(size_t n) {
    // The first call accepts; later calls stay on that connection, so consecutive frames are read
    // from one stream.
    if (conn_ < 0) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 30000) != 1) return "<no connection>";
      conn_ = accept(fd_, nullptr, nullptr);
    }
    std::string out;
    char buf[4096];
    while (out.size() < n) {
      pollfd p{conn_, POLLIN, 0};
      if (poll(&p, 1, 30000) != 1) break;
      // Asks for no more than is missing, so that the start of the next frame stays in the socket
      // for the next call.
      ssize_t got = read(conn_, buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) break;
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }
  // Setting both descriptors to -1 makes a second call harmless, as when the destructor runs after
  // an explicit Close.
  void Close() {
    if (conn_ >= 0) close(conn_);
    if (fd_ >= 0) close(fd_);
    conn_ = fd_ = -1;
  }

 private:
  int fd_ = -1;
  int conn_ = -1;
  bool ok_ = false;
  uint16_t port_ = 0;
};

// The length field counts the text alone, without header and bars: "hello" gives
// "XDEBUG|5|hello|".
std::string frame(const std::string& text) { return "XDEBUG|" + std::to_string(text.size()) + "|" + text + "|"; }

TEST_F(Trace, NetworkChannelSendsExactFrames) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  writeSwitch("winnet", "", "127.0.0.1", listener.port());
  // Large enough that the 3000 characters below reach the network code instead of turning into the
  // overflow text.
  XDbgSetBufferSize(4096);

  XDbgInfo("  hello\r\n");
  EXPECT_EQ(listener.Read(frame("hello").size()), "XDEBUG|5|hello|");

  // The inner line break becomes a space and the last one is trimmed, leaving the six characters
  // "a b 42".
  XDbgWarning("a\nb %d\n", 42);
  EXPECT_EQ(listener.Read(frame("a b 42").size()), frame("a b 42"));

  // A text longer than a frame can carry is cut, and the length field tells the cut length.
  XDbgError("%s", std::string(3000, 'z').c_str());
  // 7 bytes of "XDEBUG|", 4 digits, a bar, 2034 characters and the closing bar add up to 2047.
  std::string longFrame = frame(std::string(2034, 'z'));
  EXPECT_EQ(longFrame.size(), 2047u);
  EXPECT_EQ(listener.Read(longFrame.size()), longFrame);

  XDbgSetBufferSize(1024);
  XDbgInfo("%s", std::string(1100, 'q').c_str());
  EXPECT_EQ(listener.Read(frame("XDbgReport: string too long or io error").size()),
            frame("XDbgReport: string too long or io error"));
}

TEST_F(Trace, OverlongRegistryHostIsRefusedWhole) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  // The host is 136 characters long. The port is still taken from the registry, so the message
  // arrives here only if the default loopback address stands in for the host.
  writeSwitch("winnet", "", std::string(100, '1') + ".2.3.4" + std::string(30, ' '), listener.port());
  XDbgInfo("still loopback");
  EXPECT_EQ(listener.Read(frame("still loopback").size()), frame("still loopback"));
}

TEST_F(Trace, ListenerGoingAwayDoesNotEndTheProcessAndOutputReconnects) {
  auto listener = std::make_unique<Listener>();
  ASSERT_TRUE(listener->ok());
  uint16_t port = listener->port();
  writeSwitch("winnet", "", "", port);  // host defaults to 127.0.0.1
  XDbgInfo("first");
  EXPECT_EQ(listener->Read(frame("first").size()), frame("first"));
  // Closes the connection and the listening socket, so new connects to the port are refused until
  // the second listener opens.
  listener->Close();

  // Sends into the dead connection: without MSG_NOSIGNAL the second of these raises SIGPIPE.
  for (int i = 0; i < 5; ++i) XDbgInfo("lost %d", i);

  Listener again(port);
  ASSERT_TRUE(again.ok());
  XDbgInfo("back");
  // "back" must be the first frame on the new connection, so the lost messages are not kept and
  // sent later.
  EXPECT_EQ(again.Read(frame("back").size()), frame("back"));
}

TEST_F(Trace, ListenerThatDropsConnectsDoesNotHangTheCaller) {
  // A listener with a full accept queue drops further SYNs, like a host that drops packets: a blocking
  // connect would wait for the kernel's SYN retries (about two minutes).
  int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // With a backlog of 0, Linux still queues one connection; the filler below takes that place and
  // is not accepted.
  ASSERT_EQ(listen(l, 0), 0);
  socklen_t len = sizeof a;
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  writeSwitch("winnet", "", "127.0.0.1", ntohs(a.sin_port));

  std::promise<void> done;
  // Runs in its own thread, so that the test can give up waiting if the call hangs.
  std::thread caller([&done] {
    XDbgInfo("dropped");
    done.set_value();
  });
  bool returned = done.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "XDbgInfo is stuck in connect";
  // Joining a stuck thread would hang the test too, and destroying it unjoined would end the
  // process, so it is detached.
  if (returned)
    caller.join();
  else
    caller.detach();
  close(filler);
  close(l);
}

TEST_F(Trace, TwoThreadsWriteWholeLines) {
  writeSwitch("file", "xdebug");
  constexpr int kEach = 2000;
  auto worker = [](int id) {
    for (int i = 0; i < kEach; ++i) XDbgInfo("thread-%d-%05d\n", id, i);
  };
  std::thread a(worker, 1);  // both threads race for the first message, which loads the settings
  std::thread b(worker, 2);
  a.join();
  b.join();
  std::istringstream in(xdebugText());
  std::string line;
  // Indexed by thread id, so slot 0 stays unused. Lines of the two threads may mix, but each
  // thread's own numbers must rise without gaps.
  int next[3] = {0, 0, 0};
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    int id = 0;
    int n = 0;
    ASSERT_EQ(sscanf(line.c_str(), "thread-%d-%05d", &id, &n), 2) << line;
    ASSERT_TRUE(id == 1 || id == 2) << line;
    EXPECT_EQ(n, next[id]++) << line;
    // "thread-1-00000" has 14 characters; the check catches extra text after the number, which
    // sscanf would accept.
    EXPECT_EQ(line.size(), 14u) << line;
  }
  EXPECT_EQ(lines, 2 * kEach);
}

int boxAbort(const char*, const char*) { return XDBG_BOX_ABORT; }

TEST_F(Trace, MessageBoxAbortEndsTheProcess) {
  // The death test runs the block in a child process, so neither the hook nor the abort touches
  // the test program itself.
  EXPECT_DEATH(
      {
        XDbgSetMessageBoxHook(boxAbort);
        XDbgPrint(XDBG_ASSERT, -1, "fatal\n");
      },
      "");
}

}  // namespace
