// Tests of the module-type catalogue: loading sections of "dolvmod.cfg", conversions, type names.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/app_messages.h"
#include "app/module_catalogue.h"
#include "app/string_table.h"
#include "app/tests/app_test_util.h"

using namespace dolv;

namespace {

// Two catalogues, a comment, a blank line, a short line (missing fields read 0) and the unread index section.
const char* kCatalogue =
    "; module types\n"
    "[Config_Sections]\n"
    "Std | Standard modules\n"
    "[Std]\n"
    " 5 | BLK12-100 | 12 | 50 | 200 | 1.5 | 9.75 | 0 | 3 | 2 | 0.5 | 20\n"
    "\n"
    "# a comment line\n"
    "6|FixedScale|2|100|3000|0.1|0.9|66|0|0|1|0\n"
    "7|Short|6\n"
    "8|ThisNameIsLongerThanThirtyOneCharactersForSure|4|1|1|0|0|0|0|0|1|0\n"
    "[Other]\n"
    "1|O1|2|1|1|0|0|10|0|0|1|0\n";

// Each test that loads a catalogue makes this as its first local: the file goes into a fresh
// temporary folder, and messages collect in shown. English is set here because the expected
// message and name texts are English and the language is a setting shared by the tests.
struct CatalogueFixture {
  TempDir tmp;
  std::vector<std::string> shown;
  CatalogueFixture() {
    WriteText(tmp.file("dolvmod.cfg"), kCatalogue);
    SetMessageSink([this](MessageIcon, const std::string& text) { shown.push_back(text); });
    SetLanguage(Language::English);
  }
  // The sink holds a pointer to this object, so it has to go before shown does. The destructor
  // body runs before the members are destroyed, which gives that order.
  ~CatalogueFixture() { SetMessageSink(nullptr); }
};

}  // namespace

TEST(ModuleCatalogue, LinesParseWithTrimmedCutFields) {
  const ModuleTypeRecord r = ParseModuleTypeLine(" 5 | BLK12-100 | 12 | 50 | 200 | 1.5 | 9.75 | 0 | 3 | 2 | 0.5 | 20");
  EXPECT_EQ(r.id, 5);
  EXPECT_EQ(r.name, "BLK12-100");
  EXPECT_EQ(r.voltage, 12);
  EXPECT_EQ(r.capacityMin, 50);
  EXPECT_EQ(r.capacityMax, 200);
  EXPECT_DOUBLE_EQ(r.impedanceMin, 1.5);
  EXPECT_DOUBLE_EQ(r.impedanceMax, 9.75);
  EXPECT_EQ(r.impedanceScaleFixed, 0);
  EXPECT_EQ(r.impedanceScaleDivisor, 3);
  EXPECT_EQ(r.impedanceScaleMultiplier, 2);
  EXPECT_DOUBLE_EQ(r.temperatureFactor, 0.5);
  EXPECT_DOUBLE_EQ(r.temperatureOffset, 20);
  const ModuleTypeRecord s = ParseModuleTypeLine("7|Short|6");
  EXPECT_EQ(s.voltage, 6);
  EXPECT_EQ(s.capacityMax, 0);
  EXPECT_EQ(s.temperatureFactor, 0);
  // A name of 200 characters is cut to 31; a field that is too long is no error.
  EXPECT_EQ(ParseModuleTypeLine("1|" + std::string(200, 'n')).name.size(), 31u);
}

TEST(ModuleCatalogue, LoadsTheSectionNamedBySettings) {
  CatalogueFixture f;
  WriteText(f.tmp.file("modcfg.ini"), "[settings]\nmoduleconfig=Std\n");
  ModuleTypeCatalogue cat;
  // With false the section name comes from the key inside [settings]; with true, as in the next
  // test, from a key ahead of the first section.
  ASSERT_TRUE(cat.Load(false, f.tmp.file("modcfg.ini"), f.tmp.path()));
  // Ids 5 to 8. The blank line and the comment line between them make no records, and reading
  // stops at [Other].
  ASSERT_EQ(cat.Records().size(), 4u);
  EXPECT_EQ(cat.Records()[0].name, "BLK12-100");
  EXPECT_EQ(cat.Records()[1].id, 6);
  EXPECT_EQ(cat.Records()[3].name, "ThisNameIsLongerThanThirtyOneCh");
  EXPECT_TRUE(cat.IsKnownModuleType(7));
  // Id 1 stands in [Other], so finding it would mean that a neighbouring section leaked in.
  EXPECT_FALSE(cat.IsKnownModuleType(1));
  EXPECT_TRUE(f.shown.empty());
}

TEST(ModuleCatalogue, DeviceIniKeyBeforeTheFirstSection) {
  CatalogueFixture f;
  ModuleTypeCatalogue cat;
  WriteText(f.tmp.file("with.ini"), "moduleconfig=Other\n[User]\nModules=24\n");
  ASSERT_TRUE(cat.Load(true, f.tmp.file("with.ini"), f.tmp.path()));
  ASSERT_EQ(cat.Records().size(), 1u);
  EXPECT_EQ(cat.Records()[0].name, "O1");

  // Without the key (also one inside a section does not count) the load fails and the list stays.
  WriteText(f.tmp.file("without.ini"), "[User]\nmoduleconfig=Std\n");
  EXPECT_FALSE(cat.Load(true, f.tmp.file("without.ini"), f.tmp.path()));
  EXPECT_FALSE(cat.Load(true, f.tmp.file("missing.ini"), f.tmp.path()));
  EXPECT_EQ(cat.Records().size(), 1u);
  // A missing key or file fails silently. A key that is present but empty is reported, as the next
  // test shows.
  EXPECT_TRUE(f.shown.empty());
}

TEST(ModuleCatalogue, EmptyValueAndEmptySectionAreReported) {
  CatalogueFixture f;
  ModuleTypeCatalogue cat;
  WriteText(f.tmp.file("empty.ini"), "[settings]\nmoduleconfig=\n");
  EXPECT_FALSE(cat.Load(false, f.tmp.file("empty.ini"), f.tmp.path()));
  ASSERT_EQ(f.shown.size(), 1u);
  EXPECT_EQ(f.shown[0], "Can not read [settings] from " + f.tmp.file("empty.ini"));

  f.shown.clear();
  WriteText(f.tmp.file("none.ini"), "[settings]\nmoduleconfig=Nowhere\n");
  // A section name that the catalogue lacks still counts as a successful load: the list becomes
  // empty and the message names the catalogue, not the settings file.
  ASSERT_TRUE(cat.Load(false, f.tmp.file("none.ini"), f.tmp.path()));
  EXPECT_TRUE(cat.Records().empty());
  ASSERT_EQ(f.shown.size(), 1u);
  EXPECT_EQ(f.shown[0], "Can not read [Nowhere] from " + f.tmp.file("dolvmod.cfg"));
}

TEST(ModuleCatalogue, Conversions) {
  CatalogueFixture f;
  ModuleTypeCatalogue cat;
  ASSERT_EQ(cat.LoadSection(f.tmp.file("dolvmod.cfg"), "Std"), 4);
  // Voltage: raw x 12 / 120.
  EXPECT_DOUBLE_EQ(cat.ModuleRawToScaled(5, 120), 12.0);
  // The ends of a raw byte: 0 gives 0, and 255 x 12 / 120 gives 25.5. An unknown id such as 99
  // gives 0.
  EXPECT_DOUBLE_EQ(cat.ModuleRawToScaled(5, 0), 0.0);
  EXPECT_DOUBLE_EQ(cat.ModuleRawToScaled(5, 255), 25.5);
  EXPECT_DOUBLE_EQ(cat.ModuleRawToScaled(99, 120), 0.0);
  // Percent: computed scale 100 x 2 / 3 = 66 (integer), raw 33 gives 50 %.
  EXPECT_DOUBLE_EQ(cat.ModuleRawToPercent(5, 100, 33), 50.0);
  // Fixed scale 66 whatever the capacity.
  EXPECT_DOUBLE_EQ(cat.ModuleRawToPercent(6, 1, 66), 100.0);
  // No usable scale (divisor 0, or a capacity that truncates the scale to 0): 0 instead of a trap or infinity.
  EXPECT_DOUBLE_EQ(cat.ModuleRawToPercent(7, 100, 50), 0.0);
  // 1 x 2 / 3 is 0 in integer arithmetic, so there is nothing to divide by.
  EXPECT_DOUBLE_EQ(cat.ModuleRawToPercent(5, 1, 50), 0.0);
  EXPECT_DOUBLE_EQ(cat.ModuleRawToPercent(99, 100, 50), 0.0);
  // Linear value: raw x 0.5 - 20, and its inverse.
  EXPECT_DOUBLE_EQ(cat.ModuleRawToValue(5, 100), 30.0);
  // (30 + 20) / 0.5 = 100. With factor 0 there is no inverse, and the result is 0.
  EXPECT_EQ(cat.ModuleValueToRaw(5, 30.0), 100);
  EXPECT_EQ(cat.ModuleValueToRaw(7, 30.0), 0);  // factor 0
  EXPECT_DOUBLE_EQ(cat.ModuleRawToValue(99, 100), 0.0);
  // A percentage as the sample's bypass byte: 255 / 66 is 386 %, kept below the "missing" marker 255.
  EXPECT_EQ(PercentToBypassByte(cat.ModuleRawToPercent(6, 0, 255)), 254);
  // The fraction is dropped, not rounded: 50.9 gives 50. Negative values and NaN end at 0.
  EXPECT_EQ(PercentToBypassByte(50.9), 50);
  EXPECT_EQ(PercentToBypassByte(-3), 0);
  EXPECT_EQ(PercentToBypassByte(std::nan("")), 0);
}

TEST(ModuleCatalogue, TypeNames) {
  CatalogueFixture f;
  ModuleTypeCatalogue cat;
  ASSERT_EQ(cat.LoadSection(f.tmp.file("dolvmod.cfg"), "Std"), 4);
  // Codes 10 and 2 have names although [Std] holds no such ids, so these names do not come from
  // the loaded records.
  EXPECT_EQ(cat.GetModuleTypeName(10), "C30");
  EXPECT_EQ(cat.GetModuleTypeName(2), "CSYM");
  // A catalogue type's code is its id plus 50: 55 finds id 5. 49 lies just below that range, and
  // 60 would be id 10, which the section lacks.
  EXPECT_EQ(cat.GetModuleTypeName(55), "BLK12-100");
  EXPECT_EQ(cat.GetModuleTypeName(49), "Unknown");
  EXPECT_EQ(cat.GetModuleTypeName(60), "Unknown");
  SetLanguage(Language::German);
  EXPECT_EQ(cat.GetModuleTypeName(60), "Unbekannt");
  SetLanguage(Language::English);
  // Once the records are gone, the code that was found above is unknown again.
  cat.Clear();
  EXPECT_EQ(cat.GetModuleTypeName(55), "Unknown");
}
