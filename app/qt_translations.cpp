// Loads Qt's own translations for the program's language.
#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

#include "support/xdbg.h"

namespace dolv {
namespace {

// The catalogue in force; the application object keeps a pointer to it while it is installed.
std::unique_ptr<QTranslator>& Installed() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

}  // namespace

bool InstallQtTranslations(Language language) {
  std::unique_ptr<QTranslator>& installed = Installed();
  if (installed) {
    QCoreApplication::removeTranslator(installed.get());
    installed.reset();
  }
  if (language == Language::English) return true;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // "qtbase" holds the texts of the widgets, dialogs and print support the program uses.
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral("qtbase_de"), folder)) {
    XDbgInfo("Qt's German texts not found in <%s>: Qt's dialogs stay English\n", folder.toLocal8Bit().constData());
    return false;
  }
  if (!QCoreApplication::installTranslator(translator.get())) return false;
  installed = std::move(translator);
  return true;
}

}  // namespace dolv
