// Trace print: process-wide switch read once from the registry, one lock around the outputs, TCP frames on demand.
#include "support/xdbg.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "support/registry.h"
#include "support/xdbg_testing.h"

namespace {

// Indexed by kind without a check of its own; XDbgReport refuses kinds outside 0 to 3 before a
// name is looked up.
const char* const kKindNames[4] = {"Information", "Warning", "Error", "Assertion Failed"};
const char kOverflowText[] = "XDbgReport: string too long or io error\r\n";
const char kDebugKey[] = "Software\\Morvat\\Debug";
const char kDefaultHost[] = "127.0.0.1";
constexpr uint16_t kDefaultPort = 962;
// XDbgSetBufferSize raises smaller sizes to this, so XDbgReport can use size - 1 as a length and
// an index.
constexpr int64_t kMinBufferSize = 1024;
// A listener that drops packets must not hold up the tracing thread: the connect gives up after this long.
constexpr int kConnectTimeoutMs = 100;
constexpr size_t kMaxFrameText = 2034;  // "XDEBUG|2034|" + text + "|" fills 2047 characters

// Output bits for each kind; 0 silences the kind. The assertion kind starts with the message box,
// and XDbgInit assigns only the first three, so loaded settings leave it alone.
std::atomic<int> g_flags[4] = {0, 0, 0, XDBG_OUT_MSGBOX};
// Borrowed streams: replacing one does not close it. Null makes the stream output do nothing, and
// XDBG_STREAM_XDEBUG is a marker that is compared, never written to as a stream.
std::atomic<FILE*> g_streams[4] = {nullptr, nullptr, nullptr, nullptr};
std::atomic<int64_t> g_bufferSize{kMinBufferSize};
std::atomic<XDbgOutputHook> g_hook{nullptr};
std::atomic<XDbgOutputHookEx> g_hookEx{nullptr};
std::atomic<XDbgMessageBoxHook> g_boxHook{nullptr};
std::atomic<WinioLineHook> g_lineHook{nullptr};
// Stored with release after the flags and streams, so a thread that reads true with acquire sees
// them as well.
std::atomic<bool> g_initialised{false};

// Serialises the first settings load: the first message may come from any thread.
std::mutex g_initMutex;
// Serialises the outputs and guards the TCP target and socket. Recursive, so that a sink which traces cannot
// deadlock its own thread.
std::recursive_mutex g_outMutex;
// Empty here, or 0 in the port, makes netConnect take the default instead.
std::string g_netHost;    // guarded by g_outMutex
uint16_t g_netPort = 0;   // guarded by g_outMutex
int g_netSocket = -1;     // guarded by g_outMutex

// Set while this thread loads the settings: a message printed from inside the load finds the kinds as they are
// instead of waiting for itself.
thread_local bool t_loading = false;

// Loads the settings before the first message. The flag is tested again under the lock because
// another thread may have finished the load meanwhile; t_loading is tested before the lock because
// g_initMutex is not recursive.
void ensureInitialised() {
  if (g_initialised.load(std::memory_order_acquire) || t_loading) return;
  std::lock_guard<std::mutex> lock(g_initMutex);
  if (g_initialised.load(std::memory_order_acquire)) return;
  t_loading = true;
  // Both arguments ask for the registry. If the key cannot be opened, the first three kinds end
  // with no output bits and no stream.
  XDbgLoadSettings(XDBG_LOAD_SETTINGS, XDBG_STREAM_REGISTRY);
  t_loading = false;
  g_initialised.store(true, std::memory_order_release);
}

// The caller holds g_outMutex. The -1 makes the next netConnect open a new connection.
void netClose() {
  if (g_netSocket >= 0) ::close(g_netSocket);
  g_netSocket = -1;
}

// Connects without blocking longer than kConnectTimeoutMs; then sends may wait 1 ms each.
bool netConnect() {
  // A kept socket is not probed here; if its listener has gone, the send fails and netOutput
  // closes it and connects again.
  if (g_netSocket >= 0) return true;
  const char* host = g_netHost.empty() ? kDefaultHost : g_netHost.c_str();
  uint16_t port = g_netPort ? g_netPort : kDefaultPort;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // inet_pton takes only a dotted IPv4 address, so a host name such as "localhost" fails here and
  // nothing is sent.
  if (::inet_pton(AF_INET, host, &addr.sin_addr) != 1) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd pfd{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // poll also returns 1 for a refused connection, so SO_ERROR decides whether the connect
    // succeeded. On a timeout rc keeps its failure value.
    if (::poll(&pfd, 1, kConnectTimeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
        err == 0)
      rc = 0;
  }
  if (rc != 0) {
    ::close(fd);
    return false;
  }
  // Back to blocking mode, since the send timeout has no effect on a non-blocking socket: a full
  // send buffer would fail at once.
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  timeval tv{0, 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  g_netSocket = fd;
  return true;
}

// False on an error or timeout, perhaps after part of the data went out. The caller must then drop
// the connection, or the next frame would follow a broken one.
bool netSendAll(const char* data, size_t len) {
  while (len > 0) {
    // MSG_NOSIGNAL: a listener that went away must give a failed send, not a SIGPIPE that ends the program.
    ssize_t n = ::send(g_netSocket, data, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Sends the text as one frame; the caller holds g_outMutex. Line breaks become blanks, so "a\nb"
// goes out as "XDEBUG|3|a b|". A '|' inside the text is not escaped, so a reader has to go by the
// length field.
void netOutput(const char* text) {
  char copy[2048];
  strCopyBounded(copy, text, sizeof copy);
  for (char* p = copy; *p; ++p)
    if (*p == '\r' || *p == '\n') *p = ' ';
  char trimmed[2048];
  strTrimCopy(trimmed, sizeof trimmed, copy);
  // A longer text is cut so that the length field always tells the length of the text that follows.
  size_t len = std::strlen(trimmed);
  if (len > kMaxFrameText) {
    len = kMaxFrameText;
    trimmed[len] = '\0';
  }
  char frame[2048];
  int frameLen = strFormat(frame, sizeof frame - 1, "XDEBUG|%d|%s|", static_cast<int>(len), trimmed);
  if (frameLen < 0) return;
  // The second attempt covers a kept connection that has died: the first send fails, the socket is
  // closed and the whole frame goes out on a new one. With a listener that drops packets both
  // connects time out, so a message can cost about 200 ms before it is given up.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!netConnect()) continue;
    if (netSendAll(frame, static_cast<size_t>(frameLen))) return;
    netClose();
  }
}

void streamOutput(int kind, FILE* stream, const char* text, int color) {
  if (!stream) return;
  // Must come before any use of stream as a real FILE. The file is opened in the current folder
  // and closed again for each message.
  if (stream == XDBG_STREAM_XDEBUG) {
    FILE* f = std::fopen("xdebug.txt", "ab");
    if (!f) return;
    std::fputs(text, f);
    std::fclose(f);
    return;
  }
  // Needs both the kind's own colour bit and the caller's colour argument; a colour bit passed
  // only in the flags of one call is not looked at.
  if ((g_flags[kind].load() & XDBG_OUT_COLOR) && color) {
    const char* rest = std::strstr(text, "] ");
    if (!rest) {
      filePrint(stream, "%s\n", text);
    } else {
      // The text up to the first "] " is replaced by a label chosen by its first letter: "E [x]
      // disk" prints as "ERROR: disk". A newline is added here, while the uncoloured branch writes
      // the text unchanged.
      rest += 2;
      // Escape sequences go only to a terminal, so redirected output stays plain text.
      bool tty = ::isatty(::fileno(stream)) == 1;
      if (text[0] == 'E') {
        if (tty) std::fputs("\033[97;41m", stream);
        filePrint(stream, "ERROR: %s\n", rest);
        if (tty) std::fputs("\033[0m", stream);
      } else if (text[0] == 'W') {
        if (tty) std::fputs("\033[97;43m", stream);
        filePrint(stream, "Warning: %s\n", rest);
        if (tty) std::fputs("\033[0m", stream);
      } else {
        filePrint(stream, "%s\n", rest);
      }
    }
  } else {
    std::fputs(text, stream);
  }
  std::fflush(stream);
}

void messageBoxOutput(int kind, const char* text) {
  char box[1024];
  // The headings share the 1024 bytes with the message, so a long message may fit its own buffer
  // but not the box; the overflow text then replaces the whole box, headings included.
  if (strFormat(box, sizeof box - 1, "Debug %s!\n\nFile: %s\nLine: %s\n\n%s\n\n", kKindNames[kind],
                "<file unknown>", "<line unknown>", text) < 0)
    strCopyBounded(box, kOverflowText, sizeof box);
  XDbgMessageBoxHook hook = g_boxHook.load();
  if (!hook) {
    std::lock_guard<std::recursive_mutex> lock(g_outMutex);
    std::fputs(box, stderr);
    return;
  }
  // Called without the output lock: a modal box must not stop other threads' tracing.
  if (hook("Morvat Debug Library", box) == XDBG_BOX_ABORT) {
    std::raise(SIGABRT);
    // Reached when SIGABRT is ignored or its handler returns; ends the process without running
    // exit handlers.
    std::_Exit(3);
  }
}

}  // namespace

// Formats one message and passes it to a hook, then to the outputs whose bits are set. With flags
// -1 the kind's own bits apply. A kind whose bits are 0 stays silent even when the call names
// outputs, because use then takes the 0.
void XDbgReport(int kind, int flags, const char* format, va_list args, int color) {
  if (kind < 0 || kind > 3) return;
  ensureInitialised();
  int kindFlags = g_flags[kind].load(std::memory_order_relaxed);
  int use = (kindFlags == 0 || flags == -1) ? kindFlags : flags;
  if (!format || use == 0) return;

  // Read once: the allocation, the formatting limit and the final terminator must agree even if
  // another thread changes the size meanwhile.
  int64_t size = g_bufferSize.load();
  char* text = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
  if (!text) return;
  if (strFormatV(text, static_cast<size_t>(size - 1), format, args) < 0)
    strCopyBounded(text, kOverflowText, static_cast<int>(std::min<int64_t>(size, INT32_MAX)));

  // Only one hook is asked, the extended one first. It runs without the output lock, and an answer
  // of 0 swallows the message.
  if (XDbgOutputHookEx ex = g_hookEx.load()) {
    if (ex(kind, use, text, size, color) == 0) {
      std::free(text);
      return;
    }
  } else if (XDbgOutputHook plain = g_hook.load()) {
    if (plain(kind, use, text, size) == 0) {
      std::free(text);
      return;
    }
  }
  text[size - 1] = '\0';  // a hook may have rewritten the buffer

  FILE* stream = g_streams[kind].load();
  {
    std::lock_guard<std::recursive_mutex> lock(g_outMutex);
    // The debugger channel is standard error here; do not write a message twice to it.
    if ((use & XDBG_OUT_DEBUG) && !((use & XDBG_OUT_STREAM) && stream == stderr)) {
      std::fputs(text, stderr);
      std::fflush(stderr);
    }
    if (use & XDBG_OUT_STREAM) streamOutput(kind, stream, text, color);
  }
  if (use & XDBG_OUT_MSGBOX) messageBoxOutput(kind, text);
  {
    // The lock was let go for the message box, so other threads' messages may appear between the
    // first outputs and these.
    std::lock_guard<std::recursive_mutex> lock(g_outMutex);
    if (use & XDBG_OUT_WINDOW) {
      if (g_lineHook.load())
        winioSendText(nullptr, text);
      else
        std::fputs(text, stderr);
    }
    if (use & XDBG_OUT_NET) netOutput(text);
  }
  std::free(text);
}

void XDbgInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  XDbgReport(XDBG_INFO, -1, format, args, 0);
  va_end(args);
}

void XDbgWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  XDbgReport(XDBG_WARNING, -1, format, args, 0);
  va_end(args);
}

void XDbgError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  XDbgReport(XDBG_ERROR, -1, format, args, 0);
  va_end(args);
}

// The colour argument of 1 has an effect only while the information kind also has XDBG_OUT_COLOR
// set.
void XDbgInfoConsole(const char* format, ...) {
  va_list args;
  va_start(args, format);
  XDbgReport(XDBG_INFO, -1, format, args, 1);
  va_end(args);
}

void XDbgPrint(int kind, int flags, const char* format, ...) {
  va_list args;
  va_start(args, format);
  XDbgReport(kind, flags, format, args, 0);
  va_end(args);
}

// Prints rows of 16 bytes, each as its own message, so rows of other threads may come between
// them. The flags are tested first to spare the formatting when the kind is silent.
void XDbgHexDump(const void* start, size_t length) {
  ensureInitialised();
  if (g_flags[XDBG_INFO].load(std::memory_order_relaxed) == 0 || !start) return;
  const unsigned char* p = static_cast<const unsigned char*>(start);
  for (size_t off = 0; off < length; off += 16) {
    // A full row takes 8 address digits, 2 for ": ", 48 for the bytes and 16 characters: 74 and
    // the terminator, within 96. The address shows only its low 32 bits.
    char line[96];
    int n = std::snprintf(line, sizeof line, "%08lx: ",
                          static_cast<unsigned long>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p + off))));
    for (size_t i = 0; i < 16; ++i) {
      if (off + i < length)
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%02x ", p[off + i]);
      else
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "   ");
    }
    for (size_t i = 0; i < 16 && off + i < length; ++i) {
      unsigned char c = p[off + i];
      line[n++] = (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
    }
    line[n] = '\0';
    // Passed as an argument, not as the format, since the dumped bytes may contain '%'.
    XDbgInfo("%s\n", line);
  }
}

// Answers the previous bits; -1 only asks, and does not trigger the settings load.
int XDbgSetFlags(int kind, int flags) {
  if (kind < 0 || kind > 3) return 0;
  if (flags == -1) return g_flags[kind].load();
  int prev = g_flags[kind].exchange(flags);
  // Counts as initialisation, so the first message does not load the registry settings over the
  // bits just set.
  g_initialised.store(true, std::memory_order_release);
  return prev;
}

// Answers the previous stream, which stays the caller's to close. Unlike XDbgSetFlags this does
// not count as initialisation: a settings load that comes later assigns the first three streams
// again.
FILE* XDbgSetFile(int kind, FILE* stream) {
  if (kind < 0 || kind > 3) return nullptr;
  if (stream == XDBG_STREAM_ASK) return g_streams[kind].load();
  return g_streams[kind].exchange(stream);
}

int64_t XDbgSetBufferSize(int64_t size) {
  return g_bufferSize.exchange(size < kMinBufferSize ? kMinBufferSize : size);
}

XDbgOutputHook XDbgSetOutputHook(XDbgOutputHook hook) { return g_hook.exchange(hook); }
XDbgOutputHookEx XDbgSetOutputHookEx(XDbgOutputHookEx hook) { return g_hookEx.exchange(hook); }
XDbgMessageBoxHook XDbgSetMessageBoxHook(XDbgMessageBoxHook hook) { return g_boxHook.exchange(hook); }

int XDbgInit(int flags, FILE* stream) {
  // XDbgLoadSettings calls back into this function with the settings bit cleared and a stream
  // other than the registry marker, so the second call takes the assigning branch and the
  // recursion ends.
  if ((flags & XDBG_LOAD_SETTINGS) || stream == XDBG_STREAM_REGISTRY) {
    XDbgLoadSettings(flags, stream);
  } else {
    for (int k = 0; k < 3; ++k) {
      g_flags[k].store(flags);
      g_streams[k].store(stream);
    }
  }
  g_initialised.store(true, std::memory_order_release);
  return 1;
}

// Starts from the caller's flags and adds what the registry names. Without XDBG_LOAD_SETTINGS the
// Mode value is not read, and without the key the caller's values are assigned as they are.
int XDbgLoadSettings(int flags, FILE* stream) {
  int work = flags & ~XDBG_LOAD_SETTINGS;
  FILE* workStream = stream == XDBG_STREAM_REGISTRY ? nullptr : stream;
  qwin::CQRegKey key;
  if (key.Open(qwin::RegHive::LocalMachine, kDebugKey)) {
    if (flags & XDBG_LOAD_SETTINGS) {
      qwin::RegValue mode;
      if (key.QueryValue("Mode", mode)) {
        // A longer text, or a word not in the list, adds no output bit.
        if (mode.type == qwin::RegType::String && mode.text.size() < 260) {
          const char* m = mode.text.c_str();
          if (strCompareNoCase(m, "file") == 0)
            work |= XDBG_OUT_STREAM;
          else if (strCompareNoCase(m, "debug") == 0 || strCompareNoCase(m, "outputdebugstr") == 0)
            work |= XDBG_OUT_DEBUG;
          else if (strCompareNoCase(m, "msgbox") == 0)
            work |= XDBG_OUT_MSGBOX;
          else if (strCompareNoCase(m, "window") == 0)
            work |= XDBG_OUT_WINDOW;
          else if (strCompareNoCase(m, "winnet") == 0)
            work |= XDBG_OUT_NET;
        } else if (mode.type == qwin::RegType::Dword) {
          // Only the lowest byte counts, sign-extended, so any mix of output bits and colours can be set.
          work |= static_cast<int>(static_cast<int8_t>(mode.number & 0xff));
        }
      }
    }
    if (work != 0) {
      std::string file;
      // Any other File text leaves the stream null, so the stream output then writes nothing.
      if (stream == XDBG_STREAM_REGISTRY && key.QueryString("File", file)) {
        if (strCompareNoCase(file.c_str(), "stderr") == 0)
          workStream = stderr;
        else if (strCompareNoCase(file.c_str(), "stdout") == 0)
          workStream = stdout;
        else if (strCompareNoCase(file.c_str(), "xdebug") == 0)
          workStream = XDBG_STREAM_XDEBUG;
      }
      std::string host = kDefaultHost;
      uint16_t port = kDefaultPort;
      if (work & XDBG_OUT_NET) {
        std::string h;
        // A host text too long for the target field is refused whole rather than cut into another address.
        if (key.QueryString("host", h) && !h.empty() && h.size() <= 127) host = h;
        uint32_t p = 0;
        // Only the low 16 bits count: 65536 becomes 0, for which netConnect takes the default
        // port.
        if (key.QueryDword("port", p)) port = static_cast<uint16_t>(p & 0xffff);
      }
      std::lock_guard<std::recursive_mutex> lock(g_outMutex);
      // An open connection is kept while the target stays the same; otherwise later frames would
      // still go to the old one.
      if (host != g_netHost || port != g_netPort) netClose();
      g_netHost = host;
      g_netPort = port;
    }
  }
  // The settings bit is removed, so this call only assigns (a Mode number holding it must not loop).
  return XDbgInit(work & ~XDBG_LOAD_SETTINGS, workStream);
}

int XDbgStartUdpHost(int, int, int) { return 1; }

WinioLineHook winioSetLineHook(WinioLineHook hook) { return g_lineHook.exchange(hook); }

// Sends each line on its own, with a blank for an empty line: "a\n\nb" gives "a", " " and "b". The
// answer is 1 even if no hook takes the lines; 0 means memory ran out, perhaps after some were
// sent.
int winioSendText(void* window, const char* text) {
  if (!text) return 1;
  // Without this case a lone newline would give two lines, a blank and an empty one.
  if (std::strcmp(text, "\n") == 0) {
    winioSendLine(window, " ");
    return 1;
  }
  try {
    std::string piece;
    for (const char* p = text;;) {
      const char* nl = std::strchr(p, '\n');
      if (!nl) {
        winioSendLine(window, p);  // the last piece goes as it is, even when empty
        break;
      }
      piece.assign(p, nl);
      winioSendLine(window, piece.empty() ? " " : piece.c_str());
      p = nl + 1;
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

int winioSendLine(void*, const char* line) {
  WinioLineHook hook = g_lineHook.load();
  return (hook && line && hook(line) != 0) ? 1 : 0;
}

int winioSendMessage(const char*, unsigned, uintptr_t, intptr_t) { return 0; }

int winioLaunch(const char*, const char*, int) { return 0; }

void XDbgResetForTests() {
  // Taken before g_outMutex, the same order as in the first settings load, so the two cannot
  // deadlock.
  std::lock_guard<std::mutex> init(g_initMutex);
  for (int k = 0; k < 4; ++k) {
    g_flags[k].store(k == XDBG_ASSERT ? XDBG_OUT_MSGBOX : 0);
    g_streams[k].store(nullptr);
  }
  g_bufferSize.store(kMinBufferSize);
  g_hook.store(nullptr);
  g_hookEx.store(nullptr);
  g_boxHook.store(nullptr);
  g_lineHook.store(nullptr);
  {
    std::lock_guard<std::recursive_mutex> lock(g_outMutex);
    netClose();
    g_netHost.clear();
    g_netPort = 0;
  }
  // Last, so that the next message loads the settings afresh over the cleared state.
  g_initialised.store(false, std::memory_order_release);
}
