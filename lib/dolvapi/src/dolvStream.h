// Log stream file (log format 2): RIFF form "DOLV" with a module stream and an optional string-current stream.
#pragma once
#include <cstdint>

#include "lib/dolvapi/src/dolvConfig.h"
#include "lib/dolvapi/src/dolvRecords.h"
#include "lib/dolvapi/src/dolvRiff.h"

// Open flags.
constexpr uint32_t DOLV_STREAM_READ = 0x01;
constexpr uint32_t DOLV_STREAM_WRITE = 0x02;       // append to an existing file, or create it
constexpr uint32_t DOLV_STREAM_FAHRENHEIT = 0x04;  // module temperatures decoded in Fahrenheit

// eStreamFlags bits.
constexpr uint16_t DOLV_SF_BIGENDIAN = 0x01;
constexpr uint16_t DOLV_SF_STATEWORD = 0x02;  // module chunks carry a state word; current chunks a two-word header
constexpr uint16_t DOLV_SF_OFFSET = 0x08;
constexpr uint16_t DOLV_SF_NOT_HUNDREDTHS = 0x10;
constexpr uint16_t DOLV_SF_PAIRS = 0x20;
constexpr uint16_t DOLV_SF_TENTHS = 0x40;
constexpr uint16_t DOLV_SF_AMP_WRITER = 0x72;

// A file beyond the system's limits (DOLV_MAX_STRINGS, DOLV_MAX_MODULES) is refused.

constexpr FOURCC DOLV_FCC_MODS = riffMakeFourCC('m', 'o', 'd', 's');
constexpr FOURCC DOLV_FCC_AMPS = riffMakeFourCC('a', 'm', 'p', 's');

struct streamINFO {
  uint32_t fccType;
  uint32_t eFlags;
  uint32_t nLength;     // data chunks of this stream
  uint32_t cbChunk;     // size of every chunk while all had the same, else 0
  uint32_t cbChunkMax;  // largest chunk; never above the record size of the stream's format after open
};
static_assert(sizeof(streamINFO) == 20);

struct modStreamFORMAT {
  uint16_t nStrings;
  uint16_t nModules;
  uint16_t eModuleType;
  uint16_t eStreamFlags;
};
static_assert(sizeof(modStreamFORMAT) == 8);

struct ampStreamFORMAT {
  uint16_t nStrings;
  uint16_t eStreamFlags;
};
static_assert(sizeof(ampStreamFORMAT) == 4);

struct DOLVStreamFile;

struct DOLVStream {
  DOLVStreamFile* file;
  QP_RIFF_CKINFO ckStrh;  // its cbOffset is where streamINFO is rewritten
  streamINFO info;
  QP_RIFF_CKINFO ckFmt;
  uint8_t* format;  // points into fmtStore: 8 bytes (modules) or 4 (currents), little-endian as stored
  QP_RIFF_CKINFO ckCfg;
  uint8_t* config;  // module stream only: 6 bytes; null for the current stream
  uint32_t count;   // chunks read or written through this object
  int64_t nextChunk;
  uint8_t fmtStore[8];
  uint8_t cfgStore[6];
  bool hasConfigChunk;
};

struct DOLVStreamFile {
  uint32_t flags;
  QP_RIFF* riff;
  FILE* fp;
  QP_RIFF_CKINFO ckForm;
  QP_RIFF_CKINFO ckBhdr;
  uint32_t bhdr;
  DOLVStream* streams[2];  // module stream, current stream (null when absent)
  QP_RIFF_CKINFO ckBlog;
  bool bigEndian;  // writer side; never set by this library
  DOLVStream mods;
  DOLVStream amps;
};

DOLVStreamFile* DOLVStreamOpen(const char* path, uint32_t flags);
// Opened to append (write only), an existing file first loses what an unfinished append left after its record list,
// keeping the whole records there, and its stream headers count the records the list holds.
DOLVStreamFile* DOLVStreamOpenEx(const char* path, uint32_t flags, int withCurrents);
// Whether the file at path reads as a log, without changing it: 1 when it does; 0 when its bytes were read and are no
// log (empty, cut off in its head, something else); -1 when it could not be opened or read (not there, no permission,
// no descriptor left, a folder or other non-file in its place), the errno value then in *error when given.
int DOLVStreamProbe(const char* path, int* error);
// The same over a whole file already in memory (read only): no system call; the bytes must stay valid and
// unchanged until the file is closed. Only DOLV_STREAM_READ (and DOLV_STREAM_FAHRENHEIT) apply.
DOLVStreamFile* DOLVStreamOpenMemory(const void* data, uint64_t size, uint32_t flags);
void DOLVStreamClose(DOLVStreamFile* f);
DOLVStream* DOLVStreamGetStream(DOLVStreamFile* f, FOURCC fccType, uint16_t index);
void DOLVStreamReleaseStream(DOLVStream* s);
int DOLVStreamGetInfo(const DOLVStream* s, streamINFO* out);
// Size of one chunk of this stream's format (header plus all records); the buffer readers should use.
uint32_t DOLVStreamGetChunkBufferSize(const DOLVStream* s);

// Reads the next data chunk (index -1); other indexes are read sequentially all the same.
int DOLVStreamReadChunk(DOLVStream* s, int32_t index, void* buffer, uint32_t length, uint32_t* count = nullptr);
// For a file opened from memory: what DOLVStreamReadChunk would copy into a buffer of `length` bytes, as a
// pointer into the file's bytes, with the same checks and the same move to the next chunk; 0 where it fails.
int DOLVStreamViewChunk(DOLVStream* s, uint32_t length, const uint8_t** data, uint32_t* count);
int DOLVStreamWriteChunk(DOLVStream* s, int32_t index, const void* data, uint32_t length);

int DOLVStreamGetFormat(const DOLVStream* s, void* out, uint32_t length);
int DOLVStreamGetModFormat(const DOLVStream* s, modStreamFORMAT* out);
int DOLVStreamGetAmpFormat(const DOLVStream* s, ampStreamFORMAT* out);

// Decoders take the bytes actually read (cbChunk) and refuse anything beyond them.
int DOLVStreamGetModChunkHeader(const DOLVStream* s, const void* chunk, uint32_t cbChunk, uint32_t out[3]);
int DOLVStreamGetModValues(const DOLVStream* s, const void* chunk, uint32_t cbChunk, uint16_t module,
                           moduleVALUES* out);
// Every module of a chunk at once: `count` values (the first `count` modules) written as consecutive
// moduleVALUES into `out`, each exactly what DOLVStreamGetModValues gives for it. 0, writing nothing, when a
// module is missing from the chunk or from the stream's format.
int DOLVStreamDecodeModRow(const DOLVStream* s, const void* chunk, uint32_t cbChunk, uint16_t count, void* out);
int DOLVStreamGetAmpChunkHeader(const DOLVStream* s, const void* chunk, uint32_t cbChunk, uint32_t out[2]);
int DOLVStreamGetAmpValues(const DOLVStream* s, const void* chunk, uint32_t cbChunk, uint16_t string, double* dc,
                           double* ac);

int DOLVStreamPutFormat(DOLVStream* s, const void* data, uint32_t length);
int DOLVStreamPutConfig(DOLVStream* s, const void* data6);
int DOLVStreamPutModFormat(DOLVStream* s, const modStreamFORMAT* fmt);
int DOLVStreamPutAmpFormat(DOLVStream* s, const ampStreamFORMAT* fmt);
int DOLVStreamGetModConfig(const DOLVStream* s, double* tempOffset, double* stringOffset);
int DOLVStreamPutModConfig(DOLVStream* s, double tempOffset, double stringOffset);
int64_t DOLVStreamGetFileSize(DOLVStreamFile* f);
bool DOLVStreamIsMetric(uint32_t flags);
uint32_t DOLVStreamGetFlags(const DOLVStreamFile* f);
QP_RIFF* DOLVStreamGetRiff(const DOLVStreamFile* f);

void DOLVStreamDumpInfo(const streamINFO* info);
void DOLVStreamDumpModFormat(const modStreamFORMAT* fmt);
void DOLVStreamDumpAmpFormat(const ampStreamFORMAT* fmt);

// Encoders the logger uses to fill a record: 10 bytes per module, values as stored
// (temperature in degrees Celsius; unset temperature, voltage or impedance stored as 0).
void DOLVStreamEncodeModRecord(uint8_t rec[10], uint16_t alarm, double tempC, double volt, uint8_t byps, double impc);
// A current in A as tenths, truncated toward zero; outside the 16-bit range (also unset) it is -1.
int16_t DOLVStreamEncodeCurrent(double amps);
