// The viewer's entry point: the Qt application object, the C numeric locale, start-up, event loop, shutdown.
#include <QApplication>

#include <clocale>
#include <cstdlib>
#include <memory>

#include "app/device_list_dialog.h"
#include "app/dolv_app.h"
#include "app/main_frame.h"
#include "app/window_shot.h"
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
    // DOLV_SCREENSHOT=<file.png>: saves the window that is up once it has settled, then quits (used under Xvfb).
    // It watches from the start, as start-up may hold in a dialog (the device list of an empty data folder).
    std::unique_ptr<dolv::CWindowShot> shot;
    if (const char* path = std::getenv("DOLV_SCREENSHOT"); path && *path)
      shot = std::make_unique<dolv::CWindowShot>(QString::fromLocal8Bit(path), [&app] { return app.MainFrame(); });
    const bool started = app.InitInstance(QCoreApplication::arguments());
    if (shot && started) shot->SetStarted();
    // A picture taken during start-up has ended the event loops already.
    if (shot && shot->Taken()) rc = shot->Result();
    else if (started) rc = qapp.exec();
    app.ExitInstance();
  }
  return rc;
}
