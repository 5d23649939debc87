// Small services of the application: time window, equalising scale, file times, folders and GUID texts.
#include "app/app_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "lib/dolvapi/src/dolvConvert.h"
#include "support/directory.h"

namespace dolv {

bool IsInTimeWindow(int64_t t, int64_t start, int64_t end, bool showOld) {
  return start <= t && t <= end && (showOld || t > kLastSecondOf2003);
}

int ScaleEqualisingValue(bool scaleEqualising, uint32_t moduleType, uint32_t capacity, uint8_t raw) {
  if (!scaleEqualising) return raw;
  return static_cast<int>(impcPercentFor(moduleType, capacity, raw));
}

int GetCellsPerModule(uint32_t moduleType, uint32_t voltCode) {
  const uint32_t cells = cellsPerModule(moduleType, voltCode);
  return cells == 0 ? 6 : static_cast<int>(cells);
}

int64_t FileTimeToLocalTime(int64_t fileTime) { return fileTime < 0 ? 0 : fileTime; }

int64_t GetFolderCreationTime(const std::string& path) {
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return 0;
  if (sx.stx_mask & STATX_BTIME) return FileTimeToLocalTime(sx.stx_btime.tv_sec);
  if (sx.stx_mask & STATX_MTIME) return FileTimeToLocalTime(sx.stx_mtime.tv_sec);
  return 0;
}

int64_t GetFileModifiedTime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return FileTimeToLocalTime(st.st_mtim.tv_sec);
}

void EnsureDirectory(const std::string& path) {
  if (!qwin::CQDirectory::DirectoryExists(path)) qwin::CQDirectory::CreatePathEx(path, nullptr);
}

int32_t GuidToText(std::string* out, const QUuid& guid) {
  if (!out) return kResultPointer;
  out->clear();
  *out = guid.toString(QUuid::WithBraces).toUpper().toStdString();
  return kResultOk;
}

int32_t CreateGuidString(std::string& out) {
  const QUuid guid = QUuid::createUuid();
  if (guid.isNull()) return kResultFail;
  return GuidToText(&out, guid);
}

}  // namespace dolv
