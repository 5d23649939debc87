// Dialog and control ids of the transfer dialogs; each control's objectName is its id as decimal text.
#pragma once

#include "res/resource_ids.h"

namespace dolv {

enum TransferDialogId : int {
  IDD_FTP_PROGRESS = 136,
  IDD_USER_PASS = 145,
  IDD_DELETE_LOGS = 164,
  IDD_AUTOSYNC = 174,
  IDD_CONVERT_DB = 178,
};

// The auto-sync dialog (form 174) besides the progress dialog's controls.
enum AutoSyncControlId : int {
  IDC_AUTOSYNC_LIST = 1113,
  IDC_AUTOSYNC_OPEN = 1118,
  IDC_AUTOSYNC_EDIT = 1036,
  IDC_AUTOSYNC_SKIP = 5,
  IDC_AUTOSYNC_STOP = 4,
  IDC_AUTOSYNC_OK = 1,
  IDC_AUTOSYNC_CANCEL = 2,
};

// The device page (form 157) and its range menu (165).
enum DevicePageFormControlId : int {
  IDC_DEVPAGE_CHOOSE = 1064,
  IDC_DEVPAGE_SYNC = 1065,
  IDC_DEVPAGE_DELETE = 1066,
  IDC_DEVPAGE_AUTOSYNC = 1076,
  IDC_DEVPAGE_NAME = 1067,
  IDC_DEVPAGE_LONG_NAME = 1068,
  IDC_DEVPAGE_VERSION = 1069,
  IDC_DEVPAGE_LOG_STORAGE = 1070,
  IDC_DEVPAGE_MANUFACTURER = 1071,
  IDC_DEVPAGE_TYPE = 1072,
  IDC_DEVPAGE_LOCATION = 1073,
  IDC_DEVPAGE_INSTALLED = 1074,
  IDC_DEVPAGE_LOG_DATE = 1075,
  IDC_DEVPAGE_INFO_GROUP = 1086,
  IDC_DEVPAGE_BATTERY_GROUP = 1087,
  IDC_DEVPAGE_ADAPTER_STATE = 1088,  // a quiet note when the adapter was not reached
  IDC_DEVPAGE_LOAD_NOTE = 25400,     // what the last load of the device's logs has to say; empty when nothing
  IDC_DEVPAGE_FOLDER_NOTE = 25410,   // that the log folder is missing; hidden while it is there
  ID_RANGE_LAST_HOUR = 32814,
  ID_RANGE_LAST_DAY = 32818,
  ID_RANGE_LAST_WEEK = 32811,
  ID_RANGE_LAST_MONTH = 32812,
  ID_RANGE_LAST_YEAR = 32813,
  ID_RANGE_ALL = 32817,
};

// The delete-logs dialog (form 164).
enum DeleteLogsControlId : int {
  IDC_DEL_ON_DEVICE = 1054,
  IDC_DEL_ALL_DEVICE = 1057,
  IDC_DEL_DEVICE_LABEL = 1153,
  IDC_DEL_DEVICE_COMBO = 1091,
  IDC_DEL_ON_DISK = 1055,
  IDC_DEL_ALL_LOCAL = 1151,
  IDC_DEL_LOCAL_COMBO = 1152,
  IDC_DEL_OK = 1,
  IDC_DEL_CANCEL = 2,
};

// The progress dialog (form 136).
enum ProgressControlId : int {
  IDC_PROGRESS_SOURCE = 1010,
  IDC_PROGRESS_DESTINATION = 1011,
  IDC_PROGRESS_BAR = 1013,
  IDC_PROGRESS_SOURCE_LABEL = 1045,
  IDC_PROGRESS_DESTINATION_LABEL = 1046,
  IDC_PROGRESS_CANCEL = 2,
  // A download of several files: "file n of m" and the bar of the whole download.
  IDC_PROGRESS_FILES = 1014,
  IDC_PROGRESS_TOTAL_BAR = 1015,
  IDC_PROGRESS_TOTAL_LABEL = 1016,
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
