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

// Stands in for the desktop's PDF viewer and records the files it is asked to open. The desktop calls a slot
// taking the URL; a text browser's setSource is one, and its signal tells which file came.
class FileOpener {
 public:
  FileOpener() {
    QObject::connect(&m_browser, &QTextBrowser::sourceChanged, [this](const QUrl& url) {
      opened.push_back(url.toLocalFile().toStdString());
    });
    QDesktopServices::setUrlHandler("file", &m_browser, "setSource");
  }
  ~FileOpener() { QDesktopServices::unsetUrlHandler("file"); }
  std::vector<std::string> opened;

 private:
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
  const bool quick = install.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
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
