// Child processes for the tests of what an ended or killed writer leaves behind: the id of a process that has
// ended, and a writer run in a child that dies at one of the writers' kill points (support/killpoint.h).
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "support/killpoint.h"

namespace testchild {

// The id of a process that has ended (forked, exited and reaped): work files named with it are an ended writer's.
inline long EndedPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return long(pid);
}

inline const char* g_killAt = "";
inline int g_killAtHit = 1;

// Runs body in a child that raises SIGKILL when it reaches the named kill point for the nth time; true when it
// died there.
inline bool KilledAt(const char* point, const std::function<void()>& body, int nth = 1) {
  const pid_t pid = fork();
  if (pid == 0) {
    g_killAt = point;
    g_killAtHit = nth;
    qstd::SetKillPointHook([](const char* reached) {
      if (std::strcmp(reached, g_killAt) == 0 && --g_killAtHit == 0) raise(SIGKILL);
    });
    body();
    _exit(0);  // the point was never reached
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace testchild
