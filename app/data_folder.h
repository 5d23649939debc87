// The application's data folder and the names of the files it keeps there.
#pragma once
#include <string>

namespace dolv {

inline constexpr const char* kMakerName = "Pindral";
inline constexpr const char* kProductName = "DolvView";
// Moves the data folder (tests, portable use); used as given when set and not empty.
inline constexpr const char* kDataDirVariable = "DOLV_DATA_DIR";

inline constexpr const char* kSettingsFileName = "dolvview.ini";
inline constexpr const char* kLogFileIniName = "logfile.ini";
inline constexpr const char* kModuleConfigIniName = "modcfg.ini";
inline constexpr const char* kModuleCatalogueName = "dolvmod.cfg";
inline constexpr const char* kDatabaseName = "dolv.db";
inline constexpr const char* kDatabaseBackupName = "backup_dolv.db";
inline constexpr const char* kHelpFileName = "dolvview.pdf";
inline constexpr const char* kAcknowledgeFileName = "acknowledge.pdf";
inline constexpr const char* kReportHeaderFileName = "dolvdev.ini";
inline constexpr const char* kDeviceConfigFileName = "dolv.ini";

// $DOLV_DATA_DIR when set; else $XDG_DATA_HOME (when absolute) or ~/.local/share, joined with the maker's and
// the product's names. Without a home folder the relative "DolvView". Nothing is created here.
std::string GetDataPath();
void GetDataFolder(std::string& out);
// Creates the data folder with its missing parents; true when it exists afterwards.
bool EnsureDataFolder();
// A file of the data folder.
std::string DataFile(const char* name);

}  // namespace dolv
