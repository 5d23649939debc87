// The viewer's entry point: the Qt application object, the C numeric locale, start-up, event loop, shutdown.
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <clocale>
#include <cstdlib>

#include "app/device_list_dialog.h"
#include "app/dolv_app.h"
#include "app/main_frame.h"
#include "transfer/device_page.h"
#include "transfer/transfer_hooks.h"
#include "views/register_views.h"

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  // Qt took the desktop's locale; numbers in files and texts stay in the C form.
  std::setlocale(LC_NUMERIC, "C");

  dolv::RegisterViews();
  dolv::RegisterTransferViews();
  dolv::InstallTransferHooks();
  int rc = 0;
  {
    dolv::CDOLVViewApp app;
    // The program's own device choice at start-up: the device list, and for an unknown host from the command
    // line the list with a new device preset to that address. (Tests start the application without them.)
    app.deviceChooser = [&app](CDolvDevice& chosen) {
      return dolv::RunDeviceListDialog(chosen, app.CurrentDevice, app.MainFrame());
    };
    app.newDeviceChooser = [&app](CDolvDevice& preset) {
      const CDolvDevice start = preset;
      return dolv::RunDeviceListDialog(preset, start, app.MainFrame(), true);
    };
    if (app.InitInstance(QCoreApplication::arguments())) {
      // DOLV_SCREENSHOT=<file.png>: saves the main window once it has settled, then quits (used under Xvfb).
      if (const char* shot = std::getenv("DOLV_SCREENSHOT"); shot && *shot) {
        const QString path = QString::fromLocal8Bit(shot);
        QTimer::singleShot(1500, &qapp, [&app, path] {
          QWidget* w = app.MainFrame();
          QPixmap pm;
          if (w && w->windowHandle() && w->screen())
            pm = w->screen()->grabWindow(w->winId());
          if (pm.isNull() && w) pm = w->grab();
          const bool ok = !pm.isNull() && pm.save(path, "PNG");
          QCoreApplication::exit(ok ? 0 : 3);
        });
      }
      rc = qapp.exec();
    }
    app.ExitInstance();
  }
  return rc;
}
