// Running an external program: posix_spawn with an argument vector, waitpid with a time-out.
#include "app/run_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "support/xdbg.h"

// Starts a program with posix_spawn and reduces its end to one int. RunProcess first lays out the
// argument vector, the descriptor and folder actions and the signal attributes, then spawns with
// this process's environment. After that it takes one of three ways: a detached thread collects
// the child, a blocking wait does, or a polling loop runs up to a deadline and then kills. WaitFor
// does the collecting in all three, and ExitResult turns the status into the value returned.
extern char** environ;

namespace dolv {
namespace {

// waitpid that retries when a signal interrupts it.
pid_t WaitFor(pid_t pid, int* status, int options) {
  pid_t r;
  do {
    r = ::waitpid(pid, status, options);
  } while (r < 0 && errno == EINTR);
  return r;
}

// An exit status has eight bits, 0 to 255, so 259 cannot be mistaken for a program's own exit
// code.
int ExitResult(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : kProcessStillActive; }

}  // namespace

int RunProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
               bool wait, int timeoutMs, bool searchPath) {
  std::vector<char*> argv;
  // The vector only borrows the characters of program and args; both outlive the spawn call, which
  // does not write to them.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the standard descriptors pass to the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The child changes folder before it executes the program, so a relative program path is
  // resolved from workDir, not from this process's folder.
  if (!searchPath && !workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling, whatever this process ignores (SIGPIPE).
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  // Without an empty mask the child would inherit the signals blocked in the calling thread.
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  const int rc = searchPath ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                            : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    XDbgInfo("0x%x\n", static_cast<unsigned>(rc));
    // The failure value depends on the mode: 0 means "not started" without wait, but would read as
    // success with it.
    return wait ? -1 : 0;
  }
  if (!wait) {
    // The thread takes the pid by value because RunProcess returns while it still waits.
    std::thread([pid] {
      int status;
      WaitFor(pid, &status, 0);
    }).detach();
    return 1;
  }
  int status = 0;
  if (timeoutMs < 0) {
    if (WaitFor(pid, &status, 0) != pid) return kProcessStillActive;
    return ExitResult(status);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The pause between polls doubles as 1, 2, 4, 8, 16 and then stays at 32 ms, so short programs
  // are noticed quickly and long ones cost little. Each sleep is cut to the time left, and a
  // time-out of 0 still polls once.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const pid_t r = WaitFor(pid, &status, WNOHANG);
    if (r == pid) return ExitResult(status);
    if (r < 0) return kProcessStillActive;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so this wait without limit only collects the child.
  WaitFor(pid, &status, 0);
  return kProcessStillActive;
}

}  // namespace dolv
