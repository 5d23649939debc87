// Small services of the application: time-window and value helpers, file times, folders and GUID texts.
#pragma once
#include <cstdint>
#include <string>

namespace dolv {

// start <= t <= end, and either showOld or t after the last second of 2003 (in UTC+1).
inline constexpr int64_t kLastSecondOf2003 = 1072911599;
bool IsInTimeWindow(int64_t t, int64_t start, int64_t end, bool showOld);
// Data kinds (navigation commands) whose rows are the current rows: Current (1008) and AC current (1011).
inline constexpr bool IsCurrentView(int dataKind) { return dataKind == 1008 || dataKind == 1011; }

// With setting "scaleeq" on, the raw equalising byte as percent of the module type's impedance scale for the
// device's module type and capacity; otherwise the raw byte.
int ScaleEqualisingValue(bool scaleEqualising, uint32_t moduleType, uint32_t capacity, uint8_t raw);
// Cells per module from the device library; a pair it does not know gives 6.
int GetCellsPerModule(uint32_t moduleType, uint32_t voltCode);

// A file time (seconds since 1970) as the program keeps it; times before 1970 give 0 instead of failing.
int64_t FileTimeToLocalTime(int64_t fileTime);
// The folder's creation time (its modification time where the file system keeps none); 0 when unreadable or
// before 1970.
int64_t GetFolderCreationTime(const std::string& path);
// The file's last-write time; 0 when unreadable or before 1970.
int64_t GetFileModifiedTime(const std::string& path);
// Creates the folder with its missing parents unless it exists.
void EnsureDirectory(const std::string& path);
// The path with the links of its existing part resolved (else as written), lexically normal and without trailing
// separators: two names of one folder give one text.
std::string ResolvedPath(const std::string& path);

// Result codes of the GUID helpers, as the callers test them.
inline constexpr int32_t kResultOk = 0;
inline constexpr int32_t kResultFail = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t kResultPointer = static_cast<int32_t>(0x80004003u);
// A new GUID as its 38-character text, upper case in braces; kResultFail when none could be made.
int32_t CreateGuidString(std::string& out);
// The text form of a GUID's 16 bytes; kResultPointer for a null out (which is otherwise emptied first).
int32_t GuidToText(std::string* out, const uint8_t bytes[16]);

}  // namespace dolv
