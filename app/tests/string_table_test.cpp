// Tests of the string table and the alarm and state text tables.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "app/app_log_services.h"
#include "app/state_tables.h"
#include "app/string_table.h"
#include "app/tests/app_test_util.h"
#include "logdata/dolvData.h"
#include "logdata/tests/devgen.h"

using namespace dolv;

namespace {

// The conversions of a format text in order ("%s", "%d", ...), "%%" left out.
std::string Conversions(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (text[i + 1] == '%') {
      ++i;
      continue;
    }
    out += text[i + 1];
    ++i;
  }
  return out;
}

class LanguageScope {
 public:
  explicit LanguageScope(Language l) : old_(CurrentLanguage()) { SetLanguage(l); }
  ~LanguageScope() { SetLanguage(old_); }

 private:
  Language old_;
};

}  // namespace

// Both tables hold the same ids, every text is there, and a format has the same conversions in both languages
// (a German "%d" where the English has "%s" would break the formatting call).
TEST(StringTable, EveryIdInBothLanguages) {
  const std::vector<unsigned> en = StringIds(Language::English);
  const std::vector<unsigned> de = StringIds(Language::German);
  EXPECT_EQ(en, de);
  EXPECT_EQ(std::set<unsigned>(en.begin(), en.end()).size(), en.size()) << "an id is listed twice";
  for (unsigned id : en) {
    SCOPED_TRACE(id);
    const std::string e = LoadString(id, Language::English);
    const std::string g = LoadString(id, Language::German);
    EXPECT_FALSE(e.empty());
    EXPECT_FALSE(g.empty());
    // Strftime formats (id 142) are the same in both; elsewhere only %s and %d are used.
    if (id != IDS_TIME_FORMAT) {
      EXPECT_EQ(Conversions(e), Conversions(g));
    }
  }
  // Every state-table id is in the table.
  StateText module[kModuleAlarmCount];
  StateText system[kSystemStateCount];
  MakeModuleAlarmTable(module);
  MakeSystemStateTable(system);
  for (const StateText& s : module) EXPECT_FALSE(LoadString(s.stringId, Language::German).empty()) << s.stringId;
  for (const StateText& s : system) EXPECT_FALSE(LoadString(s.stringId, Language::German).empty()) << s.stringId;
}

TEST(StringTable, TextsAndFormats) {
  LanguageScope english(Language::English);
  EXPECT_EQ(LoadString(IDS_STATE_THERMAL_RUNAWAY), "Thermal runaway");
  EXPECT_EQ(LoadString(IDS_UNUSED_BLANK), " ");
  EXPECT_EQ(LoadString(99999), "");
  EXPECT_EQ(FormatString(IDS_UNABLE_OPEN_CONFIG, "/d/dolvview.ini"),
            "Unable to open configuration file </d/dolvview.ini>");
  EXPECT_EQ(FormatString(IDS_CANNOT_READ_SECTION, "settings", "/d/modcfg.ini"), "Can not read [settings] from /d/modcfg.ini");
  EXPECT_EQ(FormatString(IDS_SERIE_VOLT_STRING_MODULE, "2", "7"), "Voltage string 2, module 7");
  // A "%s" inside an argument is not expanded again.
  EXPECT_EQ(FormatString(IDS_STATUS_NO_LOGFILES, "/x/%s"), "No logfiles found in </x/%s>");
  EXPECT_EQ(LoadString(IDS_USAGE),
            "Optional parameters:\n1) [Hostname or IP of device]\n2) -u dolvview:[Hostname or IP of device]\n3) -r "
            "(Autosync)");
  SetLanguage(Language::German);
  EXPECT_EQ(LoadString(IDS_STATE_DISCHARGING), "Entladung");
  EXPECT_EQ(FormatString(IDS_UNABLE_OPEN_CONFIG, "/d/x.ini"), "Die Konfigurationsdatei </d/x.ini> kann nicht geöffnet werden");
}

TEST(StringTable, LanguageFromSettingElseLocale) {
  const std::vector<std::pair<const char*, Language>> names = {
      {"de_DE.UTF-8", Language::German}, {"de", Language::German},       {"de-AT", Language::German},
      {"DE_ch", Language::German},       {"en_US.UTF-8", Language::English}, {"C", Language::English},
      {"", Language::English},           {"dex", Language::English},     {"fr_FR", Language::English}};
  for (const auto& [name, lang] : names) EXPECT_EQ(LanguageFromLocaleName(name), lang) << name;

  // The setting wins; without one the system locale decides.
  EnvGuard all("LC_ALL", nullptr);
  EnvGuard messages("LC_MESSAGES", nullptr);
  {
    EnvGuard lang("LANG", "de_DE.UTF-8");
    EXPECT_EQ(ChooseLanguage("en"), Language::English);
    EXPECT_EQ(ChooseLanguage(" DE "), Language::German);
  }
  EnvGuard lang("LANG", "en_GB.UTF-8");
  EXPECT_EQ(ChooseLanguage("de"), Language::German);
  EXPECT_EQ(ChooseLanguage("xx"), Language::English);
}

// Status words name their set bits in table order; each walker sees its own number of entries.
TEST(StateTables, WalksNameSetBitsInTableOrder) {
  LanguageScope english(Language::English);
  StateText module[kModuleAlarmCount];
  StateText system[kSystemStateCount];
  MakeModuleAlarmTable(module);
  MakeSystemStateTable(system);
  struct Case {
    bool moduleTable;
    int count;
    uint32_t status;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {true, kModuleAlarmCount, 0, ""},
      {true, kModuleAlarmCount, 6, "Communication lost, Voltage high alarm, "},
      {true, kModuleAlarmCount, 1, "Module General Alarm, "},
      {true, kModuleAlarmCount, 0x8000 | 16384 | 32, "Temperature low alarm, Resistor low warning, "},
      {false, kReportSystemStateCount, 8, "Discharging, "},
      {false, kSystemStateCount, 8, "Discharging, "},
      {false, kSystemStateCount, 0x80000, "Thermal runaway, "},
      {false, kReportSystemStateCount, 0x80000, ""},
      {false, kSystemStateCount, 0x4000000 | 0x2000000 | 0x10000, "System General Alarm, String current high, String current low, "},
      {false, kSystemStateCount, 0x1 | 0x2 | 0x4 | 0x80 | 0x1000000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(WalkStateTable(c.moduleTable ? module : system, c.count, c.status), c.expected);
  }
  EXPECT_EQ(WalkStateTable(nullptr, 3, 0xFFFFFFFF), "");
}

// A text is loaded once and then kept, so a later language switch does not change a table already in use.
TEST(StateTables, TextsLoadOnFirstUse) {
  StateText module[kModuleAlarmCount];
  MakeModuleAlarmTable(module);
  EXPECT_TRUE(module[1].text.empty());
  {
    LanguageScope german(Language::German);
    EXPECT_EQ(WalkStateTable(module, kModuleAlarmCount, 2), "Kommunikation unterbrochen, ");
  }
  LanguageScope english(Language::English);
  EXPECT_EQ(module[1].text, "Kommunikation unterbrochen");
  EXPECT_EQ(WalkStateTable(module, kModuleAlarmCount, 2 | 4), "Kommunikation unterbrochen, Voltage high alarm, ");
  // Fresh copies load in the language now in force.
  StateText fresh[kModuleAlarmCount];
  MakeModuleAlarmTable(fresh);
  EXPECT_EQ(WalkStateTable(fresh, kModuleAlarmCount, 2), "Communication lost, ");
}

// Captions of a log set in German: "Module" once, whatever the plural.
TEST(StringTable, LogSetCaptionsInGerman) {
  TempDir dir;
  devgen::DeviceSpec spec;
  spec.strings = 1;
  spec.modules = 32;
  spec.days = 1;
  spec.interval = 43200;
  spec.ringFile = false;
  const devgen::Device dev = devgen::WriteDevice(dir.path(), spec);
  AppSettings settings;
  ModuleTypeCatalogue catalogue;
  DOLVContext* context = nullptr;
  CAppLogServices services(settings, catalogue, context);
  CDolvData set(services);
  ASSERT_TRUE(set.Open(dev.format2Files.front()));
  SetLanguage(Language::German);
  EXPECT_EQ(set.GetDescription(-1, -1), "DOLV 2 - Typ C20 - Alle Stränge - 32 Module");
  EXPECT_EQ(set.GetDescription(0, 1), "DOLV 2 - Typ C20 - Konfiguration 2 - Strang 1 - 32 Module");
  EXPECT_EQ(set.GetCountDescription(1), "DOLV 2 - Typ C20 - 1 Strang - 1 Modul von 32");
  SetLanguage(Language::English);
  EXPECT_EQ(set.GetDescription(-1, -1), "DOLV 2 - Type C20 - All Strings - 32 Modules");
}
