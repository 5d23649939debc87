// The device list that older installations kept in the settings file: reading it, writing it into the
// device database and retiring it from the settings file once every device is safe in the database.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "logdata/dolvdb.h"
#include "logdata/dolvdevice.h"

enum class LegacyListState {
  kNone,        // no legacy entry (or no settings file)
  kUnreadable,  // the settings file exists but cannot be opened
  kRead,        // at least one entry was read
};

// Reads the entries dolv01, dolv02, ... of section "dolvdev" of the settings file through the INI
// engine's default profile, up to the first missing key; the list is emptied first. data_root is
// the "dolvroot" override, empty for none: each folder is then moved below it as DolvRebaseFolder
// does. The settings file is not changed.
LegacyListState DolvReadLegacyDeviceList(const std::string& ini_path, const std::string& data_root,
                                         CDolvDeviceList& devices);

// root/dolv/<last component of folder> (both '/' and '\\' separate; the whole text when there is
// no separator). Used for the "dolvroot" override; stored values keep the old folder.
std::string DolvRebaseFolder(const std::string& root, const std::string& folder);

// Pairwise hex digits, high digit first, either case; false (out untouched) for an odd length or
// any other character.
bool DolvLegacyHexDecode(const std::string& text, std::string& out);
// The legacy list's own password map: b below 160 becomes 160 - b, others b - 160.
std::string DolvLegacyPasswordMap(const std::string& text);

struct LegacyConvertResult {
  bool opened = false;              // the database could be opened
  int inserted = 0;                 // rows written now
  int present = 0;                  // ids that were in the table already
  std::vector<std::string> failed;  // names of the devices that are not in the table
  // Every device is in the table: only then may the legacy list leave the settings file.
  bool Complete() const { return opened && failed.empty(); }
};

// Called with position 0 before the first device and with 1 .. total after each one; the dialog
// that shows the conversion repaints and pumps its messages there.
using LegacyConvertProgress = std::function<void(int position, int total)>;

// Writes each device whose id is not yet in table dolv, in list order, and checks that it is there
// afterwards. A device without id is never written (an empty id would match every row). The
// database is opened at db_path (missing columns of older files are added) and closed again.
LegacyConvertResult DolvConvertLegacyDevices(CDolvDB& db, const std::string& db_path, const CDolvDeviceList& devices,
                                             const LegacyConvertProgress& progress);

// Copies the settings file to "<ini_path>.backup", then deletes section "dolvdev" from it. False
// (section kept) when the copy fails; false too when the section could not be deleted.
bool DolvRetireLegacyDeviceList(const std::string& ini_path);

struct LegacyRunResult {
  LegacyListState state = LegacyListState::kNone;
  LegacyConvertResult convert;
  bool retired = false;
};

// The start-up path when the database gave no devices: read the legacy list into devices, write it
// into the database, and retire it only when every device was written.
LegacyRunResult DolvConvertLegacyList(const std::string& ini_path, const std::string& data_root, CDolvDB& db,
                                      const std::string& db_path, CDolvDeviceList& devices,
                                      const LegacyConvertProgress& progress);
// The same with the writing left to the caller (the viewer's conversion dialog), which is called only when
// the list holds a device.
using LegacyConverter = std::function<LegacyConvertResult(const CDolvDeviceList& devices)>;
LegacyRunResult DolvConvertLegacyList(const std::string& ini_path, const std::string& data_root,
                                      CDolvDeviceList& devices, const LegacyConverter& convert);
