// Zip archive writer (PKWARE layout, stored or deflated entries, optional traditional encryption).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Result codes; every call also leaves its code as the process-wide last result (ZipResultText(1)).
using ZipResult = uint32_t;
constexpr ZipResult kZipOk = 0x00000000;
constexpr ZipResult kZipNoDuplicate = 0x00000100;
constexpr ZipResult kZipNoFile = 0x00000200;
constexpr ZipResult kZipNoMemory = 0x00000300;
constexpr ZipResult kZipWriteError = 0x00000400;
constexpr ZipResult kZipNotFound = 0x00000500;
constexpr ZipResult kZipMoreData = 0x00000600;
constexpr ZipResult kZipCorrupt = 0x00000700;
constexpr ZipResult kZipReadError = 0x00000800;
// The archive would pass what the classic format can address (4 GiB sizes and offsets, 65,535
// entries). Nothing of the refused entry stays in a seekable archive.
constexpr ZipResult kZipTooLarge = 0x00000900;
constexpr ZipResult kZipBadArgs = 0x00010000;
constexpr ZipResult kZipNotMemory = 0x00020000;
constexpr ZipResult kZipMemoryFull = 0x00030000;
constexpr ZipResult kZipPreviousError = 0x00040000;
constexpr ZipResult kZipEnded = 0x00050000;
constexpr ZipResult kZipSizeWrong = 0x00060000;
constexpr ZipResult kZipPartlyUnzipped = 0x00070000;
constexpr ZipResult kZipModeMixed = 0x00080000;
constexpr ZipResult kZipNotInitialised = 0x01000000;
constexpr ZipResult kZipSeekFailed = 0x02000000;
constexpr ZipResult kZipNoChange = 0x04000000;
constexpr ZipResult kZipFlateError = 0x05000000;

// Output and source kinds of ZipCreate and ZipAddEx.
constexpr int ZIP_HANDLE = 1;    // an open file descriptor (target/source points to an int)
constexpr int ZIP_FILENAME = 2;  // a path (target/source is a NUL-terminated char string)
constexpr int ZIP_MEMORY = 3;    // a memory block
constexpr int ZIP_FOLDER = 4;    // a folder entry (source kind only; source unused)

struct ZipHandle;  // an archive being created; freed by ZipClose

// Creation; nullptr on failure (the reason is the last result). An empty password counts as none.
// A named file is written under a temporary name beside it and renamed into place by a successful
// ZipClose, so a failed export never replaces an existing archive with a broken one.
ZipHandle* ZipCreateFile(const std::string& path, const char* password = nullptr);
// The descriptor stays the caller's; writing starts at its current position.
ZipHandle* ZipCreateHandle(int fd, const char* password = nullptr);
// Into the caller's block of `size` bytes, or, when block is nullptr, into memory of that size the
// writer owns until ZipClose. At most size - 1 archive bytes fit.
ZipHandle* ZipCreateMemory(void* block, uint32_t size, const char* password = nullptr);
ZipHandle* ZipCreate(const void* target, uint32_t size, int kind, const char* password);

// Entries. Names take '/' as separator (every '\' becomes '/'); names that are valid UTF-8 but not
// plain ASCII are marked as UTF-8. Names ending in .Z .zip .zoo .arc .lzh .arj .gz .tgz are stored,
// every other file is deflated.
ZipResult ZipAddFile(ZipHandle* zip, const std::string& name, const std::string& path);
ZipResult ZipAddHandle(ZipHandle* zip, const std::string& name, int fd);
// For a descriptor that cannot seek, `length` is the size announced in the local header (0 = unknown).
ZipResult ZipAddHandleSized(ZipHandle* zip, const std::string& name, int fd, uint32_t length);
ZipResult ZipAddBuffer(ZipHandle* zip, const std::string& name, const void* data, uint32_t length);
ZipResult ZipAddFolder(ZipHandle* zip, const std::string& name);
ZipResult ZipAddEx(ZipHandle* zip, const std::string& name, const void* source, uint32_t length, int kind);

// Memory archives: ends the additions (writes the central directory) and gives the archive bytes,
// which stay valid until ZipClose.
ZipResult ZipGetMemory(ZipHandle* zip, void** block, uint32_t* length);
// Writes the central directory when not yet done and frees everything; nullptr gives kZipBadArgs.
ZipResult ZipClose(ZipHandle* zip);

// Text of `code` (1 = the last result) copied into buffer (at most size - 1 characters and a NUL
// when buffer and size are given); returns the length of the whole text.
uint32_t ZipResultText(ZipResult code, char* buffer, uint32_t size);

// CRC-32 of the zip format, continued from `crc` (0 to start); nullptr data gives 0.
uint32_t ZipCrc32(uint32_t crc, const void* data, size_t size);

// Tests only: lowers the classic format's limits (largest size or offset, most entries) so that
// the refusal paths run without writing gigabytes. ZipResetLimits restores the real ones.
void ZipSetLimits(uint64_t maxBytes, uint32_t maxEntries);
void ZipResetLimits();
