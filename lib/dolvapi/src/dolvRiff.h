// RIFF chunk layer over a stdio stream: walk into and out of chunks, find them, write them with patched sizes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

using FOURCC = uint32_t;

// First character in the lowest byte, as the files store it.
constexpr FOURCC riffMakeFourCC(char a, char b, char c, char d) {
  return static_cast<FOURCC>(static_cast<uint8_t>(a)) | (static_cast<FOURCC>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<FOURCC>(static_cast<uint8_t>(c)) << 16) | (static_cast<FOURCC>(static_cast<uint8_t>(d)) << 24);
}

constexpr FOURCC RIFF_FCC_RIFF = riffMakeFourCC('R', 'I', 'F', 'F');
constexpr FOURCC RIFF_FCC_LIST = riffMakeFourCC('L', 'I', 'S', 'T');
constexpr FOURCC RIFF_FCC_NULL = riffMakeFourCC('N', 'U', 'L', 'L');

// Set in nFlags while a chunk created for writing may still carry a wrong size.
constexpr uint32_t RIFF_FLAG_OPEN = 0x80000000u;

// Descend modes.
constexpr int RIFF_FIND_NEXT = 0;  // read the next header, whatever it is
constexpr int RIFF_FIND_ID = 1;    // next chunk with the descriptor's fccId
constexpr int RIFF_FIND_LIST = 2;  // next LIST with the descriptor's fccType
constexpr int RIFF_FIND_RIFF = 3;  // next RIFF with the descriptor's fccType

// Chunk descriptor. cbOffset + cbSize is always the position just behind the chunk.
struct QP_RIFF_CKINFO {
  uint32_t fccId;
  uint32_t cbSize;
  uint32_t fccType;
  uint32_t cbOffset;  // start of the data; for RIFF/LIST the position of the type field
  uint32_t nFlags;
};
static_assert(sizeof(QP_RIFF_CKINFO) == 20);

// Holds the stream only; attaching and closing the stream stay with the caller. Instead of a stream it may hold
// bytes already in memory (read only): every function then works on them as on a file of that content, without
// a system call.
struct QP_RIFF {
  FILE* fp = nullptr;
  const uint8_t* mem = nullptr;
  uint64_t memSize = 0;
  uint64_t memPos = 0;
};

// Files written here stay below 2 GiB: positions are kept as signed 32-bit values on disk.
constexpr int64_t RIFF_MAX_POSITION = 0x7FFFFFFF;

FOURCC riffStringToFourCC(const char* text);
char* riffFourCCToString(char* buffer5, FOURCC fcc);
uint32_t riffHeaderSize();
bool riffHasFormType(const QP_RIFF_CKINFO* ck);
uint32_t riffDataSize(const QP_RIFF_CKINFO* ck);
int riffInitChunk(QP_RIFF_CKINFO* ck, FOURCC id, FOURCC type);
int riffClearChunk(QP_RIFF_CKINFO* ck);
void riffCopyChunk(QP_RIFF_CKINFO* dst, const QP_RIFF_CKINFO* src);
void riffDumpChunk(const QP_RIFF_CKINFO* ck, const char* title);

QP_RIFF* riffNewHandle();
void riffFreeHandle(QP_RIFF* h);
void riffClearHandle(QP_RIFF* h);
bool riffAttach(QP_RIFF* h, FILE* fp);
FILE* riffDetach(QP_RIFF* h);
// Attaches bytes that stay valid and unchanged while attached; writing fails.
bool riffAttachMemory(QP_RIFF* h, const void* data, uint64_t size);
// With memory attached, the bytes from the current position on (at most `length`, fewer at the end) without
// copying; the position moves past them. Null without memory attached.
const uint8_t* riffViewMemory(QP_RIFF* h, uint32_t length, uint32_t* count);

int64_t riffTell(QP_RIFF* h);
int riffSeek(QP_RIFF* h, int64_t offset, int origin, int64_t* reached = nullptr);
// Size of the attached file, or -1.
int64_t riffFileSize(QP_RIFF* h);
int riffRead(QP_RIFF* h, void* buffer, uint32_t length, uint32_t* count = nullptr);
int riffReadRaw(QP_RIFF* h, void* buffer, uint32_t length);
int riffWrite(QP_RIFF* h, const void* data, uint32_t length, uint32_t* count = nullptr);
int riffWriteData(QP_RIFF* h, const void* data, uint32_t length, uint32_t* count = nullptr);

int riffReadHeader(QP_RIFF* h, QP_RIFF_CKINFO* ck);
int riffDescend(QP_RIFF* h, QP_RIFF_CKINFO* ck, const QP_RIFF_CKINFO* parent, int mode);
int riffAscend(QP_RIFF* h, QP_RIFF_CKINFO* ck);
int riffCreateChunk(QP_RIFF* h, QP_RIFF_CKINFO* ck);
int riffCreateChunkEx(QP_RIFF* h, QP_RIFF_CKINFO* ck, int mode);
int riffWriteChunk(QP_RIFF* h, QP_RIFF_CKINFO* ck, const void* data, uint32_t length, uint32_t* count = nullptr);
int riffReadChunk(QP_RIFF* h, QP_RIFF_CKINFO* ck, const QP_RIFF_CKINFO* parent, void* buffer, uint32_t length,
                  uint32_t* count = nullptr);
int riffReadChunkById(QP_RIFF* h, const QP_RIFF_CKINFO* parent, FOURCC id, void* buffer, uint32_t length,
                      uint32_t* count = nullptr);
// Whole data of the next chunk `id`; its size is checked against the file before anything is allocated.
int riffLoadChunk(QP_RIFF* h, const QP_RIFF_CKINFO* parent, FOURCC id, std::vector<uint8_t>& out);

// Little-endian helpers shared by the file formats built on this layer.
inline uint16_t riffGet16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t riffGet32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void riffPut16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void riffPut32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
