// Tests of the data folder and the settings file "dolvview.ini": read rules, defaults, write-back, peers.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "app/app_messages.h"
#include "app/app_settings.h"
#include "app/data_folder.h"
#include "app/tests/app_test_util.h"

using namespace dolv;

namespace {

// Checks how the data folder is found from the environment and how AppSettings moves between its
// members and dolvview.ini. The settings tests mostly follow one path: an ini file is written or
// left out in a temporary folder, Load fills the members, Save writes them back, and PythonIni
// reads the result as a map keyed by section/key, so the file text is checked as well as the
// members. ReadDataRoot takes its own value from the same file. The environment and the message
// sink belong to the whole process, so changes to them are limited to a scope.
std::string SettingsFile(const std::string& body) { return "; settings\n[settings]\n" + body; }

}  // namespace

TEST(DataFolder, OverrideVariableThenXdgThenHome) {
  {
    // Two sources are set at once, so this passes only if the override wins. It is taken as it
    // stands, with no subfolders added.
    EnvGuard dir(kDataDirVariable, "/srv/dolv-data");
    EnvGuard xdg("XDG_DATA_HOME", "/xdg");
    EXPECT_EQ(GetDataPath(), "/srv/dolv-data");
  }
  // Lasts to the end of the test: an override found in the caller's environment would otherwise
  // answer for the blocks below.
  EnvGuard dir(kDataDirVariable, nullptr);
  {
    EnvGuard xdg("XDG_DATA_HOME", "/xdg/data");
    EXPECT_EQ(GetDataPath(), "/xdg/data/Pindral/DolvView");
  }
  {
    // A relative XDG value is ignored, as the XDG rules say.
    EnvGuard xdg("XDG_DATA_HOME", "relative/data");
    EnvGuard home("HOME", "/home/eng");
    EXPECT_EQ(GetDataPath(), "/home/eng/.local/share/Pindral/DolvView");
  }
  {
    EnvGuard xdg("XDG_DATA_HOME", nullptr);
    EnvGuard home("HOME", nullptr);
    // With neither variable there is no absolute base left, and the result is a bare name relative
    // to the current folder.
    EXPECT_EQ(GetDataPath(), "DolvView");
  }
}

TEST(DataFolder, EnsureCreatesNestedFolder) {
  TempDir tmp;
  // Four levels are missing below the temporary folder, so creating just the last one would fail.
  const std::string folder = tmp.file("a/b/Pindral/DolvView");
  EnvGuard dir(kDataDirVariable, folder.c_str());
  EXPECT_TRUE(EnsureDataFolder());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(DataFile("dolv.db"), folder + "/dolv.db");
}

// A first start in an empty place: every member takes the documented default, and folder and file appear.
TEST(Settings, FirstStartCreatesFolderAndFileWithDefaults) {
  TempDir tmp;
  const std::string folder = tmp.file("share/Pindral/DolvView");
  AppSettings s;
  // Values other than the defaults, set before Load, show that Load itself assigns the defaults
  // and does not merely leave what the constructor set.
  s.AutoSync = 0;
  s.Delimiter.clear();
  ASSERT_TRUE(s.Load(folder));
  EXPECT_EQ(s.Delimiter, ";");
  EXPECT_EQ(s.AutoSync, 1);
  EXPECT_EQ(s.PassiveFtp, 1);
  EXPECT_EQ(s.GapMinutes, 60);
  EXPECT_EQ(s.DataFilesDays, 90);
  EXPECT_EQ(s.LoadAllFiles, 1);
  EXPECT_EQ(s.WarnPercentLow, 5);
  EXPECT_EQ(s.WarnPercentHigh, 5);
  EXPECT_EQ(s.SortAscending, 1);
  EXPECT_EQ(s.Interpolate, 1);
  EXPECT_EQ(s.UserAuthRetries, 10);
  EXPECT_EQ(s.ScaleEqualising, 1);
  EXPECT_EQ(s.ModuleTooltips, 1);
  EXPECT_EQ(s.HelpFile, "dolvview.pdf");
  // Derived from the folder given to Load, not from the environment.
  EXPECT_EQ(s.LogFileIni, folder + "/logfile.ini");

  const std::string path = folder + "/dolvview.ini";
  ASSERT_TRUE(std::filesystem::is_regular_file(path));
  auto py = PythonIni(path);
  EXPECT_EQ(py["settings/delimiter"], ";");
  EXPECT_EQ(py["settings/autosync"], "1;0");
  // Three members share this key: GapEnabled 0, GapMinutes 60, ShowOldData 0.
  EXPECT_EQ(py["settings/gap"], "0;60;0");
  EXPECT_EQ(py["settings/datafiles"], "1;90");
  EXPECT_EQ(py["settings/treshwarnperc"], "5;5");
  EXPECT_EQ(py["settings/sortcol"], "0;1");
  EXPECT_EQ(py["settings/passiveftp"], "1");
  EXPECT_EQ(py["settings/pwcnv"], "1,1");
  // These two have defaults in memory (1 and 10) but are not put into a new file. Using count
  // tells a missing key from an empty value.
  EXPECT_EQ(py.count("settings/interpolate"), 0u);
  EXPECT_EQ(py.count("settings/userauthretries"), 0u);
}

// Read rules: a file's value -> the members -> the value written back.
TEST(Settings, ReadRulesAndWriteBack) {
  // One row is one key in an otherwise empty settings section; check looks at the members between
  // Load and Save.
  struct Case {
    const char* key;
    const char* stored;
    std::function<void(const AppSettings&)> check;
    const char* written;  // nullptr: key never written
  };
  // Percentages below 1 are raised to 1, and a missing second one also becomes 1, not the default
  // 5 used when the key is absent. In the same way "gap=1" gives 0 minutes, not 60. Flags become 0
  // or 1: 7 reads as 1, while -4 and text such as "abc" read as 0. Save writes the corrected
  // values, so "5;120;9" returns to the file as "1;120;1".
  const std::vector<Case> cases = {
      {"treshwarnperc", "0;-3", [](const AppSettings& s) { EXPECT_EQ(s.WarnPercentHigh, 1); EXPECT_EQ(s.WarnPercentLow, 1); }, "1;1"},
      {"treshwarnperc", "7", [](const AppSettings& s) { EXPECT_EQ(s.WarnPercentHigh, 7); EXPECT_EQ(s.WarnPercentLow, 1); }, "7;1"},
      {"treshwarnperc", "10;20", [](const AppSettings& s) { EXPECT_EQ(s.WarnPercentHigh, 10); EXPECT_EQ(s.WarnPercentLow, 20); }, "10;20"},
      {"gap", "1", [](const AppSettings& s) { EXPECT_EQ(s.GapEnabled, 1); EXPECT_EQ(s.GapMinutes, 0); EXPECT_EQ(s.ShowOldData, 0); }, "1;0;0"},
      {"gap", "5;120;9", [](const AppSettings& s) { EXPECT_EQ(s.GapEnabled, 1); EXPECT_EQ(s.GapMinutes, 120); EXPECT_EQ(s.ShowOldData, 1); }, "1;120;1"},
      {"sortcol", "2;0", [](const AppSettings& s) { EXPECT_EQ(s.SortColumn, 2); EXPECT_EQ(s.SortAscending, 0); }, "2;0"},
      {"sortcol", "2;5", [](const AppSettings& s) { EXPECT_EQ(s.SortColumn, 2); EXPECT_EQ(s.SortAscending, 1); }, "2;1"},
      {"passiveftp", "7", [](const AppSettings& s) { EXPECT_EQ(s.PassiveFtp, 1); }, "1"},
      {"passiveftp", "0", [](const AppSettings& s) { EXPECT_EQ(s.PassiveFtp, 0); }, "0"},
      {"fingerprint", "3;-1", [](const AppSettings& s) { EXPECT_EQ(s.FingerprintA, 1); EXPECT_EQ(s.FingerprintB, 0); }, "1;0"},
      {"autosync", "-4;2", [](const AppSettings& s) { EXPECT_EQ(s.AutoSync, 0); EXPECT_EQ(s.AutoSyncB, 1); }, "0;1"},
      {"datafiles", "0;365", [](const AppSettings& s) { EXPECT_EQ(s.LoadAllFiles, 0); EXPECT_EQ(s.DataFilesDays, 365); }, "0;365"},
      {"temp", "2", [](const AppSettings& s) { EXPECT_EQ(s.TemperatureUnit, 2); }, "2"},
      {"fastdraw", "abc", [](const AppSettings& s) { EXPECT_EQ(s.FastDraw, 0); }, "0"},
      {"delimiter", ",", [](const AppSettings& s) { EXPECT_EQ(s.Delimiter, ","); }, ","},
      // Trimming leaves nothing of a tab delimiter; an empty separator would break the CSV exports.
      {"delimiter", "\t", [](const AppSettings& s) { EXPECT_EQ(s.Delimiter, ";"); }, ";"},
      {"dolvfilter", "Site [A]", [](const AppSettings& s) { EXPECT_EQ(s.DeviceFilter, "Site [A]"); }, "Site [A]"},
      {"interpolate", "0", [](const AppSettings& s) { EXPECT_EQ(s.Interpolate, 0); }, nullptr},
      {"userauthretries", "3", [](const AppSettings& s) { EXPECT_EQ(s.UserAuthRetries, 3); }, nullptr},
      {"helpfile", "manual.pdf", [](const AppSettings& s) { EXPECT_EQ(s.HelpFile, "manual.pdf"); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
    // A new folder for each row, so no key saved by an earlier row can be read here.
    TempDir tmp;
    const std::string path = tmp.file("dolvview.ini");
    WriteText(path, SettingsFile(std::string(c.key) + "=" + c.stored + "\n"));
    AppSettings s;
    ASSERT_TRUE(s.Load(tmp.path()));
    c.check(s);
    ASSERT_TRUE(s.Save(tmp.path()));
    auto py = PythonIni(path);
    const std::string k = std::string("settings/") + c.key;
    if (c.written) {
      EXPECT_EQ(py[k], c.written);
    } else {
      // Keys the program only reads keep exactly what the file held.
      EXPECT_EQ(py[k], c.stored);
    }
    // Written by each save, though none of the input files holds it.
    EXPECT_EQ(py["settings/pwcnv"], "1,1");
  }
}

// Everything the program stores comes back; what it does not own survives a save line for line.
TEST(Settings, RoundTripKeepsForeignKeysAndSections) {
  TempDir tmp;
  const std::string path = tmp.file("dolvview.ini");
  // Holds three keys that the program reads but does not write, a root folder that ReadDataRoot
  // reads, and a section outside the settings. The device line has commas, backslashes and an
  // empty field, which a rewrite could easily change.
  WriteText(path,
            "; Morvat configuration file\n"
            "[settings]\n"
            "helpfile=manual.pdf\n"
            "interpolate=0\n"
            "userauthretries=4\n"
            "dolvroot=/srv/devices\n"
            "[dolvdev]\n"
            "dolv01=Site,10.0.0.5,C:\\dolv\\Site1,desc,admin,pw,6,1.0,3,21,1,,0\n");
  AppSettings s;
  ASSERT_TRUE(s.Load(tmp.path()));
  // Where the first-start test shows a default, the value set here differs from it, so a member
  // that is not stored cannot pass by falling back to its default.
  s.Delimiter = ",";
  s.FastDraw = 1;
  s.FingerprintA = 1;
  s.FingerprintB = 1;
  s.PassiveFtp = 0;
  s.ScaleEqualising = 0;
  s.ModuleTooltips = 0;
  s.AutoSync = 0;
  s.AutoSyncB = 1;
  s.GapEnabled = 1;
  s.GapMinutes = 600;
  s.ShowOldData = 1;
  s.TemperatureUnit = 1;
  s.LoadAllFiles = 0;
  s.DataFilesDays = 120;
  s.ColsRows = 1;
  // Brackets could be taken for a section header and the semicolon for a comment, so both are put
  // inside a value.
  s.DeviceFilter = "ACME [Berlin]; line\nbreak";
  s.SortColumn = 3;
  s.SortAscending = 0;
  // The two limits differ so that a swap would show: the file holds the high one first, "10;20",
  // while the low one is 20.
  s.WarnPercentLow = 20;
  s.WarnPercentHigh = 10;
  s.Language = "de";
  ASSERT_TRUE(s.Save(tmp.path()));

  // A second object, so the values below can have come only from the file.
  AppSettings r;
  ASSERT_TRUE(r.Load(tmp.path()));
  EXPECT_EQ(r.Delimiter, ",");
  EXPECT_EQ(r.FastDraw, 1);
  EXPECT_EQ(r.FingerprintA, 1);
  EXPECT_EQ(r.FingerprintB, 1);
  EXPECT_EQ(r.PassiveFtp, 0);
  EXPECT_EQ(r.ScaleEqualising, 0);
  EXPECT_EQ(r.ModuleTooltips, 0);
  EXPECT_EQ(r.AutoSync, 0);
  EXPECT_EQ(r.AutoSyncB, 1);
  EXPECT_EQ(r.GapEnabled, 1);
  EXPECT_EQ(r.GapMinutes, 600);
  EXPECT_EQ(r.ShowOldData, 1);
  EXPECT_EQ(r.TemperatureUnit, 1);
  EXPECT_EQ(r.LoadAllFiles, 0);
  EXPECT_EQ(r.DataFilesDays, 120);
  EXPECT_EQ(r.ColsRows, 1);
  // The line break cannot live in one INI line and becomes a blank; the bracket text stays whole.
  EXPECT_EQ(r.DeviceFilter, "ACME [Berlin]; line break");
  EXPECT_EQ(r.SortColumn, 3);
  EXPECT_EQ(r.SortAscending, 0);
  EXPECT_EQ(r.WarnPercentLow, 20);
  EXPECT_EQ(r.WarnPercentHigh, 10);
  EXPECT_EQ(r.Language, "de");
  // Not assigned above: these three went from the original file through Load and Save and were
  // read again.
  EXPECT_EQ(r.HelpFile, "manual.pdf");
  EXPECT_EQ(r.Interpolate, 0);
  EXPECT_EQ(r.UserAuthRetries, 4);
  std::string root;
  EXPECT_TRUE(ReadDataRoot(tmp.path(), root));
  EXPECT_EQ(root, "/srv/devices");

  const std::string text = ReadText(path);
  // The search includes the line end, so nothing may have been added after the last field.
  EXPECT_NE(text.find("dolv01=Site,10.0.0.5,C:\\dolv\\Site1,desc,admin,pw,6,1.0,3,21,1,,0\n"), std::string::npos);
  auto py = PythonIni(path);
  EXPECT_EQ(py["settings/dolvfilter"], "ACME [Berlin]; line break");
  EXPECT_EQ(py["settings/treshwarnperc"], "10;20");
  EXPECT_EQ(py["settings/sortcol"], "3;0");
  EXPECT_EQ(py["settings/gap"], "1;600;1");
  EXPECT_EQ(py["settings/interpolate"], "0");
  EXPECT_EQ(py["settings/userauthretries"], "4");
  EXPECT_EQ(py["settings/helpfile"], "manual.pdf");
  EXPECT_EQ(py["dolvdev/dolv01"].substr(0, 5), "Site,");

  // A second save changes nothing: no key is appended twice.
  ASSERT_TRUE(r.Save(tmp.path()));
  // Compared byte for byte with the text after the first save. The filter's line break was already
  // a blank when r was loaded, so it cannot cause a difference now.
  EXPECT_EQ(ReadText(path), text);
}

TEST(Settings, SaveFailureIsReportedAndLeavesNothing) {
  TempDir tmp;
  // The data folder path runs through a regular file, so nothing can be created there.
  WriteText(tmp.file("plain"), "x");
  AppSettings s;
  // Save is called without a Load before it, and the failure must come back as false; an exception
  // would fail the test.
  EXPECT_FALSE(s.Save(tmp.file("plain/DolvView")));
}

TEST(Settings, DataRootAbsentMissingAndUnreadable) {
  std::vector<std::string> shown;
  // The sink keeps a reference to the local list, so it may be used only while this test runs.
  SetMessageSink([&](MessageIcon, const std::string& text) { shown.push_back(text); });
  TempDir tmp;
  // A marker value: a failed read must leave the caller's string alone, not clear it.
  std::string root = "unchanged";
  // No file: no root and no message.
  EXPECT_FALSE(ReadDataRoot(tmp.path(), root));
  EXPECT_TRUE(shown.empty());
  WriteText(tmp.file("dolvview.ini"), SettingsFile("delimiter=;\n"));
  // A file without the root key counts as "not set": the result is false, but the user is not
  // bothered with a message.
  EXPECT_FALSE(ReadDataRoot(tmp.path(), root));
  EXPECT_EQ(root, "unchanged");
  EXPECT_TRUE(shown.empty());

  // A settings "file" that exists but cannot be read (a folder) names its path.
  TempDir other;
  // A folder of that name cannot be read as a file even by root, whom permission bits would not
  // stop.
  std::filesystem::create_directory(other.file("dolvview.ini"));
  EXPECT_FALSE(ReadDataRoot(other.path(), root));
  // Stops the test if the list is empty, since the next line reads its first element.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Unable to open configuration file <" + other.file("dolvview.ini") + ">");
  AppSettings s;
  // Unlike a missing file, which Load replaces with defaults and reports as success, an unreadable
  // one makes it fail.
  EXPECT_FALSE(s.Load(other.path()));
  SetMessageSink(nullptr);
}
