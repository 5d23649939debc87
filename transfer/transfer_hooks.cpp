// The device connections behind the shell's hooks.
#include "transfer/transfer_hooks.h"

#include "app/device_conf_dialog.h"
#include "app/frame_strings.h"
#include "logdata/dolvdevice.h"
#include "res/string_ids.h"
#include "transfer/connection_context.h"
#include "transfer/convert_db_dialog.h"
#include "transfer/device_connection.h"
#include "transfer/log_folder_progress.h"

namespace dolv {

void InstallTransferHooks() {
  SetGenerationProbe([](CDolvDevice& device, std::string& why) {
    ConnectionContext context;
    context.quiet = 1;
    ProbeDeviceGeneration(&context, &device, false);
    // Older and newer adapters both leave a known generation; a host that did not answer leaves it unknown, and
    // the dialog says what failed. A refused certificate says itself that nothing was sent.
    if (device.devtype != 0) return true;
    if (AdapterRefusedForItsCertificate(&context))
      why = context.errorText;
    else
      why = Text(IDS_ADAPTER_NOT_REACHED) + (context.errorText.empty() ? device.ip : context.errorText);
    return false;
  });
  UseTransferProgressForLogFolders();
  UseConversionDialog();
}

}  // namespace dolv
