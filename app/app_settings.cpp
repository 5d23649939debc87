// Reader and writer of section "settings" of "dolvview.ini".
#include "app/app_settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "app/app_messages.h"
#include "app/string_table.h"
#include "support/directory.h"
#include "support/path.h"
#include "support/profile.h"
#include "support/strutil.h"
#include "support/xdbg.h"

namespace dolv {
namespace {

// Moves AppSettings between memory and one section of the INI file. Load resets to the defaults,
// then lets each key that is present overwrite its members; when the file is missing it calls Save
// to create it. Save puts the keys one by one and succeeds only if the closing write-back does
// too. Load, Save and ReadDataRoot reach the file through a ScopedProfile, which must be opened
// before Get or Put and closes itself on early returns.
constexpr const char* kTopic = "settings";

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Field n (from 1) of a ";"-separated value read as atoi reads it: missing or not numeric gives 0.
int32_t Field(const std::string& value, int n) { return qstd::StrToLong32(qstd::StrGetField(value, ";", n, false)); }

std::string Num(int32_t v) { return std::to_string(v); }

// A handle opened for one operation and closed on every path; Close reports the write-back.
class ScopedProfile {
 public:
  bool Open(const std::string& path, int mode) { return _open_profile(&h_, path.c_str(), mode) != 0; }
  bool Get(const char* key, std::string* out) { return _get_profile_string(&h_, kTopic, key, out) != 0; }
  bool Put(const char* key, const std::string& value) {
    return _put_profile_string(&h_, kTopic, key, value.c_str()) != 0;
  }
  // Gives true without calling the library when the handle is not marked open, so there is nothing
  // to report after a failed Open.
  bool Close() { return h_.opened ? _close_profile(&h_) != 0 : true; }
  ~ScopedProfile() { Close(); }

 private:
  PROFILE h_;
};

}  // namespace

std::string SettingsFilePath(const std::string& dataFolder) { return qstd::PathJoin(dataFolder, "dolvview.ini"); }

bool AppSettings::Load(const std::string& dataFolder) {
  *this = AppSettings();
  // Set after the reset above, which would otherwise empty it again.
  LogFileIni = qstd::PathJoin(dataFolder, "logfile.ini");
  const std::string path = SettingsFilePath(dataFolder);
  if (!FileExists(path)) {
    if (!qwin::CQDirectory::DirectoryExists(dataFolder)) qwin::CQDirectory::CreatePathEx(dataFolder, nullptr);
    // A failed Save is only traced: the defaults are already in the members, so the program can go
    // on with them.
    if (!Save(dataFolder)) XDbgInfo("Could not create the settings file <%s>\n", path.c_str());
    return true;
  }
  ScopedProfile ini;
  if (!ini.Open(path, PROFILE_READ)) return false;
  std::string v;
  if (ini.Get("helpfile", &v)) HelpFile = v;
  // A delimiter of blanks or a tab is lost to trimming; an empty one would leave the CSV files unseparated.
  if (ini.Get("delimiter", &v) && !v.empty()) Delimiter = v;
  if (ini.Get("fastdraw", &v)) FastDraw = Field(v, 1) != 0;
  // Both flags are on for positive numbers only, and an absent second field reads 0: "1" gives 1
  // and 0, "-1" gives 0 and 0.
  if (ini.Get("fingerprint", &v)) {
    FingerprintA = Field(v, 1) > 0;
    FingerprintB = Field(v, 2) > 0;
  }
  if (ini.Get("scaleeq", &v)) ScaleEqualising = Field(v, 1) != 0;
  if (ini.Get("modultooltips", &v)) ModuleTooltips = Field(v, 1) != 0;
  if (ini.Get("autosync", &v)) {
    AutoSync = Field(v, 1) > 0;
    AutoSyncB = Field(v, 2) > 0;
  }
  if (ini.Get("colsrows", &v)) ColsRows = Field(v, 1) != 0;
  if (ini.Get("gap", &v)) {
    GapEnabled = Field(v, 1) != 0;
    GapMinutes = Field(v, 2);
    ShowOldData = Field(v, 3) != 0;
  }
  if (ini.Get("datafiles", &v)) {
    LoadAllFiles = Field(v, 1) != 0;
    DataFilesDays = Field(v, 2);
  }
  if (ini.Get("temp", &v)) TemperatureUnit = Field(v, 1);
  if (ini.Get("dolvfilter", &v)) DeviceFilter = v;
  if (ini.Get("sortcol", &v)) {
    SortColumn = Field(v, 1);
    SortAscending = Field(v, 2) > 0;
  }
  if (ini.Get("interpolate", &v)) Interpolate = Field(v, 1) > 0;
  if (ini.Get("passiveftp", &v)) PassiveFtp = Field(v, 1) != 0;
  if (ini.Get("treshwarnperc", &v)) {
    // Clamped to at least 1: "0;8" gives 1 for high and 8 for low, and text that is not a number
    // gives 1.
    WarnPercentHigh = std::max<int32_t>(1, Field(v, 1));
    WarnPercentLow = std::max<int32_t>(1, Field(v, 2));
  }
  if (ini.Get("userauthretries", &v)) UserAuthRetries = Field(v, 1);
  if (ini.Get("language", &v)) Language = v;
  ini.Close();
  return true;
}

bool AppSettings::Save(const std::string& dataFolder) const {
  const std::string path = SettingsFilePath(dataFolder);
  ScopedProfile ini;
  if (!ini.Open(path, PROFILE_WRITE)) {
    XDbgInfo("Could not open the settings file <%s> for writing\n", path.c_str());
    return false;
  }
  // Texts go into single INI lines: a line break would end the value and start a stray line.
  auto oneLine = [](std::string s) {
    // Each break character becomes one blank, so the text keeps its length: a CR LF pair turns
    // into two blanks.
    for (char& c : s)
      if (c == '\r' || c == '\n') c = ' ';
    return s;
  };
  // The &= below does not short-circuit, so a key that fails does not keep the later ones from
  // being put.
  bool ok = true;
  ok &= ini.Put("fastdraw", Num(FastDraw));
  ok &= ini.Put("fingerprint", Num(FingerprintA) + ";" + Num(FingerprintB));
  ok &= ini.Put("delimiter", oneLine(Delimiter));
  ok &= ini.Put("scaleeq", Num(ScaleEqualising));
  ok &= ini.Put("modultooltips", Num(ModuleTooltips));
  ok &= ini.Put("autosync", Num(AutoSync) + ";" + Num(AutoSyncB));
  ok &= ini.Put("gap", Num(GapEnabled) + ";" + Num(GapMinutes) + ";" + Num(ShowOldData));
  ok &= ini.Put("temp", Num(TemperatureUnit));
  ok &= ini.Put("colsrows", Num(ColsRows));
  ok &= ini.Put("pwcnv", "1,1");
  // An empty filter deletes the key, which reads back as the empty default.
  const std::string filter = oneLine(DeviceFilter);
  // A failed Put counts as an error only when there was text to store.
  if (!ini.Put("dolvfilter", filter) && !filter.empty()) ok = false;
  ok &= ini.Put("sortcol", Num(SortColumn) + ";" + Num(SortAscending ? 1 : 0));
  ok &= ini.Put("passiveftp", PassiveFtp ? "1" : "0");
  ok &= ini.Put("treshwarnperc", Num(WarnPercentHigh) + ";" + Num(WarnPercentLow));
  ok &= ini.Put("datafiles", Num(LoadAllFiles) + ";" + Num(DataFilesDays));
  // An empty language deletes the key: the system locale decides again.
  const std::string language = oneLine(Language);
  if (!ini.Put("language", language) && !language.empty()) ok = false;
  // Closed here and not left to the destructor, which drops the result: a failed write-back must
  // make Save answer false.
  if (!ini.Close()) {
    XDbgInfo("Could not write the settings file <%s>\n", path.c_str());
    return false;
  }
  return ok;
}

bool ReadDataRoot(const std::string& dataFolder, std::string& out) {
  const std::string path = SettingsFilePath(dataFolder);
  ScopedProfile ini;
  if (!ini.Open(path, PROFILE_READ)) {
    // A missing file stays silent; the user is told only of a file that exists but does not open.
    if (FileExists(path)) ShowMessage(MessageIcon::Exclamation, FormatString(IDS_UNABLE_OPEN_CONFIG, path));
    return false;
  }
  std::string v;
  if (!ini.Get("dolvroot", &v)) return false;
  // Reached only when the key was read, so out keeps the caller's value on each false return.
  out = v;
  return true;
}

}  // namespace dolv
