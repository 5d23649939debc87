// Command-line front of the device folder generator: writes a sample device for trying the viewer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "logdata/tests/devgen.h"

namespace {

// Returns the exit code, so that main can report a bad command line with a single return.
int usage() {
  std::fprintf(stderr,
               "usage: dolv_devgen FOLDER [--strings N] [--modules N] [--days N] [--first-day SECONDS]\n"
               "                   [--interval SECONDS] [--format1-days N] [--no-currents] [--seed N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return usage();
  devgen::DeviceSpec spec;
  for (int i = 2; i < argc; ++i) {
    std::string opt = argv[i];
    // Takes the argument after the option and moves i past it. A missing argument or trailing text
    // such as "12x" gives false.
    auto value = [&](long& out) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      out = std::strtol(argv[++i], &end, 10);
      return end && *end == 0;
    };
    long v = 0;
    if (opt == "--no-currents") {
      spec.currents = false;
      continue;
    }
    if (!value(v) || v < 0) return usage();
    // --first-day is rounded down to a UTC midnight: 1704100000 becomes 1704067200. An interval of
    // 0 matches no branch and ends in usage, since the row loops could not advance with it.
    if (opt == "--strings") spec.strings = uint16_t(v);
    else if (opt == "--modules") spec.modules = uint16_t(v);
    else if (opt == "--days") spec.days = int(v);
    else if (opt == "--first-day") spec.firstDay = v - v % 86400;
    else if (opt == "--interval" && v > 0) spec.interval = int(v);
    else if (opt == "--format1-days") spec.format1Days = int(v);
    else if (opt == "--seed") spec.seed = uint32_t(v);
    else return usage();
  }
  // strings is tested for 0 before it is used as a divisor. From 256 modules on, WriteDevice
  // writes no format-1 days, whatever --format1-days asks for.
  if (spec.strings == 0 || spec.modules == 0 || spec.modules % spec.strings || spec.strings > 16 ||
      spec.modules > 512) {
    std::fprintf(stderr, "dolv_devgen: strings must divide modules (at most 16 strings and 512 modules)\n");
    return 2;
  }
  devgen::Device d = devgen::WriteDevice(argv[1], spec);
  std::printf("%zu format-2 files (%llu rows), %zu format-1 files (%llu rows) in %s\n", d.format2Files.size(),
              static_cast<unsigned long long>(d.format2Rows), d.format1Files.size(),
              static_cast<unsigned long long>(d.format1Rows), argv[1]);
  return 0;
}
