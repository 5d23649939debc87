// Makes a sample device for trying the viewer: generated log files in <data>/devices/Sample, a row for them in
// <data>/dolv.db (device name "Sample", no adapter address: a sample has no adapter to ask, so "dolvview sample"
// opens it by its name), and a module-type catalogue for its older files.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "logdata/dolvdb.h"
#include "logdata/tests/devgen.h"
#include "support/guid.h"

namespace {

const char* const kUsage =
    "usage: dolv_sample_device DATA_FOLDER\n"
    "Writes the sample device's log files into DATA_FOLDER/devices/Sample and its row into DATA_FOLDER/dolv.db.\n";

}  // namespace

int main(int argc, char** argv) {
  // An option is never taken for a folder name (a folder named "--help" helps nobody); "./-name" still is one.
  const bool option = argc == 2 && argv[1][0] == '-';
  if (option && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2 || option || argv[1][0] == 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path data = argv[1];
  const fs::path folder = data / "devices" / "Sample";
  std::error_code ec;
  fs::create_directories(folder, ec);

  devgen::DeviceSpec spec;
  spec.strings = 2;
  spec.modules = 32;
  spec.days = 4;
  spec.format1Days = 1;
  const devgen::Device written = devgen::WriteDevice(folder.string(), spec);
  // A sample folder made by an older maker holds the same days under the prefix "dolv": those files go, or
  // every row would be read twice.
  for (const auto* files : {&written.format1Files, &written.format2Files})
    for (const std::string& path : *files) fs::remove(folder / ("dolv" + fs::path(path).filename().string()), ec);
  // The format-1 files name a module type that only a catalogue knows: without one they would not load. A data
  // folder that has its own catalogue keeps it.
  auto writeIfMissing = [&](const fs::path& path, const char* text) {
    if (!fs::exists(path, ec)) std::ofstream(path) << text;
  };
  writeIfMissing(data / "dolvmod.cfg", ("[Sample]\n" + std::to_string(spec.format1Type) +
                                        "|Sample 12 V block|12|100|100|0|0|0|1|1|0.05|0\n").c_str());
  writeIfMissing(data / "modcfg.ini", "[settings]\nmoduleconfig=Sample\n");

  CDolvDB db;
  const std::string dbPath = (data / "dolv.db").string();
  if (!db.Open(dbPath, true)) {
    std::fprintf(stderr, "dolv_sample_device: cannot open %s\n", dbPath.c_str());
    return 1;
  }
  CDolvDevice device;
  CppSQLite3Query query;
  bool present = false;
  if (db.SelectDevice(CDolvDevice(), &query)) {
    while (!query.IsAtEnd()) {
      CDolvDevice row;
      CDolvDB::DeviceFromRow(query, row);
      // Also the row of an older sample, which carried the host "sample": it has its address taken away.
      if (row.ip == "sample" || (row.ip.empty() && row.name == "Sample")) {
        device = row;
        present = true;
      }
      query.StepRow();
    }
  }
  query.Finalize();
  if (!present && !qstd::GuidCreateString(device.id)) return 1;
  device.name = "Sample";
  device.ip.clear();
  device.desc = "Generated sample device";
  device.dst = fs::absolute(folder).string();
  device.tz = -1;  // the computer's own zone
  device.dlrange = 6;
  device.port = 22;
  device.timeout = kDolvDefaultTimeout;
  device.httpport = kDolvDefaultHttpPort;
  device.devtype = 2;
  device.date = int64_t(std::time(nullptr));
  const bool ok = present ? db.UpdateDevice(device) : db.InsertDevice(device);
  db.Close();
  if (!ok) {
    std::fprintf(stderr, "dolv_sample_device: cannot write the device row\n");
    return 1;
  }
  std::printf("%zu format-2 and %zu format-1 files in %s; device \"Sample\" in %s\n", written.format2Files.size(),
              written.format1Files.size(), device.dst.c_str(), dbPath.c_str());
  return 0;
}
