// Server processes for the transfer tests and benchmarks, started on 127.0.0.1 and ended by their holder: the
// Python peers of tests/ and Debian's OpenSSH server with a configuration of its own. No test framework, no Qt.
#pragma once
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

// A TCP socket bound to a loopback port the kernel chooses, neither listening nor connected; -1 when none could
// be had. *port receives the port.
inline int BindLoopbackSocket(int* port) {
  *port = 0;
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    close(s);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return s;
}

// The same on the IPv6 loopback address ::1; -1 where the machine has none.
inline int BindLoopbackSocket6(int* port) {
  *port = 0;
  const int s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  socklen_t n = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    close(s);
    return -1;
  }
  *port = ntohs(a.sin6_port);
  return s;
}

// Whether the machine has the IPv6 loopback address (a container may have IPv6 switched off).
inline bool HasIpv6Loopback() {
  int port = 0;
  const int s = BindLoopbackSocket6(&port);
  if (s < 0) return false;
  close(s);
  return true;
}

// A loopback port that nothing listens on at the moment it is returned (bound and closed again).
inline int FreeLoopbackPort() {
  int port = 0;
  const int s = BindLoopbackSocket(&port);
  if (s >= 0) close(s);
  return port;
}

// A loopback port that refuses connections while this object lives: bound but never listening, so that no other
// program's server can take it meanwhile, nor a connection get it as its own port. port is 0 when none was had.
class HeldClosedPort {
 public:
  // ipv6: on ::1 instead of 127.0.0.1.
  explicit HeldClosedPort(bool ipv6 = false) { fd_ = ipv6 ? BindLoopbackSocket6(&port) : BindLoopbackSocket(&port); }
  ~HeldClosedPort() {
    if (fd_ >= 0) close(fd_);
  }
  HeldClosedPort(const HeldClosedPort&) = delete;
  HeldClosedPort& operator=(const HeldClosedPort&) = delete;

  int port = 0;

 private:
  int fd_ = -1;
};

// True when a server listens on the loopback port and greets a new connection with the given first bytes
// (an SSH banner, an FTP "220") within waitMs.
inline bool GreetsWith(int port, const std::string& greeting, int waitMs = 30000) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  std::string buf;
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    // The greeting may come in pieces; a loaded machine may take its time over it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (buf.size() < greeting.size()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{s, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, int(left)) <= 0) break;
      char c[64];
      const ssize_t n = read(s, c, std::min(sizeof c, greeting.size() - buf.size()));
      if (n <= 0) break;
      buf.append(c, size_t(n));
    }
  }
  close(s);
  return buf == greeting;
}

// True once the child has ended; it is left for its holder to reap.
inline bool HasEnded(pid_t pid) {
  siginfo_t info{};
  return pid > 0 && waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Waits until the server just started as pid greets a connection on the loopback port, for at most 30 s. Empty
// when it does; else why not, for the test's failure message.
inline std::string AwaitGreeting(pid_t pid, int port, const std::string& greeting, const std::string& log) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    if (HasEnded(pid))
      return "the server ended before it listened on port " + std::to_string(port) + " (see " + log + ")";
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return "the server did not greet on port " + std::to_string(port) + " within 30 s (see " + log + ")";
    // A connection refused means it is not listening yet.
    if (GreetsWith(port, greeting, int(left))) return std::string();
    usleep(20000);
  }
}

// Ends a server program started by a test and waits for it.
inline void TerminateAndWait(pid_t& pid) {
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

// A Python server of tests/ that prints "PORT <n>" (and whatever else it announces) when it listens and ends
// when its input closes.
class ScriptPeer {
 public:
  ~ScriptPeer() { Stop(); }

  // Starts the script and reads its output until a complete line holding marker; false when it did not come
  // up. The lines read are kept in banner.
  bool Start(const std::string& script, const std::vector<std::string>& options, const std::string& marker = "PORT ") {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> args = {"/usr/bin/python3", std::string(DOLV_SOURCE_DIR) + "/transfer/tests/" + script};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      failure = "cannot start " + args[1];
      return false;
    }
    banner.clear();
    failure.clear();
    while (banner.find(marker) == std::string::npos || banner.back() != '\n') {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) {
        failure = script + " announced no \"" + marker + "\" within 30 s; it said: " + banner;
        return false;
      }
      char buf[256];
      const ssize_t n = read(stdout_, buf, sizeof buf);
      if (n <= 0) {
        failure = script + " ended before it listened; it said: " + banner;
        return false;
      }
      banner.append(buf, size_t(n));
    }
    const size_t at = banner.find("PORT ");
    port = at == std::string::npos ? 0 : std::atoi(banner.c_str() + at + 5);
    if (port <= 0) failure = script + " announced no port: " + banner;
    return port > 0;
  }
  // Closing its input ends the server in order (a paused one is let go on first).
  void Stop() {
    Resume();
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (stdout_ >= 0) close(stdout_);
    stdout_ = -1;
  }
  // The server vanishes at once, with its connections.
  void Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    Stop();
  }
  // A server that stops answering, without closing its connections. Returns once every thread of it has stopped
  // (or it has ended): a test acts on a server that answers nothing more, not on one that still answers a few
  // commands on its way to the signal.
  void Pause() {
    if (pid_ <= 0 || paused_) return;
    if (kill(pid_, SIGSTOP) != 0) return;
    paused_ = true;
    WaitFor(WSTOPPED);
  }
  // Returns once the server runs again.
  void Resume() {
    if (pid_ <= 0 || !paused_) return;
    paused_ = false;
    if (kill(pid_, SIGCONT) != 0) return;
    WaitFor(WCONTINUED);
  }

  int port = 0;
  std::string banner;
  std::string failure;  // why the last Start failed

 private:
  // Waits for the state change (stopped or continued) or the end of the server, whichever comes first. The
  // report is only looked at, never taken: an ended server stays for Stop to reap, and a later wait for the
  // same change is not left waiting for a report that was consumed here.
  void WaitFor(int change) {
    siginfo_t info{};
    while (waitid(P_PID, id_t(pid_), &info, change | WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
  }

  pid_t pid_ = -1;
  bool paused_ = false;
  int stdin_ = -1;
  int stdout_ = -1;
};

// Runs a program (no shell) and waits for it; its exit status, or -1. Its standard output goes to outputFile
// when one is named.
inline int RunProgram(std::vector<std::string> args, const char* outputFile = nullptr) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (outputFile) posix_spawn_file_actions_addopen(&fa, 1, outputFile, O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Debian's OpenSSH server on 127.0.0.1, run as the current user with its own configuration and keys in a folder
// of the test: internal-sftp, public-key login only (the key a test names), no system set-up beyond the empty
// folder a root-run sshd insists on.
class OpenSshPeer {
 public:
  static constexpr const char* kServer = "/usr/sbin/sshd";
  static constexpr const char* kSetpriv = "/usr/bin/setpriv";
  ~OpenSshPeer() { Stop(); }

  // hostKeyType: an ssh-keygen key type ("rsa", "ed25519"); authorizedKeys: a public key file allowed to log in.
  // False when the server did not come up, with the reason in failure.
  // withoutFileOverride: as root, the server runs without the power to read or write any file regardless of its
  // permissions, as a server of an ordinary account would.
  bool Start(const std::string& folder, const std::string& hostKeyType, const std::string& authorizedKeys = "",
             bool withoutFileOverride = false) {
    failure.clear();
    if (access(kServer, X_OK) != 0) return Fail(std::string(kServer) + " is not installed");
    // The folder that privilege separation chroots into; the package makes it only when its service starts.
    if (geteuid() == 0) mkdir("/run/sshd", 0755);
    const std::string key = folder + "/ssh_host_" + hostKeyType + "_key";
    if (access(key.c_str(), R_OK) != 0 &&
        RunProgram({"/usr/bin/ssh-keygen", "-q", "-t", hostKeyType, "-N", "", "-f", key}) != 0)
      return Fail("ssh-keygen made no host key");
    // Its messages go to a log beside its configuration.
    const std::string log = folder + "/sshd.log";
    // Another program may take the free port before the server binds it: then the server ends, and another
    // port is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
      port = FreeLoopbackPort();
      const std::string config = folder + "/sshd_config";
      FILE* f = std::fopen(config.c_str(), "w");
      if (!f) return Fail("cannot write " + config);
      std::fprintf(f,
                   "Port %d\nListenAddress 127.0.0.1\nHostKey %s\nPidFile none\nAuthorizedKeysFile %s\n"
                   "StrictModes no\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                   "PubkeyAuthentication yes\nPermitRootLogin prohibit-password\nSubsystem sftp internal-sftp\n"
                   "LogLevel ERROR\n",
                   port, key.c_str(), authorizedKeys.empty() ? "none" : authorizedKeys.c_str());
      std::fclose(f);
      std::vector<std::string> args = {kServer, "-D", "-e", "-f", config};
      if (withoutFileOverride && geteuid() == 0)
        args.insert(args.begin(), {kSetpriv, "--bounding-set=-dac_override,-dac_read_search",
                                   "--inh-caps=-dac_override,-dac_read_search"});
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&fa);
      if (rc != 0) {
        pid_ = -1;
        return Fail(std::string("cannot start ") + argv[0]);
      }
      // Up when it greets a connection.
      failure = AwaitGreeting(pid_, port, "SSH-", log);
      if (failure.empty()) return true;
      const bool ended = HasEnded(pid_);
      Stop();
      if (!ended) break;
    }
    return false;
  }
  void Stop() { TerminateAndWait(pid_); }

  int port = 0;
  std::string failure;  // why the last Start failed

 private:
  bool Fail(const std::string& why) {
    failure = why;
    return false;
  }

  pid_t pid_ = -1;
};

// Debian's vsftpd on 127.0.0.1 as an older adapter's FTP server: anonymous login (any password) chrooted into
// a folder of the test, which it serves as "/", with downloads, uploads, deletions and renames. The server
// works in it as the package's account "ftp": the folder itself stays root's and closed to writing (vsftpd
// refuses a writable root), everything below it is handed to that account. Chrooting needs root; elsewhere
// Unavailable says why not.
class VsftpdPeer {
 public:
  static constexpr const char* kServer = "/usr/sbin/vsftpd";
  ~VsftpdPeer() { Stop(); }

  // Empty when the server can run here, else the reason for a skipped test.
  static std::string Unavailable() {
    if (access(kServer, X_OK) != 0) return "vsftpd is not installed";
    if (geteuid() != 0) return "vsftpd chroots its anonymous user only when started as root";
    // vsftpd changes into the account's home before the served folder.
    const passwd* pw = getpwnam("ftp");
    if (!pw || access(pw->pw_dir, X_OK) != 0) return "the account \"ftp\" of the vsftpd package is missing";
    return std::string();
  }
  // folder: where its configuration goes; root: the tree served. False when it did not come up, with the reason
  // in failure.
  bool Start(const std::string& folder, const std::string& root) {
    failure = Unavailable();
    if (!failure.empty()) return false;
    HandOver(root);
    chmod(root.c_str(), 0755);
    if (chown(root.c_str(), 0, 0) != 0) return Fail("cannot hand " + root + " to root");
    const std::string empty = folder + "/vsftpd_empty";
    mkdir(empty.c_str(), 0755);
    // What it says when it cannot start ("500 OOPS: ...").
    const std::string log = folder + "/vsftpd.out";
    // Another program may take the free port before the server binds it: then the server ends, and another
    // port is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
      port = FreeLoopbackPort();
      const std::string config = folder + "/vsftpd.conf";
      FILE* f = std::fopen(config.c_str(), "w");
      if (!f) return Fail("cannot write " + config);
      std::fprintf(f,
                   "listen=YES\nlisten_address=127.0.0.1\nlisten_port=%d\nbackground=NO\nanonymous_enable=YES\n"
                   "anon_root=%s\nno_anon_password=YES\nftp_username=ftp\nnopriv_user=nobody\nlocal_enable=NO\n"
                   "write_enable=YES\nanon_upload_enable=YES\nanon_other_write_enable=YES\nanon_umask=022\n"
                   "connect_from_port_20=NO\nseccomp_sandbox=NO\nsecure_chroot_dir=%s\nxferlog_enable=NO\n"
                   "vsftpd_log_file=%s/vsftpd.log\n",
                   port, root.c_str(), empty.c_str(), folder.c_str());
      std::fclose(f);
      std::vector<std::string> args = {kServer, config};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      posix_spawn_file_actions_adddup2(&fa, 1, 2);
      const int rc = posix_spawn(&pid_, kServer, &fa, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&fa);
      if (rc != 0) {
        pid_ = -1;
        return Fail(std::string("cannot start ") + kServer);
      }
      failure = AwaitGreeting(pid_, port, "220", log);
      if (failure.empty()) return true;
      const bool ended = HasEnded(pid_);
      Stop();
      if (!ended) break;
    }
    return false;
  }
  // Everything below root to the account "ftp", so that the server may delete and replace what a test put there.
  static void HandOver(const std::string& root) {
    const passwd* pw = getpwnam("ftp");
    if (!pw) return;
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    std::vector<std::string> folders = {root};
    while (!folders.empty()) {
      const std::string dir = folders.back();
      folders.pop_back();
      DIR* d = opendir(dir.c_str());
      if (!d) continue;
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        if (lchown(path.c_str(), uid, gid) != 0) continue;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(path);
      }
      closedir(d);
    }
  }
  void Stop() { TerminateAndWait(pid_); }

  int port = 0;
  std::string failure;  // why the last Start failed

 private:
  bool Fail(const std::string& why) {
    failure = why;
    return false;
  }

  pid_t pid_ = -1;
};
