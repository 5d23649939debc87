// Legacy device list: the comma-separated dolvNN entries of the settings file and their way into dolv.db.
#include "logdata/legacydevices.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>

#include "logdata/filetimes.h"
#include "support/cqtoken.h"
#include "support/guid.h"
#include "support/killpoint.h"
#include "support/path.h"
#include "support/profile.h"
#include "support/strutil.h"
#include "support/sysfiles.h"

namespace {

// Turns each list entry into a CDolvDevice, inserts the devices that the database lacks and drops
// the section once none is missing. DolvConvertLegacyList drives the steps in a fixed order: read,
// convert, retire, each depending on the result of the one before. Reading and retiring both work
// through the INI engine's one default profile, so each closes it before the other opens it.
// Failures travel as device names in LegacyConvertResult, and a single name there keeps the list
// in the settings file.
constexpr const char* kLegacySection = "dolvdev";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A field that the settings marked as hex keeps its text when it does not decode.
std::string MaybeHex(const std::string& text, bool hex) {
  std::string decoded;
  if (hex && DolvLegacyHexDecode(text, decoded)) return decoded;
  return text;
}

// from_chars takes neither leading blanks nor a '+', hence the trimming and the skip. Digits
// before other text still count ("12x" gives 12); no number or one beyond 64 bits gives 0, which
// ParseEntry takes as no date.
int64_t ParseInt64(const std::string& text) {
  std::string trimmed = qstd::StrTrim(text);
  const char* begin = trimmed.data();
  const char* end = begin + trimmed.size();
  if (begin != end && *begin == '+') ++begin;
  int64_t value = 0;
  auto result = std::from_chars(begin, end, value);
  return result.ec == std::errc() ? value : 0;
}

// Also false when a parent folder cannot be searched; the reader then reports no list instead of
// an unreadable one.
bool FileExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

CDolvDevice ParseEntry(const std::string& line, bool hex_password, bool hex_texts, const std::string& data_root) {
  const qstd::CQToken fields(",");
  auto field = [&](int n) { return fields.GetTokenString(line, n, true); };
  CDolvDevice device;
  device.name = MaybeHex(field(1), hex_texts);
  device.ip = MaybeHex(field(2), hex_texts);
  device.dst = MaybeHex(field(3), hex_texts);
  // Rebased only after decoding, since hex text shows no separators, and before the date below is
  // taken from this folder.
  if (!data_root.empty()) device.dst = DolvRebaseFolder(data_root, device.dst);
  device.desc = MaybeHex(field(4), hex_texts);
  device.user = MaybeHex(field(5), hex_texts);
  // Hex comes off first: the map works on the password's bytes, not on their hex digits.
  device.pwd = DolvLegacyPasswordMap(MaybeHex(field(6), hex_password));
  if (device.pwd.empty()) device.pwd = kDolvDefaultPasswordGen2;
  device.dlrange = qstd::StrToLong32(field(7));
  if (device.dlrange == 0) device.dlrange = 6;
  device.fwver = field(8);
  const std::string tz = field(9);
  // Unlike dlrange and port, a written 0 is kept here; only an empty field becomes -1.
  device.tz = tz.empty() ? -1 : qstd::StrToLong32(tz);
  device.port = qstd::StrToLong32(field(10));
  if (device.port == 0) device.port = 21;
  device.sync = qstd::StrToLong32(field(11));
  device.id = field(12);
  // Where no GUID can be made the id stays empty, and DolvConvertLegacyDevices reports the device
  // as failed.
  if (device.id.empty() && !qstd::GuidCreateString(device.id)) device.id.clear();
  device.date = ParseInt64(field(13));
  if (device.date == 0) device.date = DolvFolderCreationTime(device.dst);
  device.flags = 0;
  device.timeout = kDolvDefaultTimeout;
  device.httpport = kDolvDefaultHttpPort;
  device.devtype = kDolvDefaultDevType;
  return device;
}

}  // namespace

std::string DolvRebaseFolder(const std::string& root, const std::string& folder) {
  // "C:\\logs\\Site1\\" names Site1 too.
  std::string last = folder;
  while (last.size() > 1 && (last.back() == '/' || last.back() == '\\')) last.pop_back();
  // A folder that is empty or only separators leaves an empty last component.
  size_t cut = last.find_last_of("/\\");
  if (cut != std::string::npos) last = last.substr(cut + 1);
  return qstd::PathJoin(qstd::PathJoin(root, "dolv"), last);
}

// Decodes into a local string, so a bad digit late in the text leaves out as it was. "4A6f" gives
// 4*16+10 = 74 and 6*16+15 = 111, "Jo"; empty text succeeds with an empty result.
bool DolvLegacyHexDecode(const std::string& text, std::string& out) {
  if (text.size() % 2 != 0) return false;
  std::string decoded;
  decoded.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = HexDigit(text[i]);
    int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    decoded += static_cast<char>(high * 16 + low);
  }
  out = decoded;
  return true;
}

// Applied twice it restores bytes 0 to 160: 65 becomes 95 and 95 becomes 65. Higher bytes do not
// come back: 200 and 120 both give 40.
std::string DolvLegacyPasswordMap(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    // Through uint8_t, as a plain char above 127 may be negative and would take the wrong branch.
    int b = static_cast<uint8_t>(c);
    c = static_cast<char>(b < 160 ? 160 - b : b - 160);
  }
  return out;
}

LegacyListState DolvReadLegacyDeviceList(const std::string& ini_path, const std::string& data_root,
                                         CDolvDeviceList& devices) {
  devices.clear();
  if (!open_default_profile(ini_path.c_str(), PROFILE_READ)) {
    // Nothing was opened, so there is no profile to close on this path.
    return FileExists(ini_path) ? LegacyListState::kUnreadable : LegacyListState::kNone;
  }
  std::string pwcnv;
  get_default_profile_string("settings", "pwcnv", &pwcnv);
  const qstd::CQToken flags(",");
  const bool hex_password = qstd::StrToLong32(flags.GetTokenString(pwcnv, 1, true)) != 0;
  const bool hex_texts = qstd::StrToLong32(flags.GetTokenString(pwcnv, 2, true)) != 0;
  for (int n = 1;; ++n) {
    char key[32];
    // At least two digits: dolv09, dolv10, dolv100.
    std::snprintf(key, sizeof key, "dolv%02d", n);
    std::string line;
    if (!get_default_profile_string(kLegacySection, key, &line)) break;
    devices.push_back(ParseEntry(line, hex_password, hex_texts, data_root));
  }
  close_default_profile();
  return devices.empty() ? LegacyListState::kNone : LegacyListState::kRead;
}

LegacyConvertResult DolvConvertLegacyDevices(CDolvDB& db, const std::string& db_path, const CDolvDeviceList& devices,
                                             const LegacyConvertProgress& progress) {
  LegacyConvertResult result;
  if (!db.Open(db_path)) {
    for (const CDolvDevice& device : devices) result.failed.push_back(device.name);
    return result;
  }
  result.opened = true;
  // An older file may still lack the later columns, which every insert writes.
  db.EnsureColumn("timeout", kDolvDefaultTimeout);
  db.EnsureColumn("httpport", kDolvDefaultHttpPort);
  db.EnsureColumn("devtype", kDolvDefaultDevType);
  const int total = static_cast<int>(devices.size());
  // All of the list in one transaction: a run that ends half-way leaves no part of the list in the table, so
  // the next start, finding no devices, converts the whole list again.
  const bool batch = db.BeginBatch();
  // Names inserted in this run, needed again should the commit fail.
  std::vector<std::string> written_now;
  if (progress) progress(0, total);
  int position = 0;
  for (const CDolvDevice& device : devices) {
    ++position;
    if (device.id.empty()) {
      result.failed.push_back(device.name);
    } else {
      // Lives for one device only, so no lookup statement is still open at the commit or at Close.
      CppSQLite3Query query;
      // A second entry with an id already inserted in this run is found here too and counts as
      // present.
      if (db.SelectDevice(device, &query)) {
        ++result.present;
      } else {
        query.Finalize();
        // The insert's own result is not the last word: only a row that can be found again counts.
        bool written = db.InsertDevice(device) && db.SelectDevice(device, &query);
        if (written) {
          ++result.inserted;
          written_now.push_back(device.name);
        } else {
          result.failed.push_back(device.name);
        }
      }
    }
    qstd::KillPoint("dolv-legacy-device");
    if (progress) progress(position, total);
  }
  // Without a batch there is nothing to commit and the counts stand. After a failed commit the
  // inserted names move to failed, so Complete() is false and the list is kept.
  if (batch && !db.CommitBatch()) {
    // Nothing of this run reached the file.
    result.failed.insert(result.failed.end(), written_now.begin(), written_now.end());
    result.inserted = 0;
  }
  db.Close();
  return result;
}

bool DolvRetireLegacyDeviceList(const std::string& ini_path) {
  if (!qstd::SysCopyFile(ini_path, ini_path + ".backup", true)) return false;
  if (!open_default_profile(ini_path.c_str(), PROFILE_WRITE)) return false;
  // Both results are stored before they are combined: joined directly with &&, a failed delete
  // would skip the close and leave the profile open.
  const bool deleted = put_default_profile_string(kLegacySection, "", "") != 0;
  const bool written = close_default_profile() != 0;
  return deleted && written;
}

LegacyRunResult DolvConvertLegacyList(const std::string& ini_path, const std::string& data_root, CDolvDB& db,
                                      const std::string& db_path, CDolvDeviceList& devices,
                                      const LegacyConvertProgress& progress) {
  return DolvConvertLegacyList(ini_path, data_root, devices, [&](const CDolvDeviceList& list) {
    return DolvConvertLegacyDevices(db, db_path, list, progress);
  });
}

LegacyRunResult DolvConvertLegacyList(const std::string& ini_path, const std::string& data_root,
                                      CDolvDeviceList& devices, const LegacyConverter& convert) {
  LegacyRunResult run;
  run.state = DolvReadLegacyDeviceList(ini_path, data_root, devices);
  if (run.state != LegacyListState::kRead) return run;
  // With an empty convert the result keeps opened = false, so Complete() fails and the list is not
  // retired.
  if (convert) run.convert = convert(devices);
  if (run.convert.Complete()) run.retired = DolvRetireLegacyDeviceList(ini_path);
  return run;
}
