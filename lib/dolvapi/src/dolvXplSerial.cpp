// Port layer: serial ports through termios, and their modem watcher.
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "lib/dolvapi/src/dolvTrace.h"
#include "lib/dolvapi/src/dolvXpl.h"
#include "lib/dolvapi/src/dolvXplImpl.h"
#include "support/registry.h"

namespace {

// Opens a serial port by number and wraps it in a device that reads without waiting, writes with a
// time limit and handles the modem lines. openSerial() finds the path, sets the line up through
// termios and passes the descriptor to a SerialDevice, which owns it from then on. serialWatch()
// runs beside an open port and gathers modem line changes into port->changes until bit 0 of
// port->state is cleared. g_resolver is consulted once per open, so changing it does not affect
// ports already open.
XPLSerialPathResolver g_resolver = nullptr;

// The resolver is asked first, then the registry value such as "COM3", then the default: port 3
// becomes "/dev/ttyS2". A null or empty answer falls through to the next source.
std::string serialPath(int n) {
  if (g_resolver) {
    const char* p = g_resolver(n);
    if (p && *p) return p;
  }
  qwin::CQRegKey key;
  std::string path;
  if (key.Open(qwin::RegHive::LocalMachine, "Software\\Pindral\\DolvViewer\\SerialPorts") &&
      key.QueryString("COM" + std::to_string(n), path) && !path.empty())
    return path;
  return "/dev/ttyS" + std::to_string(n - 1);
}

// 0 means that the rate has no constant, and openSerial() then uses setCustomBaud(). For example
// 14400 takes that way.
speed_t speedConstant(int baud) {
  switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    default: return 0;
  }
}

// Translated bit by bit because the kernel lays its TIOCM bits out differently; serialWatch()
// relies on the result lying in 0x10..0x80.
uint32_t linesToStatus(int lines) {
  uint32_t s = 0;
  if (lines & TIOCM_CTS) s |= XPL_MS_CTS;
  if (lines & TIOCM_DSR) s |= XPL_MS_DSR;
  if (lines & TIOCM_RI) s |= XPL_MS_RING;
  if (lines & TIOCM_CD) s |= XPL_MS_DCD;
  return s;
}

class SerialDevice : public xpl::Device {
 public:
  explicit SerialDevice(int fd) : fd_(fd) {}
  ~SerialDevice() override { ::close(fd_); }

  int readSome(uint8_t* buf, int max) override {
    ssize_t n = ::read(fd_, buf, static_cast<size_t>(max));
    if (n > 0) return static_cast<int>(n);
    // With VMIN and VTIME at 0, a read of 0 bytes just means that nothing has arrived. Only a real
    // error gives -1.
    if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return -1;
  }

  // One synchronous write that gives up after 5000 ms in total.
  int write(const uint8_t* bytes, int count) override {
    using namespace std::chrono;
    // A fixed end time, so many short waits cannot add up to more than the limit. It is checked
    // only when the port takes nothing.
    const auto end = steady_clock::now() + milliseconds(5000);
    int done = 0;
    while (done < count) {
      ssize_t n = ::write(fd_, bytes + done, static_cast<size_t>(count - done));
      if (n > 0) {
        done += static_cast<int>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
      auto left = duration_cast<milliseconds>(end - steady_clock::now()).count();
      if (left <= 0) break;
      pollfd pfd{fd_, POLLOUT, 0};
      ::poll(&pfd, 1, static_cast<int>(left));
    }
    // Less than count after an error or timeout; the caller sees a failure only by comparing the
    // two.
    return done;
  }

  // Discards only received bytes that are still unread; output in the queue is still sent.
  int purge() override { return ::tcflush(fd_, TCIFLUSH) == 0 ? 1 : 0; }
  // Returns as soon as bytes arrive, so a reply is read when it comes rather than at the next poll step.
  void waitReadable(uint32_t ms, int wakeFd) override {
    pollfd pfd[2] = {{fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const auto start = std::chrono::steady_clock::now();
    // Without the clamp a large value such as 0xFFFFFFFF would become -1, which poll() takes as
    // wait for ever.
    const int timeout = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    if (::poll(pfd, 2, timeout) > 0 && ((pfd[0].revents & POLLIN) || (pfd[1].revents & POLLIN))) return;
    // A hung-up or failing line reports at once: keep the pause it would have had (a close still ends it).
    const auto spent = std::chrono::steady_clock::now() - start;
    // Example: a hang-up reported 3 ms into a 20 ms wait leaves about 17 ms for the base class to
    // wait out. Without this a caller that polls in a loop would spin.
    if (spent < std::chrono::milliseconds(ms))
      Device::waitReadable(static_cast<uint32_t>(
                               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::milliseconds(ms) - spent).count()),
                           wakeFd);
  }

  // Changes only the lines named in flags. If both set and clear are given for a line, the clear
  // runs last and wins. A failed request makes the result 0 but does not stop the others.
  int escape(uint32_t flags) override {
    int ok = 1;
    auto line = [&](unsigned long request, int bit) {
      int b = bit;
      if (::ioctl(fd_, request, &b) != 0) ok = 0;
    };
    if (flags & XPL_SETRTS) line(TIOCMBIS, TIOCM_RTS);
    if (flags & XPL_CLRRTS) line(TIOCMBIC, TIOCM_RTS);
    if (flags & XPL_SETDTR) line(TIOCMBIS, TIOCM_DTR);
    if (flags & XPL_CLRDTR) line(TIOCMBIC, TIOCM_DTR);
    return ok;
  }

  // Reports levels only, without change bits, and leaves *lines untouched on failure.
  int modemStatus(uint32_t* lines) override {
    int l = 0;
    if (::ioctl(fd_, TIOCMGET, &l) != 0) return 0;
    *lines = linesToStatus(l);
    return 1;
  }

 private:
  int fd_;
};

}  // namespace

// Returns the previous resolver so that a caller can put it back; null restores the registry and
// default lookup.
XPLSerialPathResolver XPLSetSerialPathResolver(XPLSerialPathResolver fn) {
  XPLSerialPathResolver old = g_resolver;
  g_resolver = fn;
  return old;
}

namespace xpl {

std::unique_ptr<Device> openSerial(XPLPortSettings* s, int* error) {
  const std::string path = serialPath(s->portNumber);
  // O_NONBLOCK keeps the open from waiting for carrier, and O_NOCTTY keeps the port from becoming
  // the controlling terminal.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    dolvTrace("XPLOpenEx: lastErr: %x\n", static_cast<unsigned>(errno));
    return nullptr;
  }
  // Every failure after the open ends here. The error number is passed by value, so close() cannot
  // overwrite it. portNumber becomes -1 here, but keeps its value when the open itself failed.
  auto fail = [&](int err) -> std::unique_ptr<Device> {
    ::close(fd);
    s->portNumber = -1;
    *error = err;
    return nullptr;
  };
  ::ioctl(fd, TIOCEXCL);  // not shared

  termios t{};
  if (::tcgetattr(fd, &t) != 0) return fail(errno);
  ::cfmakeraw(&t);
  // Line settings; a rate without a B-constant is set separately after the attributes.
  const speed_t speed = speedConstant(s->baudRate);
  const bool custom = speed == 0;
  if (!custom) {
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
  }
  // The code below only adds bits, so old ones must go first; cfmakeraw() has just set CS8, for
  // one.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  switch (s->dataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    case 8: t.c_cflag |= CS8; break;
    default:
      dolvTrace("XPLOpenEx: lastErr: %x\n", static_cast<unsigned>(EINVAL));
      return fail(EINVAL);
  }
  switch (s->parity) {
    case 'N': case 'n': break;
    case 'O': case 'o': t.c_cflag |= PARENB | PARODD; break;
    case 'E': case 'e': t.c_cflag |= PARENB; break;
    default:
      dolvTrace("XPLOpenEx: lastErr: %x\n", static_cast<unsigned>(EINVAL));
      return fail(EINVAL);
  }
  // Any value other than 2 gives one stop bit, without an error.
  if (s->stopBits == 2) t.c_cflag |= CSTOPB;
  // CLOCAL ignores the carrier line and CREAD turns the receiver on; without CREAD nothing would
  // be read.
  t.c_cflag |= CLOCAL | CREAD;
  t.c_iflag |= INPCK;
  if (s->handshake & XPL_HS_DTRDSR)
    dolvTrace("WARNING: XPLOpenEx: no DTR/DSR handshake on this system, DTR stays raised\n");
  if (s->handshake & XPL_HS_RTSCTS) t.c_cflag |= CRTSCTS;
  if (s->handshake & XPL_HS_XONXOFF) {
    // The driver now acts on the two bytes set below when they arrive and does not pass them to
    // readers.
    t.c_iflag |= IXON | IXOFF;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
  }
  // Reads return at once with what has arrived.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return fail(errno);
  // Must follow tcsetattr(), because t still holds the port's earlier speed and would put it back.
  if (custom && !setCustomBaud(fd, s->baudRate)) {
    dolvTrace("XPLOpenEx: lastErr: %x\n", static_cast<unsigned>(EINVAL));
    return fail(EINVAL);
  }
  return std::make_unique<SerialDevice>(fd);
}

// The port and its device must outlive this loop. A line that changes and returns between two
// looks goes unnoticed.
void serialWatch(OpenPort* port) {
  uint32_t last = 0;
  // The starting levels, so lines already raised are not reported as changes.
  port->device->modemStatus(&last);
  while (port->state.load() & 1u) {
    // Sleep 500 ms in short steps so that a close is not held up.
    for (int i = 0; i < 25 && (port->state.load() & 1u); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A close during the sleep ends the watch without another query to the device.
    if (!(port->state.load() & 1u)) break;
    uint32_t now = 0;
    // After a failed query last stays as it was, so the next good one is compared with the last
    // known levels.
    if (!port->device->modemStatus(&now)) continue;
    // Example: last 0x10 and now 0x30 differ in 0x20, which becomes change bit 0x2.
    const uint32_t changed = (now ^ last) >> 4;  // line bits 0x10..0x80 to change bits 0x1..0x8
    if (changed) port->changes.fetch_or(changed & 0x0F);
    last = now;
  }
}

}  // namespace xpl
