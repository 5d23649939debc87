// Port layer: the FTDI entry table over libftdi1. Without libftdi1 in the build every entry is missing, so a USB
// port fails to open the way it would without the vendor library.
#include "lib/dolvapi/src/dolvXplImpl.h"

#ifdef DOLV_HAVE_LIBFTDI
#include <ftdi.h>

#include <new>

namespace {

// The library has no queue query: one byte read ahead stands in for it.
struct FtHandle {
  ftdi_context* ctx = nullptr;
  int ahead = -1;
};

constexpr uint32_t FT_OK = 0;
constexpr uint32_t FT_DEVICE_NOT_FOUND = 2;
constexpr uint32_t FT_DEVICE_NOT_OPENED = 3;
constexpr uint32_t FT_IO_ERROR = 4;

FtHandle* H(void* h) { return static_cast<FtHandle*>(h); }
uint32_t io(int rc) { return rc < 0 ? FT_IO_ERROR : FT_OK; }

uint32_t ftOpen(int index, void** handle) {
  if (!handle || index < 0) return FT_DEVICE_NOT_FOUND;
  ftdi_context* ctx = ftdi_new();
  if (!ctx) return FT_DEVICE_NOT_OPENED;
  ftdi_device_list* list = nullptr;
  if (ftdi_usb_find_all(ctx, &list, 0, 0) <= 0) {
    ftdi_free(ctx);
    return FT_DEVICE_NOT_FOUND;
  }
  ftdi_device_list* d = list;
  for (int i = 0; d && i < index; ++i) d = d->next;
  const int rc = d ? ftdi_usb_open_dev(ctx, d->dev) : -1;
  ftdi_list_free(&list);
  auto* h = rc == 0 ? new (std::nothrow) FtHandle : nullptr;
  if (!h) {
    if (rc == 0) ftdi_usb_close(ctx);
    ftdi_free(ctx);
    return d ? FT_DEVICE_NOT_OPENED : FT_DEVICE_NOT_FOUND;
  }
  h->ctx = ctx;
  *handle = h;
  return FT_OK;
}

uint32_t ftClose(void* handle) {
  FtHandle* h = H(handle);
  if (!h) return FT_DEVICE_NOT_OPENED;
  ftdi_usb_close(h->ctx);
  ftdi_free(h->ctx);
  delete h;
  return FT_OK;
}

uint32_t ftRead(void* handle, uint8_t* buffer, uint32_t count, uint32_t* read) {
  FtHandle* h = H(handle);
  uint32_t n = 0;
  if (count && h->ahead >= 0) {
    buffer[n++] = static_cast<uint8_t>(h->ahead);
    h->ahead = -1;
  }
  if (n < count) {
    const int rc = ftdi_read_data(h->ctx, buffer + n, static_cast<int>(count - n));
    if (rc < 0) return FT_IO_ERROR;
    n += static_cast<uint32_t>(rc);
  }
  if (read) *read = n;
  return FT_OK;
}

uint32_t ftWrite(void* handle, const uint8_t* bytes, uint32_t count, uint32_t* written) {
  const int rc = ftdi_write_data(H(handle)->ctx, bytes, static_cast<int>(count));
  if (rc < 0) return FT_IO_ERROR;
  if (written) *written = static_cast<uint32_t>(rc);
  return FT_OK;
}

uint32_t ftSetBaudRate(void* handle, uint32_t baud) { return io(ftdi_set_baudrate(H(handle)->ctx, static_cast<int>(baud))); }

uint32_t ftSetDataCharacteristics(void* handle, uint8_t dataBits, uint8_t stopBits, uint8_t parity) {
  // The library's codes are the vendor's: 7/8 bits, stop 0/1/2, parity 0..4.
  return io(ftdi_set_line_property(H(handle)->ctx, static_cast<ftdi_bits_type>(dataBits),
                                   static_cast<ftdi_stopbits_type>(stopBits), static_cast<ftdi_parity_type>(parity)));
}

uint32_t ftSetFlowControl(void* handle, uint16_t mode, uint8_t, uint8_t) {
  return io(ftdi_setflowctrl(H(handle)->ctx, mode));  // the same mode bits: 0x100 RTS/CTS, 0x200 DTR/DSR
}

uint32_t ftResetDevice(void* handle) { return io(ftdi_usb_reset(H(handle)->ctx)); }
uint32_t ftSetDtr(void* handle) { return io(ftdi_setdtr(H(handle)->ctx, 1)); }
uint32_t ftClrDtr(void* handle) { return io(ftdi_setdtr(H(handle)->ctx, 0)); }
uint32_t ftSetRts(void* handle) { return io(ftdi_setrts(H(handle)->ctx, 1)); }
uint32_t ftClrRts(void* handle) { return io(ftdi_setrts(H(handle)->ctx, 0)); }

uint32_t ftGetModemStatus(void* handle, uint32_t* status) {
  unsigned short s = 0;
  if (ftdi_poll_modem_status(H(handle)->ctx, &s) < 0) return FT_IO_ERROR;
  *status = s;
  return FT_OK;
}

uint32_t ftPurge(void* handle, uint32_t mask) {
  FtHandle* h = H(handle);
  if (mask & 1) {
    h->ahead = -1;
    if (ftdi_tciflush(h->ctx) < 0) return FT_IO_ERROR;
  }
  if ((mask & 2) && ftdi_tcoflush(h->ctx) < 0) return FT_IO_ERROR;
  return FT_OK;
}

uint32_t ftSetTimeouts(void* handle, uint32_t readMs, uint32_t writeMs) {
  H(handle)->ctx->usb_read_timeout = static_cast<int>(readMs);
  H(handle)->ctx->usb_write_timeout = static_cast<int>(writeMs);
  return FT_OK;
}

uint32_t ftGetQueueStatus(void* handle, uint32_t* queued) {
  FtHandle* h = H(handle);
  if (h->ahead < 0) {
    // A short read time-out for the look-ahead only, so the query does not wait for the full read time-out.
    const int saved = h->ctx->usb_read_timeout;
    h->ctx->usb_read_timeout = 1;
    uint8_t b;
    const int rc = ftdi_read_data(h->ctx, &b, 1);
    h->ctx->usb_read_timeout = saved;
    if (rc < 0) return FT_IO_ERROR;
    if (rc == 1) h->ahead = b;
  }
  *queued = h->ahead >= 0 ? 1 : 0;
  return FT_OK;
}

}  // namespace

namespace xpl {
const D2xxApi& d2xxBuiltin() {
  // FT_OpenEx, FT_ListDevices and FT_SetDivisor are looked up but never called; they stay empty.
  static const D2xxApi api = {ftOpen,           nullptr,       nullptr,         ftClose,          ftRead,
                              ftWrite,          ftSetBaudRate, nullptr,         ftSetDataCharacteristics,
                              ftSetFlowControl, ftResetDevice, ftSetDtr,        ftClrDtr,         ftSetRts,
                              ftClrRts,         ftGetModemStatus, ftPurge,      ftSetTimeouts,    ftGetQueueStatus};
  return api;
}
}  // namespace xpl

#else

namespace xpl {
const D2xxApi& d2xxBuiltin() {
  static const D2xxApi api{};
  return api;
}
}  // namespace xpl

#endif
