// The one errno <-> Windows error code table.
#include "support/winerror.h"

#include <cerrno>
#include <iterator>

namespace qwin {
namespace {

struct Pair {
  int err;
  uint32_t code;
};

// First match wins in each direction, so the preferred errno of a code comes first among its rows.
constexpr Pair kTable[] = {
    {ENOENT, kErrFileNotFound},
    {ENOTDIR, kErrPathNotFound},
    {EMFILE, kErrTooManyOpenFiles},
    {ENFILE, kErrTooManyOpenFiles},
    {EACCES, kErrAccessDenied},
    {EPERM, kErrAccessDenied},
    {EISDIR, kErrAccessDenied},
    {ENOMEM, kErrNotEnoughMemory},
    {EXDEV, kErrNotSameDevice},
    {EROFS, kErrWriteProtect},
    {EIO, kErrGenFailure},
    {ETXTBSY, kErrSharingViolation},
    {EWOULDBLOCK, kErrLockViolation},
    {EINVAL, kErrInvalidParameter},
    {ENOSPC, kErrDiskFull},
    {EDQUOT, kErrDiskFull},
    {EFBIG, kErrDiskFull},
    {ENOTEMPTY, kErrDirNotEmpty},
    {EBUSY, kErrSharingViolation},
    {EEXIST, kErrAlreadyExists},
    {ENAMETOOLONG, kErrFilenameTooLong},
    {ELOOP, kErrCantResolveFilename},
    {ENOSYS, kErrInvalidFunction},
};

}  // namespace

// An errno without a row becomes kErrGenFailure, so a nonzero errno missing from the table still
// reports an error.
uint32_t WinErrorFromErrno(int err) {
  if (err == 0) return kErrSuccess;
  for (const Pair& p : kTable)
    if (p.err == err) return p.code;
  return kErrGenFailure;
}

// The way back is not exact: EDQUOT maps to kErrDiskFull, which returns as ENOSPC, the first row
// with that code. A code without a row gives 0, the same as success.
int ErrnoFromWinError(uint32_t code) {
  if (code == kErrSuccess) return 0;
  for (const Pair& p : kTable)
    if (p.code == code) return p.err;
  return 0;
}

uint32_t HResultFromWinError(uint32_t code) {
  // Zero and values with the top bit set, which are already failure HRESULTs, pass through
  // unchanged. Otherwise the low 16 bits are kept: 5 becomes 0x80070005.
  if (static_cast<int32_t>(code) <= 0) return code;
  return (code & 0xFFFFu) | 0x80070000u;
}

}  // namespace qwin
