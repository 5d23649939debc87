// The report renderer program on document and image fixtures of both forms (the PDF read back with poppler's
// tools), and the run around it: finding the program, its arguments, and what a failing, silent or hung
// renderer leaves behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>

#include <json/json.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/run_process.h"
#include "support/dirwalk.h"
#include "views/reportrun.h"
#include "views/tests/chartview_test_util.h"
#include "views/tests/pdf_words.h"

using namespace dolv;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Output of a shell command line (paths quoted by the caller); status is its exit status.
std::string Capture(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

int PdfPages(const std::string& pdf) {
  const std::string info = Capture("pdfinfo '" + pdf + "' 2>&1");
  const size_t at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

std::string PdfText(const std::string& pdf) { return Capture("pdftotext -enc UTF-8 '" + pdf + "' - 2>&1"); }

// Pictures placed in the PDF, as pdfimages lists them (two header lines, then one line each).
int PdfImages(const std::string& pdf) {
  std::istringstream lines(Capture("pdfimages -list '" + pdf + "' 2>&1"));
  std::string line;
  int n = -2;
  while (std::getline(lines, line))
    if (!line.empty()) ++n;
  return n;
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A shell script as a renderer.
void WriteScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

// The renderer on a fixture document: its images are drawn here, and "@FOLDER@" in the fixture becomes the folder.
// The fixtures, data/report_normal.json and data/report_discharge.json, are documents of the form the viewer
// writes (members in byte order, module numbers from 0, string numbers from 1), with texts and figures chosen
// for the checks below. To bring them up to a changed document: let the viewer write one (a report run whose
// renderer fails keeps its run folder "repNNNNN" with "report.json" in the data folder; a renderer
// "<data folder>/report/dolvreport" that is a script doing "exit 1" does that), compare its members with the
// fixtures and carry the changes over by hand, keeping the chosen values and the @...@ marks.
struct RendererFixture : ::testing::Test {
  bool app = (ViewsTestApp(), true);
  ViewsTempDir dir;

  // language and tempUnit fill "@LANGUAGE@" and "@TEMPUNIT@" of the fixture.
  std::string Folder(const char* fixture, int images, const std::string& language = "en",
                     const std::string& tempUnit = "°C") {
    const std::string folder = dir.file(std::string(fixture) + "-" + language);
    fs::create_directories(folder);
    std::string doc = ReadAll(std::string(VIEWS_TEST_SCRIPTS) + "/data/" + fixture + ".json");
    const auto fill = [&doc](const std::string& mark, const std::string& text) {
      for (size_t at; (at = doc.find(mark)) != std::string::npos;) doc.replace(at, mark.size(), text);
    };
    fill("@FOLDER@", folder);
    fill("@LANGUAGE@", language);
    fill("@TEMPUNIT@", tempUnit);
    WriteFile(folder + "/report.json", doc);
    // Each image a different picture, as the chart view saves them: 1200 x 800, 24 bits.
    size_t from = 0;
    for (int i = 0; i < images; ++i) {
      from = doc.find(folder + "/", from);
      const size_t end = doc.find('"', from);
      QImage image(1200, 800, QImage::Format_RGB888);
      image.fill(QColor::fromHsv(i * 40, 200, 230));
      QPainter(&image).drawLine(0, 800 - i * 50, 1200, i * 90);
      EXPECT_TRUE(image.save(QString::fromStdString(doc.substr(from, end - from)), "PNG"));
      from = end;
    }
    return folder;
  }
  int Render(const std::vector<std::string>& args) {
    return RunProcess(DOLV_REPORT_RENDERER, args, "", true, 60000, false);
  }
};

}  // namespace

TEST_F(RendererFixture, BothFormsBecomeAPdfWithTheirTextsAndPictures) {
  struct Case {
    const char* fixture;
    const char* language;  // as the viewer names its interface's language
    const char* tempUnit;
    const char* script;
    int images;
    int minPages;
    std::vector<std::string> texts;
    const char* otherForm;  // the other form's title, never shown
  };
  const Case cases[] = {
      {"report_normal", "en", "°C", "./js/report.js", 3, 3,
       {"Battery report", "Testanlage Nord", "Größe AG", "Jörg Müller", "Keller 2", "OPzV 600", "4.2.1",
        "01.03.2024 07:56:56", "1 d 02:03:04 (26.05 h)", "2.150", "2.231", "0.934", "Charging", "System failure",
        "Voltage low alarm: 3s1, 7s2", "Temperature high warning: 1s1", "Module voltages", "Module resistances",
        "Voltage (V)", "Temperature (°C)", "Resistance (mOhm)", "Temperature (°C) per module", "Page 3"},
       "Discharge report"},
      {"report_discharge", "en", "°C", "./js/dischreport.js", 7, 4,
       {"Discharge report", "Testanlage Süd", "1.800 V / 2.400 V", "1.900 V / 2.300 V", "Alarm", "Warning",
        "1.750", "1.875", "41.500", "39.250", "4.050", "Module voltages, string 2", "Module voltages (V)",
        "Module voltages at the end of the discharge, all strings", "Module temperatures"},
       "Battery report"},
      // A German interface: the renderer's own texts in German, the figures' units as the document names them.
      {"report_normal", "de", "°F", "./js/report.js", 3, 3,
       {"Batteriebericht", "Batterieanlage", "Hersteller", "Zeitraum", "1 d 02:03:04 (26.05 Std.)",
        "Zusammenfassung", "Spannung (V)", "Temperatur (°F)", "Widerstand (mOhm)", "Temperatur (°F) je Modul",
        "Mittelwert", "Strang", "Modul", "Diagramme", "Modulspannungen", "Modulwiderstände", "Alarme und Warnungen",
        "Seite 3"},
       "Battery report"},
      {"report_discharge", "de", "°F", "./js/dischreport.js", 7, 4,
       {"Entladebericht", "Modulgrenzwerte", "Alarm unter / über", "Module mit Warnung", "Warnung",
        "Modulspannungen, Strang 2", "Modulspannungen am Ende der Entladung, alle Stränge", "Modultemperaturen",
        "Strangströme, DC (A)", "Strangspannungen je Messung (V)"},
       "Discharge report"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.language);
    const std::string folder = Folder(c.fixture, c.images, c.language, c.tempUnit);
    ASSERT_EQ(Render({c.script, folder}), 0);
    const std::string pdf = folder + "/report.pdf";
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_GE(PdfPages(pdf), c.minPages);
    EXPECT_EQ(PdfImages(pdf), c.images);
    const std::string text = PdfText(pdf);
    for (const std::string& t : c.texts) EXPECT_NE(text.find(t), std::string::npos) << t << "\n" << text;
    // Numbers are written the C way under every desktop language.
    EXPECT_EQ(text.find("2,150"), std::string::npos);
    // The form follows the script, whatever folder it names; no text stays in the other language.
    EXPECT_EQ(text.find(c.otherForm), std::string::npos);
    // Only the PDF is added to the folder: the temporary name it was written under is gone.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(folder)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, size_t(c.images) + 2);
  }
}

// The document counts modules from 0; the report shows the first module of a string as module 1.
TEST_F(RendererFixture, ModulesAreNumberedFromOne) {
  struct Case {
    const char* fixture;
    const char* script;
    int images;
    std::vector<std::string> rows;     // table rows, as patterns of pdftotext's layout lines
    std::vector<std::string> notRows;  // the same rows with the document's own module numbers
  };
  const Case cases[] = {
      {"report_normal", "./js/report.js", 3,
       {R"(^\s*1\s+1\s+2\.150\s+2\.220\s+2\.280\s)", R"(^\s*1\s+2\s+2\.190\s+2\.242\s+2\.287\s)",
        R"(^\s*1\s+1\s+0\.810\s+0\.900\s+1\.000\s)"},
       {R"(^\s*1\s+0\s+2\.150\s)", R"(^\s*1\s+0\s+0\.810\s)"}},
      {"report_discharge", "./js/dischreport.js", 7,
       {R"(^\s*1\s+1\s+2\.100\s+2\.000\s+2\.000\s)", R"(^\s*1\s+2\s+2\.050\s+1\.750\s+1\.750\s)",
        R"(^\s*2\s+2\s+2\.100\s+2\.040\s+2\.040\s)"},
       {R"(^\s*1\s+0\s+2\.100\s)", R"(^\s*2\s+1\s+2\.100\s+2\.040\s)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string folder = Folder(c.fixture, c.images);
    ASSERT_EQ(Render({c.script, folder}), 0);
    const std::string text = Capture("pdftotext -layout -enc UTF-8 '" + folder + "/report.pdf' - 2>&1");
    const auto found = [&text](const std::string& pattern) {
      const std::regex re(pattern);
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, re)) return true;
      return false;
    };
    for (const std::string& p : c.rows) EXPECT_TRUE(found(p)) << p << "\n" << text;
    for (const std::string& p : c.notRows) EXPECT_FALSE(found(p)) << p;
  }
}

TEST_F(RendererFixture, AMissingPictureIsLeftOutAndABadDocumentFailsWithoutAPdf) {
  // A picture that is not there costs its page, not the report.
  std::string folder = Folder("report_normal", 3);
  fs::remove(folder + "/temp.png");
  ASSERT_EQ(Render({"./js/report.js", folder}), 0);
  EXPECT_EQ(PdfImages(folder + "/report.pdf"), 2);

  struct Case {
    const char* what;
    const char* document;  // null: no report.json
    std::vector<std::string> args;
  };
  folder = dir.file("bad");
  const Case cases[] = {
      {"no document", nullptr, {"./js/report.js", folder}},
      {"not JSON", "{\"report\": ", {"./js/report.js", folder}},
      {"no report object", "{\"report\": [1, 2]}", {"./js/dischreport.js", folder}},
      {"no folder argument", "{\"report\": {}}", {"./js/report.js"}},
      {"a folder that does not exist", "{\"report\": {}}", {"./js/report.js", folder + "/missing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (c.document) WriteFile(folder + "/report.json", c.document);
    EXPECT_NE(Render(c.args), 0);
    EXPECT_FALSE(fs::exists(folder + "/report.pdf"));
  }
}

// What the user typed (the device's name, the report header of "dolvdev.ini", the battery data of "dolv.ini")
// and long alarm lists may be long. Page 1 shows each text whole, wrapped within its column; the foot line
// shortens only the name; no word leaves the printed area (the page less its 15 mm margins) or lies over another.
TEST_F(RendererFixture, LongTextsWrapInsideThePageAndNothingOverprints) {
  const std::string name =
      "A&B Schaltraum 3 Untergeschoss, Notstromversorgung Rechenzentrum Nord – Batterieanlage USV-Block 12, "
      "Hauptverteilung Ost";
  ASSERT_EQ(QString::fromStdString(name).size(), 120);
  // One word wider than its column: it has to break inside the word.
  const std::string room = "Batterieüberwachungsanlagenschaltraumuntergeschossnotstromversorgungsverteilungsraum";
  const std::string customer = "Stadtwerke Musterstadt Energieversorgung und Verkehrsbetriebe GmbH & Co. KG, "
                               "Geschäftsbereich Netze";
  const std::string tech = "Maximilian-Alexander Schmidt-Hohenstein, Elektrotechnikermeister (Bereitschaftsdienst)";
  const std::string manu = "Batteriewerke Großenhain Industriebatterien und Stromversorgungen";  // 63 bytes
  const std::string typ = "OPzV 600 Ah Verschlossene Blei-Säure-Batterie, Gel-Elektrolyt 2V";
  std::string alarms = "Warnung Innenwiderstand niedrig: ";
  for (int m = 1; m <= 120; ++m) alarms += std::to_string(m) + "s" + std::to_string(m % 2 + 1) + ", ";
  alarms.resize(alarms.size() - 2);

  struct Case {
    const char* fixture;
    const char* script;
    int images;
    const char* language;
    const char* page;  // the page number's word
  };
  const Case cases[] = {
      {"report_normal", "./js/report.js", 3, "en", "Page"},
      {"report_normal", "./js/report.js", 3, "de", "Seite"},
      {"report_discharge", "./js/dischreport.js", 7, "en", "Page"},
      {"report_discharge", "./js/dischreport.js", 7, "de", "Seite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.language);
    const std::string folder = Folder(c.fixture, c.images, c.language);
    {
      Json::Value doc;
      std::ifstream in(folder + "/report.json");
      ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &doc, nullptr));
      Json::Value& r = doc["report"];
      r["dolv"]["name"] = name;
      r["dolv"]["manu"] = manu;
      r["dolv"]["typ"] = typ;
      r["customer"]["name"] = customer;
      r["customer"]["room"] = room;
      r["customer"]["tech"] = tech;
      if (r.isMember("states")) {
        r["states"][0]["val"] = alarms;
        r["batterysummary"]["states"][0]["name"] =
            "Kommunikation unterbrochen, Modul-Sammelalarm und System-Sammelalarm";
      }
      WriteFile(folder + "/report.json", Json::writeString(Json::StreamWriterBuilder(), doc));
    }
    ASSERT_EQ(Render({c.script, folder}), 0);
    const std::string pdf = folder + "/report.pdf";

    // Each text whole on page 1 (the alarm list in its table further on), however its lines were broken.
    const std::string first = WithoutBlanks(Capture("pdftotext -f 1 -l 1 -enc UTF-8 '" + pdf + "' -"));
    for (const std::string& t : {name, room, customer, tech, manu, typ})
      EXPECT_NE(first.find(WithoutBlanks(t)), std::string::npos) << t << "\n" << first;
    if (std::string(c.fixture) == "report_normal") {
      EXPECT_NE(WithoutBlanks(PdfText(pdf)).find(WithoutBlanks(alarms)), std::string::npos);
    }

    const std::vector<PdfPage> pages = PdfWordBoxes(pdf);
    ASSERT_GE(pages.size(), 3u);
    const double margin = 15.0 * 72.0 / 25.4, slack = 1.0;
    for (size_t p = 0; p < pages.size(); ++p) {
      SCOPED_TRACE("page " + std::to_string(p + 1));
      const PdfPage& page = pages[p];
      std::string foot;  // the foot line's words, left to right
      for (size_t i = 0; i < page.words.size(); ++i) {
        const PdfWord& a = page.words[i];
        EXPECT_TRUE(a.x0 >= margin - slack && a.y0 >= margin - slack && a.x1 <= page.width - margin + slack &&
                    a.y1 <= page.height - margin + slack)
            << a.text << " at " << a.x0 << "," << a.y0 << " .. " << a.x1 << "," << a.y1;
        for (size_t j = i + 1; j < page.words.size(); ++j) {
          const PdfWord& b = page.words[j];
          const double w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
          const double h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
          EXPECT_FALSE(w > slack && h > slack) << a.text << " over " << b.text;
        }
        if (a.y0 > page.height - margin - 8.0 * 72.0 / 25.4) foot += a.text + " ";
      }
      // The time and the page number whole; the name as much as fits, with an ellipsis.
      EXPECT_EQ(foot.rfind("A&B Schaltraum 3 ", 0), 0u) << foot;
      EXPECT_NE(foot.find("… 05.03.2024 08:30:00 " + std::string(c.page) + " " + std::to_string(p + 1) + " "),
                std::string::npos)
          << foot;
    }

    // As drawn: the margins are blank on every page.
    const std::string prefix = folder + "/drawn";
    ASSERT_EQ(std::system(("pdftoppm -r 36 -png '" + pdf + "' '" + prefix + "'").c_str()), 0);
    const QStringList drawn = QDir(QString::fromStdString(folder)).entryList({"drawn-*.png"}, QDir::Files, QDir::Name);
    ASSERT_EQ(size_t(drawn.size()), pages.size());
    const int band = int(12.0 / 25.4 * 36);  // of the 15 mm, so that a line's antialiasing does not count
    for (const QString& f : drawn) {
      const QImage image(QString::fromStdString(folder) + "/" + f);
      ASSERT_FALSE(image.isNull());
      int marked = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
          if (x >= band && x < image.width() - band && y >= band && y < image.height() - band) continue;
          const QColor px = image.pixelColor(x, y);
          marked += std::min({px.red(), px.green(), px.blue()}) < 230;
        }
      EXPECT_EQ(marked, 0) << f.toStdString();
    }
  }
}

namespace {

// A run folder holding a document, a report folder holding last time's PDF, and a renderer script.
struct RunFixture : ::testing::Test {
  bool app = (ViewsTestApp(), true);
  ViewsTempDir dir;
  std::string data, run, reportFolder, program;
  const std::string oldPdf = "%PDF-1.4\nlast time's report\n%%EOF\n";
  const std::string newPdf = "%PDF-1.4\nthis run's report\n%%EOF\n";

  void SetUp() override {
    data = dir.file("data");
    run = data + "/rep00001";
    reportFolder = dir.file("plant/Report");
    program = dir.file("bin/renderer");
    for (const std::string& f : {run, reportFolder, dir.file("bin")}) fs::create_directories(f);
    WriteFile(run + "/report.json", "{\"report\": {}}");
    WriteFile(reportFolder + "/report.pdf", oldPdf);
    WriteFile(dir.file("new.pdf"), newPdf);
    // As the viewer owns its data folder: run folders below it may be removed.
    ASSERT_TRUE(qwin::DirAddOwnedRoot(data));
  }
  void TearDown() override { qwin::DirRemoveOwnedRoot(data); }
  RenderRequest Request(bool discharge = false) {
    RenderRequest r;
    r.program = program;
    r.folder = run;
    r.discharge = discharge;
    r.reportFolder = reportFolder;
    r.timeoutMs = 30000;
    return r;
  }
};

}  // namespace

TEST_F(RunFixture, AFreshPdfReplacesTheOldOneAndTheRunFolderGoes) {
  // The renderer gets the script of the form and the folder, in its own folder.
  WriteScript(program, "printf '%s\\n' \"$@\" > '" + dir.file("args") + "'\npwd > '" + dir.file("cwd") +
                           "'\ncp '" + dir.file("new.pdf") + "' \"$2/report.pdf\"");
  for (bool discharge : {false, true}) {
    SCOPED_TRACE(discharge);
    fs::create_directories(run);
    WriteFile(run + "/report.json", "{\"report\": {}}");
    EXPECT_EQ(RenderReportPdf(Request(discharge)), RenderOutcome::Done);
    EXPECT_EQ(ReadAll(dir.file("args")), (discharge ? "./js/dischreport.js\n" : "./js/report.js\n") + run + "\n");
    EXPECT_EQ(ReadAll(dir.file("cwd")), dir.file("bin") + "\n");
    EXPECT_EQ(ReadAll(reportFolder + "/report.pdf"), newPdf);
    EXPECT_FALSE(fs::exists(run));
    EXPECT_TRUE(fs::exists(data));
  }
}

TEST_F(RunFixture, ARendererThatFailsOrMakesNoWholePdfLeavesEverythingAsItWas) {
  const std::string copy = "cp '" + dir.file("new.pdf") + "' \"$2/report.pdf\"\n";
  struct Case {
    const char* what;
    std::string script;  // empty: no program
    int timeoutMs;
    RenderOutcome outcome;
  };
  const Case cases[] = {
      {"no program", "", 30000, RenderOutcome::NoProgram},
      {"a failure code, with a PDF", copy + "exit 1", 30000, RenderOutcome::Failed},
      {"success without a PDF", "exit 0", 30000, RenderOutcome::NoPdf},
      {"success with half a PDF", "head -c 20 '" + dir.file("new.pdf") + "' > \"$2/report.pdf\"", 30000,
       RenderOutcome::NoPdf},
      {"killed by a signal", copy + "kill -9 $$", 30000, RenderOutcome::Killed},
      // A hung renderer is killed after the bound instead of holding the viewer for good.
      {"hung", "exec sleep 60", 300, RenderOutcome::Killed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(program);
    if (!c.script.empty()) WriteScript(program, c.script);
    RenderRequest r = Request();
    r.timeoutMs = c.timeoutMs;
    const RenderOutcome outcome = RenderReportPdf(r);
    EXPECT_EQ(outcome, c.outcome) << RenderOutcomeText(outcome);
    EXPECT_EQ(ReadAll(reportFolder + "/report.pdf"), oldPdf);
    EXPECT_TRUE(fs::exists(run + "/report.json"));
  }

  // A PDF that cannot be put into the report folder: the run folder stays too.
  WriteScript(program, copy);
  fs::remove_all(reportFolder);
  WriteFile(dir.file("plant/Report"), "a file where the folder should be");
  EXPECT_EQ(RenderReportPdf(Request()), RenderOutcome::NotCopied);
  EXPECT_TRUE(fs::exists(run + "/report.pdf"));
}

TEST_F(RunFixture, TheRendererInTheDataFolderComesBeforeTheOneBesideTheProgram) {
  // views_tests has no renderer beside itself.
  EXPECT_EQ(FindReportRenderer(data), "");
  fs::create_directories(data + "/report");
  const std::string own = data + "/report/dolvreport";
  WriteFile(own, "not a program");
  EXPECT_EQ(FindReportRenderer(data), "");  // not executable
  ::chmod(own.c_str(), 0755);
  EXPECT_EQ(FindReportRenderer(data), own);
}
