// Bench program: archive import of many small entries (default 100,000; first argument to change). Prints the
// time until the first progress step (how long the window would go without a step) and the whole import.
#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "logdata/logFolderFiles.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// A gzipped tar of `count` files "dev/NNNNNNN.log" of a few bytes each.
bool MakeArchive(const std::string& path, long count) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) return false;
  archive_entry* e = archive_entry_new();
  for (long i = 0; i < count; ++i) {
    char name[32], data[32];
    std::snprintf(name, sizeof name, "dev/%07ld.log", i);
    const int n = std::snprintf(data, sizeof data, "row %ld\n", i);
    archive_entry_clear(e);
    archive_entry_set_pathname(e, name);
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, n);
    archive_write_header(a, e);
    archive_write_data(a, data, size_t(n));
  }
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 100000;
  std::string base = (std::filesystem::temp_directory_path() / "dolv_archive_bench_XXXXXX").string();
  if (!mkdtemp(base.data())) return 1;
  const std::string archive = base + "/many.tar.gz", device = base + "/dev";
  if (!MakeArchive(archive, count)) return 1;

  const Clock::time_point start = Clock::now();
  Clock::time_point first{};
  long steps = 0;
  const dolv::ArchiveImportOutcome r = dolv::ImportArchiveToFolder(
      archive, device, [&](int64_t, int64_t, const std::string&, const std::string&) {
        if (steps++ == 0) first = Clock::now();
      });
  const Clock::time_point end = Clock::now();
  std::printf("entries: %ld, imported: %d, ok: %d\n", count, r.copied, int(r.ok));
  std::printf("first progress step after: %.3f s\n", steps ? Seconds(start, first) : Seconds(start, end));
  std::printf("whole import: %.3f s\n", Seconds(start, end));
  std::filesystem::remove_all(base);
  return r.ok ? 0 : 1;
}
