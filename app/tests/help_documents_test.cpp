// The manual and the acknowledgements: the built PDFs reach the data folder in the program's language, and Help
// (F1) and the about box's Acknowledgements open readable documents there.
#include <QAction>
#include <QDesktopServices>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "app/about_dialog.h"
#include "app/help_documents.h"
#include "app/tests/qt_test_env.h"
#include "res/resource_ids.h"

namespace {

using namespace dolv;

// A desktop of the test's own: the folders where desktop entries and associations are looked up, without any;
// its MIME data know PDF files by their name.
class OwnDesktop {
 public:
  OwnDesktop()
      : m_dataHome("XDG_DATA_HOME", m_dir.file("data").c_str()),
        m_dataDirs("XDG_DATA_DIRS", m_dir.file("system").c_str()),
        m_configHome("XDG_CONFIG_HOME", m_dir.file("config").c_str()),
        m_configDirs("XDG_CONFIG_DIRS", m_dir.file("etc").c_str()) {
    Put("system/mime/packages/pdf.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"application/pdf\"><comment>PDF document</comment><glob pattern=\"*.pdf\"/></mime-type>\n"
        "</mime-info>\n");
  }
  // Writes a file below the desktop's folder ("data/applications/x.desktop").
  void Put(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(m_dir.file(name)).parent_path());
    WriteText(m_dir.file(name), text);
  }

 private:
  TempDir m_dir;
  EnvGuard m_dataHome, m_dataDirs, m_configHome, m_configDirs;
};

// Stands in for the desktop's PDF viewer and records the files it is asked to open: a desktop entry that
// names PDF files, and the opener itself. The desktop calls a slot taking the URL; a text browser's setSource
// is one, and its signal tells which file came.
class FileOpener {
 public:
  explicit FileOpener(bool withEntry = true) {
    if (withEntry)
      m_desktop.Put("system/applications/viewer.desktop",
                    "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %f\nMimeType=application/pdf;\n");
    QObject::connect(&m_browser, &QTextBrowser::sourceChanged, [this](const QUrl& url) {
      opened.push_back(url.toLocalFile().toStdString());
    });
    QDesktopServices::setUrlHandler("file", &m_browser, "setSource");
  }
  ~FileOpener() { QDesktopServices::unsetUrlHandler("file"); }
  std::vector<std::string> opened;

 private:
  OwnDesktop m_desktop;
  QTextBrowser m_browser;
};

std::string PdfText(const std::string& pdf) { return RunCapture("pdftotext -enc UTF-8 '" + pdf + "' - 2>&1"); }

std::string PdfTitle(const std::string& pdf) {
  const std::string info = RunCapture("pdfinfo '" + pdf + "' 2>&1");
  const size_t at = info.find("Title:");
  if (at == std::string::npos) return {};
  const size_t start = info.find_first_not_of(' ', at + 6);
  return info.substr(start, info.find('\n', start) - start);
}

struct DocumentCase {
  const char* language;
  std::string manualTitle;
  std::vector<std::string> manualHeadings;
  std::string ackTitle;
  std::vector<std::string> ackHeadings;
};

void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.language; }

class HelpDocuments : public ViewerFixture, public ::testing::WithParamInterface<DocumentCase> {};

TEST_P(HelpDocuments, HelpF1AndAcknowledgementsOpenReadablePdfs) {
  // The viewer looks beside its own file; the test binary is built beside it.
  ASSERT_EQ(ShippedDocumentFolder(), std::string(DOLV_DOC_DIR));
  const DocumentCase& c = GetParam();
  AppSettings settings;
  settings.Language = c.language;
  settings.Save(dir_.path());
  ASSERT_TRUE(Start());

  FileOpener opener;
  QAction* help = frame().Action(ID_HELP);
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->shortcut(), QKeySequence(Qt::Key_F1));
  help->trigger();
  {
    CAboutDlg about(&frame());
    QTest::mouseClick(about.findChild<QWidget*>(ResName(IDC_ABOUT_ACKNOWLEDGE)), Qt::LeftButton);
  }

  EXPECT_EQ(messages, std::vector<std::string>());
  const std::string manual = dir_.file("dolvview.pdf");
  const std::string ack = dir_.file("acknowledge.pdf");
  ASSERT_EQ(opener.opened, (std::vector<std::string>{manual, ack}));
  EXPECT_EQ(PdfTitle(manual), c.manualTitle);
  EXPECT_EQ(PdfTitle(ack), c.ackTitle);
  const std::string manualText = PdfText(manual);
  const std::string ackText = PdfText(ack);
  for (const std::string& h : c.manualHeadings) EXPECT_NE(manualText.find(h), std::string::npos) << h;
  for (const std::string& h : c.ackHeadings) EXPECT_NE(ackText.find(h), std::string::npos) << h;
}

INSTANTIATE_TEST_SUITE_P(
    Languages, HelpDocuments,
    ::testing::Values(
        DocumentCase{"en",
                     "DOLVViewer user manual",
                     {"Devices and the device list", "Sync/Update DOLV", "Mouse and keyboard", "Reports", "Options",
                      "Command line"},
                     "DOLVViewer acknowledgements",
                     {"Libraries the programs use directly", "Fonts", "SQLite", "libssh2", "SIL Open Font License"}},
        DocumentCase{"de",
                     "DOLVViewer Benutzerhandbuch",
                     {"Geräte und Geräteliste", "DOLV synchronisieren", "Maus und Tastatur", "Berichte", "Optionen",
                      "Befehlszeile"},
                     "DOLVViewer Danksagungen",
                     {"Bibliotheken, die die Programme direkt nutzen", "Schriften", "SQLite", "libssh2",
                      "SIL Open Font License"}}),
    [](const ::testing::TestParamInfo<DocumentCase>& info) { return std::string(info.param.language); });

// Without a program for PDF files, Help (F1) and the acknowledgements say that no viewer was found and where the
// document is, instead of claiming that the manual is missing; nothing is started.
TEST_F(ViewerFixture, HelpWithoutAPdfViewerSaysSoAndWhereTheManualIs) {
  ASSERT_TRUE(Start());
  FileOpener opener(false);
  frame().Action(ID_HELP)->trigger();
  {
    CAboutDlg about(&frame());
    QTest::mouseClick(about.findChild<QWidget*>(ResName(IDC_ABOUT_ACKNOWLEDGE)), Qt::LeftButton);
  }
  const std::string advice = "No viewer for PDF files was found. Install one (for example Evince or Okular), or open "
                             "the document with another program:\n";
  EXPECT_EQ(messages,
            (std::vector<std::string>{advice + dir_.file("dolvview.pdf"), advice + dir_.file("acknowledge.pdf")}));
  EXPECT_TRUE(opener.opened.empty());
  // A manual that is not there is still told as such.
  messages.clear();
  std::filesystem::remove(dir_.file("dolvview.pdf"));
  frame().Action(ID_HELP)->trigger();
  EXPECT_EQ(messages, std::vector<std::string>{"Unable to find help file!"});
}

// The desktop's program for a file type is found where desktops keep it: in a desktop entry's MimeType list, in
// the cache of the entries, or in an association with an existing entry; anything else is none.
TEST(DesktopViewer, FoundInEntriesCachesAndAssociationsToEntriesThatExist) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    bool found;
  } cases[] = {
      {"nothing", {}, false},
      {"an entry of the user",
       {{"data/applications/v.desktop", "[Desktop Entry]\nMimeType=text/plain;application/pdf;\n"}},
       true},
      {"an entry in a subfolder",
       {{"system/applications/kde/v.desktop", "[Desktop Entry]\r\nMimeType=application/pdf\r\n"}},
       true},
      {"an entry for other types",
       {{"system/applications/v.desktop", "[Desktop Entry]\nMimeType=application/pdfx;image/png;\n"}},
       false},
      {"the entries' cache",
       {{"system/applications/mimeinfo.cache", "[MIME Cache]\napplication/pdf=v.desktop;\n"}},
       true},
      {"an association with an entry",
       {{"data/applications/v.desktop", "[Desktop Entry]\nName=V\n"},
        {"config/mimeapps.list", "[Default Applications]\napplication/pdf=v.desktop\n"}},
       true},
      {"an association with a missing entry",
       {{"config/mimeapps.list", "[Added Associations]\napplication/pdf=gone.desktop;\n"}},
       false},
      {"a removed association",
       {{"data/applications/v.desktop", "[Desktop Entry]\n"},
        {"etc/mimeapps.list", "[Removed Associations]\napplication/pdf=v.desktop;\n"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnDesktop desktop;
    for (const auto& [name, text] : c.files) desktop.Put(name, text);
    EXPECT_EQ(HasDesktopViewer("application/pdf"), c.found);
  }
}

// The data folder's copies follow the shipped ones: missing or different copies are replaced, equal ones are left
// as they are, and a document that is not shipped in a language keeps the copy that is there.
TEST(HelpDocumentsInstall, CopiesFollowTheShippedDocumentsOfTheLanguage) {
  TempDir shipped, data;
  std::filesystem::create_directories(shipped.file("en"));
  std::filesystem::create_directories(shipped.file("de"));
  WriteText(shipped.file("en/dolvview.pdf"), "manual en");
  WriteText(shipped.file("en/acknowledge.pdf"), "thanks en");
  WriteText(shipped.file("de/dolvview.pdf"), "Handbuch de");

  EXPECT_EQ(InstallHelpDocuments(shipped.path(), data.path(), Language::English), 2);
  EXPECT_EQ(ReadText(data.file("dolvview.pdf")), "manual en");
  EXPECT_EQ(ReadText(data.file("acknowledge.pdf")), "thanks en");
  EXPECT_EQ(InstallHelpDocuments(shipped.path(), data.path(), Language::English), 0);

  EXPECT_EQ(InstallHelpDocuments(shipped.path(), data.path(), Language::German), 1);
  EXPECT_EQ(ReadText(data.file("dolvview.pdf")), "Handbuch de");
  EXPECT_EQ(ReadText(data.file("acknowledge.pdf")), "thanks en");

  // A damaged or older copy is replaced whole, also one of the same size.
  for (const char* older : {"Hand", "Handbuch DE"}) {
    WriteText(data.file("dolvview.pdf"), older);
    EXPECT_EQ(InstallHelpDocuments(shipped.path(), data.path(), Language::German), 1) << older;
    EXPECT_EQ(ReadText(data.file("dolvview.pdf")), "Handbuch de");
  }

  // Nothing shipped: nothing touched.
  EXPECT_EQ(InstallHelpDocuments(data.file("none"), data.path(), Language::English), 0);
  EXPECT_EQ(ReadText(data.file("dolvview.pdf")), "Handbuch de");
}

// Start-up never waits on what lies in the data folder under a document's name: a named pipe there (nobody
// writes into it) is replaced like any copy that is not the document.
TEST(HelpDocumentsInstall, APipeInTheDataFolderNeitherBlocksTheStartNorStays) {
  TempDir shipped, data;
  std::filesystem::create_directories(shipped.file("en"));
  WriteText(shipped.file("en/dolvview.pdf"), "manual en");
  WriteText(shipped.file("en/acknowledge.pdf"), "thanks en");
  const std::string pipe = data.file("dolvview.pdf");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto install = std::async(std::launch::async, [&] {
    return InstallHelpDocuments(shipped.path(), data.path(), Language::English);
  });
  // A cap: a copy that waits on the pipe never ends by itself.
  const bool quick = install.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!quick) {
    // Let a reader that waits for a writer go, so that the test ends.
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  EXPECT_TRUE(quick) << "the copy waited on the pipe";
  EXPECT_EQ(install.get(), 2);
  EXPECT_EQ(ReadText(pipe), "manual en");
}

}  // namespace
