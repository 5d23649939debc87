// The recorder file "dolvrec.dat": the discharge count in a counter file, moved between working and archive folder.
#include "lib/dolvapi/src/dolvRecorder.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvCounter.h"
#include "lib/dolvapi/src/dolvLogRing.h"
#include "lib/dolvapi/src/dolvTrace.h"
#include "lib/dolvapi/src/dolvUtil.h"

namespace {
std::string folderText(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }
std::string workingPath(const DOLVContext* ctx) {
  const recordCONFIG& r = ctx->working.record;
  return utilPathJoin(folderText(r.szWorkingPath, sizeof r.szWorkingPath).c_str(), DOLV_REC_FILE);
}
std::string archivePath(const DOLVContext* ctx) {
  const recordCONFIG& r = ctx->working.record;
  return utilPathJoin(folderText(r.szArchivePath, sizeof r.szArchivePath).c_str(), DOLV_REC_FILE);
}

// Whether a recorder file stands at path: 1 a regular file this process can read, 0 nothing, -1 anything else (a file
// it may not read, a folder, a pipe, which is never opened), said in the trace under the caller's name. Only a file
// that is not there is missing: one that cannot be read may hold the newest count, and stays as it is.
int recorderFileThere(const std::string& path, const char* caller) {
  int error = 0;
  switch (utilFileStanding(path, &error)) {
    case UtilStanding::Missing:
      return 0;
    case UtilStanding::Readable:
      // A recorder file is made whole before it takes its name: a placeholder or an empty file there holds no count,
      // and would fail every later start as "no counter file".
      return utilDropLeftover(path, caller) ? 0 : 1;
    case UtilStanding::Blocked:
      break;
  }
  utilTraceBlocked(caller, path, error);
  return -1;
}
}  // namespace

int recCloseFile(DOLVContext* ctx) {
  if (!ctx) return 0;
  const std::string working = ctx->recWorkingFile;
  dolvTrace("recCloseFile path(%s)\n", working.c_str());
  if (working.empty()) return 1;
  const int there = recorderFileThere(working, "recCloseFile");
  if (there <= 0) return there == 0 ? 1 : 0;
  const std::string archive = archivePath(ctx);
  if (logSamePath(working, archive)) return 1;
  // A damaged working file never replaces the archive copy, which may then hold the only count left.
  const int reads = counterFileReads(working.c_str());
  if (reads <= 0) {
    if (reads == 0)
      dolvTrace("ERR: recCloseFile: %s is no counter file; left as it is\n", working.c_str());
    else
      dolvTrace("ERR: recCloseFile: %s cannot be read (%s); left as it is\n", working.c_str(), std::strerror(errno));
    return 0;
  }
  dolvTrace("recCloseFile file(%s)\n", archive.c_str());
  // The copy replaces the archive copy only when complete, so the count is never lost to a full disk.
  if (!utilFileCopy(working.c_str(), archive.c_str())) {
    dolvTrace("ERR: recCloseFile: %s not copied to %s; working file kept\n", working.c_str(), archive.c_str());
    return 0;
  }
  if (!utilFileRemove(working.c_str())) dolvTrace("ERR: recCloseFile: working file %s not deleted\n", working.c_str());
  return 1;
}

int recTerm(DOLVContext* ctx) { return recCloseFile(ctx); }

int DOLVRecInit(DOLVContext* ctx) {
  if (!ctx) return 0;
  recCloseFile(ctx);
  ctx->recWorkingFile = workingPath(ctx);
  ctx->recArchiveFile = archivePath(ctx);
  const char* working = ctx->recWorkingFile.c_str();
  // A working file still there (its move failed) holds the newest count: the archive copy never replaces it, nor a
  // file that takes the name while the copy is made. A working file that cannot be read fails the open, and so does
  // an archive copy that cannot be read: a new file would replace it at the next close.
  const int there = recorderFileThere(ctx->recWorkingFile, "DOLVRecInit");
  if (there < 0) return 0;
  if (there == 0 && !logSamePath(ctx->recWorkingFile, ctx->recArchiveFile)) {
    const int archived = recorderFileThere(ctx->recArchiveFile, "DOLVRecInit");
    if (archived < 0) return 0;
    if (archived > 0 && !utilFileCopyNoReplace(ctx->recArchiveFile.c_str(), working)) {
      if (errno == EEXIST)
        dolvTrace("ERR: DOLVRecInit: %s appeared while the archive copy was made; left as it is\n", working);
      else
        dolvTrace("ERR: DOLVRecInit: %s not copied to %s\n", ctx->recArchiveFile.c_str(), working);
      return 0;
    }
  }
  DOLVCounterFile* c = DOLVCounterOpen(working);
  if (!c) return 0;
  uint64_t word = 0;
  DOLVCounterGet(c, &word);
  ctx->dischargeCounter = static_cast<uint32_t>(word >> 32);
  DOLVCounterClose(c);
  return 1;
}

int recInitFile(DOLVContext* ctx) {
  if (!ctx) return 0;
  ctx->recWorkingFile = workingPath(ctx);
  ctx->recArchiveFile = archivePath(ctx);
  recCloseFile(ctx);
  return DOLVRecInit(ctx);
}

int recStoreCount(DOLVContext* ctx, uint32_t count) {
  if (!ctx || ctx->recWorkingFile.empty()) return 0;
  DOLVCounterFile* c = DOLVCounterOpen(ctx->recWorkingFile.c_str());
  if (!c) return 0;
  const int ok = DOLVCounterPut(c, uint64_t(count) << 32);
  DOLVCounterClose(c);
  return ok;
}

void dolvRecTeardown(DOLVContext* ctx) {
  if (ctx && !ctx->recWorkingFile.empty()) recCloseFile(ctx);
}
