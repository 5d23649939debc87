// The logger's daily log files and the ring of archived files kept in "dolvlog.ini".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct DOLVContext;
struct loggerCONFIG;
struct PROFILE;

// Bookkeeping file of the ring, in the archive folder.
inline constexpr const char* DOLV_LOG_INDEX = "dolvlog.ini";
// Room for a log file name or path as the library has always sized them (260 characters and terminator).
inline constexpr size_t DOLV_LOG_NAME_MAX = 261;

// Ring of archived files. Positions run 0..size and wrap after size, so at most `size` files are held
// (one position stays free to tell full from empty). The names live in "dolvlog.ini", [files] f%04u.
struct logRING {
  std::string fileName;  // name of the file being logged to, empty when none
  uint32_t folderSize{};   // bytes of the archived files, as "dolvlog.ini" counts them
  uint16_t size{};       // nMaxRotationFiles when loaded
  uint16_t count{};
  uint16_t head{};       // oldest file
  uint16_t tail{};       // position after the newest
};

// The context's ring state (null only for a null context).
logRING* dolvLogRing(DOLVContext* ctx);

// Logging, on the controller's working copy of the logger record. All answer 0 for a null context.
int DOLVLogInit(DOLVContext* ctx);
// Closes the current file into the ring and forgets the ring state; 0 when the close failed (the
// working file then stays where it is).
int DOLVLogTerm(DOLVContext* ctx);
// Before it opens today's file, days that earlier writers began in the working folder and never closed (killed) go
// into the ring, oldest first; a file of a later day than today stays. A new file takes its name only once its head
// is complete.
int logOpenFile(DOLVContext* ctx);
// Moves the working file into the archive. The working file is deleted only after a complete copy is
// in place and indexed; on any failure it stays and the result is 0.
int logCloseFile(DOLVContext* ctx);
// One module record and, with a current sensor, one current record; rotates at a new UTC day or
// module count. The record buffer follows the present module and string counts.
int logWriteRecord(DOLVContext* ctx, int64_t pollStart, int64_t recordTime);
// These two, like the evictions of logCloseFile, read "dolvlog.ini" again when a pop fails on a ring state
// the index no longer matches, and go on from what it holds.
int flushLogFiles(DOLVContext* ctx);
int paxPopAll(DOLVContext* ctx);
// "%s%04d%02d%02d.%03u": prefix, UTC date, module count. Null for a null buffer or prefix. The buffer
// holds DOLV_LOG_NAME_MAX bytes; a prefix is cut to 8 characters as the logger record holds it.
char* logFileNameAt(char* buffer, const char* prefix, int64_t t, uint32_t modules);
char* logFileNameNow(char* buffer, const char* prefix, uint32_t modules);
// The name for time t from the context's prefix and module count; 0 when length is 12 or less or
// the name does not fit.
int logFileNameFor(DOLVContext* ctx, char* buffer, size_t length, int64_t t);
int logNeedsRotation(DOLVContext* ctx);

// Ring operations on "dolvlog.ini" in the logger record's archive folder.
// Loads the ring; an index that does not fit the configured ring size or its own [files] keys is
// rebuilt from those keys (oldest first from the stored head, newest `size` kept), never deleting a file.
int paxLoad(const loggerCONFIG* cfg, logRING* ring);
void paxClear(const loggerCONFIG* cfg, logRING* ring);
// Evicts the oldest file: takes it aside into a work folder of the pop's own before the index write that lets go of
// it, and deletes it there after that write, never opening it; what stands at its name from then on is never touched.
// A name that is not a plain file name (separator, "..", control byte) is dropped from the ring but never deleted. An
// index that names no file at the head, a file that cannot be taken aside and an index that cannot be written fail the
// pop, with the ring state, "dolvlog.ini" and the file as they were.
int paxPop(const loggerCONFIG* cfg, logRING* ring);
// Copies (or, in the archive folder itself, keeps) the closed file and appends it as the newest entry;
// an entry of the same name moves to the newest position. 0 when no position is free.
int logPushFile(const loggerCONFIG* cfg, logRING* ring, const char* workingPath, const char* name);
// Folder size from the ring's files, oldest to newest; false when an entry has no usable name or
// its file is missing (the size then counts the files found).
int paxRecount(const loggerCONFIG* cfg, logRING* ring, PROFILE* ini, const char* folder);
int paxMove(PROFILE* ini, const char* folder, uint16_t from, uint16_t to);
int paxRemoveAt(logRING* ring, PROFILE* ini, const char* folder, uint16_t pos);
// First ring position (oldest first) holding the name.
int paxFind(const logRING* ring, const char* name, PROFILE* ini, const char* folder, uint16_t* pos);
// Removes every entry holding the name, then recounts; pos gets the last position found.
int paxRemoveName(const loggerCONFIG* cfg, logRING* ring, const char* name, PROFILE* ini, const char* folder,
                  uint16_t* pos);

// A plain file name: not empty, not ".", no '/', '\\', ".." or control byte.
bool logIsPlainName(const std::string& name);
// The same file: equal texts, or two texts naming one existing file.
bool logSamePath(const std::string& a, const std::string& b);
// Context teardown: closes a file still being logged to and releases the ring state; 0 when the close failed.
int dolvLogTeardown(DOLVContext* ctx);
