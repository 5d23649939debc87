// Resource ids of the main window: page (form) ids, pane and control ids, and command ids; each control's
// objectName is its id as decimal text, so code and tests find controls by these numbers.
#pragma once

#include <QString>

namespace dolv {

// Pages: the form id of each page is its window id.
enum ViewId : int {
  IDD_START = 154,
  IDD_TIMERANGE = 156,
  IDD_DEVICE = 157,
  IDD_STRINGS = 158,
  IDD_CHART = 159,
  IDD_STATUS = 160,
  IDD_ADVANCED = 162,
  IDD_HELP = 163,
  IDD_STATISTICS = 183,
  IDD_DOCUMENTS = 185,
};

// Forms and dialogs.
enum FormId : int {
  IDD_ABOUT = 100,
  IDR_MAINFRAME = 128,
  IDD_PRINT_SETTINGS = 165,
  IDD_NAVI = 172,
  IDD_FIND_MODULE = 173,
  IDD_ENH_EDIT = 177,
  IDD_MSG_OPT = 179,
};

// Bars and panes of the main window.
enum PaneId : int {
  ID_STATUS_TEXT_PANE = 0,
  ID_TASK_PANE = 109,
  ID_CAPTION_BAR = 110,
  ID_PROGRESS_PANE = 111,
  ID_NAVI_PANE = 113,
  ID_MENU_BAR = 59398,
  ID_STATUS_BAR = 59393,
};

// Commands of the tasks (view switches) and of the frame.
enum CommandId : int {
  ID_VIEW_DEVICE = 999,
  ID_VIEW_VOLTAGE = 1000,
  ID_VIEW_VOLTAGE_SUM = 1001,
  ID_VIEW_TEMPERATURE = 1002,
  ID_VIEW_RESISTANCE = 1003,
  ID_VIEW_STATUS = 1004,
  ID_VIEW_REPORT = 1005,
  ID_VIEW_ADVANCED = 1006,
  ID_VIEW_UNUSED = 1007,
  ID_VIEW_CURRENT = 1008,
  ID_VIEW_EQUALISING = 1009,
  ID_VIEW_DOCUMENTS = 1010,
  ID_VIEW_AC_CURRENT = 1011,
  ID_VIEW_TIMERANGE = 1100,
  ID_VIEW_CHART = 1101,
  ID_VIEW_STATISTICS = 1102,

  ID_SETTINGS = 32821,
  ID_FIXED_SCALING = 32806,
  ID_SUPPRESS_GAPS = 32807,
  ID_PRINT_SETTINGS = 32808,
  ID_TOOLS_BAR = 32824,
  ID_TASKS_BAR = 32825,
  ID_ZOOM_IN = 32832,
  ID_ZOOM_OUT = 32834,
  ID_HIGHLIGHTED_ONLY_MENU = 32844,
  ID_RESET_ZOOM = 1109,
  ID_RESET_DISCHARGE_END = 1110,
  ID_GENERATE_REPORT = 1130,
  ID_REMOVE_HIGHLIGHTS = 2063,
  ID_HIGHLIGHTED_ONLY = 2057,
  ID_SEARCH_MODULE = 2062,
  ID_PAN_UP = 2053,
  ID_PAN_DOWN = 2054,
  ID_PAN_LEFT = 2055,
  ID_PAN_RIGHT = 2056,
  ID_EXPORT = 42800,

  ID_FILE_PRINT = 57607,
  ID_FILE_PRINT_DIRECT = 57608,
  ID_FILE_PRINT_PREVIEW = 57609,
  ID_FILE_PRINT_SETUP = 57606,
  ID_APP_EXIT = 57665,
  ID_APP_ABOUT = 57664,
  ID_HELP = 57670,
  ID_VIEW_STATUS_BAR = 59393,
};

// Controls of the navigation pane (form 172).
enum NaviControlId : int {
  IDC_ZOOM_SLIDER = 2061,
  IDC_AXIS_TIME = 2058,
  IDC_AXIS_VALUE = 2059,
  IDC_AXIS_BOTH = 2060,
  IDC_CHECK_VOLTAGE = 1055,
  IDC_CHECK_TEMPERATURE = 1054,
  IDC_CHECK_CURRENT = 1057,
  IDC_CHECK_RESISTANCE = 1059,
  IDC_CHECK_EQUALISING = 1058,
  IDC_CHECK_DISCHARGE_END = 1056,
  IDC_CHECK_AC_CURRENT = 11620,
  IDC_DISCHARGE_GROUP = 1134,
  IDC_DISCHARGE_CURRENT_LABEL = 1135,
  IDC_DISCHARGE_TIME_LABEL = 1138,
  IDC_DISCHARGE_CAPACITY_LABEL = 1139,
  IDC_DISCHARGE_CURRENT_UNIT = 1142,
  IDC_DISCHARGE_TIME_UNIT = 1143,
  IDC_DISCHARGE_CAPACITY_UNIT = 1144,
  IDC_DISCHARGE_CURRENT = 1147,
  IDC_DISCHARGE_TIME = 1100,
  IDC_DISCHARGE_CAPACITY = 1149,
};

// Controls of the start view (form 154) and the device page buttons the frame enables.
enum StartControlId : int {
  IDC_START_TEXT = 1066,
  IDC_CHOOSE_DEVICE = 1064,
  IDC_START_EXTRA = 1088,
};

// Buttons of the device page that the frame's idle refresh enables.
enum DevicePageControlId : int {
  IDC_DEVICE_AUTOSYNC = 1076,
  IDC_DEVICE_DELETE_LOGS = 1066,
};

// Controls of the print settings dialog (form 165).
enum PrintControlId : int {
  IDC_CUSTNAME = 1092,
  IDC_CUSTROOM = 1093,
  IDC_CUSTDATE = 1094,
  IDC_TECHNICIAN = 1101,
  IDC_UPSNAME = 1095,
  IDC_UPSTYPE = 1096,
  IDC_DISCHCURR = 1097,
  IDC_RATEDLOAD = 1099,
  IDC_DISCHTIME = 1100,
  IDC_NOTES = 1098,
  IDC_SHOWLEGEND = 1054,
  IDC_TITLEPORTRAIT = 1055,
  IDOK_BUTTON = 1,
  IDCANCEL_BUTTON = 2,
};

// Controls of the search-module dialog (form 173) and the help page (form 163).
enum FindHelpControlId : int {
  IDC_FIND_STRINGS = 1112,
  IDC_FIND_MODULES = 1113,
  IDC_HELP_FILE_LINK = 1086,
  IDC_HELP_LINK_1 = 1087,
  IDC_HELP_LINK_2 = 1088,
  IDC_HELP_ABOUT = 1085,
};

// Controls of the larger description editor (form 177), the question box with an option (form 179) and the
// description field of the device configuration dialog that the editor opens below.
enum SmallDialogControlId : int {
  IDC_ENH_EDIT_TEXT = 1124,
  IDC_MSGOPT_TEXT = 1147,
  IDC_MSGOPT_CHECK = 1017,
  IDC_MSGOPT_ICON = 181,
  IDC_DEVICE_DESCRIPTION = 1037,
};

// Controls of the about box (form 100).
enum AboutControlId : int {
  IDC_ABOUT_COPYRIGHT = 1025,
  IDC_ABOUT_VERSION = 1026,
  IDC_ABOUT_WEBLINK = 1087,
  IDC_ABOUT_MAILLINK = 1088,
  IDC_ABOUT_ACKNOWLEDGE = 1089,
};

// Controls of the time-range view (form 156).
enum TimeRangeControlId : int {
  IDC_TR_START_DATE = 1043,
  IDC_TR_END_DATE = 1075,
  IDC_TR_SHOW_CHART = 1071,
  IDC_TR_ALL_VALUES = 1072,
  IDC_TR_TIME_RANGE = 1073,
  IDC_TR_DISCHARGE = 1074,
  IDC_TR_DISCHARGE_LIST = 1090,
  IDC_TR_RESET_TIME = 1102,
  IDC_TR_AVAILABLE = 1115,
  IDC_TR_QUICK_CHOICE = 1149,
  IDC_TR_GROUP1 = 1134,
  IDC_TR_GROUP2 = 1136,
  IDC_TR_D1_CURRENT = 1158,
  IDC_TR_D1_TIME = 1159,
  IDC_TR_D1_CAPACITY = 1160,
  IDC_TR_D2_CURRENT = 1151,
  IDC_TR_D2_TIME = 1101,
  IDC_TR_D2_CAPACITY = 1150,
};

// Controls of the strings view (form 158); its buttons are numbered at run time.
enum StringsControlId : int {
  IDC_STRINGS_HINT = 1066,
  IDC_STRINGS_STATUS = 1067,
  IDC_STRINGS_ALL_FIRST = 10000,   // + configuration (0-based)
  IDC_STRINGS_ONE_FIRST = 11000,   // + 20 x configuration + string (0-based)
  IDC_STRINGS_DESCRIPTION = 0xFFFF,
};

// Buttons of the statistics report (form 183); it shares the time-range view's other controls.
enum StatisticsControlId : int {
  IDC_REPORT_GENERATE = 1130,
  IDC_REPORT_SHOW = 1103,
  IDC_REPORT_CUSTOMIZE = 1104,
};

// Controls of the status view (form 160).
enum StatusControlId : int {
  IDC_STATUS_LIST = 1083,
};

// Pages of the settings sheet (their form ids) and their controls; ids repeat across pages, so a control is
// found within its page.
enum OptionsPageId : int {
  IDD_OPT_FTP = 168,
  IDD_OPT_EXPORT = 169,
  IDD_OPT_EQUALISING = 170,
  IDD_OPT_GAPS = 175,
  IDD_OPT_TEMPERATURE = 176,
  IDD_OPT_FILES = 184,
  IDD_OPT_CHARTS = 186,
};

enum OptionsControlId : int {
  IDC_OPT_AUTOSYNC = 1114,
  IDC_OPT_ACTIVE_FTP = 1132,
  IDC_OPT_PASSIVE_FTP = 1133,
  IDC_OPT_FINGERPRINT = 1155,
  IDC_OPT_FINGERPRINT_ICON = 1156,
  IDC_OPT_FINGERPRINT_AUTOSYNC = 1157,
  IDC_OPT_DELIMITER = 1100,
  IDC_OPT_SCALE_EQ = 1054,
  IDC_OPT_SUPPRESS_GAPS = 1116,
  IDC_OPT_GAP_MINUTES = 1117,
  IDC_OPT_OLD_DATA = 1101,
  IDC_OPT_LOAD_ALL = 1054,
  IDC_OPT_DAYS = 1150,
  IDC_OPT_UNIT_DEVICE = 1119,
  IDC_OPT_UNIT_CELSIUS = 1120,
  IDC_OPT_UNIT_FAHRENHEIT = 1121,
  IDC_OPT_FAST_DRAW = 1157,
};

// The documents dialog (form 182) and the documents page (form 185).
enum DocumentsControlId : int {
  IDD_DOCUMENTS_DIALOG = 182,
  IDC_DOCS_ADD = 1053,
  IDC_DOCS_REMOVE = 1054,
  IDC_DOCS_OPEN = 1055,
  IDC_DOCS_LIST = 1127,
  IDC_DOCS_LABEL = 1128,
  IDC_DOCS_COPY = 1129,
};

// The device list dialog (form 139), its context menu commands, and the device configuration dialog (form 140).
enum DeviceListControlId : int {
  IDD_DEVICE_LIST = 139,
  IDC_DEVLIST_LIST = 1032,
  IDC_DEVLIST_FILTER = 1123,
  IDC_DEVLIST_CLEAR_FILTER = 1053,
  IDC_DEVLIST_NEW = 1037,
  IDC_DEVLIST_EDIT = 1036,
  IDC_DEVLIST_REMOVE = 1034,
  ID_DEVLIST_COPY = 32850,
  ID_DEVLIST_PASTE = 32851,
  ID_DEVLIST_IMPORT_FOLDER = 1038,
  ID_DEVLIST_IMPORT_ARCHIVE = 32870,
  ID_DEVLIST_EXPORT = 32860,
  ID_DEVLIST_DOCUMENTS = 1125,
};

enum DeviceConfControlId : int {
  IDD_DEVICE_CONF = 140,
  IDC_CONF_ADDRESS = 1036,
  IDC_CONF_NAME = 1035,
  IDC_CONF_DESCRIPTION = 1037,
  IDC_CONF_USER = 1008,
  IDC_CONF_PASSWORD = 1009,
  IDC_CONF_FILE_PORT = 1100,
  IDC_CONF_HTTP_PORT = 1102,
  IDC_CONF_TIMEOUT = 1101,
  IDC_CONF_RM700 = 1154,
  IDC_CONF_RM900 = 1156,
  IDC_CONF_AUTOSYNC = 1054,
  IDC_CONF_RANGE = 1033,
  IDC_CONF_TIMEZONE = 1089,
  IDC_CONF_FOLDER = 1091,
  IDC_CONF_BROWSE = 1053,
  IDC_CONF_LOGFILES = 1038,
  IDC_CONF_DOCUMENTS = 1125,
  IDC_CONF_PROBE_NOTE = 1157,
  IDC_CONF_TIMEOUT_MEANING = 1161,  // what the time-out does, beside its field
  ID_CONF_IMPORT_FOLDER = 32858,
  ID_CONF_EXPORT = 32859,
  ID_CONF_IMPORT_ARCHIVE = 32866,
};

// The objectName a control with this id carries.
inline QString ResName(int id) { return QString::number(id); }

}  // namespace dolv
