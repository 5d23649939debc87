// Test entry point: same locale set-up as the viewer, so a German desktop cannot change number texts; and a home of
// the process's own for everything that would otherwise land in the user's folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "support/workfiles.h"

namespace {

// The user-level folders that Qt, the registry and the viewer's data folder are found through. The suite runs as root
// on CI: left unset, a test would write below /root or make /tmp/runtime-root.
constexpr const char* kFolders[][2] = {
    {"XDG_RUNTIME_DIR", "runtime"}, {"XDG_DATA_HOME", "data"},       {"XDG_CONFIG_HOME", "config"},
    {"XDG_CACHE_HOME", "cache"},    {"DOLV_REGISTRY_DIR", "registry"},
};

std::string g_home;  // the private folder, empty when every variable was set already
qstd::WorkHold g_homeHold;  // tells other test programs' clean-up that it is in use
pid_t g_owner = 0;   // the process that made it; a forked child that leaves through exit() must not remove it

bool unset(const char* name) {
  const char* v = std::getenv(name);
  return !v || !*v;
}

// One folder below the temporary folder, named as the project's work folders are, for the variables not set. Folders
// that test processes killed by a time-out left behind go first.
void makePrivateHome() {
  bool needed = false;
  for (const auto& f : kFolders) needed = needed || unset(f[0]);
  if (!needed) return;
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = tmp && *tmp ? tmp : "/tmp";
  qstd::RemoveStaleWork(base, "dolvtest");
  std::string home;
  if (!qstd::WorkFolderCreate(base, "dolvtest", &home, &g_homeHold)) return;
  g_home = home;
  g_owner = getpid();
  for (const auto& f : kFolders) {
    if (!unset(f[0])) continue;
    const std::string dir = home + "/" + f[1];
    // The runtime folder must be the user's alone (Qt refuses any other mode); the others may as well be.
    if (mkdir(dir.c_str(), 0700) == 0 && chmod(dir.c_str(), 0700) == 0) setenv(f[0], dir.c_str(), 1);
  }
}

void removePrivateHome() {
  if (g_home.empty() || getpid() != g_owner) return;
  qstd::RemoveWorkTree(g_home);  // links inside are removed, never followed
  g_home.clear();
  g_homeHold.Release();
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  makePrivateHome();
  std::atexit(removePrivateHome);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  removePrivateHome();
  return result;
}
