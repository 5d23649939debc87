// Dialog and control ids of the transfer dialogs; each control's objectName is its id as decimal text.
#pragma once

#include "res/resource_ids.h"

namespace dolv {

enum TransferDialogId : int {
  IDD_FTP_PROGRESS = 136,
  IDD_USER_PASS = 145,
};

// The progress dialog (form 136).
enum ProgressControlId : int {
  IDC_PROGRESS_SOURCE = 1010,
  IDC_PROGRESS_DESTINATION = 1011,
  IDC_PROGRESS_BAR = 1013,
  IDC_PROGRESS_SOURCE_LABEL = 1045,
  IDC_PROGRESS_DESTINATION_LABEL = 1046,
  IDC_PROGRESS_CANCEL = 2,
};

// The login dialog (form 145).
enum LoginControlId : int {
  IDC_LOGIN_USER = 1008,
  IDC_LOGIN_PASSWORD = 1009,
  IDC_LOGIN_ALWAYS_USE = 1054,
  IDC_LOGIN_MESSAGE = 1133,
  IDC_LOGIN_OK = 1,
  IDC_LOGIN_CANCEL = 2,
};

}  // namespace dolv
