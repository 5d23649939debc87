// Small shared routines of the device library.
#include "lib/dolvapi/src/dolvUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include "lib/dolvapi/src/dolvTrace.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvConvert.h"
#include "lib/dolvapi/src/dolvStream.h"
#include "lib/dolvapi/src/dolvTesting.h"
#include "support/clock.h"
#include "support/cron.h"
#include "support/killpoint.h"
#include "support/sysfiles.h"
#include "support/workfiles.h"

// Shared low-level helpers: time and sleep, rounding and bit masks, unset markers, regular-file
// opening and copying, temperature codes, locks, timers, cron schedules, sample windows and an
// index ring. State lives in structs the caller owns, apart from one process-wide sleep hook.
// Timers and schedules take the time from utilNow, so a test clock drives them too, and both allow
// for a clock that is set back. The windows keep a running sum next to their samples, so a mean
// costs no loop. File helpers report failure through the return value and mostly leave the cause
// in errno, which is why it is saved around clean-up calls.
int64_t utilNow() { return qstd::ClockNow(); }
int64_t utilNow2() { return qstd::ClockNow(); }

// Uses the reentrant gmtime_r with a local result, so concurrent callers don't share the static
// buffer of gmtime.
std::tm utilGmTime(int64_t t) {
  std::tm out{};
  time_t tt = static_cast<time_t>(t);
  gmtime_r(&tt, &out);
  return out;
}

namespace {
void realSleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
// Never null: it starts at realSleep and utilSetSleepHook swaps null for realSleep, so utilSleep
// calls it without a check.
std::atomic<UtilSleepHook> g_sleepHook{&realSleep};
}  // namespace

UtilSleepHook utilSetSleepHook(UtilSleepHook hook) { return g_sleepHook.exchange(hook ? hook : &realSleep); }

void utilSleep(uint32_t ms) { g_sleepHook.load()(ms); }

// Rounds halves away from zero by adding 0.5 with the sign of x and truncating: 1.25 to one
// decimal is trunc(13.0) / 10 = 1.3, and -1.25 gives -1.3. Decimals are clamped to 0..4, the range
// of the scale table.
double utilRoundTo(double x, int decimals) {
  static const double kScale[] = {1.0, 10.0, 100.0, 1000.0, 10000.0};
  // The unset marker must come out unchanged, as callers recognise it by exact comparison.
  if (x == DOLV_UNSET_REAL) return x;
  if (decimals < 0) decimals = 0;
  if (decimals > 4) decimals = 4;
  double s = kScale[decimals];
  return std::trunc(x * s + (x > 0 ? 0.5 : -0.5)) / s;
}

// Halves go away from zero (2.5 to 3, -2.5 to -3). NaN gives 0, and values beyond the 32-bit range
// are clamped before the cast, because converting an out-of-range double to an integer is
// undefined.
int32_t utilRoundInt(double x) {
  if (std::isnan(x)) return 0;
  double r = std::trunc(x + (x > 0 ? 0.5 : -0.5));
  if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

int32_t utilRoundInt2(double x) { return utilRoundInt(x); }

uint8_t utilToggleBits8(uint32_t a, uint32_t b) { return static_cast<uint8_t>((a ^ b) & 0xFF); }

// Clears the masked bits, then ORs in the new ones: value 0x1234, mask 0x00F0, bits 0x0050 gives
// 0x1254. The new bits are not masked, so the caller must keep them inside the mask.
uint16_t utilReplaceBits16(uint16_t value, uint16_t mask, uint16_t bits) {
  return static_cast<uint16_t>((value & ~mask) | bits);
}

uint32_t utilReplaceBits32(uint32_t value, uint32_t mask, uint32_t bits) { return (value & ~mask) | bits; }

// Stores the 16-bit marker but returns the 32-bit one, also when the pointer is null.
uint32_t utilUnset16(uint16_t* p) {
  if (p) *p = DOLV_UNSET_U16;
  return DOLV_UNSET_U32;
}

uint32_t utilUnset32(uint32_t* p) {
  if (p) *p = DOLV_UNSET_U32;
  return DOLV_UNSET_U32;
}

void utilClear64(uint64_t* p) {
  if (p) *p = 0;
}

uint16_t utilFormatFlags(const ampStreamFORMAT* format) { return format ? format->eStreamFlags : 0; }

uint16_t utilInitRecord5(utilRECORD5* r) {
  if (r) *r = {DOLV_UNSET_U16, DOLV_UNSET_U32, DOLV_UNSET_U16, DOLV_UNSET_U8, DOLV_UNSET_U16};
  return DOLV_UNSET_U16;
}

uint16_t utilInitRecord4(utilRECORD4* r) {
  if (r) *r = {DOLV_UNSET_U8, DOLV_UNSET_U16, DOLV_UNSET_U8, DOLV_UNSET_U16};
  return DOLV_UNSET_U16;
}

uint16_t utilInitRecord3(utilRECORD3* r) {
  if (r) *r = {DOLV_UNSET_U16, DOLV_UNSET_U32, DOLV_UNSET_U16};
  return DOLV_UNSET_U16;
}

const char* utilNilText32(uint32_t v) { return v == DOLV_UNSET_U32 ? "(nil)" : ""; }
const char* utilNilText16(uint16_t v) { return v == DOLV_UNSET_U16 ? "(nil)" : ""; }
const char* utilNilText8(uint8_t v) { return v == DOLV_UNSET_U8 ? "(nil)" : ""; }
const char* utilNilTextReal(double v) { return v == DOLV_UNSET_REAL ? "(nil)" : ""; }

// Answers by opening the file for reading, so one that exists but may not be read counts as
// absent.
bool utilFileExists(const char* path) {
  if (!path) return false;
  FILE* fp = std::fopen(path, "rb");
  if (!fp) return false;
  std::fclose(fp);
  return true;
}

// A result of 0 can mean an empty file, a missing one or one that could not be opened; use
// utilFileStanding where the difference matters.
int64_t utilFileSize(const char* path) {
  if (!path) return 0;
  FILE* fp = std::fopen(path, "rb");
  if (!fp) return 0;
  int64_t size = 0;
  if (fseeko(fp, 0, SEEK_END) == 0) size = static_cast<int64_t>(ftello(fp));
  std::fclose(fp);
  return size < 0 ? 0 : size;
}

// Sorts a path into missing, blocked or readable, so that callers don't take an unreadable file
// for an absent one. The error pointer must be valid; it is written only for Blocked.
UtilStanding utilFileStanding(const std::string& path, int* error) {
  struct stat st {};
  auto blocked = [error](int e) {
    *error = e;
    return UtilStanding::Blocked;
  };
  // lstat looks at the name itself, so a symbolic link whose target is gone is not Missing: it
  // passes here, fails the stat below and comes out as Blocked with ENOENT.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? UtilStanding::Missing : blocked(errno);
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) return blocked(errno);
  if (!S_ISREG(st.st_mode)) return blocked(S_ISDIR(st.st_mode) ? EISDIR : ENODEV);
  // A pipe put in the file's place after the look above is not waited on either.
  FILE* f = utilOpenRegular(path.c_str(), false);
  if (!f) return blocked(errno);
  std::fclose(f);
  return UtilStanding::Readable;
}

void utilTraceBlocked(const char* caller, const std::string& path, int error) {
  // These are the two codes utilFileStanding and utilOpenRegular use for a folder and for other
  // non-files; the system's text for them would say less than this message.
  if (error == EISDIR || error == ENODEV)
    dolvTrace("ERR: %s: %s is no regular file; left as it is\n", caller, path.c_str());
  else
    dolvTrace("ERR: %s: %s cannot be read (%s); left as it is\n", caller, path.c_str(), std::strerror(error));
}

// True only when something was removed; a path that holds neither kind of leftover gives false.
bool utilDropLeftover(const std::string& path, const char* caller) {
  switch (qstd::SysRemoveLeftover(path, true)) {
    case qstd::SysLeftover::Placeholder:
      dolvTrace("WARNING: %s: %s was the placeholder of a writer that ended while naming it; removed\n", caller,
                path.c_str());
      return true;
    case qstd::SysLeftover::Empty:
      dolvTrace("WARNING: %s: %s was empty and held nothing; removed\n", caller, path.c_str());
      return true;
    case qstd::SysLeftover::None:
      break;
  }
  return false;
}

// Opens only regular files; otherwise returns null with errno set, EISDIR for a folder and ENODEV
// for other non-files. Writing mode neither creates nor truncates: the file must already exist.
FILE* utilOpenRegular(const char* path, bool forWriting) {
  struct stat st {};
  // A pipe or a device that stands there is never opened: its peer would see an open, and some devices act on one.
  if (::stat(path, &st) != 0) return nullptr;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    return nullptr;
  }
  // O_NONBLOCK: one put in the file's place after that look could make the open wait for a peer that never comes.
  const int fd = ::open(path, (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  // Checks the opened descriptor itself, since the path may have come to name something else after
  // the first stat.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    ::close(fd);
    // Restored because close may overwrite errno.
    errno = e;
    return nullptr;
  }
  FILE* f = ::fdopen(fd, forWriting ? "rb+" : "rb");
  if (!f) {
    const int e = errno;
    ::close(fd);
    errno = e;
  }
  return f;
}

bool utilFileRemove(const char* path) { return path && std::remove(path) == 0; }

// Drops one trailing separator before adding its own, so "a/" and "b" give "a/b", and the root "/"
// gives "/b". An empty folder also gives "/b", not a relative name; a null argument gives an empty
// string.
std::string utilPathJoin(const char* folder, const char* name) {
  if (!folder || !name) return {};
  std::string out(folder);
  if (!out.empty() && (out.back() == '/' || out.back() == '\\')) out.pop_back();
  out += '/';
  out += name;
  return out;
}

namespace {

// Writes a work file beside the target, syncs it, renames it and then syncs the folder, so the
// target name doesn't show a half-written copy. Returns 1 only when content and name are both
// synced. With replace false an existing target is kept and the copy fails.
int copyFile(const char* src, const char* dst, bool replace) {
  if (!src || !dst) return 0;
  // Compares text only: two spellings of one path are not noticed here. Copying a path onto itself
  // is a success when replacing and EEXIST otherwise.
  if (std::strcmp(src, dst) == 0) {
    if (replace) return 1;
    errno = EEXIST;
    return 0;
  }
  // Only a regular file is copied; a pipe or a device in its place is never waited on.
  FILE* in = utilOpenRegular(src, false);
  if (!in) return 0;
  // Copies that a killed writer left behind go before a new one is made.
  std::string tmp;
  qstd::WorkHold hold;  // until the copy has its name or is gone
  int fd = qstd::WorkFileBeside(dst, &tmp, &hold);
  if (fd < 0) {
    std::fclose(in);
    return 0;
  }
  // The copy gets the mode of an ordinary new file, not that of the source: with umask 022 it is
  // 0644.
  fchmod(fd, 0666 & ~mode_t(qstd::SysProcessUmask()));
  FILE* out = fdopen(fd, "wb");
  if (!out) {
    // fdopen failed, so no stream owns the descriptor and it must be closed directly. Later on,
    // fclose(out) closes it.
    close(fd);
    std::remove(tmp.c_str());
    std::fclose(in);
    return 0;
  }
  bool ok = true;
  char block[512];
  for (;;) {
    size_t n = std::fread(block, 1, sizeof block, in);
    if (n == 0) break;
    if (std::fwrite(block, 1, n, out) != n) {
      ok = false;
      break;
    }
  }
  // fread returns 0 both at the end and on an error; without this check a read error would pass a
  // shortened copy as whole.
  if (std::ferror(in)) ok = false;
  std::fclose(in);
  // Moves the stdio buffer into the kernel first, as fsync covers only what has been written to
  // the descriptor.
  if (std::fflush(out) != 0) ok = false;
  // On the disk before it takes the name: a power cut after the rename must not leave a name holding nothing, where
  // the callers delete the source once the copy is in place.
  if (ok && ::fsync(fd) != 0) ok = false;
  // Runs even after an earlier failure, to release the stream, and can itself report a write
  // error.
  if (std::fclose(out) != 0) ok = false;
  qstd::KillPoint("copy.temp-written");
  if (ok && !(replace ? std::rename(tmp.c_str(), dst) == 0 : qstd::SysRenameNoReplace(tmp, dst))) ok = false;
  if (!ok) {
    const int e = errno;
    std::remove(tmp.c_str());
    errno = e;
    return 0;
  }
  // The new name, too: a caller removes the source once the copy is in place, and a power cut must not leave the
  // source gone and the copy without its name. Where the folder cannot be synced the copy stays, whole, but fails,
  // so the source is kept.
  if (!utilSyncFolderOf(dst)) {
    const int e = errno;
    dolvTrace("ERR: '%s' copied to '%s', but the new name is not on the disk (%s)\n", src, dst, std::strerror(e));
    errno = e;
    return 0;
  }
  dolvTrace("Copied '%s' to '%s'\n", src, dst);
  return 1;
}

}  // namespace

// Syncs the folder that holds the path, which is what makes a new or renamed entry last through a
// power cut. "x.db" syncs ".", "/x" syncs "/" and "/a/b" syncs "/a".
bool utilSyncFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  const int e = errno;
  ::close(fd);
  errno = e;
  return ok;
}

int utilFileCopy(const char* src, const char* dst) { return copyFile(src, dst, true); }

int utilFileCopyNoReplace(const char* src, const char* dst) { return copyFile(src, dst, false); }

// Each output may be null. 3725 seconds split into 1 hour, 2 minutes and 5 seconds.
void utilSplitSeconds(int64_t seconds, int64_t* hours, int* minutes, int* secs) {
  if (hours) *hours = seconds / 3600;
  if (minutes) *minutes = static_cast<int>(seconds % 3600 / 60);
  if (secs) *secs = static_cast<int>(seconds % 60);
}

// Hours don't roll over into days: 3725 gives "01:02:05" and 360000 gives "100:00:00".
std::string utilFormatDuration(int64_t seconds) {
  int64_t h;
  int m, s;
  utilSplitSeconds(seconds, &h, &m, &s);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02lld:%02d:%02d", static_cast<long long>(h), m, s);
  return buf;
}

void printPollDuration(int64_t seconds) { dolvTrace("%s: %s\n", "dolvPoll", utilFormatDuration(seconds).c_str()); }

double tempCtoF(double x) { return x == DOLV_UNSET_REAL ? x : x * 1.8 + 32.0; }
double tempFtoC(double x) { return x == DOLV_UNSET_REAL ? x : (x - 32.0) * 0.5555555555555556; }
// For differences between temperatures: the offset of 32 must not be applied, so a spread of 10
// degrees Celsius is 18 Fahrenheit.
double tempDiffCtoF(double x) { return x == DOLV_UNSET_REAL ? x : x * 1.8; }
double tempDiffFtoC(double x) { return x == DOLV_UNSET_REAL ? x : x * 0.5555555555555556; }

// A stored byte counts half degrees from -39 °C: 128 gives (128 - 78) * 0.5 = 25.0 °C, or 77 °F
// with the flag set. The range is -39.0 to 88.5 °C.
double tempFromByteFlags(uint32_t flags, uint8_t b) {
  double t = utilRoundTo((static_cast<int>(b) - 78) * 0.5, 1);
  return (flags & UTIL_FLAG_FAHRENHEIT) ? tempCtoF(t) : t;
}

// Same decoding, with the unit taken from the context; a null context means Celsius.
double tempFromByte(const DOLVContext* ctx, uint8_t b) {
  double t = utilRoundTo((static_cast<int>(b) - 78) * 0.5, 1);
  return (ctx && !dolvContextMetric(ctx)) ? tempCtoF(t) : t;
}

// An unset value passes through tempFtoC unchanged, so it still reaches the unset check in
// tempCelsiusToByte.
int tempToByte(const DOLVContext* ctx, double degrees) {
  if (ctx && !dolvContextMetric(ctx)) degrees = tempFtoC(degrees);
  return tempCelsiusToByte(degrees);
}

// Inverse of the byte decoding: 25.0 gives 2 * 25 + 78 = 128, and 25.3 gives 128.6, rounded to
// 129, which reads back as 25.5. Out-of-range input is clamped to 0..255. Unset and NaN also give
// 0, the same code as -39 °C and below.
int tempCelsiusToByte(double celsius) {
  if (celsius == DOLV_UNSET_REAL || std::isnan(celsius)) return 0;
  double code = 2.0 * celsius + 78.0;
  if (code <= 0.0) return 0;
  if (code >= 255.0) return 255;
  return utilRoundInt(code);
}

// The mutex is recursive: a thread that holds it may lock it again, and must unlock as many times.
struct libLock {
  std::recursive_mutex m;
};

libLock* utilLockNew() { return new (std::nothrow) libLock; }
void utilLockFree(libLock* lock) { delete lock; }

// Blocks until the lock is taken. Returns 0 for a null lock, in which case nothing is held.
int utilLock(libLock* lock) {
  if (!lock) return 0;
  lock->m.lock();
  return 1;
}

int utilUnlock(libLock* lock) {
  if (!lock) return 0;
  lock->m.unlock();
  return 1;
}

namespace {
// The clock rule of every timer: a clock set back moves the start to now.
int64_t timerNowFixed(libTimer* t) {
  int64_t now = utilNow();
  // Keeps elapsed time from going negative: with start 1000 and the clock set back to 400, start
  // becomes 400 and counting goes on from 0.
  if (now < t->start) t->start = now;
  return now;
}
}  // namespace

int timerInit(libTimer* t, int64_t period) {
  if (!t) return 0;
  *t = libTimer{0, 0, period};
  return 1;
}

int timerClear(libTimer* t) {
  if (t) *t = libTimer{0, 0, 0};
  return 0;
}

bool timerIsRunning(const libTimer* t) { return t && t->running; }
int64_t timerGetPeriod(const libTimer* t) { return t ? t->period : 0; }
// Leaves the start alone, so on a running timer the new period counts from the original start.
void timerSetPeriod(libTimer* t, int64_t period) {
  if (t) t->period = period;
}

// A negative offset backdates the start, so the timer already has that much elapsed. A start ahead
// of the clock is pulled back to now at the next reading.
int64_t timerStart(libTimer* t, int64_t offset) {
  if (!t) return 0;
  t->running = 1;
  t->start = utilNow() + offset;
  return t->start;
}

// Returns the seconds run, or 0 if the timer was not running, so a second stop gives 0.
int64_t timerStop(libTimer* t) {
  if (!t) return 0;
  if (!t->running) return 0;
  int64_t now = timerNowFixed(t);
  t->running = 0;
  return now - t->start;
}

int64_t timerElapsed(libTimer* t) {
  if (!t || !t->running) return 0;
  return timerNowFixed(t) - t->start;
}

// Seconds past the period: started at 100 with period 60, it gives 0 at 160 and 10 at 170.
int64_t timerOverdue(libTimer* t) {
  if (!t || !t->running) return 0;
  int64_t elapsed = timerNowFixed(t) - t->start;
  return elapsed > t->period ? elapsed - t->period : 0;
}

libSchedule* scheduleNew() {
  libSchedule* s = new (std::nothrow) libSchedule{nullptr, 0, 0, -1};
  return s;
}

void scheduleFree(libSchedule* s) {
  if (!s) return;
  cronFree(s->cron);
  delete s;
}

// Parses before freeing, so a bad expression leaves the old schedule working. An armed schedule
// keeps the fire time already computed; call scheduleArm to have the new expression take effect at
// once.
int scheduleSet(libSchedule* s, const char* expression) {
  if (!s || !expression) return 0;
  CronSchedule* parsed = cronParse(expression, nullptr);
  if (!parsed) return 0;
  cronFree(s->cron);
  s->cron = parsed;
  return 1;
}

// Looks for the next fire time from now plus the offset. On failure the previous arming stays as
// it was.
int scheduleArm(libSchedule* s, int64_t offset) {
  if (!s || !s->cron) return 0;
  int64_t now = utilNow();
  int64_t next = cronNext(s->cron, now + offset);
  if (next == -1) return 0;
  s->nextFire = next;
  // The plain clock time, without the offset: scheduleDue compares against it to notice a clock
  // set back.
  s->armedAt = now;
  s->armed = 1;
  return 1;
}

void scheduleDisarm(libSchedule* s) {
  if (s) s->armed = 0;
}

bool scheduleIsArmed(const libSchedule* s) { return s && s->armed; }

// Stays true once the fire time is reached, as nothing here advances or disarms; the caller must
// arm again or disarm after acting on it.
bool scheduleDue(libSchedule* s) {
  if (!s || !s->armed) return false;
  int64_t now = utilNow();
  // The clock was set back, so the fire time is worked out afresh. Otherwise an hourly schedule
  // armed at 10:00 for 11:00 would stay silent from 08:00 until 11:00 came round again.
  if (now < s->armedAt && s->cron) {
    int64_t next = cronNext(s->cron, now);
    if (next != -1) {
      s->nextFire = next;
      s->armedAt = now;
      s->armed = 1;
    }
  }
  return s->nextFire != -1 && now >= s->nextFire;
}

// The gap between the next two fire times, so for an uneven expression it depends on when it is
// asked: a weekday-only one can give one day or three. 0 means no gap could be found.
int64_t schedulePeriod(const libSchedule* s) {
  if (!s || !s->cron) return 0;
  int64_t t1 = cronNext(s->cron, utilNow());
  if (t1 == -1) return 0;
  int64_t t2 = cronNext(s->cron, t1);
  return t2 == -1 ? 0 : t2 - t1;
}

int avgInit(libAvgWindow* w, uint16_t n) {
  if (!w) return 0;
  // Frees any earlier buffer, so the struct must already be initialised; an indeterminate pointer
  // would be passed to delete[].
  avgFree(w);
  if (n == 0) return 0;
  w->samples = new (std::nothrow) double[n]();
  if (!w->samples) return 0;
  w->capacity = n;
  return 1;
}

void avgFree(libAvgWindow* w) {
  if (!w) return;
  delete[] w->samples;
  *w = libAvgWindow{};
}

uint16_t avgCount(const libAvgWindow* w) { return w ? w->count : 0; }

void avgClear(libAvgWindow* w) {
  if (!w || !w->samples) return;
  for (uint16_t i = 0; i < w->capacity; ++i) w->samples[i] = 0.0;
  w->sum = 0.0;
}

// Makes the window full at once, so the next avgAdd replaces one of these samples instead of
// growing the count.
uint16_t avgFill(libAvgWindow* w, double x) {
  if (!w || !w->samples) return 0;
  for (uint16_t i = 0; i < w->capacity; ++i) w->samples[i] = x;
  w->sum = w->capacity * x;
  w->pos = 0;
  w->count = w->capacity;
  return w->count;
}

// Returns the mean over the samples held so far, not over the capacity. With capacity 3, after 1,
// 2, 3, adding 7 drops the 1: the sum is 6 - 1 + 7 = 12 and the mean 4.
double avgAdd(libAvgWindow* w, double x) {
  if (!w || !w->samples || !w->capacity) return 0.0;
  // In a full window the write position holds the oldest sample, so it must leave the sum before
  // it is overwritten.
  if (w->count == w->capacity)
    w->sum -= w->samples[w->pos];
  else
    ++w->count;
  w->samples[w->pos] = x;
  w->pos = static_cast<uint16_t>((w->pos + 1) % w->capacity);
  w->sum += x;
  return w->sum / w->count;
}

double avgMean(const libAvgWindow* w) { return (w && w->count) ? w->sum / w->count : 0.0; }

int sumInit(libSumWindow* w, uint16_t n) {
  if (!w) return 0;
  // As with avgInit, the struct must be initialised before the first call, because an earlier
  // buffer is freed here.
  sumFree(w);
  if (n == 0) return 0;
  w->samples = new (std::nothrow) uint16_t[n]();
  if (!w->samples) return 0;
  w->capacity = n;
  return 1;
}

void sumFree(libSumWindow* w) {
  if (!w) return;
  delete[] w->samples;
  *w = libSumWindow{};
}

uint16_t sumCount(const libSumWindow* w) { return w ? w->count : 0; }

void sumClear(libSumWindow* w) {
  if (!w) return;
  for (uint16_t i = 0; w->samples && i < w->capacity; ++i) w->samples[i] = 0;
  w->pos = 0;
  w->count = 0;
  w->sum = 0.0;
}

double sumFill(libSumWindow* w, uint16_t v) {
  if (!w || !w->samples) return 0.0;
  w->sum = 0.0;
  for (uint16_t i = 0; i < w->capacity; ++i) {
    w->samples[i] = v;
    w->sum += v;
  }
  w->pos = 0;
  w->count = w->capacity;
  return w->sum;
}

// Same sliding scheme as avgAdd. The samples are 16-bit whole numbers, so the running sum stays
// exact in a double.
void sumAdd(libSumWindow* w, uint16_t v) {
  if (!w || !w->samples || !w->capacity) return;
  if (w->count == w->capacity)
    w->sum -= w->samples[w->pos];
  else
    ++w->count;
  w->samples[w->pos] = v;
  w->pos = static_cast<uint16_t>((w->pos + 1) % w->capacity);
  w->sum += v;
}

double sumTotal(const libSumWindow* w) { return w ? w->sum : 0.0; }

// Index 0 is the oldest sample, and DOLV_UNSET_U16 as index asks for the newest. With capacity 4
// after adding 10, 20, 30, 40, 50, the buffer is 50, 20, 30, 40 and the write position 1: index 0
// gives 20, and index 3 wraps from 4 to 0 and gives 50.
uint16_t sumGet(const libSumWindow* w, uint16_t i) {
  if (!w || !w->samples) return DOLV_UNSET_U16;
  if (i == DOLV_UNSET_U16 && w->count > 0) i = static_cast<uint16_t>(w->count - 1);
  if (i >= w->count) return DOLV_UNSET_U16;
  // The oldest sample sits at the write position once the window is full, at 0 before.
  uint32_t oldest = w->count == w->capacity ? w->pos : 0;
  // Added in 32 bits, since the sum of two 16-bit positions can exceed 65535 before it is wrapped.
  uint32_t index = oldest + i;
  if (index >= w->count) index -= w->count;
  return w->samples[index];
}

// Averages raw temperature bytes and decodes in one step, always in Celsius: 120 and 136 sum to
// 256, and (256 - 156) * 0.5 / 2 = 25.0. An empty window gives the unset value.
double sumAvgTemp(const libSumWindow* w) {
  if (!w || !w->count) return DOLV_UNSET_REAL;
  return utilRoundTo((w->sum - 78.0 * w->count) * 0.5 / w->count, 1);
}

// Samples are thousandths: 2200 and 2260 give 4.46 / 2 = 2.23.
double sumAvgVolt(const libSumWindow* w) {
  if (!w || !w->count) return DOLV_UNSET_REAL;
  return utilRoundTo(w->sum / 1000.0 / w->count, 3);
}

// Samples are hundredths: 450 and 470 give 9.2 / 2 = 4.6.
double sumAvgImpc(const libSumWindow* w) {
  if (!w || !w->count) return DOLV_UNSET_REAL;
  return utilRoundTo(w->sum / 100.0 / w->count, 2);
}

int32_t sumAvgRaw(const libSumWindow* w) {
  // An empty window gives 255 here, not one of the unset markers the other averages return.
  if (!w || !w->count) return 255;
  return utilRoundInt(w->sum / w->count);
}

libIndexRing* ringInit(libIndexRing* r, uint16_t size) {
  if (!r) return nullptr;
  *r = libIndexRing{size, 0, 0, 0};
  return r;
}

void ringReset(libIndexRing* r) {
  if (r) r->used = r->head = r->tail = 0;
}

// Hands out the slot to write. Positions run from 0 to size inclusive, so the caller's array needs
// size + 1 entries, while at most size are in use. With size 3, slots come in the order 0, 1, 2,
// 3, 0. A full ring also returns 0, so check for room first.
uint16_t ringPush(libIndexRing* r) {
  if (!r || r->used >= r->size) return 0;
  ++r->used;
  uint16_t old = r->tail;
  r->tail = r->tail >= r->size ? 0 : static_cast<uint16_t>(r->tail + 1);
  return old;
}

// Returns the oldest slot in use and releases it. An empty ring gives 0 as well, which is also a
// valid slot.
uint16_t ringPop(libIndexRing* r) {
  if (!r || r->used == 0) return 0;
  --r->used;
  uint16_t old = r->head;
  r->head = r->head >= r->size ? 0 : static_cast<uint16_t>(r->head + 1);
  return old;
}

uint16_t ringNewest(const libIndexRing* r) {
  if (!r || r->used == 0) return 0;
  // The tail is the next slot to hand out, so the newest is one before it; before 0 comes size,
  // matching the wrap in ringPush.
  return r->tail == 0 ? r->size : static_cast<uint16_t>(r->tail - 1);
}

// Tells whether alarm bit 0x1000 is set, but trusts the bit only from the firmware version listed
// for the module type. Older firmware and unlisted types give 1. For type 0, version 3.1 gives 1
// whatever the alarm holds, while 3.2 and 4.0 return the bit.
int moduleConfigBitSet(uint32_t moduleType, uint8_t fwMajor, uint8_t fwMinor, uint16_t alarm) {
  struct Row {
    uint32_t type;
    uint8_t major, minor;
  };
  static const Row kMinimum[] = {{0, 3, 2},  {1, 3, 4},  {3, 3, 4},  {2, 3, 4}, {10, 3, 4},
                                 {20, 3, 3}, {21, 3, 3}, {22, 3, 4}, {80, 3, 4}};
  for (const Row& row : kMinimum) {
    if (row.type != moduleType) continue;
    if (fwMajor > row.major || (fwMajor == row.major && fwMinor >= row.minor)) return (alarm & 0x1000) ? 1 : 0;
  }
  return 1;
}

void printSystemInfoLines(const systemHEADER* info) {
  if (!info) return;
  static const char* const kVolt[] = {"", "2", "4", "6", "12", "16", "24"};
  auto onOff = [&](uint32_t bit) { return (info->options & bit) ? "on" : "off"; };
  // One byte longer than the fields and zeroed, so a version text that fills its whole field still
  // ends in a terminator.
  char sw[sizeof info->swVersion + 1] = {}, hw[sizeof info->hwVersion + 1] = {};
  std::memcpy(sw, info->swVersion, sizeof info->swVersion);
  std::memcpy(hw, info->hwVersion, sizeof info->hwVersion);
  dolvTrace(" software version : %s\n", sw);
  dolvTrace(" hardware version : %s\n", hw);
  dolvTrace(" moduletype       : %s\n", moduleTypeName(info->moduleType));
  // The voltage code indexes the table, so anything outside 1..6 prints as empty instead of
  // reading past it.
  dolvTrace(" modulevolt       : %s\n", info->moduleVolt >= 1 && info->moduleVolt <= 6 ? kVolt[info->moduleVolt] : "");
  dolvTrace(" impedance        : %s\n", onOff(0x04));
  dolvTrace(" equalizing       : %s\n", onOff(0x01));
  dolvTrace(" currsensor       : %s\n", onOff(0x02));
  dolvTrace(" rauxsensors      : %s\n", onOff(0x10));
}

void printStateAlarmLines(uint32_t state, uint16_t alarm) {
  dolvTrace(" state : 0x%lx\n", static_cast<unsigned long>(state));
  dolvTrace(" alarm : 0x%x\n", unsigned(alarm));
}

void printSystemInfoState(const systemINFO* info) {
  if (!info) return;
  printSystemInfoLines(&info->header);
  printStateAlarmLines(info->values.state, info->values.alarm);
}
