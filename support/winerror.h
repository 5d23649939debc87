// Windows error codes that callers keep or compare, mapped from and to errno through one table.
#pragma once
#include <cstdint>

namespace qwin {

// The Windows codes the libraries keep in their "last error" fields and compare in their logic.
enum : uint32_t {
  kErrSuccess = 0,
  kErrInvalidFunction = 1,
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyOpenFiles = 4,
  kErrAccessDenied = 5,
  kErrNotEnoughMemory = 8,
  kErrNotSameDevice = 17,
  kErrNoMoreFiles = 18,
  kErrWriteProtect = 19,
  kErrGenFailure = 31,
  kErrSharingViolation = 32,
  kErrLockViolation = 33,
  kErrFileExists = 80,
  kErrInvalidParameter = 87,
  kErrDiskFull = 112,
  kErrDirNotEmpty = 145,
  kErrAlreadyExists = 183,
  kErrFilenameTooLong = 206,
  kErrDirectory = 267,
  kErrCantResolveFilename = 1921,
};

// HRESULT results of the lock file and the tree move.
constexpr uint32_t kHrAbort = 0x80004004u;
constexpr uint32_t kHrFail = 0x80004005u;
constexpr uint32_t kHrInvalidArg = 0x80070057u;

// The Windows code for an errno value; codes without their own entry give kErrGenFailure.
uint32_t WinErrorFromErrno(int err);

// The errno value behind a Windows code of the table; 0 for codes the table does not hold.
int ErrnoFromWinError(uint32_t code);

// The HRESULT form of an error code: the code itself when it is 0 or negative as a signed number,
// else 0x80070000 | (code & 0xFFFF).
uint32_t HResultFromWinError(uint32_t code);

}  // namespace qwin
