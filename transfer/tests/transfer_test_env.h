// Test helpers of the transfer subsystem: one offscreen Qt application per process, an SFTP server on
// 127.0.0.1 (tests/sftp_peer.py) that a test starts, stops or kills, and the same for the FTP and HTTPS peers
// (tests/ftp_peer.py, tests/https_peer.py).
#pragma once
#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/app_test_util.h"
#include "app/tests/test_screen.h"
#include "support/workfiles.h"
#include "support/tests/trace_capture.h"
#include "transfer/partial_file.h"
#include "transfer/progress_dialog.h"
#include "transfer/tests/peers.h"

// A progress window that records what a transfer reports; a test may act on a report (cancel, stop the server).
class RecordingProgress : public dolv::CDlgFTPProgress {
 public:
  RecordingProgress() : CDlgFTPProgress(false, std::string(), nullptr) {}
  void UpdateProgress(const std::string&, const std::string& destination, int64_t total, int64_t position) override {
    reports.push_back({total, position, destination});
    if (onReport) onReport(position);
  }
  void UpdateFiles(int number, int count, int64_t before, int64_t total) override {
    files.push_back({number, count, before, total});
  }
  void OnFileReceived(const std::string& localPath, int64_t) override { received.push_back(localPath); }
  struct Report {
    int64_t total, position;
    std::string destination;
  };
  std::vector<Report> reports;
  struct Files {
    int number, count;
    int64_t before, total;
    bool operator==(const Files&) const = default;
  };
  std::vector<Files> files;  // where the download stood among its files, at each file's start
  std::vector<std::string> received;  // the local files of the copies that completed
  std::function<void(int64_t)> onReport;
};

// The partial files of downloads left in a folder.
inline std::vector<std::string> PartialFiles(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(folder, ec))
    if (qstd::IsWorkName(e.path().filename().string())) out.push_back(e.path().filename().string());
  return out;
}

// Waits until the condition holds, for at most capMs; whether it came to hold. For states of other processes (a
// peer's log), which no event of this one announces.
inline bool WaitUntil(const std::function<bool()>& holds, int capMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(capMs);
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The receive time-out of a test that waits out a server it made silent: every exchange before the stall must come
// within it, on a machine as loaded as it may be, and each stall costs the test that long.
inline constexpr int kStallTimeoutMs = 5000;

// Fontconfig keeps a few allocations for the life of the process (its caches); they are not ours.
extern "C" inline __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n";
}

inline QApplication* EnsureQtApp() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  UseOffscreenTestScreen();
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
  bool single = false;  // one connection at a time
  std::string clientKey;  // a public key file allowed to log in
  // Another host key (made on the first start), served from the secondKeyFrom-th connection on.
  std::string secondKey;
  int secondKeyFrom = 2;
  // A folder name whose listing is refused ("permission denied"), or at whose listing the connection is cut.
  std::string refuseList;
  std::string cutAtList;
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
    if (o.single) args.push_back("--single");
    if (!o.clientKey.empty()) args.insert(args.end(), {"--client-key", o.clientKey});
    if (!o.refuseList.empty()) args.insert(args.end(), {"--refuse-list", o.refuseList});
    if (!o.cutAtList.empty()) args.insert(args.end(), {"--cut-at-list", o.cutAtList});
    if (!o.secondKey.empty())
      args.insert(args.end(), {"--second-key", o.secondKey, "--second-key-from", std::to_string(o.secondKeyFrom)});
    if (!peer_.Start("sftp_peer.py", args, "FP ")) {
      failure = peer_.failure;
      return false;
    }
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
  std::string failure;  // why the last Start failed

 private:
  ScriptPeer peer_;
};

