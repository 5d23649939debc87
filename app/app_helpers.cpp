// Small services of the application: time window, equalising scale, file times, folders and GUID texts.
#include "app/app_helpers.h"

#include <filesystem>

#include "lib/dolvapi/src/dolvConvert.h"
#include "logdata/filetimes.h"
#include "support/directory.h"
#include "support/guid.h"

namespace dolv {

// Small functions without shared state that turn values into the form their callers expect. Input
// they cannot use gets a fixed answer, such as 6 cells, time 0 or a result code. With showOld off,
// IsInTimeWindow rejects 1072911599 and accepts 1072911600 if the window covers it.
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

// Only the lower bound is applied, with no time-zone shift: -5 gives 0 and 1072911600 stays as it
// is.
int64_t FileTimeToLocalTime(int64_t fileTime) { return fileTime < 0 ? 0 : fileTime; }

int64_t GetFolderCreationTime(const std::string& path) { return DolvFolderCreationTime(path); }

int64_t GetFileModifiedTime(const std::string& path) { return DolvFileModifiedTime(path); }

void EnsureDirectory(const std::string& path) {
  if (!qwin::CQDirectory::DirectoryExists(path)) qwin::CQDirectory::CreatePathEx(path, nullptr);
}

int32_t GuidToText(std::string* out, const uint8_t bytes[16]) {
  if (!out) return kResultPointer;
  // Emptied before bytes is checked, so a null bytes leaves an empty text and not an earlier one.
  out->clear();
  if (!bytes) return kResultPointer;
  *out = qstd::GuidToText(bytes);
  return kResultOk;
}

int32_t CreateGuidString(std::string& out) { return qstd::GuidCreateString(out) ? kResultOk : kResultFail; }

std::string ResolvedPath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  if (ec) p = path;
  // Without links, "/data/./logs//" is "/data/logs/" at most here; the loop then drops the last
  // separator but keeps a lone "/".
  std::string text = p.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace dolv
