// Small shared routines of the device library: clock, rounding, unset marks, temperatures, files, lock, timers, windows.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "lib/dolvapi/src/dolvConfig.h"

struct DOLVContext;
struct CronSchedule;
struct systemHEADER;
struct systemINFO;
struct ampStreamFORMAT;

// "No value" marks of the library: DOLV_UNSET_REAL, _U32, _U16, _U8 (dolvConfig.h).

// Stream-file flag that asks for temperatures in Fahrenheit.
constexpr uint32_t UTIL_FLAG_FAHRENHEIT = 0x04;

// Clock and sleep. "Now" is the settable clock of the support library; the sleep can be replaced by tests
// (dolvTesting.h). utilNow2 and utilRoundInt2 are the second entries of the same operations.
int64_t utilNow();
int64_t utilNow2();
std::tm utilGmTime(int64_t t);
void utilSleep(uint32_t ms);

// Rounding half away from zero. utilRoundTo keeps at most 4 decimals (more count as 4, fewer than 0 as 0).
double utilRoundTo(double x, int decimals);
// Saturates to the 32-bit range; NaN gives 0.
int32_t utilRoundInt(double x);
int32_t utilRoundInt2(double x);

uint8_t utilToggleBits8(uint32_t a, uint32_t b);
uint16_t utilReplaceBits16(uint16_t value, uint16_t mask, uint16_t bits);
uint32_t utilReplaceBits32(uint32_t value, uint32_t mask, uint32_t bits);
uint32_t utilUnset16(uint16_t* p);
uint32_t utilUnset32(uint32_t* p);
void utilClear64(uint64_t* p);
// The flags word (second field) of a stream format record; 0 for null.
uint16_t utilFormatFlags(const ampStreamFORMAT* format);

// Small records set to their unset values whole by the three initialisers, which return 0xFFFF.
struct utilRECORD5 {
  uint16_t w1;
  uint32_t d2;
  uint16_t w3;
  uint8_t b4;
  uint16_t w5;
};
struct utilRECORD4 {
  uint8_t b1;
  uint16_t w2;
  uint8_t b3;
  uint16_t w4;
};
struct utilRECORD3 {
  uint16_t w1;
  uint32_t d2;
  uint16_t w3;
};
uint16_t utilInitRecord5(utilRECORD5* r);
uint16_t utilInitRecord4(utilRECORD4* r);
uint16_t utilInitRecord3(utilRECORD3* r);
const char* utilNilText32(uint32_t v);
const char* utilNilText16(uint16_t v);
const char* utilNilText8(uint8_t v);
const char* utilNilTextReal(double v);

// Files. Paths are joined with '/'; a trailing '/' or '\' of the folder is dropped.
bool utilFileExists(const char* path);
int64_t utilFileSize(const char* path);
bool utilFileRemove(const char* path);
std::string utilPathJoin(const char* folder, const char* name);
// What stands at a file's name, told without waiting on it: nothing, a regular file this process can read (a link to
// one counts), or something else, with errno in *error: a file it may not read (EACCES), a folder (EISDIR), a pipe or
// a device (ENODEV), a link to nothing (ENOENT). A pipe or a device is never opened: an open could wait for a peer
// that never comes.
enum class UtilStanding { Missing, Readable, Blocked };
UtilStanding utilFileStanding(const std::string& path, int* error);
// Says in the trace, under the caller's name, why what stands at path (utilFileStanding: Blocked, with its error) is
// left as it is: no regular file, or one that cannot be read.
void utilTraceBlocked(const char* caller, const std::string& path, int error);
// What a writer that ended while naming a file left under its name, and an empty file as older releases left, hold
// nothing: such a file at path is removed (qstd::SysRemoveLeftover, never anybody else's file) and named in the trace
// under the caller's name. True when one went, which frees the name.
bool utilDropLeftover(const std::string& path, const char* caller);
// Opens a regular file (a link to one counts) to read, or to read and write, without ever waiting on a pipe or a
// device in its place: the stream, or null with errno (ENOENT when nothing is there, EISDIR for a folder, ENODEV for
// anything else that is no regular file). A pipe or a device that stands there is not opened at all.
FILE* utilOpenRegular(const char* path, bool forWriting);
// Copies through a temporary file beside the target and renames it into place, so a failed copy
// (read, write or close error) returns 0 and leaves no partial target; an older target stays whole. Only a regular
// source (or a link to one) is copied: a folder, pipe or device returns 0 and is never waited on. 1 only once the copy
// and its name are on the disk: where the target's folder cannot be synced the copy stays in place, whole, and the
// result is 0, so that a caller keeps the source.
int utilFileCopy(const char* src, const char* dst);
// The same copy, which takes dst only while nothing stands there: 0 with errno EEXIST when the name is taken, before
// or while the copy is made, and what stands there stays as it is.
int utilFileCopyNoReplace(const char* src, const char* dst);
// Puts the names in the folder holding path (its text up to the last '/'; the current folder without one) on the
// disk; false with errno.
bool utilSyncFolderOf(const std::string& path);

void utilSplitSeconds(int64_t seconds, int64_t* hours, int* minutes, int* secs);
std::string utilFormatDuration(int64_t seconds);
void printPollDuration(int64_t seconds);

// Temperatures. The unset value passes unchanged.
double tempCtoF(double x);
double tempFtoC(double x);
double tempDiffCtoF(double x);
double tempDiffFtoC(double x);
// Byte b stands for (b - 78) / 2 degrees Celsius; Fahrenheit when flags has UTIL_FLAG_FAHRENHEIT.
double tempFromByteFlags(uint32_t flags, uint8_t b);
// The same, in Fahrenheit when a context is given that runs in imperial units.
double tempFromByte(const DOLVContext* ctx, uint8_t b);
// Degrees of the context's unit to the temperature byte (see tempCelsiusToByte).
int tempToByte(const DOLVContext* ctx, double degrees);
// Celsius to the temperature byte: the unset value (and NaN) give code 0, other values saturate to 0..255.
int tempCelsiusToByte(double celsius);

// Recursive lock; utilLock waits until it owns the lock.
struct libLock;
libLock* utilLockNew();
void utilLockFree(libLock* lock);
int utilLock(libLock* lock);
int utilUnlock(libLock* lock);

// Second-resolution timer. A clock set back moves the start to now, so elapsed time is never negative.
struct libTimer {
  uint32_t running;
  int64_t start;
  int64_t period;
};
int timerInit(libTimer* t, int64_t period);
int timerClear(libTimer* t);
bool timerIsRunning(const libTimer* t);
int64_t timerGetPeriod(const libTimer* t);
void timerSetPeriod(libTimer* t, int64_t period);
int64_t timerStart(libTimer* t, int64_t offset);
int64_t timerStop(libTimer* t);
int64_t timerElapsed(libTimer* t);
int64_t timerOverdue(libTimer* t);

// Cron-driven schedule. nextFire is -1 when there is none.
struct libSchedule {
  CronSchedule* cron;
  uint32_t armed;
  int64_t armedAt;
  int64_t nextFire;
};
libSchedule* scheduleNew();
void scheduleFree(libSchedule* s);
// Replaces the held expression; a bad one returns 0 and keeps the old.
int scheduleSet(libSchedule* s, const char* expression);
int scheduleArm(libSchedule* s, int64_t offset);
void scheduleDisarm(libSchedule* s);
bool scheduleIsArmed(const libSchedule* s);
// Due once now reaches the next fire time; a clock set back re-arms from now. Being due does not re-arm.
bool scheduleDue(libSchedule* s);
int64_t schedulePeriod(const libSchedule* s);

// Moving window of reals. Capacity 0 is refused (the add would divide by zero).
struct libAvgWindow {
  uint16_t capacity;
  uint16_t pos;
  uint16_t count;
  double* samples;
  double sum;
};
int avgInit(libAvgWindow* w, uint16_t n);
void avgFree(libAvgWindow* w);
uint16_t avgCount(const libAvgWindow* w);
void avgClear(libAvgWindow* w);
uint16_t avgFill(libAvgWindow* w, double x);
double avgAdd(libAvgWindow* w, double x);
double avgMean(const libAvgWindow* w);

// Moving window of 16-bit raw readings.
struct libSumWindow {
  double sum;
  uint16_t* samples;
  uint16_t capacity;
  uint16_t pos;
  uint16_t count;
};
int sumInit(libSumWindow* w, uint16_t n);
void sumFree(libSumWindow* w);
uint16_t sumCount(const libSumWindow* w);
void sumClear(libSumWindow* w);
double sumFill(libSumWindow* w, uint16_t v);
void sumAdd(libSumWindow* w, uint16_t v);
double sumTotal(const libSumWindow* w);
// i = 0xFFFF is the newest; otherwise counted from the oldest; 0xFFFF when out of range.
uint16_t sumGet(const libSumWindow* w, uint16_t i);
double sumAvgTemp(const libSumWindow* w);
double sumAvgVolt(const libSumWindow* w);
double sumAvgImpc(const libSumWindow* w);
int32_t sumAvgRaw(const libSumWindow* w);

// Counted ring of S + 1 positions. A result of 0 is also "nothing": check the count first.
struct libIndexRing {
  uint16_t size;
  uint16_t used;
  uint16_t head;
  uint16_t tail;
};
libIndexRing* ringInit(libIndexRing* r, uint16_t size);
void ringReset(libIndexRing* r);
uint16_t ringPush(libIndexRing* r);
uint16_t ringPop(libIndexRing* r);
uint16_t ringNewest(const libIndexRing* r);

// Whether bit 12 of the alarm word counts: firmware older than the table's minimum always counts as set.
int moduleConfigBitSet(uint32_t moduleType, uint8_t fwMajor, uint8_t fwMinor, uint16_t alarm);

// Trace lines of the system information and of a record's state and alarm words.
void printSystemInfoLines(const systemHEADER* header);
void printStateAlarmLines(uint32_t state, uint16_t alarm);
// The header's lines, then the state and alarm lines of the values that follow it.
void printSystemInfoState(const systemINFO* info);
