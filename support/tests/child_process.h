// Child processes for the tests of what an ended or killed writer leaves behind: the id of a process that has
// ended, and a writer run in a child that dies at one of the writers' kill points (support/killpoint.h).
#pragma once
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "support/killpoint.h"

namespace testchild {

// Memory shared with the children of a test: what they report back, and what they wait for.
template <class T>
class Shared {
 public:
  Shared() : p_(static_cast<T*>(mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0))) {
    new (p_) T();
  }
  ~Shared() { munmap(p_, sizeof(T)); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  T* operator->() { return p_; }
  T& operator*() { return *p_; }

 private:
  T* p_;
};

// The id of a process that has ended (forked, exited and reaped): work files named with it are an ended writer's.
inline long EndedPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return long(pid);
}

// Runs body in a child and answers its result as the child's exit status; -1 when the child did not end normally.
inline int ExitStatusInChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) _exit(body());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs body in a child whose files cannot grow beyond bytes: what a full disk does to a writer, where the tests run as
// root and a folder's mode cannot refuse them. Answers body's result as the child's exit status; -1 when the child did
// not end normally or could not be started.
inline int ExitStatusUnderFileLimit(rlim_t bytes, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &lim);
    _exit(body());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs body in a child that the modes of files hold to: where the tests run as root, which reads and writes any file,
// the child first gives the tree below folder (a test's own temporary folder; links are not followed) to the user
// "nobody" and becomes that user. Answers body's result as the child's exit status; -1 when the child did not end
// normally, could not be started or could not leave root.
inline int ExitStatusUnprivileged(const std::string& folder, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (geteuid() == 0) {
      constexpr uid_t kNobody = 65534;
      std::error_code ec;
      ::lchown(folder.c_str(), kNobody, kNobody);
      for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        ::lchown(e.path().c_str(), kNobody, kNobody);
      if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
          setresuid(kNobody, kNobody, kNobody) != 0)
        _exit(255);
    }
    _exit(body());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

// Runs body as a container's program runs after every restart: in a new pid namespace, with a /proc of its own (in a
// mount namespace of its own, which nothing outside sees), under the same process id each time: 2, the first child
// of the namespace's init, which reaps it (a body that would run under another id is not run: the status is 253).
// Answers body's result as the exit status, 128 + the signal when it was killed (a kill point's SIGKILL: the
// namespace's init would ignore one raised by itself), or -1 where no namespace can be made (not root, no unshare) or
// the child failed otherwise.
inline int ExitStatusInNewPidNamespace(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      _exit(254);
    const pid_t init = fork();
    if (init < 0) _exit(254);
    if (init == 0) {
      if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) _exit(254);
      const pid_t program = fork();
      if (program < 0) _exit(254);
      if (program == 0) _exit(getpid() == 2 ? body() : 253);
      int status = 0;
      while (waitpid(program, &status, 0) != program) {
      }
      _exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
    }
    int status = 0;
    while (waitpid(init, &status, 0) != init) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 254);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 254) return -1;
  return WEXITSTATUS(status);
}

// A child that runs until the object goes, however the test ends: a process whose leftovers must stay. prepare runs
// in the child first (it may give up with _exit).
class Running {
 public:
  explicit Running(const std::function<void()>& prepare = nullptr) : pid_(fork()) {
    if (pid_ != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (prepare) prepare();
    pause();
    _exit(0);
  }
  ~Running() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_;
};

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

inline char* g_killedAtName = nullptr;

// Runs body in a child killed while it works: at the nth kill point it reaches, whichever that is, or, with nth 0,
// by this process after delayUs microseconds. The name of the point goes to killedAt when given: 64 bytes the child
// shares with this process (MAP_SHARED). True when the child died by SIGKILL or finished body; false when body
// gave up (_exit with another status) or there was no child.
inline bool KilledWhileWorking(const std::function<void()>& body, int nth, long delayUs, char* killedAt = nullptr) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (nth > 0) {
      g_killAtHit = nth;
      g_killedAtName = killedAt;
      qstd::SetKillPointHook([](const char* reached) {
        if (--g_killAtHit != 0) return;
        if (g_killedAtName) std::snprintf(g_killedAtName, 64, "%s", reached);
        raise(SIGKILL);
      });
    }
    body();
    _exit(0);
  }
  if (nth == 0) {
    usleep(static_cast<useconds_t>(delayUs));
    kill(pid, SIGKILL);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
}

}  // namespace testchild
