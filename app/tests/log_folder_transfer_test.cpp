// The log folder export and imports as the device dialogs start them: pickers answered by the test, the
// questions answered through their controls, cancel through the progress window, and the messages shown.
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <random>
#include <set>

#include "app/dir_dialog.h"
#include "app/log_folder_transfer.h"
#include "app/msg_opt_dialog.h"
#include "app/tests/qt_test_env.h"
#include "logdata/dolvdevice.h"
#include "logdata/logFolderFiles.h"
#include "res/resource_ids.h"
#include "support/sysfiles_testing.h"
#include "tests/common/small_disk.h"

namespace {

using namespace dolv;
namespace fs = std::filesystem;

std::string Py() { return "/usr/bin/python3 '" + std::string(DOLV_SOURCE_DIR) + "/logdata/tests/archives.py' "; }

// A progress window that records what it was shown and presses Cancel at a chosen position.
struct TestProgress : CProgressWindow {
  std::function<void()> onCancel;
  int64_t cancelAt = -1;
  std::vector<int64_t>* positions;
  void UpdateProgress(const std::string&, const std::string&, int64_t, int64_t position) override {
    positions->push_back(position);
    if (position == cancelAt) onCancel();
  }
  void DestroyWindow() override { delete this; }
};

// The counts an import's summary begins with: files new, in place of the device folder's, kept, entries skipped.
std::string Counts(Language language, int added, int replaced, int kept, int skipped) {
  const std::string a = std::to_string(added), r = std::to_string(replaced), k = std::to_string(kept),
                    s = std::to_string(skipped);
  if (language == Language::German)
    return "Als neue Dateien importiert: " + a + "\nAnstelle der Dateien des Geräteordners importiert: " + r +
           "\nNicht importiert, die Dateien des Geräteordners behalten: " + k + "\nÜbersprungene Einträge: " + s;
  return "Files imported as new: " + a + "\nFiles imported in place of the device folder's: " + r +
         "\nFiles not imported, the device folder's kept: " + k + "\nEntries skipped: " + s;
}

// The device folder's regular files at its top, with their bytes.
std::map<std::string, std::string> TopFiles(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) files[e.path().filename().string()] = ReadText(e.path().string());
  return files;
}

class LogFolderTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    SetLanguage(Language::English);
    SetMessageSink([this](MessageIcon, const std::string& text) { messages.push_back(text); });
    CDirDialog::SetRunner([this](QFileDialog& d) {
      titles.push_back(d.windowTitle().toStdString());
      starts.push_back(d.directory().absolutePath().toStdString());
      return choice;
    });
    // The import questions are answered through their controls as they come.
    answering = std::make_unique<QTimer>();
    answering->setInterval(5);
    QObject::connect(answering.get(), &QTimer::timeout, [this] { AnswerQuestion(); });
    answering->start();
    SetProgressWindowFactory([this](const std::string& caption, QWidget*, std::function<void()> onCancel) {
      captions.push_back(caption);
      auto* w = new TestProgress;
      w->onCancel = std::move(onCancel);
      w->cancelAt = cancelAt;
      w->positions = &positions;
      return w;
    });
    devgen::DeviceSpec spec;
    spec.days = 2;
    devgen::WriteDevice(dir.file("Plant A"), spec);
    device.name = "Plant A";
    device.dst = dir.file("Plant A");
    transfer.device = &device;
    owner = std::make_unique<QWidget>();
    transfer.owner = owner.get();
  }
  void TearDown() override {
    SetMessageSink({});
    CDirDialog::SetRunner({});
    answering.reset();
    SetProgressWindowFactory({});
  }
  // How the next question is answered: OK, OK with its box ticked, Cancel, or the Return key.
  enum class Answer { Ok, Replace, Cancel, Return };
  // Answers the question box that shows, with the next of answers (OK when none is left), and keeps its text and
  // its box's text ("" where it shows none).
  void AnswerQuestion() {
    auto* box = qobject_cast<CMsgOpt*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    const Answer answer = answers.empty() ? Answer::Ok : answers.front();
    if (!answers.empty()) answers.pop_front();
    questions.push_back(box->TextLabel()->text().toStdString());
    options.push_back(box->OptionBox()->isVisible() ? box->OptionBox()->text().toStdString() : "");
    switch (answer) {
      case Answer::Ok: QTest::mouseClick(box->OkButton(), Qt::LeftButton); break;
      case Answer::Replace:
        // On its tick box: the box spans the dialog, beyond what a click takes.
        QTest::mouseClick(box->OptionBox(), Qt::LeftButton, {}, QPoint(4, box->OptionBox()->height() / 2));
        QTest::mouseClick(box->OkButton(), Qt::LeftButton);
        break;
      case Answer::Cancel: QTest::mouseClick(box->CancelButton(), Qt::LeftButton); break;
      case Answer::Return: {
        // Where the user presses it: the widget that has the focus.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus && box->isAncestorOf(focus) ? focus : box, Qt::Key_Return);
        break;
      }
    }
  }
  // Imports the folder or archive at source in that language, the questions answered as given; what the questions
  // and messages said is kept from here on.
  void Import(bool fromArchive, const std::string& source, Language language, std::deque<Answer> given) {
    messages.clear();
    questions.clear();
    options.clear();
    answers = std::move(given);
    SetLanguage(language);
    Choose({source});
    if (fromArchive)
      transfer.ImportFromArchive();
    else
      transfer.ImportFromFolder();
    SetLanguage(Language::English);
  }
  void Choose(const std::vector<std::string>& paths) {
    choice.clear();
    for (const auto& p : paths) choice << QString::fromStdString(p);
  }
  // Exports the device folder into the new folder "out" and checks the archive with unzip -t and Python's zipfile
  // against the folder: the archive's path, and the names Python read from it.
  void ExportChecked(std::string* archive, std::string* names) {
    const std::string out = dir.file("out");
    fs::create_directories(out);
    Choose({out});
    transfer.ExportLogfiles();
    ASSERT_TRUE(messages.empty()) << messages.front();
    *archive = out + "/Plant A.zip";
    int status = -1;
    RunCapture("unzip -tqq '" + *archive + "'", &status);
    EXPECT_EQ(status, 0);
    *names = RunCapture(Py() + "check-zip '" + *archive + "' '" + dir.path() + "'", &status);
    EXPECT_EQ(status, 0) << *names;
  }

  TempDir dir;
  std::unique_ptr<QWidget> owner;  // made once the application exists
  CDolvDevice device;
  CLogFolderTransfer transfer;
  QStringList choice;
  std::unique_ptr<QTimer> answering;
  std::deque<Answer> answers;
  int64_t cancelAt = -1;
  std::vector<std::string> messages, titles, starts, questions, options, captions;
  std::vector<int64_t> positions;
};

TEST_F(LogFolderTransferTest, ExportWritesTheArchiveAndRemembersTheFolder) {
  std::string archive, names;
  ASSERT_NO_FATAL_FAILURE(ExportChecked(&archive, &names));
  const std::string out = dir.file("out");
  EXPECT_NE(names.find("Plant A/dolvlog.ini"), std::string::npos);
  EXPECT_EQ(titles, (std::vector<std::string>{"Export the files of device <Plant A>"}));
  EXPECT_EQ(captions, (std::vector<std::string>{"Exporting files..."}));
  EXPECT_EQ(positions, (std::vector<int64_t>{0, 1, 2, 3}));  // two logs and the ring index
  EXPECT_EQ(CLogFolderTransfer::LastExportFolder(), out);
  EXPECT_EQ(transfer.progress, nullptr);

  // The plain progress window, when no other is installed, takes the export to its end as well.
  SetProgressWindowFactory({});
  fs::remove(archive);
  transfer.ExportLogfiles();
  EXPECT_TRUE(messages.empty());
  int status = -1;
  RunCapture("unzip -tqq '" + archive + "'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(RunEventsUntil([] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "logFolderProgress" && w->isVisible()) return false;
    return true;
  })) << "the progress window is still shown";

  // A link that leads nowhere does not hide the rest of its folder: it is left out, and named.
  fs::create_directories(device.dst + "/Docs");
  WriteText(device.dst + "/Docs/manual.pdf", "%PDF");
  fs::create_symlink(dir.file("nowhere.pdf"), device.dst + "/Docs/gone.pdf");
  transfer.ExportLogfiles();
  EXPECT_EQ(messages, std::vector<std::string>{"The archive <" + archive + "> was written. These entries of the device "
                                               "folder are not in it (links that lead to no file or to a "
                                               "placeholder that an interrupted move left, special files, folders "
                                               "that cannot be read):\n" + device.dst + "/Docs/gone.pdf\n"});
  const std::string withDocs = RunCapture(Py() + "check-zip '" + archive + "' '" + dir.path() + "'", &status);
  EXPECT_EQ(status, 0) << withDocs;
  EXPECT_NE(withDocs.find("Plant A/Docs/manual.pdf"), std::string::npos);

  // The next export starts in the remembered folder.
  Choose({});
  transfer.ExportLogfiles();
  EXPECT_EQ(starts.back(), out);
}

TEST_F(LogFolderTransferTest, ExportCancelFailuresAndEmptyFolders) {
  const std::string out = dir.file("out");
  fs::create_directories(out);
  Choose({out});
  cancelAt = 2;
  transfer.ExportLogfiles();
  EXPECT_EQ(messages, (std::vector<std::string>{"Export cancelled by user."}));
  EXPECT_TRUE(fs::is_empty(out));

  // The chosen folder vanished before the export began.
  messages.clear();
  cancelAt = -1;
  Choose({dir.file("gone")});
  transfer.ExportLogfiles();
  EXPECT_EQ(messages, (std::vector<std::string>{"Error while compressing!"}));
  EXPECT_FALSE(fs::exists(dir.file("gone")));

  // A device folder without files: the picker is not shown.
  messages.clear();
  titles.clear();
  fs::create_directories(dir.file("Empty/sub"));
  device.dst = dir.file("Empty");
  transfer.ExportLogfiles();
  EXPECT_EQ(messages, (std::vector<std::string>{"The directory is empty!"}));
  EXPECT_TRUE(titles.empty());

  // No folder at all, no owner, no device: nothing is written anywhere.
  messages.clear();
  device.dst.clear();
  transfer.ExportLogfiles();
  transfer.ImportFromFolder();
  transfer.ImportFromArchive();
  EXPECT_EQ(messages, std::vector<std::string>(3, "The device has no local folder for its logfiles."));
  device.dst = dir.file("Plant A");
  transfer.owner = nullptr;
  transfer.ExportLogfiles();
  transfer.owner = owner.get();
  transfer.device = nullptr;
  transfer.ImportFromFolder();
  EXPECT_TRUE(titles.empty());
}

// The folder import takes the files at the folder's top, a link to a file as that file; the summary names every entry
// left out: a subfolder (not walked), a link to a folder, one that leads to no file, a pipe and the ring index.
TEST_F(LogFolderTransferTest, FolderImportAsksCopiesTopLevelAndCanBeCancelled) {
  const std::string src = dir.file("incoming");
  fs::create_directories(src + "/sub");
  WriteText(src + "/new1.log", "one");
  WriteText(src + "/new2.log", "two");
  WriteText(src + "/dolvlog.ini", "[foreign]");
  WriteText(src + "/sub/deep.log", "deep");
  fs::create_directories(dir.file("elsewhere"));
  WriteText(dir.file("elsewhere/plan.pdf"), "%PDF plan");
  fs::create_symlink(dir.file("elsewhere/plan.pdf"), src + "/plan.pdf");  // taken as the file it leads to
  fs::create_symlink(dir.file("nowhere.log"), src + "/lost.log");
  fs::create_directory_symlink(dir.file("elsewhere"), src + "/up");
  ASSERT_EQ(mkfifo((src + "/pipe").c_str(), 0600), 0);
  const std::string ring = ReadText(device.dst + "/dolvlog.ini");
  Choose({src});

  // Cancel in the question says nothing and changes nothing.
  answers = {Answer::Cancel};
  transfer.ImportFromFolder();
  EXPECT_EQ(questions, (std::vector<std::string>{"Are you sure to import the logfiles from\n\n<" + src +
                                                 ">\n\ninto the DOLV configuration\n\n<Plant A>?"}));
  EXPECT_EQ(options, std::vector<std::string>{""});
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(fs::exists(device.dst + "/new1.log"));
  EXPECT_EQ(CLogFolderTransfer::LastImportFolder(), src);

  // Cancel in the progress window: the file being copied comes, and the summary says what came and what not.
  cancelAt = 2;
  transfer.ImportFromFolder();
  const std::string left = src + "/lost.log\n" + src + "/pipe\n" + src + "/up\n" + src + "/sub/\n" + src +
                           "/dolvlog.ini\n";
  const std::string skippedEnglish = "Skipped (subfolders, links to folders, links that lead to no file, placeholders "
                                     "that an interrupted move left and links to them, special files such as pipes, "
                                     "the ring index dolvlog.ini):\n" + left;
  EXPECT_EQ(messages, (std::vector<std::string>{"Import cancelled by user.\n\n" + Counts(Language::English, 1, 0, 0, 5) +
                                                "\n\n" + skippedEnglish}));
  EXPECT_EQ(ReadText(device.dst + "/new1.log"), "one");
  EXPECT_EQ(ReadText(device.dst + "/dolvlog.ini"), ring);

  // What came already is kept as the same file, and named.
  cancelAt = -1;
  const std::string germanSummary =
      Counts(Language::German, 2, 0, 1, 5) + "\n\nÜbersprungen (Unterordner, Verknüpfungen auf Ordner, "
      "Verknüpfungen, die zu keiner Datei führen, Platzhalter, die ein abgebrochenes Verschieben hinterließ, und "
      "Verknüpfungen darauf, Sonderdateien wie Pipes, der Ringindex dolvlog.ini):\n" + left + "\nNicht importiert, "
      "weil der Geräteordner dieselbe Datei enthält:\n" + src + "/new1.log\n";
  const std::string englishSummary = Counts(Language::English, 0, 0, 3, 5) + "\n\n" + skippedEnglish +
                                     "\nNot imported, because the device folder holds the same file:\n" + src +
                                     "/new1.log\n" + src + "/new2.log\n" + src + "/plan.pdf\n";
  for (const auto& [language, text] :
       {std::pair{Language::German, germanSummary}, std::pair{Language::English, englishSummary}}) {
    messages.clear();
    SetLanguage(language);
    transfer.ImportFromFolder();
    EXPECT_EQ(messages, std::vector<std::string>{text});
  }
  SetLanguage(Language::English);
  EXPECT_EQ(ReadText(device.dst + "/new1.log"), "one");
  EXPECT_EQ(ReadText(device.dst + "/new2.log"), "two");
  EXPECT_EQ(ReadText(device.dst + "/plan.pdf"), "%PDF plan");
  EXPECT_FALSE(fs::is_symlink(device.dst + "/plan.pdf"));
  EXPECT_FALSE(fs::exists(device.dst + "/up"));
  EXPECT_FALSE(fs::exists(device.dst + "/pipe"));
  EXPECT_EQ(ReadText(device.dst + "/dolvlog.ini"), ring);
  EXPECT_FALSE(fs::exists(device.dst + "/deep.log"));
  EXPECT_EQ(captions.back(), "Importing files...");
  EXPECT_EQ(starts.back(), src);

  // The device folder as its own source leaves every file whole, and names each one, in English and German.
  std::map<std::string, uintmax_t> sizes;
  for (auto& e : fs::directory_iterator(device.dst)) sizes[e.path().string()] = e.file_size();
  std::string own;
  for (auto& [path, size] : sizes)
    if (path != device.dst + "/dolvlog.ini") own += path + "\n";
  Choose({device.dst});
  const std::string english = Counts(Language::English, 0, 0, 0, int(sizes.size())) + "\n\nSkipped (subfolders, links to "
                              "folders, links that lead to no file, placeholders that an interrupted move left and "
                              "links to them, special files such as pipes, the ring index dolvlog.ini):\n" +
                              device.dst + "/dolvlog.ini\n\nSkipped, already the device folder's own files:\n" + own;
  const std::string german = Counts(Language::German, 0, 0, 0, int(sizes.size())) + "\n\nÜbersprungen "
                             "(Unterordner, Verknüpfungen auf Ordner, Verknüpfungen, die zu keiner Datei führen, "
                             "Platzhalter, die ein abgebrochenes Verschieben hinterließ, und Verknüpfungen darauf, "
                             "Sonderdateien wie Pipes, der Ringindex dolvlog.ini):\n" + device.dst + "/dolvlog.ini\n\n"
                             "Übersprungen, bereits die eigenen Dateien des Geräteordners:\n" + own;
  for (const auto& [language, text] : {std::pair{Language::English, english}, std::pair{Language::German, german}}) {
    messages.clear();
    SetLanguage(language);
    transfer.ImportFromFolder();
    EXPECT_EQ(messages, std::vector<std::string>{text});
  }
  SetLanguage(Language::English);
  for (auto& [path, size] : sizes) EXPECT_EQ(fs::file_size(path), size) << path;
}

// A day's log exported (or copied) while it was still growing comes back as its first bytes only: both imports keep
// the device folder's longer file and name the copy, in English and German. Every other file of the archive comes
// (those the device folder holds with the same bytes are named instead), also a report header that is only the
// beginning of the device folder's: it is no log, and its notes were cut.
TEST_F(LogFolderTransferTest, ACopyOfADayThatHasGrownSinceNeverCutsIt) {
  std::string day(11690, '\0');
  std::mt19937 random(9);
  for (char& c : day) c = char(random());
  day.replace(0, 16, std::string("DOLV\x01\0\0\0\0\0\0\x04\x01\0\0\0", 16));  // a day of format 1: the head
  const std::string log = device.dst + "/20240101.004";
  WriteText(log, day.substr(0, 100));
  const std::string header = device.dst + "/dolvdev.ini";
  const std::string shortHeader = "[settings]\nnotes=Battery room 2", longHeader = shortHeader + "|String 1 renewed";
  WriteText(header, shortHeader);
  std::string archive, names;
  ASSERT_NO_FATAL_FAILURE(ExportChecked(&archive, &names));
  const std::string stick = dir.file("stick");
  fs::create_directories(stick);
  WriteText(stick + "/20240101.004", day.substr(0, 100));
  WriteText(stick + "/20240102.004", "the next day");
  WriteText(stick + "/dolvdev.ini", shortHeader);
  WriteText(log, day);  // the day went on
  // The generated logs come back as the same files.
  std::string generated;
  for (const auto& [name, bytes] : TopFiles(device.dst))
    if (name != "dolvlog.ini" && name != "20240101.004" && name != "dolvdev.ini") generated += "Plant A/" + name + "\n";
  ASSERT_FALSE(generated.empty());

  struct Case {
    Language language;
    bool fromArchive;
    std::string text;
  };
  const std::string inArchive = "Plant A/20240101.004\n", inFolder = stick + "/20240101.004\n";
  const Case cases[] = {
      {Language::English, true,
       Counts(Language::English, 0, 1, 3, 1) + "\n\nSkipped (links and special files, names that leave the folder, "
       "placeholders that an interrupted move left, the ring index dolvlog.ini):\nPlant A/dolvlog.ini\n\nNot "
       "imported, because the device folder holds a longer copy: each of these files is only the beginning of the "
       "device folder's file of its name (an older state of the log):\n" + inArchive + "\nNot imported, because the "
       "device folder holds the same file:\n" + generated},
      {Language::German, true,
       Counts(Language::German, 0, 1, 3, 1) + "\n\nÜbersprungen (Verknüpfungen und Sonderdateien, Namen außerhalb des "
       "Ordners, Platzhalter, die ein abgebrochenes Verschieben hinterließ, der Ringindex dolvlog.ini):\n"
       "Plant A/dolvlog.ini\n\nNicht importiert, weil der Geräteordner eine längere Fassung enthält: Jede dieser "
       "Dateien ist nur der Anfang der gleichnamigen Datei im Geräteordner (ein älterer Stand des Logs):\n" +
       inArchive + "\nNicht importiert, weil der Geräteordner dieselbe Datei enthält:\n" + generated},
      {Language::English, false,
       Counts(Language::English, 1, 1, 1, 0) + "\n\nNot imported, because the device folder holds a longer copy: each "
       "of these files is only the beginning of the device folder's file of its name (an older state of the log):\n" +
       inFolder},
      {Language::German, false,
       Counts(Language::German, 0, 1, 2, 0) + "\n\nNicht importiert, weil der Geräteordner eine längere Fassung "
       "enthält: Jede dieser Dateien ist nur der Anfang der gleichnamigen Datei im Geräteordner (ein älterer Stand des "
       "Logs):\n" + inFolder + "\nNicht importiert, weil der Geräteordner dieselbe Datei enthält:\n" + stick +
       "/20240102.004\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    messages.clear();
    WriteText(header, longHeader);  // edited since the copies were made
    SetLanguage(c.language);
    if (c.fromArchive) {
      Choose({archive});
      transfer.ImportFromArchive();
    } else {
      Choose({stick});
      transfer.ImportFromFolder();
    }
    SetLanguage(Language::English);
    EXPECT_EQ(messages, std::vector<std::string>{c.text});
    EXPECT_EQ(ReadText(log), day);
    EXPECT_EQ(ReadText(header), shortHeader);
  }
  EXPECT_EQ(ReadText(device.dst + "/20240102.004"), "the next day");
}

// Another device's logs of the same days (a wrong stick, a wrong archive) replace none of the device's own unasked:
// the question says how many logs they would replace by other bytes, which days, and that they read as another
// device's. Return, the default, imports only what is new; the box ticked lets them replace the device's logs. The
// summary counts new, replaced and kept files apart. From a folder and from an archive, in English and German.
TEST_F(LogFolderTransferTest, AnotherDevicesLogsReplaceNoneOfTheDevicesUnasked) {
  // The device: two days of two strings of 8 modules. The other: three days of one string of 8 modules.
  devgen::DeviceSpec otherSpec;
  otherSpec.strings = 1;
  otherSpec.days = 3;
  otherSpec.seed = 7;
  const std::string stick = dir.file("Plant B");
  const std::vector<std::string> theirs = devgen::WriteDevice(stick, otherSpec).format2Files;
  ASSERT_EQ(theirs.size(), 3u);
  const std::string archive = dir.file("Plant B.tar.gz");
  std::string command = Py() + "tar '" + archive + "' 'Plant B/dolvlog.ini=@" + stick + "/dolvlog.ini'";
  for (const std::string& f : theirs) command += " 'Plant B/" + fs::path(f).filename().string() + "=@" + f + "'";
  int status = -1;
  RunCapture(command, &status);
  ASSERT_EQ(status, 0);
  const std::map<std::string, std::string> own = TopFiles(device.dst);
  std::vector<std::string> names;
  for (const std::string& f : theirs) names.push_back(fs::path(f).filename().string());
  ASSERT_EQ(names, (std::vector<std::string>{"20240101.008", "20240102.008", "20240103.008"}));
  ASSERT_TRUE(own.count(names[0]) && own.count(names[1]) && !own.count(names[2]));

  struct Case {
    Language language;
    bool fromArchive;
  };
  for (const Case c : {Case{Language::German, false}, Case{Language::English, true}, Case{Language::English, false},
                       Case{Language::German, true}}) {
    const bool english = c.language == Language::English;
    SCOPED_TRACE(std::string(english ? "English, " : "German, ") + (c.fromArchive ? "archive" : "folder"));
    for (const auto& [name, bytes] : own) WriteText(device.dst + "/" + name, bytes);
    fs::remove(device.dst + "/" + names[2]);
    const std::string source = c.fromArchive ? archive : stick;
    const auto named = [&](size_t i) { return c.fromArchive ? "Plant B/" + names[i] + "\n" : stick + "/" + names[i] + "\n"; };
    const std::string ask =
        english ? "Are you sure to import the logfiles from\n\n<" + source + ">\n\ninto the DOLV configuration\n\n"
                  "<Plant A>?\n\n2 log(s) of the device folder would be replaced by files with other bytes, which are "
                  "neither an older nor a newer state of the same log. Days: 01.01.2024, 02.01.2024.\nOK imports only "
                  "the other files and keeps these logs as they are, unless the box below is ticked.\n2 of these files "
                  "read as logs of another device: they hold 1 string(s) of 8 modules, module type 0, the device "
                  "folder's logs of their names 2 string(s) of 4 modules, module type 0."
                : "Sollen die Logdateien aus\n\n<" + source + ">\n\nin die DOLV-Konfiguration\n\n<Plant A>\n\n"
                  "importiert werden?\n\n2 Log(s) des Geräteordners würden durch Dateien mit anderem Inhalt ersetzt, die "
                  "weder ein älterer noch ein neuerer Stand desselben Logs sind. Tage: 01.01.2024, 02.01.2024.\nOK "
                  "importiert nur die anderen Dateien und lässt diese Logs unverändert, außer das Kästchen unten ist "
                  "angekreuzt.\n2 dieser Dateien sind Logs eines anderen Geräts: Sie enthalten 1 Strang/Stränge zu 8 "
                  "Modulen, Modultyp 0, die gleichnamigen Logs des Geräteordners 2 Strang/Stränge zu 4 Modulen, "
                  "Modultyp 0.";
    const std::string box = english ? "Replace these logs of the device folder too"
                                    : "Diese Logs des Geräteordners auch ersetzen";
    // The archive's own question comes first, and names it.
    const std::string first = english ? "Are you sure to import the logfiles from\n\n<" + archive + ">\n\ninto the "
                                        "DOLV configuration\n\n<Plant A>?"
                                      : "Sollen die Logdateien aus\n\n<" + archive + ">\n\nin die DOLV-Konfiguration"
                                        "\n\n<Plant A>\n\nimportiert werden?";
    const std::string ring = c.fromArchive ? "Plant B/dolvlog.ini\n" : stick + "/dolvlog.ini\n";
    const std::string skipped =
        c.fromArchive
            ? (english ? "Skipped (links and special files, names that leave the folder, placeholders that an "
                         "interrupted move left, the ring index dolvlog.ini):\n"
                       : "Übersprungen (Verknüpfungen und Sonderdateien, Namen außerhalb des Ordners, Platzhalter, die "
                         "ein abgebrochenes Verschieben hinterließ, der Ringindex dolvlog.ini):\n")
            : (english ? "Skipped (subfolders, links to folders, links that lead to no file, placeholders that an "
                         "interrupted move left and links to them, special files such as pipes, the ring index "
                         "dolvlog.ini):\n"
                       : "Übersprungen (Unterordner, Verknüpfungen auf Ordner, Verknüpfungen, die zu keiner Datei "
                         "führen, Platzhalter, die ein abgebrochenes Verschieben hinterließ, und Verknüpfungen darauf, "
                         "Sonderdateien wie Pipes, der Ringindex dolvlog.ini):\n");
    const auto import = [&](std::deque<Answer> given) {
      Import(c.fromArchive, source, c.language, std::move(given));
      EXPECT_TRUE(answers.empty()) << "fewer questions than expected";
      using Texts = std::vector<std::string>;
      EXPECT_EQ(questions, (c.fromArchive ? Texts{first, ask} : Texts{ask}));
      EXPECT_EQ(options, (c.fromArchive ? Texts{"", box} : Texts{box}));
    };

    // Return on each question: only the new day comes; the device's two days stay as they were, and are named.
    import(c.fromArchive ? std::deque<Answer>{Answer::Return, Answer::Return} : std::deque<Answer>{Answer::Return});
    // (Compared as bytes: a log's bytes are no text to print.)
    EXPECT_TRUE(ReadText(device.dst + "/" + names[0]) == own.at(names[0]));
    EXPECT_TRUE(ReadText(device.dst + "/" + names[1]) == own.at(names[1]));
    EXPECT_TRUE(ReadText(device.dst + "/" + names[2]) == ReadText(theirs[2]));
    EXPECT_EQ(messages, std::vector<std::string>{
                            Counts(c.language, 1, 0, 2, 1) + "\n\n" + skipped + ring + "\n" +
                            (english ? "Not imported, because each would have replaced a log of the device folder by "
                                       "other bytes:\n"
                                     : "Nicht importiert, weil jede ein Log des Geräteordners durch anderen Inhalt "
                                       "ersetzt hätte:\n") +
                            named(0) + named(1)});

    // Ticked, the box lets them replace the device's days; the new day is there already.
    import(c.fromArchive ? std::deque<Answer>{Answer::Ok, Answer::Replace} : std::deque<Answer>{Answer::Replace});
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(ReadText(device.dst + "/" + names[i]) == ReadText(theirs[i])) << names[i];
    EXPECT_EQ(messages,
              std::vector<std::string>{
                  Counts(c.language, 0, 2, 1, 1) + "\n\n" + skipped + ring + "\n" +
                  (english ? "Not imported, because the device folder holds the same file:\n"
                           : "Nicht importiert, weil der Geräteordner dieselbe Datei enthält:\n") +
                  named(2) + "\n" +
                  (english ? "Imported in place of logs of the device folder with other bytes, as chosen:\n"
                           : "Wie gewählt anstelle von Logs des Geräteordners mit anderem Inhalt importiert:\n") +
                  named(0) + named(1)});
  }
  EXPECT_EQ(ReadText(device.dst + "/dolvlog.ini"), own.at("dolvlog.ini"));
}

// Return on either import question imports what is new, the safe answer; each question names its source (the
// folder, the archives). Cancel on the archive's question that comes once it is read changes nothing and says
// nothing. In English and German.
TEST_F(LogFolderTransferTest, ReturnOnEitherQuestionImportsAndEachNamesItsSource) {
  struct Case {
    Language language;
    bool fromArchive;
    std::string question;  // with <SOURCE> for the source
  };
  const Case cases[] = {
      {Language::English, false,
       "Are you sure to import the logfiles from\n\n<SOURCE>\n\ninto the DOLV configuration\n\n<Plant A>?"},
      {Language::German, false,
       "Sollen die Logdateien aus\n\n<SOURCE>\n\nin die DOLV-Konfiguration\n\n<Plant A>\n\nimportiert werden?"},
      {Language::English, true,
       "Are you sure to import the logfiles from\n\n<SOURCE>\n\ninto the DOLV configuration\n\n<Plant A>?"},
      {Language::German, true,
       "Sollen die Logdateien aus\n\n<SOURCE>\n\nin die DOLV-Konfiguration\n\n<Plant A>\n\nimportiert werden?"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    const std::string name = "new" + std::to_string(++n) + ".log";
    std::string source = dir.file("stick" + std::to_string(n));
    fs::create_directories(source);
    WriteText(source + "/" + name, "new");
    if (c.fromArchive) {
      int status = -1;
      RunCapture(Py() + "tar '" + source + ".tgz' 'Plant B/" + name + "=new'", &status);
      ASSERT_EQ(status, 0);
      source += ".tgz";
    }
    Import(c.fromArchive, source, c.language, {Answer::Return});
    std::string question = c.question;
    question.replace(question.find("SOURCE"), 6, source);
    EXPECT_EQ(questions, std::vector<std::string>{question});
    EXPECT_EQ(messages, std::vector<std::string>{Counts(c.language, 1, 0, 0, 0)});
    EXPECT_EQ(ReadText(device.dst + "/" + name), "new");
  }

  // An archive whose day would replace one of the device's: Cancel on its own question changes nothing, says nothing.
  const std::map<std::string, std::string> before = TopFiles(device.dst);
  devgen::DeviceSpec otherSpec;
  otherSpec.strings = 1;
  const std::vector<std::string> theirs = devgen::WriteDevice(dir.file("Plant B"), otherSpec).format2Files;
  std::string command = Py() + "tar '" + dir.file("other.tgz") + "'";
  for (const std::string& f : theirs) command += " 'Plant B/" + fs::path(f).filename().string() + "=@" + f + "'";
  int status = -1;
  RunCapture(command, &status);
  ASSERT_EQ(status, 0);
  Import(true, dir.file("other.tgz"), Language::English, {Answer::Ok, Answer::Cancel});
  EXPECT_EQ(questions.size(), 2u);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(TopFiles(device.dst), before);
}

// A folder import that cannot copy every file, onto a full disk or a read-only one, says why and how many: the files
// copied of all, those not copied and the system's reason, the first 20 of them named and how many more there are,
// then the summary. The files that came stay, nothing half-written is left. In English and German.
TEST_F(LogFolderTransferTest, AFolderImportThatCannotCopySaysWhyAndHowMany) {
  const std::string stick = dir.file("stick");
  fs::create_directories(stick);
  std::string noise(64 << 10, '\0');  // 64 KiB: 15 or so fit on the disk of 1 MiB
  std::mt19937 random(17);
  for (char& c : noise) c = char(random());
  constexpr int kFiles = 40;
  std::vector<std::string> sources;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "day%02d.log", i);
    sources.push_back(stick + "/" + name);
    WriteText(sources.back(), std::to_string(i) + noise);
  }
  const auto expected = [](Language language, const std::string& folder, int copied, int files,
                           const std::string& reason, const std::vector<std::string>& notCopied) {
    std::string list;
    for (size_t i = 0; i < notCopied.size() && i < 20; ++i) list += notCopied[i] + "\n";
    const std::string more = std::to_string(int(notCopied.size()) - 20);
    const std::string c = std::to_string(copied), m = std::to_string(files), f = std::to_string(notCopied.size());
    if (language == Language::English)
      return "Not every file could be copied into the device folder\n<" + folder + ">.\nFiles copied: " + c + " of " +
             m + "\nFiles not copied: " + f + "\nReason: " + reason + "\n\nThe files not copied:\n" + list +
             (notCopied.size() > 20 ? "... and " + more + " more\n" : "") + "\n" +
             Counts(language, copied, 0, 0, 0);
    return "Nicht alle Dateien konnten in den Geräteordner\n<" + folder + ">\nkopiert werden.\nKopierte Dateien: " + c +
           " von " + m + "\nNicht kopierte Dateien: " + f + "\nGrund: " + reason + "\n\nDie nicht kopierten Dateien:\n" +
           list + (notCopied.size() > 20 ? "... und " + more + " weitere\n" : "") + "\n" +
           Counts(language, copied, 0, 0, 0);
  };
  for (const Language language : {Language::English, Language::German}) {
    SCOPED_TRACE(language == Language::English ? "English" : "German");
    const std::string tag = language == Language::English ? "en" : "de";

    // A full disk: what fits comes.
    {
      testdisk::SmallDisk disk(dir.file("full-" + tag), 1 << 20);
      if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
      device.dst = disk.File("Plant A");
      fs::create_directories(device.dst);
      Import(false, stick, language, {});
      std::vector<std::string> notCopied;
      int copied = 0;
      for (const std::string& source : sources) {
        const std::string target = device.dst + "/" + fs::path(source).filename().string();
        if (fs::exists(target)) {
          EXPECT_EQ(ReadText(target), ReadText(source));
          ++copied;
        } else {
          notCopied.push_back(source);
        }
      }
      ASSERT_GT(copied, 0);
      ASSERT_GT(notCopied.size(), 20u);
      EXPECT_EQ(std::distance(fs::directory_iterator(device.dst), fs::directory_iterator()), copied)
          << "a half-written copy was left";
      EXPECT_EQ(messages,
                std::vector<std::string>{expected(language, device.dst, copied, kFiles, std::strerror(ENOSPC), notCopied)});
    }

    // A read-only disk: nothing comes; the device's file stays.
    {
      testdisk::SmallDisk disk(dir.file("ro-" + tag), 1 << 20);
      if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
      device.dst = disk.File("Plant A");
      fs::create_directories(device.dst);
      WriteText(device.dst + "/20240101.008", "the device's day");
      if (mount(nullptr, disk.Path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                nullptr) != 0)
        GTEST_SKIP() << "cannot make the small disk read-only: " << std::strerror(errno);
      const std::vector<std::string> few(sources.begin(), sources.begin() + 3);
      const std::string small = dir.file("small");
      fs::create_directories(small);
      for (const std::string& f : few) fs::copy_file(f, small + "/" + fs::path(f).filename().string(),
                                                     fs::copy_options::overwrite_existing);
      std::vector<std::string> notCopied;
      for (const std::string& f : few) notCopied.push_back(small + "/" + fs::path(f).filename().string());
      Import(false, small, language, {});
      EXPECT_EQ(messages, std::vector<std::string>{expected(language, device.dst, 0, 3, std::strerror(EROFS), notCopied)});
      EXPECT_EQ(ReadText(device.dst + "/20240101.008"), "the device's day");
    }
  }
}

TEST_F(LogFolderTransferTest, ArchiveImportStopsAtTheFirstFailedArchive) {
  int status = 0;
  const std::string first = dir.file("first.tar.gz"), second = dir.file("second.tar.gz"), third = dir.file("third.zip");
  RunCapture(Py() + "make nested '" + first + "'", &status);
  ASSERT_EQ(status, 0);
  RunCapture(Py() + "make truncated '" + second + "'", &status);
  ASSERT_EQ(status, 0);
  RunCapture(Py() + "make zip '" + third + "'", &status);
  ASSERT_EQ(status, 0);
  Choose({first, second, third});

  // Cancel in the question box, which names the archives: nothing happens, and nothing is said.
  answers = {Answer::Cancel};
  transfer.ImportFromArchive();
  EXPECT_EQ(questions, std::vector<std::string>{"Are you sure to import the logfiles from\n\n<" + first + ">\n<" +
                                                second + ">\n<" + third + ">\n\ninto the DOLV configuration\n\n"
                                                "<Plant A>?"});
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(fs::exists(device.dst + "/x.log"));

  transfer.ImportFromArchive();
  // The reason, and what came of the archives before it.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Failed to import data from archive!\n\n" + second + "\n\nThe archive cannot be read: ", 0),
            0u) << messages[0];
  EXPECT_NE(messages[0].find("\nNothing of this archive was imported, and the archives after it were not tried.\n\n"
                             + Counts(Language::English, 2, 0, 0, 3) + "\n"),
            std::string::npos) << messages[0];
  EXPECT_EQ(ReadText(device.dst + "/x.log"), "second");  // from the first archive
  EXPECT_FALSE(fs::exists(device.dst + "/w.log"));        // the third was not tried
  // Nothing of the work is left in the device folder.
  for (auto& e : fs::directory_iterator(device.dst)) EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

// An exported folder imported again, into itself or into an empty folder, brings back every file of its top byte
// for byte: copies of the same name in its subfolders give way to the folder's own file, and are named.
TEST_F(LogFolderTransferTest, ExportedFolderImportsBackWholeAndNamesTheCopiesLeftOut) {
  std::string log(11690, '\0');
  std::mt19937 random(5);
  for (char& c : log) c = char(random());
  fs::create_directories(device.dst + "/2024-backup");
  fs::create_directories(device.dst + "/.old");
  WriteText(device.dst + "/20240101.004", log);
  WriteText(device.dst + "/2024-backup/20240101.004", log.substr(0, 100));
  WriteText(device.dst + "/.old/20240101.004", log.substr(0, 200));
  std::map<std::string, std::string> top = TopFiles(device.dst);
  ASSERT_GE(top.size(), 4u);  // the generated logs, the ring index and the one above

  std::string archive, names;
  ASSERT_NO_FATAL_FAILURE(ExportChecked(&archive, &names));

  auto import = [&](Language language) {
    messages.clear();
    SetLanguage(language);
    Choose({archive});
    transfer.ImportFromArchive();
    SetLanguage(Language::English);
  };
  // Into itself: every file of its top is there with the same bytes already, and named.
  const int files = int(top.size()) - 1;  // but the ring index
  std::string same;
  for (const auto& [name, bytes] : top)
    if (name != "dolvlog.ini") same += "Plant A/" + name + "\n";
  const std::string copies = "Plant A/.old/20240101.004\nPlant A/2024-backup/20240101.004\n";
  const std::string english = Counts(Language::English, 0, 0, files, 3) + "\n\nSkipped (links and special files, "
                              "names that leave the folder, placeholders that an interrupted move left, the ring index "
                              "dolvlog.ini):\nPlant A/dolvlog.ini\n\nNot imported: another file of the same name was "
                              "taken, one nearer the top of the archive (or as near, but later in it):\n" + copies +
                              "\nNot imported, because the device folder holds the same file:\n" + same;
  import(Language::English);
  EXPECT_EQ(messages, std::vector<std::string>{english});
  EXPECT_EQ(TopFiles(device.dst), top);
  EXPECT_EQ(ReadText(device.dst + "/2024-backup/20240101.004"), log.substr(0, 100));
  EXPECT_EQ(ReadText(device.dst + "/.old/20240101.004"), log.substr(0, 200));

  // Into an empty folder: the same files but the ring index, which a device folder keeps its own.
  device.dst = dir.file("Plant B");
  import(Language::German);
  EXPECT_EQ(messages, std::vector<std::string>{
                          Counts(Language::German, files, 0, 0, 3) + "\n\nÜbersprungen (Verknüpfungen und Sonderdateien, Namen außerhalb des Ordners, Platzhalter, "
                          "die ein abgebrochenes Verschieben hinterließ, der Ringindex dolvlog.ini):\n"
                          "Plant A/dolvlog.ini\n\nNicht importiert: Eine andere gleichnamige Datei "
                          "wurde übernommen, eine weiter oben im Archiv (oder ebenso weit oben, aber später darin):\n" +
                          copies});
  top.erase("dolvlog.ini");
  EXPECT_EQ(TopFiles(device.dst), top);
}

// A placeholder that a killed mover left holds no data: a link to one in a folder being imported, such a placeholder in
// an archive, and a link to one in the device folder being exported are left out and named with the other entries
// left out, in English and German; the device folder's log of its name stays whole.
TEST_F(LogFolderTransferTest, APlaceholderIsNamedAndNeverTakesTheLogsPlace) {
  const std::string placeholder = dir.file("stick/left");
  fs::create_directories(dir.file("stick"));
  WriteText(placeholder, qstd::SysTestingPlaceholderBytes());
  std::string name;  // a log of the device
  for (const auto& [file, bytes] : TopFiles(device.dst))
    if (file != "dolvlog.ini") name = file;
  ASSERT_FALSE(name.empty());
  const std::string log = ReadText(device.dst + "/" + name);
  const std::string src = dir.file("incoming");
  fs::create_directories(src);
  fs::create_symlink(placeholder, src + "/" + name);
  WriteText(src + "/notes.txt", "notes");
  const std::string archive = dir.file("incoming.tar.gz");
  int status = -1;
  RunCapture(Py() + "tar '" + archive + "' 'Plant A/" + name + "=@" + placeholder + "' 'Plant A/notes.txt=notes'",
             &status);
  ASSERT_EQ(status, 0);
  fs::create_symlink(placeholder, device.dst + "/left.log");
  const std::string out = dir.file("out");
  fs::create_directories(out);

  enum class Path { Folder, Archive, Export };
  struct Case {
    Language language;
    Path path;
    std::string text;
  };
  const std::string fromFolder = src + "/" + name + "\n", fromArchive = "Plant A/" + name + "\n",
                    exported = device.dst + "/left.log\n", zip = out + "/Plant A.zip";
  const Case cases[] = {
      {Language::English, Path::Folder,
       Counts(Language::English, 1, 0, 0, 1) + "\n\nSkipped (subfolders, links to folders, links that lead to no file, "
       "placeholders that an interrupted move left and links to them, special files such as pipes, the ring index "
       "dolvlog.ini):\n" + fromFolder},
      {Language::German, Path::Folder,
       Counts(Language::German, 1, 0, 0, 1) + "\n\nÜbersprungen (Unterordner, Verknüpfungen auf Ordner, "
       "Verknüpfungen, die zu keiner Datei führen, Platzhalter, die ein abgebrochenes Verschieben hinterließ, und "
       "Verknüpfungen darauf, Sonderdateien wie Pipes, der Ringindex dolvlog.ini):\n" + fromFolder},
      {Language::English, Path::Archive,
       Counts(Language::English, 1, 0, 0, 1) + "\n\nSkipped (links and special files, names that leave the folder, "
       "placeholders that an interrupted move left, the ring index dolvlog.ini):\n" + fromArchive},
      {Language::German, Path::Archive,
       Counts(Language::German, 1, 0, 0, 1) + "\n\nÜbersprungen (Verknüpfungen und Sonderdateien, Namen "
       "außerhalb des Ordners, Platzhalter, die ein abgebrochenes Verschieben hinterließ, der Ringindex "
       "dolvlog.ini):\n" + fromArchive},
      {Language::English, Path::Export,
       "The archive <" + zip + "> was written. These entries of the device folder are not in it (links that lead to "
       "no file or to a placeholder that an interrupted move left, special files, folders that cannot be read):\n" +
       exported},
      {Language::German, Path::Export,
       "Das Archiv <" + zip + "> wurde geschrieben. Diese Einträge des Geräteordners fehlen darin (Verknüpfungen ohne "
       "Datei oder auf einen Platzhalter, den ein abgebrochenes Verschieben hinterließ, Sonderdateien, nicht lesbare "
       "Ordner):\n" + exported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    messages.clear();
    fs::remove(device.dst + "/notes.txt");
    SetLanguage(c.language);
    switch (c.path) {
      case Path::Folder:
        Choose({src});
        transfer.ImportFromFolder();
        break;
      case Path::Archive:
        Choose({archive});
        transfer.ImportFromArchive();
        break;
      case Path::Export:
        Choose({out});
        transfer.ExportLogfiles();
        break;
    }
    SetLanguage(Language::English);
    EXPECT_EQ(messages, std::vector<std::string>{c.text});
    EXPECT_EQ(ReadText(device.dst + "/" + name), log);
    if (c.path == Path::Export) {
      const std::string names = RunCapture(Py() + "check-zip '" + zip + "' '" + dir.path() + "'", &status);
      EXPECT_EQ(status, 0) << names;
      EXPECT_EQ(names.find("left.log"), std::string::npos) << names;
    } else {
      EXPECT_EQ(ReadText(device.dst + "/notes.txt"), "notes");
    }
  }
}

// A name longer than the disk takes is skipped and named; the archive's other files come.
TEST_F(LogFolderTransferTest, ArchiveEntryWithANameTooLongIsSkippedAndNamed) {
  int status = 0;
  const std::string archive = dir.file("long.tar.gz");
  RunCapture(Py() + "make longname '" + archive + "'", &status);
  ASSERT_EQ(status, 0);
  Choose({archive});
  transfer.ImportFromArchive();
  EXPECT_EQ(messages, std::vector<std::string>{Counts(Language::English, 2, 0, 0, 1) + "\n\nSkipped, names too long for "
                                               "the disk of the device folder:\ndev/" + std::string(296, 'n') + ".log\n"});
  EXPECT_EQ(ReadText(device.dst + "/good1.log"), "one");
  EXPECT_EQ(ReadText(device.dst + "/good2.log"), "two");
  for (auto& e : fs::directory_iterator(device.dst)) EXPECT_LT(e.path().filename().string().size(), 256u) << e.path();
}

// An export to a full disk says so, names the folder, and leaves the older archive of the same name and the
// folder's other files whole; the same in German.
TEST_F(LogFolderTransferTest, ExportToAFullDiskSaysSoAndKeepsTheOlderArchive) {
  testdisk::SmallDisk disk(dir.file("usb"), 1 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  WriteText(disk.File("Plant A.zip"), "an earlier export");
  WriteText(disk.File("report.pdf"), "%PDF of the user");
  std::string noise(3 << 20, '\0');  // does not deflate: the archive cannot fit
  std::mt19937 random(11);
  for (char& c : noise) c = char(random());
  WriteText(device.dst + "/noise.log", noise);
  Choose({disk.Path()});
  const std::string english = "Error while compressing: the disk of the folder <" + disk.Path() +
                              "> is full. The archive Plant A.zip was not written; the files in that folder, an "
                              "older archive of the same name among them, are kept as they were.";
  const std::string german = "Fehler beim Komprimieren: Der Datenträger des Ordners <" + disk.Path() +
                             "> ist voll. Das Archiv Plant A.zip wurde nicht geschrieben; die Dateien in diesem "
                             "Ordner, auch ein älteres Archiv gleichen Namens, bleiben unverändert.";
  for (const auto& [language, text] : {std::pair{Language::English, english}, std::pair{Language::German, german}}) {
    messages.clear();
    SetLanguage(language);
    transfer.ExportLogfiles();
    EXPECT_EQ(messages, std::vector<std::string>{text});
    EXPECT_EQ(ReadText(disk.File("Plant A.zip")), "an earlier export");
    EXPECT_EQ(ReadText(disk.File("report.pdf")), "%PDF of the user");
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(disk.Path())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"Plant A.zip", "report.pdf"}));
  }
  SetLanguage(Language::English);
}

// An export to a read-only disk names that reason and the folder, and leaves the older archive there as it was; the
// same in German.
TEST_F(LogFolderTransferTest, ExportToAReadOnlyDiskSaysSo) {
  testdisk::SmallDisk disk(dir.file("usb"), 1 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  WriteText(disk.File("Plant A.zip"), "an earlier export");
  if (mount(nullptr, disk.Path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
            nullptr) != 0)
    GTEST_SKIP() << "cannot make the small disk read-only: " << std::strerror(errno);
  Choose({disk.Path()});
  const std::string english = "Error while compressing: the disk of the folder <" + disk.Path() +
                              "> is read-only (write-protected). The archive Plant A.zip was not written; choose a "
                              "folder on a disk that can be written to.";
  const std::string german = "Fehler beim Komprimieren: Der Datenträger des Ordners <" + disk.Path() +
                             "> ist schreibgeschützt. Das Archiv Plant A.zip wurde nicht geschrieben; wählen Sie "
                             "einen Ordner auf einem beschreibbaren Datenträger.";
  for (const auto& [language, text] : {std::pair{Language::English, english}, std::pair{Language::German, german}}) {
    messages.clear();
    SetLanguage(language);
    transfer.ExportLogfiles();
    EXPECT_EQ(messages, std::vector<std::string>{text});
  }
  SetLanguage(Language::English);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(disk.Path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"Plant A.zip"});
  EXPECT_EQ(ReadText(disk.File("Plant A.zip")), "an earlier export");
}

// An export that grows past the largest file the folder's disk takes (a format's limit, made here by a limit on
// file sizes in a child process) fails with that reason, which names it and the folder, in English and German; the
// older archive stays as it was.
TEST_F(LogFolderTransferTest, ExportPastTheLargestFileTheDiskTakesSaysSo) {
  std::string noise(3 << 20, '\0');  // does not deflate: the archive cannot stay below the limit
  std::mt19937 random(13);
  for (char& c : noise) c = char(random());
  WriteText(device.dst + "/noise.log", noise);
  const std::string out = dir.file("out");
  fs::create_directories(out);
  WriteText(out + "/Plant A.zip", "an earlier export");
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead of ending the process
    const rlimit limit{1 << 20, 1 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    const ExportOutcome r = ExportFolderToZip(device.dst, out, {}, {});
    _exit(r.result == ExportResult::AddFailed || r.result == ExportResult::CloseFailed ? r.errorNumber & 0xff : 255);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  const int error = WEXITSTATUS(status);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(ExportFailureText(error, out, "Plant A.zip"),
            "Error while compressing: the disk of the folder <" + out + "> takes no file as large as the "
            "archive Plant A.zip (a limit of the disk's format, such as 4 GiB on FAT32, or a limit on file sizes set "
            "for the program). The archive was not written; the files in that folder, an older archive of the same "
            "name among them, are kept as they were.");
  SetLanguage(Language::German);
  EXPECT_EQ(ExportFailureText(error, out, "Plant A.zip"),
            "Fehler beim Komprimieren: Der Datenträger des Ordners <" + out + "> nimmt keine so große Datei "
            "wie das Archiv Plant A.zip auf (eine Grenze seines Formats, etwa 4 GiB bei FAT32, oder eine für das "
            "Programm gesetzte Grenze der Dateigröße). Das Archiv wurde nicht geschrieben; die Dateien in diesem "
            "Ordner, auch ein älteres Archiv gleichen Namens, bleiben unverändert.");
  SetLanguage(Language::English);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"Plant A.zip"});
  EXPECT_EQ(ReadText(out + "/Plant A.zip"), "an earlier export");
}

// An archive import on a small disk takes what fits, and one beyond the room says what its files need, what is
// free and what stays free; the device folder stays as it was. The same in German.
TEST_F(LogFolderTransferTest, ArchiveImportOnASmallDiskSaysWhatIsNeededAndWhatIsFree) {
  testdisk::SmallDisk disk(dir.file("disk"), 8 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  device.dst = disk.File("Plant A");
  fs::create_directories(device.dst);
  WriteText(device.dst + "/20240101.008", "old");
  WriteText(device.dst + "/notes.txt", "the user's");
  const std::string tiny = dir.file("tiny.tgz"), roomy = dir.file("roomy.tgz");
  int status = 0;
  RunCapture(Py() + "make tiny '" + tiny + "'", &status);
  ASSERT_EQ(status, 0);
  RunCapture(Py() + "make roomy '" + roomy + "'", &status);
  ASSERT_EQ(status, 0);
  auto import = [&](const std::string& archive) {
    messages.clear();
    Choose({archive});
    transfer.ImportFromArchive();
  };
  import(tiny);
  EXPECT_EQ(messages, std::vector<std::string>{Counts(Language::English, 1, 0, 0, 0)});
  EXPECT_EQ(ReadText(device.dst + "/dolv20240102.008"), "fifteen bytes!!");

  const std::string needed = std::to_string(3 * (4 << 20)), kept = std::to_string((8 << 20) / 64);
  for (const Language language : {Language::English, Language::German}) {
    SetLanguage(language);
    import(roomy);
    const std::string free = std::to_string(disk.FreeBytes());
    const std::string text =
        language == Language::English
            ? "The files of the archive need " + needed + " bytes on the disk of\n<" + device.dst + ">,\nwhich has " +
                  free + " bytes free, " + kept + " bytes of them to stay free for downloads and settings. Make "
                  "room there, then import the archive again."
            : "Die Dateien des Archivs benötigen " + needed + " Bytes auf dem Datenträger von\n<" + device.dst +
                  ">,\nder " + free + " Bytes frei hat, von denen " + kept + " Bytes für Downloads und "
                  "Einstellungen frei bleiben. Schaffen Sie dort Platz und importieren Sie das Archiv dann erneut.";
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("\n\n" + roomy + "\n\n" + text + "\n"), std::string::npos) << messages[0];
  }
  SetLanguage(Language::English);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(device.dst)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"20240101.008", "dolv20240102.008", "notes.txt"}));
  EXPECT_EQ(ReadText(device.dst + "/20240101.008"), "old");
  EXPECT_EQ(ReadText(device.dst + "/notes.txt"), "the user's");
}

// Inside the started viewer the status bar counts an archive's files, and is put away afterwards.
TEST_F(ViewerFixture, ArchiveImportCountsInTheStatusBar) {
  ASSERT_TRUE(Start());
  CDolvDevice device = Device("Plant C");
  int status = 0;
  const std::string archive = dir_.file("c.tar.gz");
  RunCapture(Py() + "make nested '" + archive + "'", &status);
  ASSERT_EQ(status, 0);
  CDirDialog::SetRunner([&](QFileDialog&) { return QStringList{QString::fromStdString(archive)}; });
  QProgressBar* bar = frame().ProgressBar();
  ASSERT_NE(bar, nullptr);
  std::set<int> ranges;
  QObject::connect(bar, &QProgressBar::valueChanged, [&] { ranges.insert(bar->maximum()); });
  OnNextModal<CMsgOpt>([](CMsgOpt* box) {
    QTest::mouseClick(box->findChild<QPushButton*>(ResName(IDOK_BUTTON)), Qt::LeftButton);
  });
  CLogFolderTransfer transfer;
  transfer.device = &device;
  transfer.owner = &frame();
  transfer.ImportFromArchive();
  EXPECT_EQ(messages, std::vector<std::string>{Counts(Language::English, 2, 0, 0, 3) + "\n\nSkipped (links and special "
                                               "files, names that leave the folder, placeholders that an "
                                               "interrupted move left, the ring index dolvlog.ini):\n"
                                               "dev/dolvlog.ini\ndev/DOLVLOG.INI\n\nNot imported: another file of "
                                               "the same name was taken, one nearer the top of the archive (or as "
                                               "near, but later in it):\ndev/a/x.log\n"});
  EXPECT_EQ(ReadText(device.dst + "/x.log"), "second");
  // First the archive's bytes as they are read, then its two files as they take their places.
  EXPECT_EQ(ranges, (std::set<int>{int(fs::file_size(archive)), 2}));
  EXPECT_FALSE(bar->isVisible());

  // Escape, pressed as the import begins, stops it before anything is placed.
  messages.clear();
  fs::remove(device.dst + "/x.log");
  OnNextModal<CMsgOpt>([this](CMsgOpt* box) {
    QTest::mouseClick(box->findChild<QPushButton*>(ResName(IDOK_BUTTON)), Qt::LeftButton);
    QCoreApplication::postEvent(&frame(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
  });
  transfer.ImportFromArchive();
  CDirDialog::SetRunner({});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Import cancelled by user.\n\n" + Counts(Language::English, 0, 0, 0, 0), 0), 0u)
      << messages[0];
  EXPECT_FALSE(fs::exists(device.dst + "/x.log"));
}

}  // namespace
