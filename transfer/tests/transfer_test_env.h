// Test helpers of the transfer subsystem: one offscreen Qt application per process, an SFTP server on
// 127.0.0.1 (tests/sftp_peer.py) that a test starts, stops or kills, and the same for the FTP and HTTPS peers
// (tests/ftp_peer.py, tests/https_peer.py).
#pragma once
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/tests/app_test_util.h"
#include "transfer/partial_file.h"

extern char** environ;

// The partial files of downloads left in a folder.
inline std::vector<std::string> PartialFiles(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(folder, ec))
    if (dolv::IsPartialFileName(e.path().filename().string())) out.push_back(e.path().filename().string());
  return out;
}

inline QApplication* EnsureQtApp() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "transfer_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  return app;
}

struct PeerOptions {
  std::string root;     // served as "/"
  std::string keyFile;  // the host key; made on the first start, kept for later ones
  std::string user = "admin";
  std::string password = "secret";
  int port = 0;         // 0: a free port
  bool hostile = false;
  bool kbdint = false;
};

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
      return false;
    }
    banner.clear();
    while (banner.find(marker) == std::string::npos || banner.back() != '\n') {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) return false;
      char buf[256];
      const ssize_t n = read(stdout_, buf, sizeof buf);
      if (n <= 0) return false;
      banner.append(buf, size_t(n));
    }
    const size_t at = banner.find("PORT ");
    port = at == std::string::npos ? 0 : std::atoi(banner.c_str() + at + 5);
    return port > 0;
  }
  // Closing its input ends the server in order.
  void Stop() {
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
  // A server that stops answering, without closing its connections.
  void Pause() {
    if (pid_ > 0) kill(pid_, SIGSTOP);
  }
  void Resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }

  int port = 0;
  std::string banner;

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

// The SFTP server (tests/sftp_peer.py), which also announces its host key's fingerprint.
class SftpPeer {
 public:
  // Starts the server and waits for its port and key fingerprint; false when it did not come up.
  bool Start(const PeerOptions& o) {
    std::vector<std::string> args = {"--root", o.root, "--key",      o.keyFile,
                                     "--user", o.user, "--password", o.password,
                                     "--port", std::to_string(o.port)};
    if (o.hostile) args.push_back("--hostile");
    if (o.kbdint) args.push_back("--kbdint");
    if (!peer_.Start("sftp_peer.py", args, "FP ")) return false;
    port = peer_.port;
    const size_t f = peer_.banner.find("FP ") + 3;
    fingerprintHex = peer_.banner.substr(f, peer_.banner.find('\n', f) - f);
    return true;
  }
  void Stop() { peer_.Stop(); }
  void Kill() { peer_.Kill(); }
  void Pause() { peer_.Pause(); }
  void Resume() { peer_.Resume(); }

  int port = 0;
  std::string fingerprintHex;

 private:
  ScriptPeer peer_;
};

