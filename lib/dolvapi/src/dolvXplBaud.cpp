// Port layer: baud rates without a B-constant (14400, 128000, ...) through the kernel's termios2.
// Kept apart because <asm/termbits.h> cannot be included together with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "lib/dolvapi/src/dolvXplImpl.h"

namespace xpl {

int setCustomBaud(int fd, int baud) {
  if (baud <= 0) return 0;
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return 0;
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD);
  t.c_cflag |= BOTHER;
  t.c_ispeed = static_cast<speed_t>(baud);
  t.c_ospeed = static_cast<speed_t>(baud);
  return ::ioctl(fd, TCSETS2, &t) == 0 ? 1 : 0;
}

}  // namespace xpl
